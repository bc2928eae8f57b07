/*
 * Cuts comma-separated replies into elements and works on those: it picks the session to follow,
 * finds which record values changed and builds query arguments. SplitReply feeds ChooseSession,
 * which returns the name without quotes, so DataArgument puts them back around it. Nothing is kept
 * between calls; the caller carries the previous block's last value into ChangedValues.
 */
#include "monitoring/mrs_parsing.h"

#include "link/reply_parsing.h"
#include "platform/local_time.h"

namespace monitoring {

namespace mrs {

QStringList SplitReply(const QString& text) {
    QStringList pieces;
    for (const QString& piece : scpi::SplitOutsideQuotes(text, QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) {
            pieces << trimmed;
        }
    }
    return pieces;
}

QString StripQuotes(const QString& text) {
    return scpi::Unquote(text);
}

// Element 0 is passed over; after it come groups of eight: the name, one unused element and six
// numbers of the start time. A group with a non-number or a negative time is skipped, and of equal
// starts the first listed wins.
QString ChooseSession(const QString& catalogueReply) {
    const QStringList elements = SplitReply(catalogueReply);
    const qsizetype count = elements.size();
    QString chosen;
    qint64 chosenTime = -1;
    qsizetype index = 1;
    while (index < count) {
        const QString name = elements[index];
        if (name == QLatin1String("\"LATEST\"")) {
            return QStringLiteral("LATEST");
        }
        index += 2;  // the name and the element after it, which is not used
        // With fewer than six elements left no start time can be read, but every second one is
        // still compared with "LATEST".
        if (count - index < 6) {
            continue;
        }
        int parts[6] = {};
        bool allNumbers = true;
        for (int part = 0; part < 6; ++part) {
            bool ok = false;
            parts[part] = elements[index + part].toInt(&ok);
            allNumbers = allNumbers && ok;
        }
        index += 6;
        if (!allNumbers) {
            continue;
        }
        const qint64 time = platform::LocalTimeToSeconds(parts[0], parts[1], parts[2], parts[3],
                                                         parts[4], parts[5]);
        if (time >= 0 && time > chosenTime) {
            chosenTime = time;
            chosen = StripQuotes(name);
        }
    }
    return chosen;
}

std::vector<int> ChangedValues(const QStringList& values, bool firstRead, const QString* previous) {
    std::vector<int> changed;
    const int count = static_cast<int>(values.size());
    // An instrument may still be counting its newest record when it lists it; a later read of
    // that record that differs from the earlier one is a change the blocks would otherwise miss.
    if (!firstRead && previous != nullptr && count >= 1 && values[0] != *previous) {
        changed.push_back(1);
    }
    // On a later read with previous "3", the values 3,3,5 give position 3 only; on a first read
    // they give 1 and 3.
    for (int j = firstRead ? 1 : 2; j <= count; ++j) {
        const bool differs =
            j == 1 ? values[0] != QLatin1String("0") : values[j - 1] != values[j - 2];
        if (differs) {
            changed.push_back(j);
        }
    }
    return changed;
}

QString QuotedStandard(const QString& signalStandard) {
    if (signalStandard.isEmpty()) {
        return QStringLiteral("\"SDH\"");
    }
    return QLatin1Char('"') + signalStandard + QLatin1Char('"');
}

QString DataArgument(const QString& session, const QString& definition, qint64 from, qint64 to) {
    return QLatin1Char('"') + session + QStringLiteral("\",") + definition + QLatin1Char(',') +
           QString::number(from) + QLatin1Char(',') + QString::number(to) + QStringLiteral(",1,1");
}

}  // namespace mrs

}  // namespace monitoring
