#pragma once

#include "biz/ui/DPageBaseInfo.h"

class QGridLayout;
class QLineEdit;

// A first page that asks for the names, version, publisher and contact data of
// what is packed: seven fields in a grid, registered under the field names the
// wizards read. Each page gives the grid its own labels and examples.
class DPageNameFields : public DPageBaseInfo
{
    Q_OBJECT
public:
    explicit DPageNameFields(QWidget* parent);

protected:
    // Label and example text of one field; the order is English name, Chinese
    // name, version, publisher, website, author, e-mail.
    struct TFieldText {
        const char* label;
        const char* placeholder;
    };
    static constexpr int fieldCount = 7;

    // Makes the seven edits as children of the page; the caller places the grid.
    QGridLayout* buildNameGrid(const TFieldText (&texts)[fieldCount]);
    void registerNameFields();

    QLineEdit* editNameEng = nullptr;
    QLineEdit* editNameChs = nullptr;
    QLineEdit* editVersion = nullptr;
    QLineEdit* editPublisher = nullptr;
    QLineEdit* editWebsite = nullptr;
    QLineEdit* editAuthor = nullptr;
    QLineEdit* editEmail = nullptr;
};
