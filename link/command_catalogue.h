#pragma once

// Every command the program sends to an instrument: a fixed id with its name, SCPI text and the
// kind of reply it brings. Callers address commands by id only.

#include <QString>
#include <map>
#include <memory>

namespace scpi {

class CScpiCommand;

// Reply kinds: each selects its response reader.
namespace reply_kind {
inline constexpr int kNone = 0;
inline constexpr int kIdentification = 1000;
inline constexpr int kStatusSummary = 1001;
inline constexpr int kStatusSSum = 1002;
inline constexpr int kControl = 1003;
inline constexpr int kSettingsData = 1006;
inline constexpr int kLoggingCatalogue = 1007;
inline constexpr int kLoggingData = 1008;
inline constexpr int kQueryControl = 1009;
inline constexpr int kAutoLogging = 1010;
inline constexpr int kOptions = 1011;
inline constexpr int kGating = 1012;
inline constexpr int kSettingsLabel1 = 1013;
inline constexpr int kSettingsLabel2 = 1014;
inline constexpr int kSettingsLabel3 = 1015;
inline constexpr int kSettingsLabel4 = 1016;
inline constexpr int kFatalError = 1017;
inline constexpr int kFatalErrorLog = 1018;
inline constexpr int kMrsCatalog = 1019;
inline constexpr int kMrsDefinitions = 1020;
inline constexpr int kMrsType = 1021;
inline constexpr int kMrsRange = 1022;
inline constexpr int kMrsData = 1023;
inline constexpr int kRemoteClients = 1024;
inline constexpr int kSignalStandard = 1025;
inline constexpr int kConnections = 1026;
}  // namespace reply_kind

// Command ids by their catalogue names (two names are used twice, so ids are what counts).
namespace command_id {
inline constexpr int kReboot = 1;
inline constexpr int kStartGating = 2;
inline constexpr int kStopGating = 3;
inline constexpr int kConfigSend = 8;
inline constexpr int kConfigSave = 9;
inline constexpr int kConfigRecall = 10;
inline constexpr int kEnableLogging = 13;
inline constexpr int kDisableAutoLogging = 14;
inline constexpr int kDeleteLoggingFile = 15;
inline constexpr int kReset = 16;
inline constexpr int kSetSettings1Name = 17;
inline constexpr int kSetSettings2Name = 18;
inline constexpr int kSetSettings3Name = 19;
inline constexpr int kSetSettings4Name = 20;
inline constexpr int kFatalErrorReboot = 21;
inline constexpr int kSetUserName = 22;
inline constexpr int kLockInstrument = 23;
inline constexpr int kSetReason = 24;
inline constexpr int kDetailedId = 101;
inline constexpr int kTakeControl = 103;
inline constexpr int kReleaseControl = 104;
inline constexpr int kQueryControl = 108;
inline constexpr int kConfigData = 110;
inline constexpr int kGetSettings1Name = 111;
inline constexpr int kGetSettings2Name = 112;
inline constexpr int kGetSettings3Name = 113;
inline constexpr int kGetSettings4Name = 114;
inline constexpr int kLoggingCatalogue = 115;
inline constexpr int kLoggingData = 116;
inline constexpr int kAutoLoggingState = 117;
inline constexpr int kOptionInfo = 118;
inline constexpr int kRequestGatingStatus = 119;
inline constexpr int kRequestStatusSummary = 120;
inline constexpr int kRequestSSum = 121;
inline constexpr int kQueryFatalError = 122;
inline constexpr int kFatalErrorLog = 123;
inline constexpr int kMrsCatalog = 124;
inline constexpr int kMrsDefinitions = 125;
inline constexpr int kMrsRange = 126;
inline constexpr int kMrsData = 127;
inline constexpr int kViClients = 128;
inline constexpr int kMrsType = 129;
inline constexpr int kSignalStandard = 130;
inline constexpr int kGetConnections = 131;
}  // namespace command_id

class CCommandCatalogue {
public:
    struct Entry {
        QString name;
        QString scpiText;
        bool expectsResponse = false;
        int responseKind = reply_kind::kNone;
    };

    // The one catalogue of the process, filled on first use and read-only afterwards.
    static const CCommandCatalogue& Instance();

    bool ExpectsResponse(int id) const;
    // False, and kind 0, for unknown ids and ids without a reply.
    bool ResponseKind(int id, int& kind) const;
    // False, and an empty text, for unknown ids.
    bool ScpiText(int id, QString& text) const;
    QString Name(int id) const;
    const Entry* Find(int id) const;

    // A new command for the id, or nothing for ids that cannot be sent (unknown ids, 108, 121).
    std::unique_ptr<CScpiCommand> CreateCommand(int id) const;

    const std::map<int, Entry>& Entries() const { return entries_; }

private:
    CCommandCatalogue();
    void Register(int id, const char* name, const char* scpiText, int responseKind);

    std::map<int, Entry> entries_;
};

}  // namespace scpi
