#pragma once

// One supervised instrument: its identity and settings (kept in the instrument list file), what
// the program last learned from it, and its session: connection, polls, control, transfers,
// loss and recovery. It owns its command channel while a connection exists or is attempted.
//
// Every call runs on the user-interface thread. A call that waits on the instrument is a
// coroutine that suspends while the event loop runs on, so timers and commands may start other
// calls of this object meanwhile; a link dropped while a call is pending stays alive, retired,
// until no call of the instrument is pending any more.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "link/instrument_link.h"
#include "link/link_health.h"
#include "link/link_owner.h"
#include "link/link_reply.h"
#include "monitoring/episode.h"
#include "monitoring/notification_criteria.h"
#include "monitoring/run_follower_port.h"
#include "monitoring/slow_link_watch.h"
#include "session/remote_gui_port.h"
#include "session/session_context.h"

namespace scpi {
class CInstrumentLink;
}

namespace session {

// The six operations other parts reach through the abstract instrument.
class AInstrument {
public:
    virtual ~AInstrument() = default;
    virtual QCoro::Task<bool> Connect() = 0;
    virtual QCoro::Task<bool> Disconnect(bool silent) = 0;
    virtual QCoro::Task<bool> TakeControl() = 0;
    virtual QCoro::Task<bool> ReleaseControl() = 0;
    virtual QCoro::Task<bool> StartGating() = 0;
    virtual QCoro::Task<bool> StopGating() = 0;
};

// The automatic reconnection settings ("Reconnect LAN", "Recon LAN Time",
// "ReconnectRetrySeconds"), read at every step.
struct ReconnectSettings {
    bool enabled = true;
    qint64 minutes = 60;
    qint64 retrySeconds = 2;
    static ReconnectSettings Read();
};

// What a query of the instrument's users found.
struct UsersReply {
    bool ok = false;
    QStringList fields;
    // The holders or this program's flags changed.
    bool changed = false;
    bool fourFieldForm = false;
    int count = 0;
};

// The labels of the instrument's four settings slots.
struct SettingsLabels {
    bool ok = false;
    QString label[4];
};

namespace instrument_message {
// Completion messages posted to the dialog that started a transfer (user-range offsets).
inline constexpr int kLoggingCatalogueRead = 4;
inline constexpr int kLoggingFileRemoved = 5;
inline constexpr int kLoggingFileCopied = 6;
inline constexpr int kSettingsLabelsOrRecall = 8;
inline constexpr int kSettingsReceived = 9;
inline constexpr int kSettingsLabelSet = 10;
inline constexpr int kSettingsSent = 11;
inline constexpr int kSettingsSaved = 12;
inline constexpr int kConnectionLost = 13;
}  // namespace instrument_message

class CInstrument : public AInstrument, public scpi::ALinkOwner {
public:
    static constexpr int kStandardPort = 24789;
    static constexpr int kLegacyPort = 5001;
    static constexpr int kDefaultUserLimit = 6;
    static constexpr int kDisconnectSettleMs = 2000;
    static constexpr int kRawQuerySettleMs = 1000;
    static constexpr qint64 kStatusAlarmBits = 0x0002 | 0x0004 | 0x2000 | 0x4000;

    explicit CInstrument(const CSessionContext& context);
    ~CInstrument() override;

    CInstrument(const CInstrument&) = delete;
    CInstrument& operator=(const CInstrument&) = delete;

    // --- Connection lifecycle and polls ---
    QCoro::Task<bool> Connect() override;
    QCoro::Task<bool> Disconnect(bool silent) override;
    QCoro::Task<bool> StartGating() override;
    QCoro::Task<bool> StopGating() override;
    QCoro::Task<bool> PollStatus();
    QCoro::Task<bool> PollGating();
    // The status tick's polls of status, gating and users, their queries sent together and read
    // in one round trip: whether anything they show changed.
    QCoro::Task<bool> PollStatusTick();
    // Tells the instrument who this program's operator is (a command; SetUserName only keeps
    // the name).
    QCoro::Task<bool> SendUserName(QString user, QString pcId);
    QCoro::Task<int> QueryRemoteGuiClients();
    QCoro::Task<scpi::RawReply> SendRawQuery(QString text);
    // One catalogued transaction on the current link, counted as a pending call so a link
    // dropped meanwhile outlives it, and what its reply said; not ok without a link. The
    // fields the instrument keeps from a reply are assigned before it returns.
    QCoro::Task<scpi::LinkReply> Transact(int id, QString argument = {});
    // Transact for each request, written back to back and read in one round trip (see
    // CInstrumentLink::TransactBatch); replies holds as many as requests.
    QCoro::Task<> TransactBatch(std::span<const scpi::CInstrumentLink::Request> requests,
                                std::span<scpi::LinkReply> replies);
    void CreateLink();
    void DestroyLink();
    // Closes the connection at once, without waiting on the instrument or on a settle time: the
    // pending waits end as stopped, the run is closed and the remote GUIs are asked to close.
    void DropConnection();
    // Every pending wait of this instrument ends at once as stopped.
    void CancelWaits();
    // The measurement tick's step: the follower reads the running test's new records.
    QCoro::Task<> PollMeasurements();

    // --- Control arbitration ---
    QCoro::Task<bool> TakeControl() override;
    QCoro::Task<bool> ReleaseControl() override;
    QCoro::Task<UsersReply> QueryUsers();
    // QueryUsers for the status tick: whether the holders or this program's flags changed.
    QCoro::Task<bool> PollUsers();
    // Takes control unless this PC has it, asking first when another user holds it; a take that
    // failed leaves why in LastFailure, an answer of the operator's leaves it empty.
    QCoro::Task<bool> EnsureControl();
    QCoro::Task<bool> SetReason(QString text);
    QCoro::Task<bool> Lock();
    bool GetHolders(QString& lockHolder, QString& controlHolder) const;

    // --- Configuration transfer; window: where the completion message goes (may be null) ---
    QCoro::Task<bool> UploadSettings(QString name, QObject* window);
    QCoro::Task<bool> DownloadSettings(QString name, QObject* window);
    QCoro::Task<bool> SaveSettings(QString slot, QObject* window);
    QCoro::Task<bool> RecallSettings(QString slot, QObject* window);
    QCoro::Task<SettingsLabels> GetSettingsLabels(QObject* window);
    QCoro::Task<bool> SetSettingsLabel(int slot, QString label, QObject* window);
    void WriteSettingsFile(const QByteArray& reply) override;
    // The settings file for a settings name, in the configuration folder.
    QString SettingsFilePath(const QString& name) const;

    // --- Progress of a block copied into the PC (a settings block or a logging file) ---
    // Told the bytes of the block received so far and the length its header announced, as
    // they arrive; an empty function stops the reports.
    void SetTransferProgress(std::function<void(qint64 received, qint64 expected)> progress);
    // Stops the operator's transfer: a transaction that waits for the one in flight ends at once
    // as stopped, and a copy that is running fails without writing a file (the rest of its block
    // is discarded before the connection's next transaction). Nothing happens when neither runs.
    void CancelTransfer();
    // Whether the last settings or logging command was stopped by CancelTransfer.
    bool TransferCancelled() const { return transferCancelled_; }
    // Why the last settings or logging command failed, for the operator: refused by the
    // instrument with its error text, no reply in time, the connection lost...; empty after one
    // that succeeded.
    const QString& LastFailure() const { return lastFailure_; }

    // --- Waiting for the transaction in flight ---
    // A transaction started while another of this instrument is on the wire (a status or
    // measurement poll, a periodic upload) waits for it to end instead of failing; it ends early
    // when the connection goes, on CancelWaits and on CancelTransfer.
    // Told true when a transaction starts waiting so, false once none waits any more; an empty
    // function stops the reports.
    void SetLinkWaitObserver(std::function<void(bool waiting)> observer);
    bool WaitingForLink() const { return !linkWaits_.empty(); }
    // How often a waiting transaction looks whether the link is free.
    static constexpr int kLinkRecheckMs = 20;
    // Why a transaction failed, in the operator's words: the instrument's error text for a
    // refusal, the time-out for a reply that never came, else what the link said.
    static QString FailureReason(const scpi::LinkReply& reply, int timeoutSeconds);

    // --- Logging transfer ---
    QCoro::Task<bool> RefreshLoggingCatalogue(QObject* window);
    QCoro::Task<bool> UploadLoggingFile(QString instrumentFile, QString localName, QObject* window);
    void WriteLoggingFile(const QByteArray& reply) override;
    QCoro::Task<bool> DeleteLoggingFile(QString name, QObject* window);
    QCoro::Task<> PeriodicUploadCheck(qint64 now);
    QCoro::Task<> PeriodicLoggingUpload();
    QCoro::Task<> SaveFatalErrorLog();

    // --- Loss, reconnection, reboot ---
    QCoro::Task<> HandleConnectionLoss();
    // Tries to restore a lost connection once its pause since the last attempt has passed (the
    // fleet's reconnection timer calls it every second, the minute tick too).
    QCoro::Task<> ReconnectStep(qint64 now);
    QCoro::Task<> TryRestore();
    // Connect, and when the instrument cannot be reached, keep trying as after a lost connection
    // (for a program that connects without an operator to try again).
    QCoro::Task<bool> ConnectOrKeepTrying();
    // The pause after the last restore attempt before the next one: the retry setting, doubled
    // for each attempt in a row that found no instrument taking the connection, at most a minute.
    qint64 RestorePauseSeconds(const ReconnectSettings& settings) const;
    // Whether ReconnectStep has something to do now: an attempt, or the give-up.
    bool ReconnectDue(qint64 now, const ReconnectSettings& settings) const;
    QCoro::Task<bool> CheckFatalErrorAndReboot();
    QCoro::Task<bool> QueryFatalError();

    QString StatusColourName() const;
    // What this instrument's links have been like, over every connection.
    const scpi::CLinkHealth& LinkHealth() const { return health_; }
    // When the status request that still waits for its reply was sent; 0 while none waits.
    qint64 StatusAskedAt() const { return statusAskedAt_; }
    // When the last status reply came, or the connection was made if none came since.
    qint64 StatusAnsweredAt() const { return statusAnsweredAt_; }
    QString ToRecord() const;

    // True while a call of this instrument is pending: it waits on the instrument or on a
    // settle time.
    bool IsBusy() const { return busyDepth_ > 0; }
    // Calls `call` once, as soon as no call of this instrument is pending (at once when none is),
    // from the end of the last one: it should only post what it does.
    void WhenIdle(std::function<void()> call);
    // Set by the collection when the instrument left it while busy.
    bool Removed() const { return removed_; }
    void SetRemoved() { removed_ = true; }

    void SetRunFollower(std::unique_ptr<monitoring::ARunFollower> follower);
    const monitoring::ARunFollower* RunFollower() const { return follower_.get(); }

    // --- Plain getters and setters ---
    const QString& Name() const { return name_; }
    void SetName(const QString& v) { name_ = v; }
    const QString& Serial() const { return serial_; }
    void SetSerial(const QString& v) { serial_ = v; }
    const QString& Host() const { return host_; }
    void SetHost(const QString& v) { host_ = v; }
    const QString& IpAddress() const { return ipAddress_; }
    void SetIpAddress(const QString& v) { ipAddress_ = v; }
    qint32 UseIpAddress() const { return useIpAddress_; }
    void SetUseIpAddress(qint32 v) { useIpAddress_ = v; }
    const QString& LastConnected() const { return lastConnected_; }
    void SetLastConnected(const QString& v) { lastConnected_ = v; }
    const QString& Version() const { return version_; }
    void SetVersion(const QString& v) { version_ = v; }
    const QString& Options() const { return options_; }
    void SetOptions(const QString& v);
    const QString& Location() const { return location_; }
    void SetLocation(const QString& v) { location_ = v; }
    const QString& Product() const { return product_; }
    void SetProduct(const QString& v) { product_ = v; }
    bool LogUpload() const { return logUpload_; }
    void SetLogUpload(bool v) { logUpload_ = v; }
    qint32 LogPeriodMinutes() const { return logPeriodMinutes_; }
    void SetLogPeriodMinutes(qint32 v) { logPeriodMinutes_ = v; }

    const QString& StatusSummary() const { return statusSummary_; }
    qint32 FullyCompatible() const { return fullyCompatible_; }
    void SetFullyCompatible(qint32 v) { fullyCompatible_ = v; }
    qint32 PortInUse() const { return portInUse_; }
    void SetPortInUse(qint32 v) { portInUse_ = v; }
    qint32 ScpiPort() const { return scpiPort_; }
    void SetScpiPort(qint32 v) { scpiPort_ = v; }
    qint32 Status() const { return status_; }
    void SetStatus(qint32 v) { status_ = v; }
    scpi::CInstrumentLink* Link() const { return link_.get(); }
    bool Connected() const { return connected_; }
    const QString& UserName() const { return userName_; }
    void SetUserName(const QString& v) { userName_ = v; }
    qint32 Connecting() const { return connecting_; }
    qint32 AllowLegacyPort() const { return allowLegacyPort_; }
    void SetAllowLegacyPort(qint32 v) { allowLegacyPort_ = v; }
    qint32 SeenOnStandardPort() const { return seenOnStandardPort_; }
    void SetSeenOnStandardPort(qint32 v) { seenOnStandardPort_ = v; }
    qint32 Background() const { return background_; }
    void SetBackground(qint32 v) { background_ = v; }
    qint64 LostAt() const { return lostAt_; }
    void SetLostAt(qint64 v) { lostAt_ = v; }
    qint64 LastRestoreAttempt() const { return lastRestoreAttempt_; }
    void SetLastRestoreAttempt(qint64 v) { lastRestoreAttempt_ = v; }
    qint32 QuietConnect() const { return quietConnect_; }
    void SetQuietConnect(qint32 v) { quietConnect_ = v; }
    bool TestRunning() const { return testRunning_; }
    void SetTestRunning(bool v) { testRunning_ = v; }
    bool AutoLoggingOn() const { return autoLoggingOn_; }
    qint32 FatalError() const { return fatalError_; }
    void SetFatalError(qint32 v) { fatalError_ = v; }
    qint32 RemoteGuiClients() const { return remoteGuiClients_; }
    // The remote GUI bookkeeping of the current connection; null while not connected.
    ARemoteGuiWindows* RemoteGuiWindows() const { return remoteGui_.get(); }
    // The number of this launch of a remote GUI for the instrument, counting from 1 for the
    // lifetime of this object.
    int TakeRemoteGuiLaunchNumber() { return remoteGuiLaunches_++; }
    QObject* TransferDialog() const { return transferDialog_; }
    void SetTransferDialog(QObject* v) { transferDialog_ = v; }

    bool ControlledByMe() const { return controlledByMe_; }
    void SetControlledByMe(bool v) { controlledByMe_ = v; }
    bool LockedByMe() const { return lockedByMe_; }
    void SetLockedByMe(bool v) { lockedByMe_ = v; }
    const QString& LockHolder() const { return lockHolder_; }
    void SetLockHolder(const QString& v) { lockHolder_ = v; }
    const QString& ControlHolder() const { return controlHolder_; }
    void SetControlHolder(const QString& v) { controlHolder_ = v; }
    const QString& Reason() const { return reason_; }
    const QStringList& Users() const { return users_; }

    bool TransferDone() const { return transferDone_; }
    const QString& SettingsName() const { return settingsName_; }
    const QString& SettingsPath() const { return settingsPath_; }
    void SetSettingsPath(const QString& v) { settingsPath_ = v; }
    const QStringList& LoggingFiles() const { return loggingFiles_; }
    const QString& LoggingTargetName() const { return loggingTargetName_; }
    const QString& LoggingTargetPath() const { return loggingTargetPath_; }
    void SetLoggingTargetPath(const QString& v) { loggingTargetPath_ = v; }
    const QString& UploadFile() const { return uploadFile_; }
    void SetUploadFile(const QString& v) { uploadFile_ = v; }
    const QString& UploadMark() const { return uploadMark_; }
    void SetUploadMark(const QString& v) { uploadMark_ = v; }
    qint64 LastUploadTime() const { return lastUploadTime_; }
    void SetLastUploadTime(qint64 v) { lastUploadTime_ = v; }

    const QString& MrsLastRecord() const { return mrsLastRecord_; }
    void SetMrsLastRecord(const QString& v) { mrsLastRecord_ = v; }
    bool MrsRunOpen() const { return mrsRunOpen_; }
    void SetMrsRunOpen(bool v) { mrsRunOpen_ = v; }

    qint32 NotifyMode() const { return notifyMode_; }
    void SetNotifyMode(qint32 v) { notifyMode_ = v; }
    qint32 NotifyTypes() const { return notifyTypes_; }
    void SetNotifyTypes(qint32 v) { notifyTypes_ = v; }
    const QString& NotifyEmailAddress() const { return notifyEmailAddress_; }
    void SetNotifyEmailAddress(const QString& v) { notifyEmailAddress_ = v; }
    const QString& NotifyPagerAddress() const { return notifyPagerAddress_; }
    void SetNotifyPagerAddress(const QString& v) { notifyPagerAddress_ = v; }
    qint32 ConnLossTypes() const { return connLossTypes_; }
    void SetConnLossTypes(qint32 v) { connLossTypes_ = v; }
    const QString& ConnLossEmailAddress() const { return connLossEmailAddress_; }
    void SetConnLossEmailAddress(const QString& v) { connLossEmailAddress_ = v; }
    const QString& ConnLossPagerAddress() const { return connLossPagerAddress_; }
    void SetConnLossPagerAddress(const QString& v) { connLossPagerAddress_ = v; }
    qint32 ConnLossHoldOff() const { return connLossHoldOff_; }
    void SetConnLossHoldOff(qint32 v) { connLossHoldOff_ = v; }
    // A restored connection that stayed up for the hold-off ends the loss episode: told once.
    // The link's round trips are weighed against "SlowLinkMs" here too.
    void ConnectionEpisodeTick(qint64 now);
    // Whether the link's round trips are past the slow-link threshold now.
    bool SlowLink() const { return slowLink_.Slow(); }

    const CSessionContext& Context() const { return context_; }

private:
    // Counts the pending calls of this instrument, across their suspensions; a link dropped
    // meanwhile is released once none is pending, so no call is left on a destroyed link.
    class BusyScope {
    public:
        explicit BusyScope(CInstrument& instrument);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        CInstrument& instrument_;
    };

    // How a connect behaves: quiet tells the operator nothing; without the legacy port only the
    // configured one is tried.
    struct ConnectMode {
        bool quiet = false;
        bool allowLegacyPort = true;
    };
    QCoro::Task<bool> ConnectWith(ConnectMode mode);
    // The status bar's text while a connect attempt runs: a lost instrument's says it is a
    // reconnection, with the time of the loss.
    QString ConnectingText() const;
    // Takes the status from a status summary reply; false when the reply holds none.
    bool KeepStatusReply(const scpi::LinkReply& reply);
    // Disconnect; tellStatus: the status bar says so.
    QCoro::Task<bool> DisconnectWith(bool silent, bool tellStatus);
    // What the users reply is compared with.
    struct UsersSnapshot {
        bool lockedByMe = false;
        bool controlledByMe = false;
        QString lockHolder;
        QString controlHolder;
    };
    UsersSnapshot UsersNow() const;
    // Keeps what a connections reply says of the users and holders.
    UsersReply KeepUsers(const UsersSnapshot& before, const scpi::LinkReply& answer);
    // The rest of PollStatus once its reply came (old: the status before; cancels: the owner's
    // cancel count when it was sent).
    // Why a status poll cannot go ahead now, as whether the status changed; none: it can.
    std::optional<bool> StatusPollSkipped(qint32 old);
    QCoro::Task<bool> StatusPolled(const scpi::LinkReply& reply, qint32 old, int cancels);
    // The rest of PollGating once its reply came (was: the gating state before).
    QCoro::Task<bool> GatingPolled(bool polled, bool was);
    // Transact with the error-queue check chosen for this call.
    QCoro::Task<scpi::LinkReply> TransactWith(int id, QString argument,
                                              scpi::CInstrumentLink::ErrorCheck check);
    // Transact for a caller that needs only whether it succeeded.
    QCoro::Task<bool> Exec(
        int id, QString argument = {},
        scpi::CInstrumentLink::ErrorCheck check = scpi::CInstrumentLink::ErrorCheck::Default);
    // Assigns what the instrument record keeps of a reply: identity, options, status summary,
    // gating and logging state, fatal error flag, remote front-end count.
    void KeepReply(const scpi::LinkReply& reply);
    // Exec for a command whose block reply is copied into the PC, with progress and cancel.
    QCoro::Task<bool> ExecCopy(int id, QString argument = {});
    // The copy of UploadLoggingFile, without its completion message and its note of the
    // operator's command (the periodic upload copies so too).
    QCoro::Task<bool> CopyLoggingFileTo(QString instrumentFile, QString localName);
    // Writes what the reply's writer staged; false, with the failure shown, when it cannot.
    QCoro::Task<bool> WriteStagedFile(QString path, QString failure, QString caption);
    // Waits the settle time; false when the program's stop request or CancelWaits ended it.
    QCoro::Task<bool> Wait(int milliseconds);
    QCoro::Task<bool> AskBeforeTakingControl();
    // One copy of PeriodicLoggingUpload, with its own progress in the status bar; true when the
    // whole file arrived.
    QCoro::Task<bool> CopyLoggingFile(QString file);
    void NotifyConnectionEvent(const QString& eventText, const QString& shortText);
    void NotifyConnectionEpisodeEnd(const monitoring::EpisodeSummary& summary);
    // Tells a link that became slow or recovered, as a connection event.
    void SlowLinkTick(qint64 now);
    // Before a reboot: the records of the open run that were never stored are an interval
    // without data.
    QCoro::Task<> NoteRecordsLostToReboot(scpi::CInstrumentLink::ErrorCheck check);
    // The fatal error calls with the error-queue check chosen for this call.
    QCoro::Task<bool> QueryFatalErrorWith(scpi::CInstrumentLink::ErrorCheck check);
    QCoro::Task<bool> CheckFatalErrorAndRebootWith(scpi::CInstrumentLink::ErrorCheck queryCheck);
    QCoro::Task<> SaveFatalErrorLogWith(scpi::CInstrumentLink::ErrorCheck check);
    void QueueEventText(const QString& text);
    // Tells the results subsystem who holds control now (this PC from its own flags).
    void TellControlHolders();
    void EndRun(qint64 endTime);
    void Post(QObject* window, int message, bool result) const;
    int UserLimit() const;
    // Releases the retired links once no call is pending (later, from the event loop, so that no
    // link goes while a socket handler that resumed its last call is still on the stack).
    void ReleaseRetiredLinks();
    // Waits while a transaction of the current link is on the wire; empty when the link is free
    // now, else why the wait ended ("connection lost", "stopped", "stopped by the operator").
    QCoro::Task<QString> AwaitLink();
    // A settings or logging command of the operator starts: no failure yet, and CancelTransfer
    // from now on stops it.
    void BeginTransferCommand();
    // It ends with result; a failure keeps its reason, and tells whether CancelTransfer stopped it.
    bool EndTransferCommand(bool result);

    const CSessionContext& context_;

    // Identity and settings.
    QString name_;
    QString serial_;
    QString host_;
    QString ipAddress_;
    qint32 useIpAddress_ = 1;
    QString lastConnected_ = QStringLiteral("Never");
    QString version_;
    QString options_;
    QString location_;
    QString product_;
    bool logUpload_ = false;
    qint32 logPeriodMinutes_ = 60;

    // Connection and status.
    QString statusSummary_;
    qint32 fullyCompatible_ = 1;
    qint32 portInUse_ = kStandardPort;
    qint32 scpiPort_ = kStandardPort;
    qint32 status_ = 0;
    qint64 statusAskedAt_ = 0;
    qint64 statusAnsweredAt_ = 0;
    std::unique_ptr<scpi::CInstrumentLink> link_;
    // Kept across connections: every link of this instrument adds to it.
    scpi::CLinkHealth health_;
    bool connected_ = false;
    QString userName_;
    qint32 connecting_ = 0;
    qint32 allowLegacyPort_ = 1;
    qint32 seenOnStandardPort_ = 0;
    qint32 background_ = 0;
    qint64 lostAt_ = 0;
    qint64 lastRestoreAttempt_ = 0;
    // Restore attempts in a row that found no instrument taking the connection.
    int unreachedAttempts_ = 0;
    // The last connect's link came up, whatever followed.
    bool linkReached_ = false;
    // Lost without ever having been connected: a first connect that keeps being tried.
    bool firstConnectPending_ = false;
    qint32 quietConnect_ = 0;
    bool testRunning_ = false;
    bool autoLoggingOn_ = false;
    qint32 fatalError_ = 0;
    qint32 remoteGuiClients_ = 0;
    QPointer<QObject> transferDialog_;

    // Control.
    bool controlledByMe_ = false;
    bool lockedByMe_ = false;
    QString lockHolder_;
    QString controlHolder_;
    // The other users holding control or the lock, with their PCs, as the last poll saw them.
    QString otherControlUser_, otherControlPc_, otherLockUser_, otherLockPc_;
    QString reason_;
    QStringList users_;

    // Transfers.
    bool transferDone_ = false;
    bool copyRunning_ = false;
    bool cancelRequested_ = false;
    bool transferCancelled_ = false;
    // How many times CancelTransfer ran, and its count when the running command began.
    int transferCancels_ = 0;
    int commandCancels_ = 0;
    QString lastFailure_;
    std::function<void(qint64, qint64)> transferProgress_;
    // A copied file's content, held until the command has succeeded.
    QByteArray stagedFile_;
    bool fileStaged_ = false;
    QString settingsName_;
    QString settingsPath_;
    QStringList loggingFiles_;
    QString loggingTargetName_;
    QString loggingTargetPath_;
    QString uploadFile_;
    QString uploadMark_;
    qint64 lastUploadTime_ = 0;

    // Measurement monitoring.
    QString mrsLastRecord_;
    bool mrsRunOpen_ = false;
    std::unique_ptr<monitoring::ARunFollower> follower_;

    // Notification settings of connection events.
    qint32 notifyMode_ = monitoring::notify_mode::kNone;
    qint32 notifyTypes_ = monitoring::notify_channel::kWindow | monitoring::notify_channel::kAudio;
    QString notifyEmailAddress_;
    QString notifyPagerAddress_;
    qint32 connLossTypes_ = 1;
    QString connLossEmailAddress_;
    QString connLossPagerAddress_;
    qint32 connLossHoldOff_ = monitoring::CEpisode::kDefaultHoldOffSeconds;
    // Losses that come back within the hold-off after a restore are one episode.
    monitoring::CEpisode connEpisode_{0};
    // Slow spells of the link, with the same hold-off and channels as the losses.
    monitoring::CSlowLinkWatch slowLink_;

    std::unique_ptr<ARemoteGuiWindows> remoteGui_;
    int remoteGuiLaunches_ = 1;

    // Re-entry bookkeeping.
    int busyDepth_ = 0;
    // What WhenIdle was given, called when the last pending call ends.
    std::vector<std::function<void()>> idleCalls_;
    std::vector<std::unique_ptr<scpi::CInstrumentLink>> retiredLinks_;
    // Retired links whose release is posted; they go with the instrument at the latest, as they
    // report to its link health.
    std::shared_ptr<std::vector<std::unique_ptr<scpi::CInstrumentLink>>> releasing_;
    bool connectRunning_ = false;
    bool disconnectRunning_ = false;
    bool removed_ = false;
    // The settle waits pending, which CancelWaits ends at once.
    struct SettleWait;
    std::vector<SettleWait*> settleWaits_;
    // How many times CancelWaits ran: a call whose wait it ended tells that from a failure.
    int cancels_ = 0;
    // The transactions waiting for the one in flight, oldest first.
    struct LinkWait;
    std::vector<LinkWait*> linkWaits_;
    std::function<void(bool)> linkWaitObserver_;
};

}  // namespace session
