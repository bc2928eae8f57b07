#include "session/instrument_list_file.h"

#include <QFile>

#include "link/reply_parsing.h"
#include "platform/safe_file.h"

namespace instrument_list {

namespace {

QStringList Pieces(const QString& text, QChar separator) {
    QStringList pieces = scpi::SplitOutsideQuotes(text, separator, false);
    for (QString& piece : pieces) {
        piece = piece.trimmed();
    }
    return pieces;
}

qint32 LeadingDigits(const QString& text) {
    qint64 value = 0;
    for (const QChar c : text) {
        if (!c.isDigit()) {
            break;
        }
        value = value * 10 + c.digitValue();
        if (value > 0x7FFFFFFF) {
            return 0x7FFFFFFF;
        }
    }
    return static_cast<qint32>(value);
}

}  // namespace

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
            options.replace(QLatin1Char(':'), QLatin1Char(','));
            instrument.SetOptions(options);
        } else if (key == QLatin1String("LogUpload")) {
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
    if (bytes.isEmpty()) {
        return lines;
    }
    // The file holds single-byte text; Latin-1 keeps every byte as it was.
    const QString text = QString::fromLatin1(bytes);
    lines = text.split(QLatin1Char('\n'));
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

std::vector<std::unique_ptr<CInstrument>> Read(const QString& path,
                                               const CSessionContext& context) {
    std::vector<std::unique_ptr<CInstrument>> instruments;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return instruments;
    }
    for (const QString& line : SplitLines(file.readAll())) {
        auto instrument = std::make_unique<CInstrument>(context);
        ApplyRecord(line, *instrument);
        instruments.push_back(std::move(instrument));
    }
    return instruments;
}

QByteArray Format(const std::vector<const CInstrument*>& instruments) {
    QByteArray bytes;
    for (const CInstrument* instrument : instruments) {
        bytes += instrument->ToRecord().toLatin1();
        bytes += '\n';
    }
    return bytes;
}

bool Write(const QString& path, const std::vector<const CInstrument*>& instruments) {
    return platform::WriteFileSafely(path, Format(instruments), platform::FileMode::Text);
}

}  // namespace instrument_list
