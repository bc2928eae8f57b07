#pragma once

// Actions change an instrument the way the world around it would: a test starts, errors come
// in a burst, another operator takes control, the link drops. Scenario events and SIM: commands
// are two spellings of the same actions, described by one table.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace sim {

struct ActionSpec {
    const char* name;        // scenario "do" value and SIM: mnemonic (any case)
    QStringList parameters;  // in SIM: argument order; "name=default" gives a default
    const char* help;
};
const QList<ActionSpec>& ActionSpecs();

struct Action {
    QString name;                   // lower case
    QMap<QString, QString> values;  // parameter name -> text (defaults filled in)

    QString Text(const QString& key) const { return values.value(key); }
    // Number of a parameter; nothing when it is not a number.
    std::optional<double> Number(const QString& key) const;
    // 1/0/on/off/true/false/yes/no; nothing otherwise.
    std::optional<bool> Flag(const QString& key) const;
    // "burst item=B1 rate=50 for=20"
    QString Describe() const;
};

// From a SIM: command: the mnemonic after "SIM:" and its (unparsed, SCPI) arguments.
std::optional<Action> ActionFromSim(const QByteArray& mnemonic, const QList<QByteArray>& arguments,
                                    QString* error);
// From a scenario event: "do" names the action, the other keys its parameters.
std::optional<Action> ActionFromJson(const QJsonObject& event, QString* error);

}  // namespace sim
