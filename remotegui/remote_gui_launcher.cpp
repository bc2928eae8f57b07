/*
 * Starts an instrument's Java front end as a child process and records the ones running.
 * RequestNewRemoteGui checks connection and limits, then StartLaunch finds Java, chooses the jar
 * files, writes the start script and runs it. After that two timers take over: WatchTick looks for
 * the new window and turns the pending launch into an entry of the instrument, or with no launch
 * under way drops entries whose window is gone, and LaunchTimedOut gives up. These paths share the
 * pending members and waitCursor_. Other code runs during a co_await, which is why StartLaunch
 * looks for the instrument in the list again after its questions.
 */
#include "remotegui/remote_gui_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "link/command_catalogue.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/safe_file.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "remotegui/remote_gui_files.h"
#include "remotegui/start_script.h"
#include "session/instrument.h"

using session::CInstrument;

namespace remotegui {

namespace {

const QString kManagerCaption = QStringLiteral("Instrument Manager");
const QString kRemoteGuiCaption = QStringLiteral("Remote GUI");
const QString kJavaCaption = QStringLiteral("Personal Java");

// Compares only the first kTitleLength characters, without regard to case, so a longer label still
// matches a title cut at that length.
bool TitleIs(const platform::DesktopWindow& window, const QString& label) {
    return window.title.left(kTitleLength).compare(label.left(kTitleLength), Qt::CaseInsensitive) ==
           0;
}

// Gives the window class to look for from the main class: a.b.Main becomes a-b-Main.
QString DashedClass(const QString& mainClass) {
    QString dashed = mainClass;
    return dashed.replace(QLatin1Char('.'), QLatin1Char('-'));
}

// The window of a running entry: a Java window titled with its label.
const platform::DesktopWindow* FindEntryWindow(const QList<platform::DesktopWindow>& windows,
                                               const RemoteGuiEntry& entry) {
    for (const platform::DesktopWindow& window : windows) {
        const bool java = window.windowClass == QStringLiteral("SunAwtFrame") ||
                          window.windowClass == DashedClass(entry.mainClass);
        if (java && TitleIs(window, entry.label)) {
            return &window;
        }
    }
    return nullptr;
}

// Records the compatibility; what keeps it from serving the launch, empty when it serves.
QString CompatibilityProblem(const QString& baseDir, const QString& version,
                             const RemoteGuiFilesChoice& choice) {
    const QString compatible = choice.compatibleVersion;
    const QString versionsFile = QDir(baseDir).filePath(QLatin1String(kVersionsFile));
    // Tested apart from the write below, which also fails on a missing file, so that the operator
    // learns which of the two it was.
    if (!QFileInfo(versionsFile).isFile()) {
        return QStringLiteral(
                   "The compatibility of %1 with %2 cannot be recorded: the versions file %3 "
                   "does not exist. Create it (it may be empty) or install the files for %1.")
            .arg(version, compatible, QDir::toNativeSeparators(versionsFile));
    }
    if (!AddCompatibility(baseDir, version, compatible)) {
        return QStringLiteral("The compatibility of %1 with %2 could not be written to %3.")
            .arg(version, compatible, QDir::toNativeSeparators(versionsFile));
    }
    // Checked last: the record is kept even when the folder is short of jar files, and installing
    // them later makes it serve.
    if (!IsVersionInstalled(baseDir, compatible)) {
        // The first arg call fills %1 and %2 together; the next two each fill the lowest number
        // left, %3 and then %4.
        return QStringLiteral(
                   "%1 is now recorded as compatible with %2, but the folder of %2 holds %3 jar "
                   "files where at least %4 are needed.")
            .arg(version, compatible)
            .arg(JarFiles(baseDir, compatible).size())
            .arg(kMinimumJarFiles);
    }
    return {};
}

// Why a front end ended as soon as it started, from what it wrote.
QString EarlyEndReason(const QByteArray& output, const QString& baseDir, const QString& version,
                       const QString& mainClass) {
    const QString text = QString::fromLocal8Bit(output);
    if (text.contains(QStringLiteral("main class"), Qt::CaseInsensitive) ||
        text.contains(QStringLiteral("ClassNotFoundException"))) {
        QString reason = QStringLiteral("The files of version %1 have no main class %2.")
                             .arg(version, mainClass);
        // This sentence explains where the default class came from. A line with a bad class name
        // leads to the default too, but counts as an entry here.
        if (!HasWorkspaceEntry(baseDir, version)) {
            reason += QStringLiteral(" %1 names no main class for %2, so the default was tried.")
                          .arg(QLatin1String(kWorkspaceFile), version);
        }
        return reason;
    }
    // The start script's own trace lines begin with "+"; the first other line is the runtime's.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('+'))) {
            return QStringLiteral("The front end ended at once: ") + trimmed;
        }
    }
    return QStringLiteral("The front end ended at once without saying why.");
}

}  // namespace

// Tries the right of the owner, then its left, then a place over it below the menu. QRect's
// right() is the last pixel inside: in a work area from 0 to 1919, an owner ending at 899 and a
// width of 600 give 899 + 600 = 1499, which fits, so the window starts at 900.
QPoint PlaceBeside(const WindowRoom& room, const QSize& size) {
    const QRect& work = room.workArea;
    const auto clamp = [](int value, int low, int high) {
        // std::clamp needs low to be at most high, which fails when the window is larger than the
        // work area; the top or left edge then wins.
        return high < low ? low : std::clamp(value, low, high);
    };
    const int lowestTop = work.bottom() - size.height() + 1;
    const int rightmostLeft = work.right() - size.width() + 1;
    const int besideTop = clamp(room.owner.top(), work.top(), lowestTop);
    if (room.owner.right() + size.width() <= work.right()) {
        return {room.owner.right() + 1, besideTop};
    }
    if (room.owner.left() - size.width() >= work.left()) {
        return {room.owner.left() - size.width(), besideTop};
    }
    const int belowMenu = room.keepClear.isEmpty() ? work.top() : room.keepClear.bottom() + 1;
    // The right edges line up: an owner ending at 1599 and a width of 600 start the window at
    // 1000.
    return {clamp(room.owner.right() - size.width() + 1, work.left(), rightmostLeft),
            clamp(belowMenu, work.top(), lowestTop)};
}

// --- Entries of one instrument ---

int CRemoteGuiEntries::CloseAll() {
    // Closing is only requested here and no entry is removed; WatchClosed drops them once their
    // windows are gone. An entry without a window is not counted.
    const QList<platform::DesktopWindow> windows = platform::DesktopWindows().TopLevelWindows();
    int asked = 0;
    for (const RemoteGuiEntry& entry : entries_) {
        if (const platform::DesktopWindow* window = FindEntryWindow(windows, entry)) {
            if (platform::DesktopWindows().RequestClose(window->id)) {
                ++asked;
            }
        }
    }
    return asked;
}

const RemoteGuiEntry* CRemoteGuiEntries::At(int position) const {
    if (position < 0 || position >= Count()) {
        return nullptr;
    }
    // Points into entries_, so it must not be kept across an Add or RemoveAt.
    return &entries_[static_cast<size_t>(position)];
}

void CRemoteGuiEntries::RemoveAt(int position) {
    if (position >= 0 && position < Count()) {
        // Later entries move down by one, so a loop going upward must not simply go on after this.
        entries_.erase(entries_.begin() + position);
    }
}

// --- The launcher ---

CRemoteGuiLauncher::CRemoteGuiLauncher(RemoteGuiOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // Both timers are only set up here; StartLaunch starts them. Their handlers drop the returned
    // task: QCoro starts the coroutine at once and lets it finish by itself.
    watch_.setInterval(options_.watchIntervalMs);
    connect(&watch_, &QTimer::timeout, this, [this] { WatchTick(); });
    timeOut_.setSingleShot(true);
    timeOut_.setInterval(options_.launchTimeOutMs);
    connect(&timeOut_, &QTimer::timeout, this, [this] { LaunchTimedOut(); });
}

CRemoteGuiLauncher::~CRemoteGuiLauncher() {
    if (waitCursor_) {
        platform::Ui().EndWaitCursor();
    }
}

std::unique_ptr<session::ARemoteGuiWindows> CRemoteGuiLauncher::MakeWindows(CInstrument&) {
    return std::make_unique<CRemoteGuiEntries>();
}

// Null for an instrument that is not connected or whose window list is not of the type MakeWindows
// creates; callers take that as no entries.
CRemoteGuiEntries* CRemoteGuiLauncher::EntriesOf(const CInstrument& instrument) const {
    if (!instrument.Connected()) {
        return nullptr;
    }
    return dynamic_cast<CRemoteGuiEntries*>(instrument.RemoteGuiWindows());
}

int CRemoteGuiLauncher::Count(const CInstrument& instrument) const {
    const CRemoteGuiEntries* entries = EntriesOf(instrument);
    return entries ? entries->Count() : 0;
}

int CRemoteGuiLauncher::CountOnPc() const {
    int total = 0;
    if (options_.instruments) {
        for (const CInstrument* instrument : options_.instruments()) {
            if (instrument) {
                total += Count(*instrument);
            }
        }
    }
    return total;
}

QStringList CRemoteGuiLauncher::EntryTexts(const CInstrument& instrument) const {
    QStringList texts;
    if (const CRemoteGuiEntries* entries = EntriesOf(instrument)) {
        // Capped at kMenuEntries, the same bound Activate checks, so a text's index is also its
        // position for Activate.
        for (int k = 0; k < entries->Count() && k < kMenuEntries; ++k) {
            texts.append(entries->At(k)->menuText);
        }
    }
    return texts;
}

QByteArray CRemoteGuiLauncher::ConsoleOutput(const CInstrument& instrument, int position) const {
    const CRemoteGuiEntries* entries = EntriesOf(instrument);
    const RemoteGuiEntry* entry = entries ? entries->At(position) : nullptr;
    return entry && entry->process ? entry->process->Output() : QByteArray();
}

// False also without an instruments callback, so callers compare with an earlier answer: only true
// before and false now means removed.
bool CRemoteGuiLauncher::Listed(const CInstrument* instrument) const {
    return options_.instruments && options_.instruments().contains(instrument);
}

QCoro::Task<bool> CRemoteGuiLauncher::RequestNewRemoteGui(CInstrument* instrument) {
    if (!instrument->Connected()) {
        co_await instrument->Connect();
        if (!instrument->Connected()) {
            co_return false;
        }
    }
    const bool listed = Listed(instrument);
    const bool allowed = co_await CheckLimits(instrument);
    // The operator may have removed the instrument while a box was open.
    if (!allowed || (listed && !Listed(instrument))) {
        co_return false;
    }
    const bool launched = co_await Launch(instrument);
    co_return launched;
}

// The instrument's limit is checked first, then the one of the PC, and the first that fails is the
// one shown.
QCoro::Task<bool> CRemoteGuiLauncher::CheckLimits(CInstrument* instrument) {
    bool allowed = true;
    int limit = kInstrumentLimitPartial;
    bool unknown = false;
    if (instrument->FullyCompatible() != 0) {
        limit = kInstrumentLimitFull;
        // Here the count comes from the instrument and is read only after its reply; otherwise
        // only this program's own entries can be counted.
        const scpi::LinkReply clients = co_await instrument->Transact(scpi::command_id::kViClients);
        if (!clients.ok) {
            unknown = true;
        } else {
            // There must be room for one more: a limit of 4 allows a launch at 3 and refuses it at
            // 4. A negative count is refused too.
            allowed = instrument->RemoteGuiClients() >= 0 && instrument->RemoteGuiClients() < limit;
        }
    } else {
        allowed = Count(*instrument) < limit;
    }
    QString refusal;
    if (unknown) {
        refusal = QStringLiteral("Unknown number of remote GUIs already active");
    } else if (!allowed) {
        refusal = QStringLiteral("Maximum of %1 remote GUIs on this instrument").arg(limit);
    } else if (CountOnPc() >= kPcLimit) {
        refusal = QStringLiteral("Maximum of %1 remote GUIs on one PC").arg(kPcLimit);
    }
    if (!refusal.isEmpty()) {
        co_await platform::Ui().Ask(refusal, kManagerCaption, platform::MessageIcon::Warning,
                                    platform::MessageButtons::Ok);
        co_return false;
    }
    co_return true;
}

// Always answers false, even after Yes: opening the page installs nothing, so this launch is over
// either way.
QCoro::Task<bool> CRemoteGuiLauncher::OfferJavaDownload() {
    const QString builtIn = QString::fromLatin1(platform::setting::kPJavaSite.defaultText);
    const QString text =
        QStringLiteral(
            "Sun PersonalJava Emulation Environment v 3.1 is not installed on this "
            "machine.\nThis can be obtained from %1\nDo you want to go there now?")
            .arg(builtIn);
    const platform::MessageAnswer answer = co_await platform::Ui().Ask(
        text, kJavaCaption, platform::MessageIcon::Question, platform::MessageButtons::YesNo);
    if (answer == platform::MessageAnswer::Yes && options_.openWebPage) {
        options_.openWebPage(platform::SettingsStore().Text(platform::setting::kPJavaSite));
    }
    co_return false;
}

// The checks go from the Java setting to the runtime to swing.jar, and the first that fails tells
// the operator itself; ok becomes true only after the last.
QCoro::Task<CRemoteGuiLauncher::FoundEnvironment> CRemoteGuiLauncher::FindEnvironment() {
    FoundEnvironment found;
    // Points into found, which lives in the coroutine's frame and so stays put across the
    // co_awaits below.
    Environment* env = &found.env;
    env->baseDir = options_.baseDir.isEmpty() ? QDir::currentPath() : options_.baseDir;
    const platform::SettingsStore java(QString::fromLatin1(platform::setting::kJavaEnvironmentKey));
    // A value never set counts as Java not installed and gets the offer; a value that leads to no
    // runtime counts as a broken installation.
    if (!java.HasValue(QString::fromLatin1(platform::setting::kJavaHome.name))) {
        found.ok = co_await OfferJavaDownload();
        co_return found;
    }
    env->javaHome = java.Text(platform::setting::kJavaHome);
    JavaRuntime runtime;
    if (!FindJavaRuntime(env->javaHome, &runtime)) {
        co_await platform::Ui().Ask(
            QStringLiteral("Personal Java not properly installed in %1").arg(env->javaHome),
            kJavaCaption, platform::MessageIcon::Warning, platform::MessageButtons::Ok);
        co_return found;
    }
    env->runtime = runtime.runtime;
    env->classesZip = runtime.classesZip;
    if (!QFileInfo(QDir(env->baseDir).filePath(QStringLiteral("swing.jar"))).isFile()) {
        co_await platform::Ui().Ask(
            QStringLiteral("Virtual Instrument not installed in %1").arg(env->baseDir),
            kRemoteGuiCaption, platform::MessageIcon::Warning, platform::MessageButtons::Ok);
        co_return found;
    }
    env->port = QString::number(platform::SettingsStore().Number(platform::setting::kViPort));
    found.ok = true;
    co_return found;
}

// Goes round until files serve, the operator cancels or nobody can be asked: an answer only
// changes what is on disk, and ChooseVersion at the top judges the result. The base folder comes
// by value, since a coroutine can outlive its caller's temporaries.
QCoro::Task<QString> CRemoteGuiLauncher::ChooseFiles(CInstrument* instrument, QString baseDir) {
    const QString wanted = instrument->Version();
    for (;;) {
        const QString version = ChooseVersion(baseDir, wanted);
        if (!version.isEmpty()) {
            co_return version;
        }
        if (!options_.chooser) {
            co_return QString();
        }
        const RemoteGuiFilesChoice choice =
            options_.chooser->Ask(wanted, InstalledVersions(baseDir));
        switch (choice.kind) {
            case RemoteGuiFilesChoice::Kind::Cancelled:
                co_return QString();
            case RemoteGuiFilesChoice::Kind::Locate: {
                const QStringList picked = options_.chooser->SelectJarFiles(wanted);
                if (picked.isEmpty()) {
                    // Leaves the switch, not the loop, so the first dialog comes again.
                    break;
                }
                // The copy shows how far it has got, file by file.
                const auto progress = [&wanted](int copied, int total) {
                    platform::Ui().SetStatusText(
                        QStringLiteral("Copying Remote GUI files for %1: %2 of %3")
                            .arg(wanted)
                            .arg(copied)
                            .arg(total));
                    return true;
                };
                const InstallResult installed = InstallJarFiles(baseDir, wanted, picked, progress);
                if (installed == InstallResult::TooFewFiles) {
                    co_await platform::Ui().Ask(
                        QStringLiteral("Insufficient jar files were selected"), kRemoteGuiCaption,
                        platform::MessageIcon::Warning, platform::MessageButtons::Ok);
                } else if (installed != InstallResult::Installed) {
                    platform::Ui().SetStatusText(
                        QStringLiteral("Failed to install the Remote GUI files for ") + wanted);
                }
                break;
            }
            case RemoteGuiFilesChoice::Kind::Compatible: {
                const QString missing = CompatibilityProblem(baseDir, wanted, choice);
                if (!missing.isEmpty()) {
                    co_await platform::Ui().Ask(missing, kRemoteGuiCaption,
                                                platform::MessageIcon::Warning,
                                                platform::MessageButtons::Ok);
                }
                break;
            }
        }
        if (wanted.isEmpty()) {
            // Without a version no folder can ever match; asking again would never end.
            co_return QString();
        }
    }
}

// The version is the one whose files serve, which may differ from the instrument's own; jar files
// and main class both follow it.
bool CRemoteGuiLauncher::WriteStartScript(CInstrument& instrument, const Environment& env,
                                          const QString& version) {
    StartScriptValues values;
    values.java.javaHome = env.javaHome;
    values.java.runtime = env.runtime;
    values.java.classesZip = env.classesZip;
    values.version = version;
    values.jarFiles = JarFiles(env.baseDir, version);
    values.userName = instrument.UserName();
    values.clientId = options_.clientIdentifier;
    values.mainClass = MainClassFor(env.baseDir, version);
    values.address = instrument.UseIpAddress() != 0 ? instrument.IpAddress() : instrument.Host();
    values.port = env.port;
    // An instrument Lab with launch number 3 gives Lab:3. The window is later found by this title,
    // so the script and pendingLabel_ must carry the same text.
    values.label =
        QStringLiteral("%1:%2").arg(instrument.Name()).arg(instrument.TakeRemoteGuiLaunchNumber());
    pendingLabel_ = values.label;
    // WatchLaunch recognises the window by this class, so it must be set before the script runs.
    pendingMainClass_ = values.mainClass;
    return platform::WriteFileSafely(QDir(env.baseDir).filePath(QLatin1String(kStartScript)),
                                     StartScriptText(values).toUtf8());
}

// Undoes whatever part of the launch was done, then tells the operator. The cleaning comes before
// the box, because the event loop goes on while it is open. tellInBox is false where the status
// text is enough, as after a cancelled dialog. The strings come by value so that they last through
// the wait.
QCoro::Task<> CRemoteGuiLauncher::LaunchFailed(QString name, bool tellInBox, QString reason) {
    const QString text = QStringLiteral("Unable to launch Remote GUI for ") + name;
    platform::Ui().SetStatusText(text);
    pendingLabel_.clear();
    if (pending_) {
        pending_->Stop(1000);
        pending_.reset();
    }
    if (waitCursor_) {
        waitCursor_ = false;
        platform::Ui().EndWaitCursor();
    }
    if (tellInBox) {
        const QString shown = reason.isEmpty() ? text : text + QStringLiteral("\n") + reason;
        co_await platform::Ui().Ask(shown, kRemoteGuiCaption, platform::MessageIcon::Warning,
                                    platform::MessageButtons::Ok);
    }
}

QCoro::Task<bool> CRemoteGuiLauncher::Launch(CInstrument* instrument) {
    // launching_ is set only at the end of StartLaunch, so launchStarting_ has to guard the
    // questions and the start check before that.
    if (instrument == nullptr || LaunchInProgress() || launchStarting_) {
        co_return false;
    }
    // One launch at a time, from its first question on.
    launchStarting_ = true;
    const bool started = co_await StartLaunch(instrument);
    launchStarting_ = false;
    co_return started;
}

QCoro::Task<bool> CRemoteGuiLauncher::StartLaunch(CInstrument* instrument) {
    // Copied now, as the messages still need the name when the instrument is gone.
    const QString name = instrument->Name();
    // Left out of the list while a question was open: gone, or about to go.
    const bool listed = Listed(instrument);
    const auto gone = [this, listed, instrument] { return listed && !Listed(instrument); };
    platform::Ui().BeginWaitCursor();
    waitCursor_ = true;

    const FoundEnvironment found = co_await FindEnvironment();
    if (!found.ok || gone()) {
        // FindEnvironment has already told the operator what is missing, so no second box.
        co_await LaunchFailed(name, false);
        co_return false;
    }
    const Environment& env = found.env;
    // Noted before the start, so that a Java window already open cannot be taken for the new front
    // end.
    knownWindows_.clear();
    for (const platform::DesktopWindow& window : platform::DesktopWindows().TopLevelWindows()) {
        knownWindows_.append(window.id);
    }
    // The front end identifies its operator to the instrument by the name sent at connect.
    if (instrument->UserName().isEmpty()) {
        co_await LaunchFailed(
            name, true,
            QStringLiteral("No user name was sent to the instrument: set one under Tools, "
                           "Options and connect again."));
        co_return false;
    }
    const QString version = co_await ChooseFiles(instrument, env.baseDir);
    // The order matters: gone() comes before the instrument is used again, and the script is
    // written only for a version with files.
    if (version.isEmpty() || gone() || !WriteStartScript(*instrument, env, version)) {
        co_await LaunchFailed(name, false);
        co_return false;
    }

    invisibleSeen_ = false;
    pending_ = std::make_unique<platform::CChildProcess>();
    // Kept apart from launching_, which the timeout clears before it writes its message.
    launchingInstrument_ = name;
    // The script is named without a folder, so it has to run from env.baseDir, where
    // WriteStartScript put it.
    if (!pending_->Start(QStringLiteral("/bin/sh"), {QLatin1String(kStartScript)}, env.baseDir)) {
        co_await LaunchFailed(name, true);
        co_return false;
    }
    // A script that cannot start its runtime ends at once; one that runs has become Java.
    co_await platform::Delay(options_.startCheckMs);
    if (!pending_ || !pending_->Running()) {
        const QString reason =
            pending_ ? EarlyEndReason(pending_->Output(), env.baseDir, version, pendingMainClass_)
                     : QString();
        co_await LaunchFailed(name, true, reason);
        co_return false;
    }

    launching_ = name;
    // The watch goes on after a launch, to notice closed windows, so it may be running already.
    if (!watch_.isActive()) {
        watch_.start();
    }
    // Started only now, so time spent on questions and copying does not count against the launch.
    timeOut_.start();
    platform::Ui().SetStatusText(QStringLiteral("Launching Remote GUI for ") + name);
    co_return true;
}

bool CRemoteGuiLauncher::Activate(CInstrument& instrument, int position) {
    const CRemoteGuiEntries* entries = EntriesOf(instrument);
    const RemoteGuiEntry* entry = entries ? entries->At(position) : nullptr;
    if (entry == nullptr || position >= kMenuEntries) {
        return false;
    }
    const QList<platform::DesktopWindow> windows = platform::DesktopWindows().TopLevelWindows();
    const platform::DesktopWindow* window = FindEntryWindow(windows, *entry);
    return window != nullptr && platform::DesktopWindows().Activate(window->id);
}

bool CRemoteGuiLauncher::IsJavaWindow(const platform::DesktopWindow& window,
                                      const QString& mainClass) const {
    // Windows with these titles are passed over even when their class fits, so the watch goes on
    // looking.
    if (window.title == QStringLiteral("bufferCreator") || window.title == mainClass) {
        return false;
    }
    return window.windowClass == QStringLiteral("SunAwtFrame") ||
           window.windowClass == DashedClass(mainClass);
}

QCoro::Task<> CRemoteGuiLauncher::WatchTick() {
    // A watch still waiting from the last tick has the launch in hand.
    if (watching_) {
        co_return;
    }
    if (LaunchInProgress()) {
        watching_ = true;
        co_await WatchLaunch();
        watching_ = false;
    } else {
        WatchClosed();
    }
}

// Takes a launch from its process to a recorded entry. While no fitting window is there it returns
// with nothing changed and the next tick tries again, until the timeout ends the launch.
QCoro::Task<> CRemoteGuiLauncher::WatchLaunch() {
    platform::ADesktopWindows& desktop = platform::DesktopWindows();
    const qint64 pid = LaunchPid();
    const platform::DesktopWindow* found = nullptr;
    const QList<platform::DesktopWindow> windows = desktop.TopLevelWindows();
    for (const platform::DesktopWindow& window : windows) {
        // The window must be new, of a Java class and of the launched process; one with pid 0 is
        // accepted without that last comparison.
        if (!knownWindows_.contains(window.id) && IsJavaWindow(window, pendingMainClass_) &&
            (window.pid == 0 || window.pid == pid)) {
            // Points into windows, a local of this coroutine, so it stays valid across the delay
            // below but shows the state before it.
            found = &window;
            break;
        }
    }
    if (found == nullptr) {
        co_return;
    }
    if (!found->visible && !found->minimised) {
        if (!invisibleSeen_) {
            // The first sighting is only noted, leaving the window one tick to show itself; at the
            // second it is minimised and restored.
            invisibleSeen_ = true;
            co_return;
        }
        const quint32 id = found->id;
        desktop.Minimise(id);
        co_await platform::Delay(60);
        desktop.Restore(id);
        // The launch may have timed out meanwhile.
        if (!LaunchInProgress()) {
            co_return;
        }
        // Shown by the restore: recorded now rather than a tick later.
        bool shown = false;
        for (const platform::DesktopWindow& window : desktop.TopLevelWindows()) {
            shown = shown || (window.id == id && (window.visible || window.minimised));
        }
        if (!shown) {
            co_return;
        }
    }
    // Java puts a new frame at the desktop's corner, over the main window's menu bar.
    if (options_.windowRoom && !found->geometry.isEmpty()) {
        desktop.Move(found->id, PlaceBeside(options_.windowRoom(), found->geometry.size()));
    }
    if (options_.instruments) {
        // Looked up by name, not kept as a pointer, because the instrument can be removed during
        // the launch. The first match ends the search even when it is no longer connected.
        for (CInstrument* instrument : options_.instruments()) {
            if (instrument == nullptr ||
                instrument->Name().compare(launching_, Qt::CaseInsensitive) != 0) {
                continue;
            }
            if (CRemoteGuiEntries* entries = EntriesOf(*instrument)) {
                RemoteGuiEntry entry;
                entry.label = pendingLabel_;
                entry.menuText = pendingLabel_ + QStringLiteral(" - ") +
                                 platform::FormatLocalTime(platform::NowSeconds(), "%H:%M:%S %x");
                entry.mainClass = pendingMainClass_;
                // The entry takes over the process, so the reset after the loop finds nothing to
                // drop.
                entry.process = std::move(pending_);
                entries->Add(std::move(entry));
                platform::Ui().SetStatusText(QStringLiteral("Remote GUI launched for ") +
                                             instrument->Name());
            }
            break;
        }
    }
    // A window whose instrument went away keeps running on its own; we no longer track it.
    pending_.reset();
    EndLaunch();
}

// Ends a launch that got its window: pending_ is moved or dropped before this, and stopping the
// timer keeps LaunchTimedOut from reporting a failure afterwards.
void CRemoteGuiLauncher::EndLaunch() {
    launching_.clear();
    pendingLabel_.clear();
    timeOut_.stop();
    if (waitCursor_) {
        waitCursor_ = false;
        platform::Ui().EndWaitCursor();
    }
    platform::Ui().RequestRepaint();
}

void CRemoteGuiLauncher::WatchClosed() {
    if (!options_.instruments) {
        return;
    }
    const QList<platform::DesktopWindow> windows = platform::DesktopWindows().TopLevelWindows();
    for (CInstrument* instrument : options_.instruments()) {
        CRemoteGuiEntries* entries = instrument ? EntriesOf(*instrument) : nullptr;
        if (entries == nullptr) {
            continue;
        }
        for (int k = 0; k < entries->Count(); ++k) {
            if (FindEntryWindow(windows, *entries->At(k)) == nullptr) {
                entries->RemoveAt(k);
                platform::Ui().RequestRepaint();
                platform::Ui().SetStatusText(QStringLiteral("Remote GUI for ") +
                                             instrument->Name() + QStringLiteral(" was closed"));
                // Removal shifts the positions, so the loop ends here; a second closed window of
                // this instrument goes at the next tick.
                break;
            }
        }
    }
}

// Runs when no window was recorded in time. The launch state is cleared before the box opens,
// because the watch goes on ticking while the box waits for an answer.
QCoro::Task<> CRemoteGuiLauncher::LaunchTimedOut() {
    timeOut_.stop();
    if (!LaunchInProgress()) {
        co_return;
    }
    // The front end that never showed a window would otherwise hold a client slot on the
    // instrument for as long as it runs.
    if (pending_) {
        pending_->Stop(1000);
        pending_.reset();
    }
    // A WatchLaunch waking from its delay asks LaunchInProgress and leaves, instead of recording a
    // front end that was stopped.
    launching_.clear();
    pendingLabel_.clear();
    if (waitCursor_) {
        waitCursor_ = false;
        platform::Ui().EndWaitCursor();
    }
    if (!launchingInstrument_.isEmpty()) {
        const QString text = QStringLiteral("Remote GUI launch for ") + launchingInstrument_ +
                             QStringLiteral(" failed");
        platform::Ui().SetStatusText(text);
        platform::Ui().RequestRepaint();
        co_await platform::Ui().Ask(text, kRemoteGuiCaption, platform::MessageIcon::Warning,
                                    platform::MessageButtons::Ok);
        co_return;
    }
    platform::Ui().RequestRepaint();
}

}  // namespace remotegui
