/*
 * A QEvent that carries one message string, given at construction and replaceable later; the
 * caller chooses the event type.
 */
#include "DCreateAppEvent.h"

DCreateAppEvent::DCreateAppEvent(QEvent::Type type, const QString& msg)
    : QEvent(type)
    , message(msg)
{
}

DCreateAppEvent::~DCreateAppEvent() = default;

void DCreateAppEvent::setMessage(const QString& msg)
{
    message = msg;
}

QString DCreateAppEvent::getMessage() const
{
    return message;
}
