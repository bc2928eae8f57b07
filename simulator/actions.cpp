/*
 * Turns two spellings of an action, positional command arguments and JSON keys, into the same
 * Action value. Both parsers look the name up in the ActionSpecs() table, collect the given
 * parameters as text, and let Complete() fill in defaults or report what is missing. Values stay
 * text until a caller asks for Number() or Flag(), so a wrong type is noticed there and not while
 * parsing. The parsers write to error without testing it, so it must not be null.
 */
#include "simulator/actions.h"

#include <QJsonValue>

#include "simulator/scpi_syntax.h"

namespace sim {
namespace {

// The pointer leads into the static table of ActionSpecs(), so it stays valid after the call. Null
// means the name is unknown.
const ActionSpec* FindSpec(const QString& name) {
    for (const ActionSpec& spec : ActionSpecs()) {
        if (name.compare(QLatin1String(spec.name), Qt::CaseInsensitive) == 0) {
            return &spec;
        }
    }
    return nullptr;
}

QString ParameterName(const QString& declared) {
    return declared.section(QLatin1Char('='), 0, 0);
}

// The equals sign decides, not the text after it: "pc=" is optional with an empty default, while
// "name" without the sign must be given.
bool HasDefault(const QString& declared) {
    return declared.contains(QLatin1Char('='));
}

// Takes everything after the first equals sign, so a default may itself contain one: "a=b=c" gives
// "b=c".
QString DefaultOf(const QString& declared) {
    return declared.section(QLatin1Char('='), 1);
}

// Fills defaults and checks that every parameter without a default was given.
bool Complete(const ActionSpec& spec, Action& action, QString* error) {
    // For "burst" with only item=B1 given, this adds rate=10 and for=10; without item it fails
    // with "burst: missing parameter item". A value that was given is kept, even when it is empty
    // text.
    for (const QString& declared : spec.parameters) {
        const QString key = ParameterName(declared);
        if (action.values.contains(key)) {
            continue;
        }
        if (!HasDefault(declared)) {
            *error = QStringLiteral("%1: missing parameter %2").arg(action.name, key);
            return false;
        }
        action.values.insert(key, DefaultOf(declared));
    }
    return true;
}

}  // namespace

// Each entry holds name, parameters and help. The order of the parameters is part of the command
// syntax, because ActionFromSim() assigns arguments by position: a new parameter belongs at the
// end, and it needs a default if shorter commands are to go on working. Names must differ in more
// than letter case, since FindSpec() returns the first match.
const QList<ActionSpec>& ActionSpecs() {
    static const QList<ActionSpec> specs = {
        {"start", {}, "open the measurement gate: a test starts with a new record session"},
        {"stop", {}, "close the measurement gate: the test ends"},
        {"burst",
         {"item", "rate=10", "for=10"},
         "errors on a count item: rate per second for a time"},
        {"alarm", {"item", "state=1", "for=0"}, "alarm item on (for a time, 0 = until off) or off"},
        {"status",
         {"bits", "for=0"},
         "extra status summary bits (0 clears), for a time or until changed"},
        {"user",
         {"name", "pc=", "control=0", "lock=0"},
         "another user connects (or changes), optionally taking control or the lock"},
        {"leave", {"name"}, "that user disconnects"},
        {"drop",
         {"for=0", "reset=0"},
         "the link drops: every client is closed (reset=1: with a TCP reset); connections are "
         "refused for a time"},
        {"stall", {"for"}, "the instrument stops answering for a time, then answers what it got"},
        {"delay",
         {"ms=0", "perbyte=0"},
         "slow replies: a delay in real milliseconds before each reply, and microseconds per byte"},
        {"garble", {"count=1"}, "the next replies arrive garbled (their terminator survives)"},
        {"oversize",
         {"count=1", "bytes=100000"},
         "the next replies are padded to an oversized length"},
        {"fatal",
         {"log=Fatal error: DSP watchdog timeout", "state=1"},
         "the fatal-error flag and its log text (state=0 clears)"},
        {"reboot", {"for=-1"}, "the instrument reboots now (for=-1: its reboot time)"},
        {"reboottime", {"for"}, "how long a reboot keeps connections refused"},
        {"firmware",
         {"kind"},
         "\"old\": legacy port only and three-field connection list; \"current\""},
        {"version", {"text"}, "the firmware version in *IDN? (A.04.04 and X.00.04 are screened)"},
        {"idn", {"maker", "model", "serial", "version"}, "the identification"},
        {"options", {"text"}, "the *OPT? reply"},
        {"guiclients", {"count"}, "remote GUI clients (:SYST:CLIENTS?)"},
        {"standard", {"text"}, "the signal standard, SDH or SONET"},
        {"autolog", {"state"}, "automatic logging on or off"},
        {"logfile", {"name="}, "start a new logging file (a generated name when empty)"},
        {"lognote", {"text"}, "a line in the current logging file"},
        {"error",
         {"code=-200", "text=Execution error"},
         "pushes an error onto every client's queue"},
    };
    return specs;
}

// An absent key reads as empty text, which does not convert, so absent and malformed values both
// give nothing and the caller has to choose what that means.
std::optional<double> Action::Number(const QString& key) const {
    bool ok = false;
    const double v = values.value(key).trimmed().toDouble(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return v;
}

std::optional<bool> Action::Flag(const QString& key) const {
    const QString v = values.value(key).trimmed().toLower();
    if (v == QLatin1String("1") || v == QLatin1String("on") || v == QLatin1String("true") ||
        v == QLatin1String("yes")) {
        return true;
    }
    if (v == QLatin1String("0") || v == QLatin1String("off") || v == QLatin1String("false") ||
        v == QLatin1String("no")) {
        return false;
    }
    // Anything else, including empty text and numbers such as "2", is neither on nor off.
    return std::nullopt;
}

// Lists parameters in table order and not in the order of the map, with defaults included: a plain
// "drop" reads "drop for=0 reset=0". An unknown name is returned by itself.
QString Action::Describe() const {
    QString text = name;
    const ActionSpec* spec = FindSpec(name);
    if (spec == nullptr) {
        return text;
    }
    for (const QString& declared : spec->parameters) {
        const QString key = ParameterName(declared);
        text += QStringLiteral(" %1=%2").arg(key, values.value(key));
    }
    return text;
}

std::optional<Action> ActionFromSim(const QByteArray& mnemonic, const QList<QByteArray>& arguments,
                                    QString* error) {
    const QString name = QString::fromLatin1(mnemonic).toLower();
    const ActionSpec* spec = FindSpec(name);
    if (spec == nullptr) {
        *error = QStringLiteral("unknown action %1").arg(name);
        return std::nullopt;
    }
    // Checked before the loop, which uses the argument's index to look up the parameter.
    if (arguments.size() > spec->parameters.size()) {
        *error = QStringLiteral("%1: too many parameters").arg(name);
        return std::nullopt;
    }
    Action action;
    action.name = name;
    // With "burst", the arguments B1, an empty one and 20 set item=B1 and for=20, and Complete()
    // then adds rate=10. An empty position for a parameter without a default is reported as
    // missing.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i].isEmpty()) {
            continue;  // an empty position keeps the default
        }
        action.values.insert(ParameterName(spec->parameters[i]), scpi::ParseText(arguments[i]));
    }
    if (!Complete(*spec, action, error)) {
        return std::nullopt;
    }
    return action;
}

std::optional<Action> ActionFromJson(const QJsonObject& event, QString* error) {
    const QString name = event.value(QLatin1String("do")).toString().toLower();
    const ActionSpec* spec = FindSpec(name);
    if (spec == nullptr) {
        *error = QStringLiteral("unknown action \"%1\"").arg(name);
        return std::nullopt;
    }
    Action action;
    action.name = name;
    // Walks the declared parameters and not the event's keys, so a key that the action does not
    // declare has no effect here and raises no error.
    for (const QString& declared : spec->parameters) {
        const QString key = ParameterName(declared);
        const QJsonValue v = event.value(key);
        // A null counts as not given, so it takes the default or, where there is none, is reported
        // as missing.
        if (v.isUndefined() || v.isNull()) {
            continue;
        }
        if (v.isBool()) {
            // Written as 1 or 0, which both Flag() and Number() can read back.
            action.values.insert(key, v.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
        } else if (v.isDouble()) {
            // Fifteen significant digits keep the text as a person would write it: 0.1 stays "0.1"
            // and 100000 does not turn into an exponent.
            action.values.insert(key, QString::number(v.toDouble(), 'g', 15));
        } else if (v.isString()) {
            action.values.insert(key, v.toString());
        } else {
            *error = QStringLiteral("%1: parameter %2 must be a number, text or true/false")
                         .arg(name, key);
            return std::nullopt;
        }
    }
    if (!Complete(*spec, action, error)) {
        return std::nullopt;
    }
    return action;
}

}  // namespace sim
