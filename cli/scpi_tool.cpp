/*
 * Turns command words into a list of steps, runs them in turn over one instrument link and prints
 * a JSON line for each. ScpiMain hands the words to ParseScpiArguments and the result to
 * RunScpiTool, which starts the RunSteps coroutine and turns the Qt event loop until it delivers
 * the exit status, so a QCoreApplication must exist by then. During an exec step the link may call
 * CliOwner with a transfer reply; the step's line is then made from both the link's reply and what
 * CliOwner recorded. A failed step does not end the run, it only changes the exit status.
 */
#include "cli/scpi_tool.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QSaveFile>
#include <cstdio>
#include <utility>
#include <vector>

#include "cli/json_line.h"
#include "link/command_catalogue.h"
#include "link/instrument_link.h"
#include "link/reply_parsing.h"
#include "link/scpi_command.h"
#include "platform/settings_store.h"

namespace cli {

QString ScpiUsage() {
    return QStringLiteral(
        "usage: linescope-cli scpi --host HOST [--port PORT] [--attempts N] [--timeout SECONDS]\n"
        "                          [--settings-file PATH] [--logging-file PATH] STEP...\n"
        "STEP:  exec ID [ARG]     one catalogued command (ARG, when the next word is not a step\n"
        "                         word, is passed as it stands)\n"
        "       raw TEXT          free text; a line feed is appended when TEXT has none\n"
        "       check on|off      query the error queue after each exec step (default on);\n"
        "                         raw steps are sent as they stand and never checked\n"
        "       header on|off     read the next replies as definite-length blocks\n");
}

namespace {

// Tells the optional argument of an exec step from the start of the next step. An exec argument
// therefore cannot be one of these four words: in "exec 5 check off" step 5 has no argument.
bool IsStepWord(const QString& word) {
    return word == QLatin1String("exec") || word == QLatin1String("raw") ||
           word == QLatin1String("check") || word == QLatin1String("header");
}

std::optional<bool> OnOff(const QString& word) {
    if (word == QLatin1String("on")) {
        return true;
    }
    if (word == QLatin1String("off")) {
        return false;
    }
    return std::nullopt;
}

// Reads the number in 64 bits and checks the range before narrowing, so the cast cannot wrap:
// 65536 for a quint16 is refused instead of becoming 0. On failure out keeps its former value.
template <typename T>
bool ParseNumber(const QString& text, T minimum, T maximum, T& out) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < minimum || value > maximum) {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

}  // namespace

// Walks the words once with one index shared by options and steps. Steps keep the order given,
// while options count for the whole run wherever they stand; of an option given twice the last
// value holds. A missing host or an empty step list can be told only after the walk.
std::optional<ScpiToolOptions> ParseScpiArguments(const QStringList& words, QString& error) {
    ScpiToolOptions options;
    static const QStringList kOptions = {
        QStringLiteral("--host"),          QStringLiteral("--port"),
        QStringLiteral("--attempts"),      QStringLiteral("--timeout"),
        QStringLiteral("--settings-file"), QStringLiteral("--logging-file")};
    qsizetype at = 0;
    // Options are recognised anywhere, before, between or after the steps.
    const auto takeOption = [&] {
        const QString option = words.at(at++);
        // The index already stands behind the option, so this guards the read of its value. The
        // next word is taken as the value whatever it looks like, even with leading dashes.
        if (at >= words.size()) {
            error = option + QStringLiteral(" needs a value");
            return false;
        }
        const QString text = words.at(at++);
        bool ok = true;
        if (option == QLatin1String("--host")) {
            options.host = text;
        } else if (option == QLatin1String("--port")) {
            ok = ParseNumber<quint16>(text, 1, 65535, options.port);
        } else if (option == QLatin1String("--attempts")) {
            ok = ParseNumber<quint16>(text, 1, 65535, options.attempts);
        } else if (option == QLatin1String("--timeout")) {
            // The range starts at 1 because 0, the default, stands for the time limit from the
            // settings.
            ok = ParseNumber<int>(text, 1, 65535, options.timeoutSeconds);
        } else if (option == QLatin1String("--settings-file")) {
            options.settingsFile = text;
        } else {
            // Only words found in kOptions get here, so what is left is --logging-file. A name
            // added to kOptions needs its own branch above, or its value lands in this field.
            options.loggingFile = text;
        }
        if (!ok) {
            error = QStringLiteral("bad value for ") + option + QStringLiteral(": ") + text;
        }
        return ok;
    };
    while (at < words.size()) {
        const QString word = words.at(at);
        if (kOptions.contains(word)) {
            if (!takeOption()) {
                return std::nullopt;
            }
            continue;
        }
        // Reached only where a step word is due. After "exec 5" an unknown word such as --x is
        // taken as the argument and does not come here.
        if (word.startsWith(QLatin1String("--"))) {
            error = QStringLiteral("unknown option ") + word;
            return std::nullopt;
        }
        ++at;
        ScpiStep step;
        // Every step word takes a value, so this is checked once, before the word itself is known
        // to be valid.
        if (at >= words.size()) {
            error = word + QStringLiteral(" needs a value");
            return std::nullopt;
        }
        const QString next = words.at(at++);
        if (word == QLatin1String("exec")) {
            step.kind = ScpiStep::Kind::Exec;
            if (!ParseNumber<int>(next, 0, 1000000, step.id)) {
                error = QStringLiteral("exec needs a command id, not ") + next;
                return std::nullopt;
            }
            // The argument is optional, so the next word is looked at before it is taken: "exec 12
            // on" passes "on", while "exec 12 header on" leaves the text empty and starts a header
            // step.
            if (at < words.size() && !IsStepWord(words.at(at)) &&
                !kOptions.contains(words.at(at))) {
                step.text = words.at(at++);
            }
        } else if (word == QLatin1String("raw")) {
            step.kind = ScpiStep::Kind::Raw;
            // Only the end of the text counts; a line feed in the middle does not replace the
            // closing one.
            step.text = next.endsWith(QLatin1Char('\n')) ? next : next + QLatin1Char('\n');
        } else if (word == QLatin1String("check") || word == QLatin1String("header")) {
            step.kind =
                word == QLatin1String("check") ? ScpiStep::Kind::Check : ScpiStep::Kind::Header;
            const std::optional<bool> on = OnOff(next);
            if (!on) {
                error = word + QStringLiteral(" takes on or off, not ") + next;
                return std::nullopt;
            }
            step.on = *on;
        } else {
            error = QStringLiteral("unknown step ") + word;
            return std::nullopt;
        }
        options.steps.append(step);
    }
    if (options.host.isEmpty()) {
        error = QStringLiteral("--host is required");
        return std::nullopt;
    }
    if (options.steps.isEmpty()) {
        error = QStringLiteral("no steps given");
        return std::nullopt;
    }
    return options;
}

namespace {

// Writes the two transfer replies to the files the operator named.
class CliOwner final : public scpi::ALinkOwner {
public:
    CliOwner(QString settingsFile, QString loggingFile)
        : settingsFile_(std::move(settingsFile)), loggingFile_(std::move(loggingFile)) {}

    void WriteSettingsFile(const QByteArray& reply) override {
        Write(settingsFile_, "--settings-file", reply);
    }
    void WriteLoggingFile(const QByteArray& reply) override {
        Write(loggingFile_, "--logging-file", reply);
    }

    // Has to run before each step. What Write recorded stays until then, and without the reset a
    // file error of one step would make the following exec steps fail as well.
    void BeginStep() {
        fileError_.clear();
        writtenFile_.clear();
        writtenBytes_ = -1;
    }
    const QString& FileError() const { return fileError_; }
    const QString& WrittenFile() const { return writtenFile_; }
    qint64 WrittenBytes() const { return writtenBytes_; }

private:
    // The file gets the block's payload, as the instrument sent it.
    void Write(const QString& path, const char* option, const QByteArray& reply) {
        // A reply with nowhere to go counts as an error: RunSteps then reports the step as failed
        // even though the instrument answered.
        if (path.isEmpty()) {
            fileError_ = QStringLiteral("no %1 given").arg(QLatin1String(option));
            return;
        }
        const QByteArray payload = scpi::BlockPayload(reply);
        // QSaveFile writes beside the target and replaces it only in commit(), so a write that
        // fails half-way leaves an existing file as it was.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(payload) != payload.size() ||
            !file.commit()) {
            fileError_ = QStringLiteral("cannot write ") + path;
            return;
        }
        writtenFile_ = path;
        writtenBytes_ = payload.size();
    }

    QString settingsFile_;
    QString loggingFile_;
    QString fileError_;
    QString writtenFile_;
    qint64 writtenBytes_ = -1;
};

// Says why a step did not count: a time-out, then the reason when there is more to say.
void AddFailure(JsonLine& line, bool timedOut, const QString& error) {
    if (timedOut) {
        line.Add("timedOut", true);
    }
    if (!error.isEmpty()) {
        line.Add("error", error);
    }
}

// What the step's reply said, by the names of its parts.
QByteArray FieldsJson(const scpi::LinkReply& reply) {
    QByteArray json = "{";
    for (const auto& [name, value] : scpi::NamedReplyParts(reply)) {
        // A size of 1 means that only the opening brace is there, so no comma goes before the
        // first part. A reply without parts gives {}.
        if (json.size() > 1) {
            json += ',';
        }
        json += JsonLine::Quote(name) + ':';
        // Only bool and int go out as bare JSON values; other types, wider integers included,
        // become quoted text.
        switch (value.typeId()) {
            case QMetaType::Bool:
                json += value.toBool() ? QByteArray("true") : QByteArray("false");
                break;
            case QMetaType::Int:
                json += QByteArray::number(value.toInt());
                break;
            default:
                json += JsonLine::Quote(value.toString());
                break;
        }
    }
    return json + '}';
}

const char* OnOffText(bool on) {
    return on ? "on" : "off";
}

// The steps, run on the event loop: every wait of the link suspends this coroutine only.
QCoro::Task<int> RunSteps(ScpiToolOptions options) {
    // Declared before the link that calls it, so it is destroyed after it. The options are a copy
    // held by the coroutine, because the loop below refers to their steps across its waits.
    CliOwner owner(options.settingsFile, options.loggingFile);
    scpi::CInstrumentLink link(owner);
    link.Transport().SetConnectAttempts(options.attempts);
    link.Transport().SetTimeoutSeconds(options.timeoutSeconds);
    const bool connected = co_await link.Connect(options.host, options.port);
    if (!connected) {
        // Without a connection this is the one line printed; no step gets a line of its own.
        const int code = link.Transport().LastError();
        JsonLine()
            .Add("step", "connect")
            .Add("ok", false)
            .Add("error", code)
            .Add("text", link.Transport().ErrorText())
            .Print();
        co_return 2;
    }

    bool allOk = true;
    // Check steps change this for the steps behind them: with "exec 1 check off exec 2 check on
    // exec 3" the error queue is asked for after 1 and 3 but not after 2.
    bool checkErrors = true;
    for (const ScpiStep& step : options.steps) {
        owner.BeginStep();
        JsonLine line;
        bool ok = true;
        switch (step.kind) {
            case ScpiStep::Kind::Exec: {
                const auto check = checkErrors ? scpi::CInstrumentLink::ErrorCheck::On
                                               : scpi::CInstrumentLink::ErrorCheck::Off;
                const scpi::LinkReply reply = co_await link.Transact(step.id, step.text, check);
                // The link can succeed while storing the reply fails, and only the owner knows
                // that, so both must agree.
                ok = reply.ok && owner.FileError().isEmpty();
                line.Add("step", "exec")
                    .Add("id", step.id)
                    .Add("ok", ok)
                    .AddRaw("fields", FieldsJson(reply));
                if (!owner.WrittenFile().isEmpty()) {
                    line.Add("file", owner.WrittenFile()).Add("bytes", owner.WrittenBytes());
                }
                if (!ok) {
                    // A file error goes before the link's own text; the time-out flag is given
                    // beside either.
                    AddFailure(line, reply.timedOut,
                               owner.FileError().isEmpty() ? reply.error : owner.FileError());
                }
                break;
            }
            case ScpiStep::Kind::Raw: {
                const scpi::RawReply reply = co_await link.SendRaw(step.text);
                ok = reply.ok;
                line.Add("step", "raw").Add("ok", ok).Add("reply", reply.Text());
                if (!ok) {
                    AddFailure(line, reply.timedOut, reply.error);
                }
                break;
            }
            case ScpiStep::Kind::Check:
                // This and the header step only change how later steps run, and have no outcome to
                // report, hence the fixed ok.
                checkErrors = step.on;
                line.Add("step", "check").Add("ok", true).Add("value", OnOffText(step.on));
                break;
            case ScpiStep::Kind::Header:
                link.SetHeaderMode(step.on ? 1 : 0);
                line.Add("step", "header").Add("ok", true).Add("value", OnOffText(step.on));
                break;
        }
        line.Print();
        allOk = allOk && ok;
    }
    link.Disconnect();
    co_return allOk ? 0 : 1;
}

}  // namespace

int RunScpiTool(const ScpiToolOptions& options) {
    if (options.timeoutSeconds == 0) {
        // The time limit comes from the settings then; a value replaced by its default is said.
        const QString key =
            QLatin1String(platform::setting::kSocketTimeout.name) + QLatin1Char('=');
        // Other settings may have warnings too, but only the time limit matters to this run. The
        // key includes the equals sign, so a longer name with the same beginning does not match.
        // The text goes to standard error, which leaves standard output to the step lines.
        for (const QString& warning : platform::SettingsStore().CheckNumbers()) {
            if (warning.startsWith(key)) {
                std::fprintf(
                    stderr, "%s\n",
                    JsonLine().Add("event", "setting").Add("text", warning).Object().constData());
            }
        }
    }
    // Stays 2 when something other than the finished steps ends the event loop.
    int status = 2;
    bool done = false;
    // The coroutine runs at once up to its first wait and may even end here. An exit() before the
    // loop runs has no effect, so exec() would then wait for an end that has already come; done
    // prevents that. The lambda refers to locals of this function, which returns only after the
    // loop.
    QCoro::connect(RunSteps(options), QCoreApplication::instance(), [&](int result) {
        status = result;
        done = true;
        QCoreApplication::exit(result);
    });
    if (!done) {
        QCoreApplication::exec();
    }
    return status;
}

int PrintCommandList() {
    const scpi::CCommandCatalogue& catalogue = scpi::CCommandCatalogue::Instance();
    for (const auto& [id, entry] : catalogue.Entries()) {
        // An entry can be in the catalogue without a command behind it; creating one is the test,
        // and the result is thrown away.
        if (catalogue.CreateCommand(id) == nullptr) {
            continue;
        }
        std::printf("%d\t%s\n", id, qPrintable(entry.name));
    }
    return 0;
}

int ScpiMain(const QStringList& words) {
    // For the shell's completion, from the program itself.
    if (words.contains(QStringLiteral("--list-commands"))) {
        return PrintCommandList();
    }
    // Like the list switch above, this is looked for among all words before parsing, so it wins
    // even when the rest would be refused.
    if (words.contains(QStringLiteral("--help"))) {
        std::fputs(qPrintable(ScpiUsage()), stdout);
        return 0;
    }
    QString error;
    const auto options = ParseScpiArguments(words, error);
    if (!options) {
        std::fprintf(stderr, "linescope-cli scpi: %s\n%s", qPrintable(error),
                     qPrintable(ScpiUsage()));
        return 2;
    }
    return RunScpiTool(*options);
}

}  // namespace cli
