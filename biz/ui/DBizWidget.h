#pragma once

#include <QWidget>

class QPaintEvent;

// Base of the tools that are plain widgets. Construction builds nothing; the
// owner calls init() once before the tool is shown.
class DBizWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DBizWidget(QWidget* parent);

    virtual void init();
    virtual void closeBiz();
    virtual void saveToConfig();
    virtual void initFromConfig();
    virtual void initWidgets();
    virtual void initConnect();
    virtual void initBiz();
    virtual void initTimer();

protected:
    // A plain QWidget subclass ignores style-sheet backgrounds unless it draws them.
    void paintEvent(QPaintEvent* event) override;
};
