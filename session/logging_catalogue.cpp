/*
 * Cuts a catalogue into entries and an entry into fields; FindNewest uses both in a single pass
 * that picks the newest file and looks up the previous one.
 */
#include "session/logging_catalogue.h"

#include <QRegularExpression>

namespace session {

namespace logging_catalogue {

QStringList Entries(const QString& catalogue) {
    static const QRegularExpression kSeparators(QStringLiteral("[;\n]"));
    QStringList entries;
    for (const QString& piece : catalogue.split(kSeparators)) {
        const QString entry = piece.trimmed();
        if (!entry.isEmpty()) {
            entries.append(entry);
        }
    }
    return entries;
}

QStringList Fields(const QString& entry) {
    QStringList fields;
    for (const QString& piece : entry.split(QLatin1Char(','))) {
        const QString field = piece.trimmed();
        if (!field.isEmpty()) {
            fields.append(field);
        }
    }
    return fields;
}

Newest FindNewest(const QString& catalogue, const QString& previousFile) {
    Newest newest;
    QString newestStamp;
    for (const QString& entry : Entries(catalogue)) {
        const QStringList fields = Fields(entry);
        // Fields drops empty pieces, so "a,,5" counts as two fields and is skipped here.
        if (fields.size() < 3) {
            continue;
        }
        // The strict comparison keeps the first of equal stamps; found lets the first usable entry
        // in without a comparison.
        if (!newest.found || fields.at(2) > newestStamp) {
            newest.found = true;
            newest.name = fields.at(0);
            newest.mark = fields.at(1);
            newestStamp = fields.at(2);
        }
        // Stays a null string when previousFile is not listed; if it is listed twice, the later
        // mark wins.
        if (fields.at(0) == previousFile) {
            newest.currentMarkOfPrevious = fields.at(1);
        }
    }
    return newest;
}

}  // namespace logging_catalogue

}  // namespace session
