/*
 * Holds the report settings between their text file and the generator. LoadText and FileText are
 * each other's counterpart and share the letter table for the outputs, so a key or letter changed
 * in one must be changed in the other. Apply passes the loaded values on; until it is called, the
 * generator keeps working with its former ones.
 */
#include "results/report_settings.h"

#include <QFile>

#include "platform/safe_file.h"
#include "results/report_generator_thread.h"

namespace results {

namespace {

struct OutputLetter {
    QChar letter;
    qint32 bit;
};

// The order here is the order in which the letters are saved: window and file (1 and 16) are
// written as "WF".
constexpr OutputLetter kLetters[] = {{QChar(u'W'), report_output::kWindow},
                                     {QChar(u'E'), report_output::kEmail},
                                     {QChar(u'S'), report_output::kPager},
                                     {QChar(u'F'), report_output::kFile}};

}  // namespace

// When the file cannot be opened, all the given instruments are chosen and the other settings stay
// as they are. When it can, the list is not used and the file alone decides.
bool CReportSettings::Load(const QString& path, const QStringList& instrumentList) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        for (const QString& name : instrumentList) {
            AddInstrument(name);
        }
        return false;
    }
    LoadText(QString::fromUtf8(file.readAll()));
    return true;
}

// Keys must match exactly, including case. Unknown keys are ignored, and a setting whose key is
// absent keeps its value.
void CReportSettings::LoadText(const QString& text) {
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        const QStringList parts = line.split(QLatin1Char('='));
        // Needs exactly one equals sign: "Email=a=b" splits into three parts and the whole line is
        // skipped.
        if (parts.size() != 2) {
            continue;
        }
        const QString key = parts[0].trimmed();
        const QString value = parts[1].trimmed();
        if (key == QLatin1String("Instruments")) {
            instruments = value;
        } else if (key == QLatin1String("Generation")) {
            // The first letter decides, in either case. An empty value or any other letter means
            // no report, which is how "NoReport" is read back.
            const QChar first = value.isEmpty() ? QChar() : value[0];
            if (first == QLatin1Char('P') || first == QLatin1Char('p')) {
                mode = kPeriodic;
            } else if (first == QLatin1Char('E') || first == QLatin1Char('e')) {
                mode = kEndOnly;
            } else {
                mode = kNoReport;
            }
        } else if (key == QLatin1String("Period")) {
            period = value;
        } else if (key == QLatin1String("Display")) {
            // The saved letters are the outputs: adding them to the default window output
            // would switch the window back on at every restart.
            outputs = 0;
            for (const OutputLetter& l : kLetters) {
                if (value.contains(l.letter)) {
                    outputs |= l.bit;
                }
            }
        } else if (key == QLatin1String("Email")) {
            emailRecipients = value;
        } else if (key == QLatin1String("SMS")) {
            pagerRecipients = value;
        }
    }
}

QByteArray CReportSettings::FileText() const {
    // Indexed by the mode, so the order must follow the mode values.
    static const char* const kModes[] = {"Periodic", "End", "NoReport"};
    QString display;
    for (const OutputLetter& l : kLetters) {
        if ((outputs & l.bit) != 0) {
            display += l.letter;
        }
    }
    // A mode outside the range is saved as "NoReport" instead of reading past the array.
    const int m = mode >= kPeriodic && mode <= kNoReport ? mode : kNoReport;
    QString text = QStringLiteral("Instruments=") + instruments + QStringLiteral("\r\n");
    text += QStringLiteral("Generation=") + QLatin1String(kModes[m]) + QStringLiteral("\r\n");
    text += QStringLiteral("Period=") + period + QStringLiteral("\r\n");
    text += QStringLiteral("Display=") + display + QStringLiteral("\r\n");
    text += QStringLiteral("Email=") + emailRecipients + QStringLiteral("\r\n");
    text += QStringLiteral("SMS=") + pagerRecipients;
    return text.toUtf8();
}

bool CReportSettings::Save(const QString& path) const {
    // The text already carries its own line ends, hence the binary mode.
    return platform::WriteFileSafely(path, FileText(), platform::FileMode::Binary);
}

// Does not look for the name first, so adding one that is already there lists it twice.
void CReportSettings::AddInstrument(const QString& name) {
    if (!instruments.isEmpty()) {
        instruments += QLatin1Char(',');
    }
    instruments += name;
}

// Drops every entry equal to the name apart from case: removing "Lab 2" from "Lab 1,lab 2,Lab 2"
// leaves "Lab 1".
void CReportSettings::RemoveInstrument(const QString& name) {
    QStringList kept;
    for (const QString& part : instruments.split(QLatin1Char(','))) {
        if (part.compare(name, Qt::CaseInsensitive) != 0) {
            kept << part;
        }
    }
    instruments = kept.join(QLatin1Char(','));
}

// The period is kept as text and converted only here: " 15 " gives 15, while an empty text or
// "abc" gives 0.
qint32 CReportSettings::PeriodMinutes() const {
    bool ok = false;
    const qint32 value = period.trimmed().toInt(&ok);
    return ok ? value : 0;
}

void CReportSettings::Apply(ReportGeneratorThread& generator) const {
    // Only disables the generator; the other settings are not passed on in this mode.
    if (mode == kNoReport) {
        generator.Disable();
        return;
    }
    // Outputs can be 0 after an empty "Display" value; the generator then gets the window output,
    // while the stored value remains 0.
    generator.ApplySettings(mode == kEndOnly, instruments,
                            outputs == 0 ? report_output::kWindow : outputs, PeriodMinutes(),
                            emailRecipients, pagerRecipients);
}

}  // namespace results
