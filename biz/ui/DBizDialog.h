#pragma once

#include <QDialog>

// Base of the tools that are dialogs: constructed, then init() once, then exec().
class DBizDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DBizDialog(QWidget* parent);

    virtual void init();
    virtual void closeBiz();
    virtual void saveToConfig();
    virtual void initFromConfig();
    virtual void initWidgets();
    virtual void initConnect();
    virtual void initBiz();
    virtual void initTimer();
};
