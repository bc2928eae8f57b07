#pragma once

// What one catalogued transaction brings back to whoever asked: whether it succeeded and what
// its reply said, parsed for its kind.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>
#include <utility>
#include <variant>

#include "link/reply_parsing.h"

namespace scpi {

// Nothing to read (a control command, a block handed to a file writer, a reply that did not
// parse), the identification, a text, a flag or a number.
using ReplyValue = std::variant<std::monostate, scpi::Identification, QString, bool, qint32>;

struct LinkReply {
    // Sent, a whole reply that parsed for its kind and, with error checking on, an empty queue.
    bool ok = false;
    // The catalogue's reply kind of the command (0 for commands without a reply).
    int kind = 0;
    // What the reply said, as soon as it parsed: an error reported by the queue check after a
    // good reply leaves it here, so the caller decides whether such a reply counts.
    ReplyValue value;
    // No whole reply: the instrument fell silent past the time-out.
    bool timedOut = false;
    // Why it failed, for the operator, e.g. error queue: -113,"Undefined header"; empty when ok
    // and when timedOut alone says it.
    QString error;

    template <typename T>
    std::optional<T> As() const {
        if (const T* held = std::get_if<T>(&value)) {
            return *held;
        }
        return std::nullopt;
    }
    std::optional<QString> Text() const { return As<QString>(); }
    std::optional<bool> Flag() const { return As<bool>(); }
    std::optional<qint32> Number() const { return As<qint32>(); }
    std::optional<scpi::Identification> Identity() const { return As<scpi::Identification>(); }
    // The text of a transaction that succeeded; nothing otherwise.
    std::optional<QString> TextIfOk() const { return ok ? Text() : std::nullopt; }
};

// What a free-text command brought back: ok only for a whole reply (or a sent command that has
// none); what arrived of a reply that did not end is in reply all the same.
struct RawReply {
    bool ok = false;
    QByteArray reply;
    // No whole reply: the instrument fell silent past the time-out.
    bool timedOut = false;
    // Why it failed, for the operator; empty when ok and when timedOut alone says it.
    QString error;

    // The reply in the wire's text encoding.
    QString Text() const { return scpi::FromWire(reply); }
};

// The parts of a parsed reply under the names the instrument record gives them ("Product",
// "StatusSummary", "TestRunning"...), in reply order; empty for a reply with nothing to read.
QList<std::pair<QString, QVariant>> NamedReplyParts(const LinkReply& reply);

}  // namespace scpi
