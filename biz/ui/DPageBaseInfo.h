#pragma once

#include <QWizardPage>

// Base of every page of corvane-gui's wizards: constructed first, built by init().
class DPageBaseInfo : public QWizardPage
{
    Q_OBJECT
public:
    explicit DPageBaseInfo(QWidget* parent);

    virtual void init();
    virtual void closeBiz();
    virtual void initWidgets();
    virtual void initConnect();
    virtual void initBiz();

    // QWizard empties a page's fields when the user steps back past it; every
    // value is kept instead, so going back and forth loses nothing.
    void cleanupPage() override;
};
