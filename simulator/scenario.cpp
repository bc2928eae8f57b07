/*
 * Turns a scenario file into one configuration per instrument plus a flat list of timed events.
 * LoadScenario builds the instruments with built-in values, then lays the file's defaults over
 * them and after that each entry in file order, so a later layer overrides an earlier one key by
 * key. ApplyConfig does one layer for one instrument, ReadEvent does one event, and Selection
 * decides which instruments are meant. The first problem ends the load: the readers put a message
 * in *error, and LoadScenario prefixes it with the place in the file. Random choices come from
 * Draw, a pure function of its arguments, so the same seed repeats a run.
 */
#include "simulator/scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace sim {
namespace {

// The keys that ApplyConfig accepts as instrument settings. A new setting has to be added here as
// well as read there, or files that use it are refused as having an unknown key.
const QSet<QString>& ConfigKeys() {
    static const QSet<QString> keys = {
        QStringLiteral("name"),           QStringLiteral("location"),
        QStringLiteral("maker"),          QStringLiteral("model"),
        QStringLiteral("serial"),         QStringLiteral("version"),
        QStringLiteral("options"),        QStringLiteral("standard"),
        QStringLiteral("firmware"),       QStringLiteral("rebootSeconds"),
        QStringLiteral("retentionHours"), QStringLiteral("autoLogging"),
        QStringLiteral("testRunning"),    QStringLiteral("testStartedMinutesAgo"),
        QStringLiteral("pastTests"),      QStringLiteral("background"),
        QStringLiteral("guiClients"),     QStringLiteral("catalogueLatest"),
        QStringLiteral("settingsBytes"),  QStringLiteral("fatal"),
        QStringLiteral("users"),          QStringLiteral("labels"),
        QStringLiteral("items"),
    };
    return keys;
}

// "{k}", "{k:03}" and "{n}" in names, serials and locations.
QString Expand(QString text, int k, int n) {
    // The width is a single digit, so padding goes up to nine places.
    static const QRegularExpression padded(QStringLiteral("\\{k:0(\\d)\\}"));
    QRegularExpressionMatch m;
    // Each pass replaces one placeholder and matches again, since the offsets shift with the text.
    // The loop ends because the inserted number can't form a new placeholder. With k = 7, "{k:03}"
    // becomes "007".
    while ((m = padded.match(text)).hasMatch()) {
        text.replace(m.capturedStart(), m.capturedLength(),
                     QStringLiteral("%1").arg(k, m.captured(1).toInt(), 10, QLatin1Char('0')));
    }
    text.replace(QLatin1String("{k}"), QString::number(k));
    text.replace(QLatin1String("{n}"), QString::number(n));
    return text;
}

// Returns false so that a caller can set the message and leave in one statement.
bool Fail(QString* error, const QString& text) {
    *error = text;
    return false;
}

// An absent key is a success that leaves *out alone, which is what lets a layer change a few
// settings and keep the rest. An explicit null is not absent and is refused as the wrong type. The
// other readers below follow the same rule.
bool ReadNumber(const QJsonObject& o, const char* key, double* out, QString* error) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
        return true;
    }
    if (!v.isDouble()) {
        return Fail(error, QStringLiteral("\"%1\" must be a number").arg(QLatin1String(key)));
    }
    *out = v.toDouble();
    return true;
}

bool ReadInt(const QJsonObject& o, const char* key, int* out, QString* error) {
    // Seeded with the present value, so an absent key writes the same number back. A fraction is
    // cut toward zero: 2.9 gives 2.
    double d = *out;
    if (!ReadNumber(o, key, &d, error)) {
        return false;
    }
    *out = static_cast<int>(d);
    return true;
}

bool ReadBool(const QJsonObject& o, const char* key, bool* out, QString* error) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
        return true;
    }
    if (!v.isBool()) {
        return Fail(error, QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
    }
    *out = v.toBool();
    return true;
}

bool ReadText(const QJsonObject& o, const char* key, QString* out, QString* error) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
        return true;
    }
    if (!v.isString()) {
        return Fail(error, QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key)));
    }
    *out = v.toString();
    return true;
}

// Builds the whole list before publishing it, so *out keeps its former items if one entry fails.
// The result replaces the earlier list instead of adding to it, and it is const because copies of
// a configuration share it.
bool ReadItems(const QJsonArray& array, ItemList* out, QString* error) {
    QList<MeasurementItem> items;
    for (const QJsonValue& v : array) {
        const QJsonObject o = v.toObject();
        MeasurementItem item;
        // Read as a double because JSON numbers are doubles; that holds every 32-bit value
        // exactly.
        double bit = 0;
        if (!ReadText(o, "id", &item.id, error) ||
            !ReadText(o, "measurement", &item.measurement, error) ||
            !ReadText(o, "group", &item.group, error) ||
            !ReadText(o, "result", &item.result, error) ||
            !ReadText(o, "type", &item.type, error) || !ReadNumber(o, "bit", &bit, error) ||
            !ReadText(o, "source", &item.source, error) ||
            !ReadNumber(o, "bitRate", &item.bitRate, error)) {
            return false;
        }
        if (item.id.isEmpty()) {
            return Fail(error, QStringLiteral("every item needs an \"id\""));
        }
        if (item.measurement.isEmpty()) {
            item.measurement = item.id;
        }
        item.statusBit = static_cast<quint32>(bit);
        items.append(item);
    }
    *out = std::make_shared<const QList<MeasurementItem>>(items);
    return true;
}

// Applies the configuration keys of one object to an instrument; ordinal is the instrument's
// position among those the entry selects (for "names" and "locations").
bool ApplyConfig(const QJsonObject& o, InstrumentConfig& c, int n, int ordinal, QString* error) {
    // Keys are checked before the first setting is read, so a misspelt key stops the load instead
    // of being silently ignored.
    for (auto it = o.begin(); it != o.end(); ++it) {
        static const QSet<QString> entryOnly = {
            QStringLiteral("select"), QStringLiteral("names"), QStringLiteral("locations"),
            QStringLiteral("events"), QStringLiteral("comment")};
        if (!ConfigKeys().contains(it.key()) && !entryOnly.contains(it.key())) {
            return Fail(error, QStringLiteral("unknown key \"%1\"").arg(it.key()));
        }
    }
    QString firmware;
    // These three start from the present values and go through locals because they may hold
    // placeholders, which are expanded further down. Text already expanded by an earlier layer has
    // no placeholder left and passes through unchanged: "Site {k}" becomes "Site 3" for instrument
    // 3 and stays so.
    QString name = c.name;
    QString location = c.location;
    QString serial = c.serial;
    // The chain stops at the first bad value. Settings before it may already be written to c,
    // which does no harm because LoadScenario then gives up the whole scenario.
    if (!ReadText(o, "name", &name, error) || !ReadText(o, "location", &location, error) ||
        !ReadText(o, "maker", &c.maker, error) || !ReadText(o, "model", &c.model, error) ||
        !ReadText(o, "serial", &serial, error) || !ReadText(o, "version", &c.version, error) ||
        !ReadText(o, "options", &c.options, error) ||
        !ReadText(o, "standard", &c.standard, error) ||
        !ReadText(o, "firmware", &firmware, error) ||
        !ReadNumber(o, "rebootSeconds", &c.rebootSeconds, error) ||
        !ReadNumber(o, "retentionHours", &c.retentionHours, error) ||
        !ReadBool(o, "autoLogging", &c.autoLogging, error) ||
        !ReadBool(o, "testRunning", &c.testRunning, error) ||
        !ReadNumber(o, "testStartedMinutesAgo", &c.testStartedMinutesAgo, error) ||
        !ReadInt(o, "pastTests", &c.pastTests, error) ||
        !ReadNumber(o, "background", &c.background, error) ||
        !ReadInt(o, "guiClients", &c.guiClients, error) ||
        !ReadBool(o, "catalogueLatest", &c.catalogueLatest, error) ||
        !ReadInt(o, "settingsBytes", &c.settingsBytes, error) ||
        !ReadText(o, "fatal", &c.fatalLog, error)) {
        return false;
    }
    // An absent or empty text keeps the choice of an earlier layer.
    if (!firmware.isEmpty()) {
        if (firmware != QLatin1String("old") && firmware != QLatin1String("current")) {
            return Fail(error, QStringLiteral("\"firmware\" is \"old\" or \"current\""));
        }
        c.oldFirmware = firmware == QLatin1String("old");
    }
    const QJsonArray names = o.value(QLatin1String("names")).toArray();
    // A list entry beats "name" for the instruments it reaches. If an entry selects 4-6 and lists
    // two names, instruments 4 and 5 take them by ordinal 0 and 1, and 6 keeps the name it had.
    if (ordinal < names.size()) {
        name = names[ordinal].toString();
    }
    const QJsonArray locations = o.value(QLatin1String("locations")).toArray();
    if (ordinal < locations.size()) {
        location = locations[ordinal].toString();
    }
    c.name = Expand(name, c.index, n);
    c.location = Expand(location, c.index, n);
    c.serial = Expand(serial, c.index, n);
    // Presence of the key counts, not its content: a given list replaces the earlier users, and an
    // empty array leaves the instrument with none. "labels" works the same way.
    if (o.contains(QLatin1String("users"))) {
        c.users.clear();
        for (const QJsonValue& v : o.value(QLatin1String("users")).toArray()) {
            const QJsonObject u = v.toObject();
            UserSpec spec;
            if (!ReadText(u, "name", &spec.name, error) || !ReadText(u, "pc", &spec.pc, error) ||
                !ReadBool(u, "control", &spec.control, error) ||
                !ReadBool(u, "lock", &spec.lock, error)) {
                return false;
            }
            c.users.append(spec);
        }
    }
    if (o.contains(QLatin1String("labels"))) {
        c.labels.clear();
        for (const QJsonValue& v : o.value(QLatin1String("labels")).toArray()) {
            c.labels.append(v.toString());
        }
    }
    if (o.contains(QLatin1String("items")) &&
        !ReadItems(o.value(QLatin1String("items")).toArray(), &c.items, error)) {
        return false;
    }
    return true;
}

bool ReadEvent(const QJsonObject& o, const QString& inheritedSelect, quint64 serial,
               ScenarioEvent* event, QString* error) {
    static const QSet<QString> eventKeys = {
        QStringLiteral("at"),     QStringLiteral("every"),       QStringLiteral("jitter"),
        QStringLiteral("count"),  QStringLiteral("probability"), QStringLiteral("until"),
        QStringLiteral("select"), QStringLiteral("do"),          QStringLiteral("comment")};
    // The action is read first because the accepted keys depend on it.
    std::optional<Action> action = ActionFromJson(o, error);
    if (!action) {
        return false;
    }
    for (auto it = o.begin(); it != o.end(); ++it) {
        // A key has to be one of the common event keys or one that the action took as a value;
        // anything else is an error under the action's name.
        if (!eventKeys.contains(it.key()) && !action->values.contains(it.key())) {
            return Fail(error,
                        QStringLiteral("%1: unknown key \"%2\"").arg(action->name, it.key()));
        }
    }
    event->action = *action;
    event->serial = serial;
    if (!ReadNumber(o, "at", &event->at, error) || !ReadNumber(o, "every", &event->every, error) ||
        !ReadNumber(o, "jitter", &event->jitter, error) ||
        !ReadNumber(o, "probability", &event->probability, error) ||
        !ReadInt(o, "count", &event->count, error) ||
        !ReadNumber(o, "until", &event->until, error)) {
        return false;
    }
    // "until" is left out of this check because a negative value there means no limit.
    if (event->at < 0 || event->every < 0 || event->jitter < 0) {
        return Fail(error, QStringLiteral("%1: times must not be negative").arg(action->name));
    }
    // The event's own "select" replaces the inherited one as a whole; the two are not intersected.
    // An event in an entry for 1-4 that selects 7 is therefore for instrument 7.
    QString select = inheritedSelect;
    if (!ReadText(o, "select", &select, error)) {
        return false;
    }
    auto parsed = Selection::Parse(select, error);
    if (!parsed) {
        return false;
    }
    event->select = *parsed;
    return true;
}

}  // namespace

// Keeps no state, so the result doesn't depend on how often or in what order draws are made.
double Draw(quint64 seed, quint64 salt, int k, int occurrence) {
    // Each input is folded into the hash of those before it, so changing one gives an unrelated
    // number. Occurrence -1 is allowed: it converts to the largest 64-bit value, and adding 0xCC
    // wraps round to 0xCB.
    const quint64 h = Mix(Mix(Mix(seed, salt), static_cast<quint64>(k)),
                          static_cast<quint64>(occurrence) + 0x0CCULL);
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2 to the power
    // -53. The largest result is thus just below 1 and never 1 itself.
    return static_cast<double>(h >> 11) * 0x1.0p-53;
}

// Tries the keyword forms first and takes whatever is left as a list of numbers and ranges, so an
// unknown word fails there as a bad selection. Case and outer spaces don't matter.
std::optional<Selection> Selection::Parse(const QString& text, QString* error) {
    Selection s;
    const QString t = text.trimmed().toLower();
    if (t.isEmpty() || t == QLatin1String("all")) {
        return s;
    }
    static const QRegularExpression every(QStringLiteral("^every\\s+(\\d+)(\\s+from\\s+(\\d+))?$"));
    static const QRegularExpression random(QStringLiteral("^random\\s+([0-9.]+)$"));
    if (auto m = every.match(t); m.hasMatch()) {
        s.kind_ = Kind::kEvery;
        // Contains divides by the step, so 0 is raised to 1 and "every 0" selects like "every 1".
        s.every_ = std::max(1, m.captured(1).toInt());
        // The third group is the number inside the optional "from" part. "every 4" starts at 1 and
        // gives 1, 5, 9; "every 4 from 2" gives 2, 6, 10.
        s.from_ = m.captured(3).isEmpty() ? 1 : m.captured(3).toInt();
        return s;
    }
    if (auto m = random.match(t); m.hasMatch()) {
        s.kind_ = Kind::kRandom;
        s.share_ = m.captured(1).toDouble();
        return s;
    }
    s.kind_ = Kind::kList;
    // Empty pieces are dropped, so "1-4,,7" reads like "1-4,7".
    for (const QString& piece : t.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList bounds = piece.trimmed().split(QLatin1Char('-'));
        bool ok1 = false;
        bool ok2 = true;
        const int a = bounds[0].trimmed().toInt(&ok1);
        // A single number becomes a range of one: "7" is stored as 7 to 7.
        const int b = bounds.size() == 2 ? bounds[1].trimmed().toInt(&ok2) : a;
        // Refuses non-numbers, more than one dash, numbers below 1 and reversed ranges such as
        // "4-1". The upper end is not compared with the fleet size; numbers beyond it simply match
        // no instrument.
        if (!ok1 || !ok2 || bounds.size() > 2 || a < 1 || b < a) {
            *error = QStringLiteral("bad selection \"%1\"").arg(text);
            return std::nullopt;
        }
        s.ranges_.emplace_back(a, b);
    }
    return s;
}

bool Selection::Contains(int k, quint64 seed, quint64 salt) const {
    switch (kind_) {
        case Kind::kAll:
            return true;
        case Kind::kList:
            for (const auto& [a, b] : ranges_) {
                if (k >= a && k <= b) {
                    return true;
                }
            }
            return false;
        case Kind::kEvery:
            // The lower bound is needed as well as the remainder: with "every 4 from 5",
            // instrument 1 gives (1 - 5) % 4 = 0 and would match without it.
            return k >= from_ && (k - from_) % every_ == 0;
        case Kind::kRandom:
            // The changed salt and the occurrence -1 keep this draw apart from draws made with the
            // plain salt and occurrences from 0 up. As a draw is below 1, a share of 1 takes every
            // instrument and a share of 0 takes none.
            return Draw(seed, salt ^ 0x5E1EC7ULL, k, -1) < share_;
    }
    return false;
}

std::optional<Scenario> LoadScenario(const QString& path, int n, quint64 seed, QString* error) {
    Scenario scenario;
    for (int k = 1; k <= n; ++k) {
        InstrumentConfig c;
        c.index = k;
        // Zero-padded to three places: instrument 7 is "M318V-007".
        c.name = QStringLiteral("M318V-%1").arg(k, 3, 10, QLatin1Char('0'));
        c.location = QStringLiteral("Loopback bench");
        c.serial = QStringLiteral("HT4%1").arg(k, 5, 10, QLatin1Char('0'));
        scenario.instruments.push_back(c);
    }
    if (path.isEmpty()) {
        return scenario;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Valid JSON with an array at the top is refused here too.
    if (doc.isNull() || !doc.isObject()) {
        *error = QStringLiteral("%1: not a JSON object (%2 at offset %3)")
                     .arg(path, parseError.errorString())
                     .arg(parseError.offset);
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    static const QSet<QString> rootKeys = {
        QStringLiteral("description"), QStringLiteral("defaults"), QStringLiteral("instruments"),
        QStringLiteral("events"), QStringLiteral("comment")};
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!rootKeys.contains(it.key())) {
            *error = QStringLiteral("%1: unknown key \"%2\"").arg(path, it.key());
            return std::nullopt;
        }
    }
    scenario.description = root.value(QLatin1String("description")).toString();
    // Builds the prefix for messages from the readers, so a fault in an event reads like "file:
    // instruments[2].events[0]: reason". It captures by reference and is used inside this
    // function.
    auto where = [&](const QString& what) { return QStringLiteral("%1: %2: ").arg(path, what); };

    const QJsonObject defaults = root.value(QLatin1String("defaults")).toObject();
    for (InstrumentConfig& c : scenario.instruments) {
        // The defaults reach the whole fleet, so the ordinal is the instrument number less one,
        // and a "names" list there is dealt out from instrument 1.
        if (!ApplyConfig(defaults, c, n, c.index - 1, error)) {
            *error = where(QStringLiteral("defaults")) + *error;
            return std::nullopt;
        }
    }
    // Counts through the events of the entries and then the top-level ones, so no two share a
    // number. Inserting an event renumbers those after it and so changes the salt of their random
    // draws.
    quint64 serial = 0;
    const QJsonArray entries = root.value(QLatin1String("instruments")).toArray();
    for (qsizetype e = 0; e < entries.size(); ++e) {
        const QJsonObject entry = entries[e].toObject();
        const QString select = entry.value(QLatin1String("select")).toString(QStringLiteral("all"));
        const QString context = QStringLiteral("instruments[%1]").arg(e);
        auto selection = Selection::Parse(select, error);
        if (!selection) {
            *error = where(context) + *error;
            return std::nullopt;
        }
        int ordinal = 0;
        for (InstrumentConfig& c : scenario.instruments) {
            // The entry's position is part of the salt, so two entries with "random 0.25" draw
            // their shares independently. Moving an entry can change which instruments it picks.
            if (!selection->Contains(c.index, seed, 0xE27ULL + static_cast<quint64>(e))) {
                continue;
            }
            // The ordinal advances for selected instruments and not for skipped ones, so "names"
            // is used up without gaps.
            if (!ApplyConfig(entry, c, n, ordinal++, error)) {
                *error = where(context) + *error;
                return std::nullopt;
            }
        }
        const QJsonArray events = entry.value(QLatin1String("events")).toArray();
        for (qsizetype i = 0; i < events.size(); ++i) {
            ScenarioEvent event;
            // The entry's selection is handed down as text for the event to inherit or replace.
            if (!ReadEvent(events[i].toObject(), select, ++serial, &event, error)) {
                *error = where(QStringLiteral("%1.events[%2]").arg(context).arg(i)) + *error;
                return std::nullopt;
            }
            scenario.events.push_back(event);
        }
    }
    const QJsonArray events = root.value(QLatin1String("events")).toArray();
    for (qsizetype i = 0; i < events.size(); ++i) {
        ScenarioEvent event;
        // With no entry to inherit from, a top-level event is for the whole fleet unless it has
        // its own "select".
        if (!ReadEvent(events[i].toObject(), QStringLiteral("all"), ++serial, &event, error)) {
            *error = where(QStringLiteral("events[%1]").arg(i)) + *error;
            return std::nullopt;
        }
        scenario.events.push_back(event);
    }
    return scenario;
}

}  // namespace sim
