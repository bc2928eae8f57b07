/*
 * Turns the text of the instrument list into CInstrument objects and back. Reading goes from bytes
 * to lines, from each line to key and value pieces, and from those to a new instrument that is
 * kept only if its name and address pass the checks. The functions share no state: the caller
 * carries the taken names and the refused lines from a read to the next write. A refused line
 * survives a rewrite only if the caller hands it back.
 */
#include "session/instrument_list_file.h"

#include <QFile>
#include <algorithm>

#include "link/reply_parsing.h"
#include "platform/safe_file.h"

namespace session {

namespace instrument_list {

namespace {

QStringList Pieces(const QString& text, QChar separator) {
    QStringList pieces = scpi::SplitOutsideQuotes(text, separator, false);
    for (QString& piece : pieces) {
        piece = piece.trimmed();
    }
    return pieces;
}

// Reads digits up to the first other character: "12ab" gives 12, while "", "ab" and "-5" give 0.
qint32 LeadingDigits(const QString& text) {
    qint64 value = 0;
    for (const QChar c : text) {
        if (!c.isDigit()) {
            break;
        }
        value = value * 10 + c.digitValue();
        // Checked after each digit, so the 64-bit value never grows far enough to overflow.
        // "2147483648" stops here and gives 2147483647.
        if (value > 0x7FFFFFFF) {
            return 0x7FFFFFFF;
        }
    }
    return static_cast<qint32>(value);
}

}  // namespace

// Keys are matched exactly, case included. If a key comes twice the later piece wins, and a key
// that is absent leaves the instrument's value alone.
void ApplyRecord(const QString& line, CInstrument& instrument) {
    for (const QString& piece : Pieces(line, QLatin1Char(','))) {
        const QStringList parts = Pieces(piece, QLatin1Char('='));
        if (parts.size() != 2) {
            continue;
        }
        const QString& key = parts.at(0);
        const QString& value = parts.at(1);
        if (key == QLatin1String("IP")) {
            instrument.SetIpAddress(value);
        } else if (key == QLatin1String("Host")) {
            instrument.SetHost(value);
        } else if (key == QLatin1String("Name")) {
            instrument.SetName(value);
        } else if (key == QLatin1String("Addr")) {
            instrument.SetUseIpAddress(LeadingDigits(value));
        } else if (key == QLatin1String("Last")) {
            instrument.SetLastConnected(value);
        } else if (key == QLatin1String("Location")) {
            instrument.SetLocation(value);
        } else if (key == QLatin1String("Version")) {
            instrument.SetVersion(value);
        } else if (key == QLatin1String("Serial")) {
            instrument.SetSerial(value);
        } else if (key == QLatin1String("Product")) {
            instrument.SetProduct(value);
        } else if (key == QLatin1String("Options")) {
            QString options = value;
            // A comma would end the piece, so the options are separated by colons within the line:
            // "A:B" becomes "A,B".
            options.replace(QLatin1Char(':'), QLatin1Char(','));
            instrument.SetOptions(options);
        } else if (key == QLatin1String("LogUpload")) {
            // Only y or Y has an effect; another value, "n" included, leaves the setting as it is
            // rather than turning it off.
            if (value == QLatin1String("y") || value == QLatin1String("Y")) {
                instrument.SetLogUpload(true);
            }
        } else if (key == QLatin1String("LogPeriod")) {
            instrument.SetLogPeriodMinutes(LeadingDigits(value));
        }
    }
}

QStringList SplitLines(const QByteArray& bytes) {
    QStringList lines;
    // Splitting an empty text would give one empty line instead of none.
    if (bytes.isEmpty()) {
        return lines;
    }
    // The file holds single-byte text; Latin-1 keeps every byte as it was.
    const QString text = QString::fromLatin1(bytes);
    lines = text.split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and an empty string, which is dropped. Only one goes, so blank
    // lines at the end of the file still count as lines.
    if (text.endsWith(QLatin1Char('\n'))) {
        lines.removeLast();
    }
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
    }
    return lines;
}

namespace {

// The reason is put in last because it can contain an instrument name: a "%1" or "%2" in that name
// is then not taken for a placeholder.
QString LineRefusal(int number, const QString& why) {
    return QStringLiteral(
               "Instrument list line %1 %2; the line is kept in the file but no "
               "instrument was made from it")
        .arg(number)
        .arg(why);
}

// The address a connect would use: the IP address or the host name, as Addr chooses.
QString ConnectAddress(const CInstrument& instrument) {
    return instrument.UseIpAddress() != 0 ? instrument.IpAddress() : instrument.Host();
}

}  // namespace

// Refusals are appended to what the caller's object already holds. With a null pointer the refused
// lines are skipped without a trace.
std::vector<std::unique_ptr<CInstrument>> ReadText(const QByteArray& bytes,
                                                   const CSessionContext& context,
                                                   Refusals* refusals,
                                                   const QStringList& takenNames) {
    std::vector<std::unique_ptr<CInstrument>> instruments;
    QStringList taken = takenNames;
    // Looks at the live list, so names added further down count against later lines: after
    // "Name=Lab", a line with "Name=LAB" is refused.
    const auto isTaken = [&taken](const QString& name) {
        return std::any_of(taken.cbegin(), taken.cend(), [&name](const QString& other) {
            return other.compare(name, Qt::CaseInsensitive) == 0;
        });
    };
    const QStringList lines = SplitLines(bytes);
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString& line = lines.at(index);
        // A blank line holds nothing to keep or to mend.
        if (line.trimmed().isEmpty()) {
            continue;
        }
        auto instrument = std::make_unique<CInstrument>(context);
        ApplyRecord(line, *instrument);
        QString why;
        // The first failed check gives the only reason reported. The name is tested first because
        // the other messages quote it.
        if (instrument->Name().isEmpty()) {
            why = QStringLiteral("has no name");
        } else if (ConnectAddress(*instrument).isEmpty()) {
            why = QStringLiteral("(%1) has no address to connect to").arg(instrument->Name());
        } else if (isTaken(instrument->Name())) {
            // Two instruments of one name would record into the same runs and notifications.
            why = QStringLiteral("(%1) repeats the name of an instrument already in the list")
                      .arg(instrument->Name());
        }
        if (!why.isEmpty()) {
            if (refusals != nullptr) {
                refusals->keptLines.append(line);
                refusals->messages.append(LineRefusal(static_cast<int>(index) + 1, why));
            }
            continue;
        }
        // Only an accepted line claims its name; one refused for its missing address does not
        // block a later line of the same name. The name must be read before the move empties the
        // pointer.
        taken.append(instrument->Name());
        instruments.push_back(std::move(instrument));
    }
    return instruments;
}

std::vector<std::unique_ptr<CInstrument>> Read(const QString& path, const CSessionContext& context,
                                               Refusals* refusals, const QStringList& takenNames) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened looks the same to the caller as an empty one, and refusals
        // stays untouched.
        return {};
    }
    return ReadText(file.readAll(), context, refusals, takenNames);
}

// Latin-1 here matches SplitLines, so a kept line gets its own characters back. Kept lines move
// behind the instruments, so a line refused for a repeated name still follows the instrument it
// repeats and is refused again on the next read.
QByteArray Format(const std::vector<const CInstrument*>& instruments,
                  const QStringList& keptLines) {
    QByteArray bytes;
    for (const CInstrument* instrument : instruments) {
        bytes += instrument->ToRecord().toLatin1();
        bytes += '\n';
    }
    for (const QString& line : keptLines) {
        bytes += line.toLatin1();
        bytes += '\n';
    }
    return bytes;
}

// The file will hold just what is passed in, so refused lines left out of keptLines are gone after
// this call.
bool Write(const QString& path, const std::vector<const CInstrument*>& instruments,
           const QStringList& keptLines) {
    return platform::WriteFileSafely(path, Format(instruments, keptLines),
                                     platform::FileMode::Text);
}

}  // namespace instrument_list

}  // namespace session
