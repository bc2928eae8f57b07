#include "platform/posted_message.h"

#include <QCoreApplication>

namespace platform {

QEvent::Type CNumberedMessage::Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostNumberedMessage(QObject* receiver, int message, qint64 first, qint64 second) {
    if (receiver == nullptr) {
        return;
    }
    // Qt owns a posted event and discards it when the receiver is destroyed first.
    QCoreApplication::postEvent(receiver, new CNumberedMessage(message, first, second));
}

bool SendNumberedMessage(QObject* receiver, int message, qint64 first, qint64 second) {
    if (receiver == nullptr) {
        return false;
    }
    CNumberedMessage event(message, first, second);
    return QCoreApplication::sendEvent(receiver, &event);
}

}  // namespace platform
