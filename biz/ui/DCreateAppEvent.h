#pragma once

#include <QEvent>
#include <QString>

// One report of a build worker, posted to its wizard and shown on the GUI thread.
class DCreateAppEvent : public QEvent
{
public:
    static constexpr QEvent::Type typeOfReport = QEvent::Type(QEvent::User + 1);

    DCreateAppEvent(QEvent::Type type, const QString& msg);
    ~DCreateAppEvent() override;

    void setMessage(const QString& msg);
    QString getMessage() const;

private:
    QString message;
};
