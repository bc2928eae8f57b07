/*
 * Turns the notification settings of a list of instruments into text lines of key=value pieces and
 * applies such lines back to them. Write joins one Block per instrument and saves the result; Read
 * loads the text and hands it to ReadText, which finds the instrument by name and then takes each
 * line as a settings line, a connection line or a user event. Each instrument's settings are split
 * between its session and its criteria, so both are read and set together. Block and ReadText must
 * agree on keys, on quoting and on which key starts a line.
 */
#include "monitoring/notify_file.h"

#include <QFile>

#include "link/reply_parsing.h"
#include "monitoring/mrs_parsing.h"
#include "platform/safe_file.h"

namespace monitoring {

namespace notify_file {

namespace {

// Nothing in this file escapes a double quote or a line end, so one inside a value would cut the
// line apart on reading (losing the fields after it); they are left out instead.
QString Field(const QString& text) {
    // Example: a recipients text holding a line feed between two addresses comes out as one run of
    // characters, still on one line.
    QString value = text;
    value.remove(QLatin1Char('"'));
    value.remove(QLatin1Char('\r'));
    value.remove(QLatin1Char('\n'));
    return value;
}

// An unquoted value also ends at a comma, may not hold an equals sign and loses the blanks at
// its ends on reading.
QString Plain(const QString& text) {
    QString value = Field(text);
    value.remove(QLatin1Char(','));
    value.remove(QLatin1Char('='));
    // Trimming comes last because the removals can bare new blanks at the ends. Example: the text
    // A, B=C followed by a blank becomes A BC.
    return value.trimmed();
}

// The quotes let a value keep its commas and equals signs, which a condition such as >= or a list
// of recipients needs; Field has already removed any quote that would end the value early.
QString Quoted(const QString& text) {
    return QLatin1Char('"') + Field(text) + QLatin1Char('"');
}

QString ModeWord(qint32 mode) {
    switch (mode) {
        case notify_mode::kErrors:
            return QStringLiteral("Errors");
        case notify_mode::kAlarms:
            return QStringLiteral("Alarms");
        case notify_mode::kErrorsAndAlarms:
            return QStringLiteral("ErrorsAndAlarms");
        // Covers kNone. Block asks for a word only when the mode is not kSpecific, so choice 3
        // does not end up here.
        default:
            return QStringLiteral("None");
    }
}

qint32 WholeNumber(const QString& text) {
    return static_cast<qint32>(scpi::LeadingNumber(text.trimmed()));
}

// Without a hold-off the line is written as it always was, so older readers see no change.
QString HoldOffPiece(qint32 seconds) {
    // A hold-off of 0 leaves no piece, and ReadText starts each line at 0, so the value survives
    // the round trip.
    return seconds > 0 ? QStringLiteral("HoldOff=%1,").arg(seconds) : QString();
}

// 0 is a real setting (one digest, at the run's end) and is written as Digest=0; only negative
// values are left out, which ReadText takes as -1.
QString DigestPiece(qint32 hours) {
    return hours >= 0 ? QStringLiteral("Digest=%1,").arg(hours) : QString();
}

}  // namespace

QString Block(const QString& name, const SessionNotifySettings& session,
              const CNotificationCriteria& criteria) {
    QString block = QStringLiteral("Instrument=") + name + QLatin1Char('\n');
    // These choices, None included, need a single line. User events and the connection event's own
    // recipients, channels and once-per-run setting are not written here, so they do not outlast
    // the file under these choices.
    if (session.mode != notify_mode::kSpecific) {
        block += QStringLiteral("All=") + ModeWord(session.mode) + QLatin1Char(',');
        block += QStringLiteral("Types=%1,").arg(session.types);
        block += QStringLiteral("Cond=") + Quoted(criteria.notifyCondition) + QLatin1Char(',');
        block += QStringLiteral("CVal=%1,").arg(criteria.notifyCountValue);
        block += QStringLiteral("Duration=%1,").arg(criteria.notifyDuration);
        block += QStringLiteral("Single=%1,").arg(criteria.notifySingle ? 1 : 0);
        block += HoldOffPiece(criteria.notifyHoldOff);
        block += DigestPiece(criteria.digestHours);
        block += QStringLiteral("Email=") + Quoted(session.email) + QLatin1Char(',');
        block += QStringLiteral("SMS=") + Quoted(session.pager) + QLatin1Char('\n');
        return block;
    }
    for (const auto& event : criteria.userEvents) {
        // Types has to stay the first key: ReadText takes up only lines that start with All= or
        // Types=.
        block += QStringLiteral("Types=%1,").arg(event->Channels());
        block += QStringLiteral("Meas=") + Plain(event->Measurement()) + QLatin1Char(',');
        block += QStringLiteral("Group=") + Plain(event->Group()) + QLatin1Char(',');
        block += QStringLiteral("Cond=") + Quoted(event->Condition()) + QLatin1Char(',');
        block += QStringLiteral("Res=") + Plain(event->Result()) + QLatin1Char(',');
        // The type name goes with the threshold text, since ReadText needs it to choose how CVal
        // is converted.
        block += QStringLiteral("Type=") + Plain(event->ThresholdTypeName()) + QLatin1Char(',');
        block += QStringLiteral("CVal=") + Plain(event->ThresholdText()) + QLatin1Char(',');
        block += QStringLiteral("Duration=%1,").arg(event->Duration());
        block += QStringLiteral("Single=%1,").arg(event->Single() ? 1 : 0);
        block += HoldOffPiece(event->HoldOff());
        block += QStringLiteral("Email=") + Quoted(event->EmailRecipients()) + QLatin1Char(',');
        block += QStringLiteral("SMS=") + Quoted(event->PagerRecipients()) + QLatin1Char('\n');
    }
    // Written even when there are no user events, and after them, because ReadText copies this
    // line's digest setting to the events it has already made.
    block += QStringLiteral("Types=%1,").arg(session.connLossTypes);
    // This key alone tells the connection line from a user event line, as both start with Types=.
    block += QStringLiteral("Event=ConnLoss,");
    block += QStringLiteral("Single=%1,").arg(criteria.connLossSingle ? 1 : 0);
    block += HoldOffPiece(session.connLossHoldOff);
    block += DigestPiece(criteria.digestHours);
    block += QStringLiteral("Email=") + Quoted(session.connLossEmail) + QLatin1Char(',');
    block += QStringLiteral("SMS=") + Quoted(session.connLossPager) + QLatin1Char('\n');
    return block;
}

bool Write(const QString& path, const std::vector<NotifyFileEntry>& entries,
           const std::function<void(AMonitoredInstrument&)>& beforeBlock) {
    QString text;
    for (const NotifyFileEntry& entry : entries) {
        if (beforeBlock) {
            // Runs before the settings are fetched, so whatever it changes in the instrument is
            // what gets written. Both pointers of an entry must be set.
            beforeBlock(*entry.instrument);
        }
        text +=
            Block(entry.instrument->Name(), entry.instrument->NotifySettings(), *entry.criteria);
    }
    // The whole text is ready before the file is touched, so one call replaces all blocks
    // together.
    return platform::WriteFileSafely(path, text.toUtf8(), platform::FileMode::Text);
}

void ReadText(const QString& text, const std::vector<NotifyFileEntry>& entries,
              const CUserEventContext* context) {
    // The variables from result to duration live outside the loop on purpose of the format: a line
    // that lacks their key takes the value of the last line applied before it, even one of another
    // instrument. Example: after a line with Duration=5, an event line without Duration also gets
    // 5.
    const NotifyFileEntry* current = nullptr;
    qint32 pendingChoice = notify_mode::kSpecific;
    QString result;
    QString condition = QStringLiteral(">=");
    bool single = true;
    QString email;
    QString sms;
    qint32 duration = 1;

    for (QString line : text.split(QLatin1Char('\n'))) {
        // Read opens the file without text translation, so a carriage return before the line feed
        // is still there and would become part of an instrument name.
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        if (line.left(11).compare(QLatin1String("Instrument="), Qt::CaseInsensitive) == 0) {
            const QString name = line.mid(11);
            current = nullptr;
            // The rest of the line is compared whole, blanks included, ignoring case; of two
            // entries with equal names the first gets the block. Without a match current stays
            // null and the lines up to the next Instrument= are skipped.
            for (const NotifyFileEntry& entry : entries) {
                if (entry.instrument->Name().compare(name, Qt::CaseInsensitive) == 0) {
                    current = &entry;
                    break;
                }
            }
            pendingChoice = notify_mode::kSpecific;
            continue;
        }
        const bool allLine = line.startsWith(QLatin1String("All="));
        // Skipped lines are left before any key is read, so they do not alter the values carried
        // from line to line.
        if ((!allLine && !line.startsWith(QLatin1String("Types="))) || current == nullptr) {
            continue;
        }
        // Unlike the carried values above, these start afresh on each line, so a group, threshold
        // or channel setting cannot leak from one event into the next.
        QString group;
        QString measurement;
        QString all;
        QString type;
        QString cval;
        QString event;
        qint32 types = 1;
        // Files written before hold-offs existed lack the key: their events keep flapping out.
        qint32 holdOff = 0;
        qint32 digestHours = -1;
        for (const QString& rawPiece : scpi::SplitOutsideQuotes(line, QLatin1Char(','), false)) {
            const QStringList parts =
                scpi::SplitOutsideQuotes(rawPiece.trimmed(), QLatin1Char('='), false);
            // An equals sign inside quotes does not split, so Cond=">=" gives two parts. Pieces
            // with any other number of parts, such as one without an equals sign, are ignored.
            if (parts.size() != 2) {
                continue;
            }
            const QString key = parts[0].trimmed();
            const QString value = parts[1].trimmed();
            if (key == QLatin1String("All")) {
                all = value;
            } else if (key == QLatin1String("Meas")) {
                measurement = value;
            } else if (key == QLatin1String("Group")) {
                group = value;
            } else if (key == QLatin1String("Type")) {
                type = value;
            } else if (key == QLatin1String("Res")) {
                result = value;
            } else if (key == QLatin1String("CVal")) {
                cval = value;
            } else if (key == QLatin1String("Event")) {
                event = value;
            } else if (key == QLatin1String("Cond")) {
                condition = mrs::StripQuotes(value);
            } else if (key == QLatin1String("Email")) {
                email = mrs::StripQuotes(value);
            } else if (key == QLatin1String("SMS")) {
                sms = mrs::StripQuotes(value);
            } else if (key == QLatin1String("Duration")) {
                // Below 1 the duration check would succeed while the condition does not hold.
                duration = std::max<qint32>(1, WholeNumber(value));
            } else if (key == QLatin1String("Types")) {
                types = WholeNumber(value);
            } else if (key == QLatin1String("Single")) {
                single = value == QLatin1String("1");
            } else if (key == QLatin1String("Digest")) {
                // Everything below -1 becomes -1, the value for no digest.
                digestHours = std::max<qint32>(-1, WholeNumber(value));
            } else if (key == QLatin1String("HoldOff")) {
                holdOff = std::max<qint32>(0, WholeNumber(value));
            }
        }

        AMonitoredInstrument& instrument = *current->instrument;
        CNotificationCriteria& criteria = *current->criteria;
        // A working copy: fields this line does not set go back unchanged through
        // SetNotifySettings below.
        SessionNotifySettings session = instrument.NotifySettings();
        if (allLine) {
            if (all.compare(QLatin1String("Errors"), Qt::CaseInsensitive) == 0) {
                pendingChoice = notify_mode::kErrors;
            } else if (all.compare(QLatin1String("Alarms"), Qt::CaseInsensitive) == 0) {
                pendingChoice = notify_mode::kAlarms;
            } else if (all.compare(QLatin1String("ErrorsAndAlarms"), Qt::CaseInsensitive) == 0) {
                pendingChoice = notify_mode::kErrorsAndAlarms;
            } else if (all.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0) {
                pendingChoice = notify_mode::kNone;
            }
            // An unknown word after All= leaves pendingChoice as it was: kSpecific, or the choice
            // of an earlier All= line in the same block.
            session.mode = pendingChoice;
            session.types = types;
            session.email = email;
            session.pager = sms;
            criteria.notifySingle = single;
            criteria.notifyCondition = condition;
            criteria.notifyDuration = duration;
            criteria.notifyCountValue = WholeNumber(cval);
            criteria.notifyHoldOff = holdOff;
            // The connection event follows the settings line's hold-off under these choices.
            session.connLossHoldOff = holdOff;
            criteria.digestHours = digestHours;
        } else if (event.compare(QLatin1String("ConnLoss"), Qt::CaseInsensitive) == 0) {
            session.connLossEmail = email;
            session.connLossPager = sms;
            session.connLossTypes = types;
            criteria.connLossSingle = single;
            session.connLossHoldOff = holdOff;
            // The connection line ends the block: its digest setting is the events' too.
            criteria.digestHours = digestHours;
            // Event lines carry no digest setting of their own, so this reaches only events
            // already in the list; one read after the connection line would not get it.
            for (auto& userEvent : criteria.userEvents) {
                userEvent->SetDigestHours(digestHours);
            }
        } else {
            std::unique_ptr<CVellValueType> threshold;
            if (type.compare(QLatin1String("BOOL"), Qt::CaseInsensitive) == 0) {
                // Any non-zero number is true; kept as 1, which is what the file can write back.
                threshold = std::make_unique<CVellBoolType>(WholeNumber(cval) != 0 ? 1 : 0);
            } else if (type.compare(QLatin1String("long"), Qt::CaseInsensitive) == 0) {
                threshold = std::make_unique<CVellLongType>(WholeNumber(cval));
            } else if (type.compare(QLatin1String("double"), Qt::CaseInsensitive) == 0) {
                threshold = std::make_unique<CVellDoubleType>(cval.trimmed().toDouble());
            }
            // An unknown type word leaves the threshold null, and no event is made from the line.
            // Made events are added to those already in the criteria; nothing here clears the
            // list, so a caller who wants to replace the events empties it first.
            if (threshold) {
                UserEventCriteria c{instrument.Name(),
                                    group,
                                    measurement,
                                    result,
                                    condition,
                                    duration,
                                    single,
                                    email,
                                    sms,
                                    types,
                                    holdOff};
                criteria.userEvents.push_back(
                    std::make_unique<CUserEvent>(context, std::move(c), std::move(threshold)));
            }
            session.mode = notify_mode::kSpecific;
        }
        instrument.SetNotifySettings(session);
    }
}

bool Read(const QString& path, const std::vector<NotifyFileEntry>& entries,
          const CUserEventContext* context) {
    // Bytes are decoded as UTF-8 to match what Write encodes. True means only that the file was
    // opened, not that any line applied to an instrument.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    ReadText(QString::fromUtf8(file.readAll()), entries, context);
    return true;
}

}  // namespace notify_file

}  // namespace monitoring
