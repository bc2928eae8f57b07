#pragma once

// Numbered messages to an object, as the system's window messages: posting queues a call that
// runs later on the receiver's thread (and is dropped with the receiver), sending runs it now.
// Message numbers are relative to the user range, so the system's own numbering stays visible.

#include <QEvent>
#include <QObject>
#include <QtGlobal>

namespace platform {

inline constexpr int kUserMessage = 0x0400;

// The event a receiver gets; receivers handle it in QObject::event() or customEvent().
class CNumberedMessage : public QEvent {
public:
    CNumberedMessage(int message, qint64 first, qint64 second)
        : QEvent(Type()), message_(message), first_(first), second_(second) {}

    static QEvent::Type Type();

    int Message() const { return message_; }
    qint64 First() const { return first_; }
    qint64 Second() const { return second_; }

private:
    int message_;
    qint64 first_;
    qint64 second_;
};

// Queues the message for the receiver; nothing happens for a null receiver.
void PostNumberedMessage(QObject* receiver, int message, qint64 first = 0, qint64 second = 0);

// Delivers the message at once and returns whether the receiver accepted it.
bool SendNumberedMessage(QObject* receiver, int message, qint64 first = 0, qint64 second = 0);

}  // namespace platform
