/*
 * Shared builder for the name pages. It makes the seven edits in a fixed order, lays them out with
 * their labels in a two-column grid, and registers them as wizard fields, three of them mandatory.
 */
#include "biz/ui/DPageNameFields.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

DPageNameFields::DPageNameFields(QWidget* parent)
    : DPageBaseInfo(parent)
{
}

QGridLayout* DPageNameFields::buildNameGrid(const TFieldText (&texts)[fieldCount])
{
    // Pointers to the member pointers, so the loop can store each new edit in its field by index.
    QLineEdit** const edits[fieldCount] = {&editNameEng,  &editNameChs, &editVersion, &editPublisher,
                                           &editWebsite, &editAuthor,  &editEmail};
    // Per-field length caps in the same order; for example, website and e-mail allow 254
    // characters.
    static const int maxLengths[fieldCount] = {64, 64, 64, 128, 254, 64, 254};

    auto* grid = new QGridLayout();
    int gridRow = 0;
    for (int i = 0; i < fieldCount; ++i) {
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(QString::fromUtf8(texts[i].placeholder));
        edit->setMaxLength(maxLengths[i]);
        *edits[i] = edit;
        grid->addWidget(new QLabel(QString::fromUtf8(texts[i].label), this), gridRow, 0);
        grid->addWidget(edit, gridRow, 1);
        ++gridRow;
        // An empty row sets the two names apart from the rest.
        if (i == 1) {
            // The spacer takes row 2, so the version starts at row 3 and the e-mail ends the grid
            // at row 7.
            grid->addWidget(new QLabel(this), gridRow, 0, 1, 2);
            ++gridRow;
        }
    }
    // The validator must match the whole text, so "a@b" is accepted and "a@" is not.
    editEmail->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral(".+@.+")), editEmail));
    return grid;
}

void DPageNameFields::registerNameFields()
{
    const auto mandatory = [](const char* name) { return QStringLiteral("%1%2").arg(QLatin1String(name), "*"); };
    registerField(mandatory("appNameEng"), editNameEng);
    registerField(mandatory("appNameChs"), editNameChs);
    registerField(QStringLiteral("appVersion"), editVersion);
    registerField(QStringLiteral("appPublisher"), editPublisher);
    registerField(QStringLiteral("appWebsite"), editWebsite);
    registerField(QStringLiteral("appAuthor"), editAuthor);
    registerField(mandatory("appEmail"), editEmail);
}
