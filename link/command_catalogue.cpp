/*
 * Builds the fixed table that maps a command id to its name, SCPI text and reply kind, and answers
 * lookups on it. The constructor fills the map through Register; the lookups here then go through
 * Find, whose null for an unregistered id becomes false, an empty text or no command. The table is
 * not changed after construction, so the lookups need no order among themselves.
 */
#include "link/command_catalogue.h"

#include "link/scpi_command.h"

namespace scpi {

// The local static is built on the first call, and the language guarantees a single initialisation
// even when several threads arrive together.
const CCommandCatalogue& CCommandCatalogue::Instance() {
    static const CCommandCatalogue catalogue;
    return catalogue;
}

// An id registered twice keeps only the later values, without any warning, because operator[]
// returns the entry already there.
void CCommandCatalogue::Register(int id, const char* name, const char* scpiText, int responseKind) {
    Entry& entry = entries_[id];
    entry.name = QString::fromLatin1(name);
    entry.scpiText = QString::fromLatin1(scpiText);
    // Derived from the kind so that the two fields cannot disagree: kind 0 for id 16 gives false,
    // kind 1000 for id 101 gives true.
    entry.expectsResponse = responseKind != reply_kind::kNone;
    entry.responseKind = responseKind;
}

// Ids must be unique, names need not be: "DisableLogging" stands for 14 and 15, "LoggingData" for
// 116 and 117. A new query needs a kind other than kNone, or ExpectsResponse denies that it has a
// reply.
CCommandCatalogue::CCommandCatalogue() {
    namespace k = reply_kind;
    // The texts go out exactly as they stand, their spelling differences included (":SENSE:" in
    // 119, no leading colon in 1, 15 and 21, the trailing comma of 17 to 20).
    // clang-format off
    Register(1,   "Reboot",               "FACT:CSTART",                 k::kNone);
    Register(2,   "StartGating",          ":SENS:DATA:TEL:TEST:GATE 1",  k::kNone);
    Register(3,   "StopGating",           ":SENS:DATA:TEL:TEST:GATE 0",  k::kNone);
    Register(8,   "ConfigSend",           ":SYST:CONF",                  k::kNone);
    Register(9,   "ConfigSave",           "*SAV",                        k::kNone);
    Register(10,  "ConfigRecall",         "*RCL",                        k::kNone);
    Register(13,  "EnableLogging",        ":SYST:LOGG:AUTO ON",          k::kNone);
    Register(14,  "DisableLogging",       ":SYST:LOGG:AUTO OFF",         k::kNone);
    Register(15,  "DisableLogging",       "SYST:LOGG:DEL",               k::kNone);
    Register(16,  "Reset",                "*RST",                        k::kNone);
    Register(17,  "SetSettings1Name",     ":SYST:SSET:LAB 1,",           k::kNone);
    Register(18,  "SetSettings2Name",     ":SYST:SSET:LAB 2,",           k::kNone);
    Register(19,  "SetSettings3Name",     ":SYST:SSET:LAB 3,",           k::kNone);
    Register(20,  "SetSettings4Name",     ":SYST:SSET:LAB 4,",           k::kNone);
    Register(21,  "FatalErrorReboot",     "RTEST:FERR:REB",              k::kNone);
    Register(22,  "SetUserName",          ":SYST:UNAME",                 k::kNone);
    Register(23,  "LockInstrument",       ":SYST:KLOCK",                 k::kNone);
    Register(24,  "SetReason",            ":SYST:REASON",                k::kNone);

    Register(101, "DetailedID",           "*IDN?",                       k::kIdentification);
    // No question mark here or in 104, yet both have a reply kind and so count as expecting a
    // response. TransactBatch singles out kControl and runs such a batch one transaction at a
    // time.
    Register(103, "TakeControl",          ":SYST:REM",                   k::kControl);
    Register(104, "ReleaseControl",       ":SYST:LOC",                   k::kControl);
    Register(108, "QueryControl",         ":SYST:REM?",                  k::kQueryControl);
    Register(110, "ConfigData",           ":SYST:CONF?",                 k::kSettingsData);
    // The four label queries have a kind each, 1013 to 1016, so the kind alone tells which label
    // was asked for.
    Register(111, "GetSettings1Name",     ":SYST:SSET:LAB? 1",           k::kSettingsLabel1);
    Register(112, "GetSettings2Name",     ":SYST:SSET:LAB? 2",           k::kSettingsLabel2);
    Register(113, "GetSettings3Name",     ":SYST:SSET:LAB? 3",           k::kSettingsLabel3);
    Register(114, "GetSettings4Name",     ":SYST:SSET:LAB? 4",           k::kSettingsLabel4);
    Register(115, "LoggingCatalogue",     ":SYST:LOGG:CAT?",             k::kLoggingCatalogue);
    Register(116, "LoggingData",          ":SYST:LOGG:SEND?",            k::kLoggingData);
    Register(117, "LoggingData",          ":SYST:LOGG:AUTO?",            k::kAutoLogging);
    Register(118, "OptionInfo",           "*OPT?",                       k::kOptions);
    Register(119, "RequestGatingStatus",  ":SENSE:DATA:TEL:TEST:GATE?",  k::kGating);
    Register(120, "RequestStatusSummary", ":STAT:ISUM:COND?",            k::kStatusSummary);
    Register(121, "RequestSSum",          ":STAT:SSUM:COND?",            k::kStatusSSum);
    Register(122, "QueryFatalError",      ":RTEST:FERR?",                k::kFatalError);
    Register(123, "FatalErrorLog",        ":RTEST:FERR:LOG?",            k::kFatalErrorLog);
    Register(124, "MRSCatalog",           ":SENS:DATA:TEL:MRS:CAT?",     k::kMrsCatalog);
    Register(125, "MRSDefinitions",       ":SENS:DATA:TEL:MRS:DEF?",     k::kMrsDefinitions);
    Register(126, "MRSRange",             ":SENS:DATA:TEL:MRS:RANG?",    k::kMrsRange);
    Register(127, "MRSData",              ":SENS:DATA:TEL:MRS:DATA?",    k::kMrsData);
    Register(128, "VIClients",            ":SYST:CLIENTS?",              k::kRemoteClients);
    // Kinds do not follow the order of the ids (126 has 1022, 129 has 1021), so neither can be
    // computed from the other.
    Register(129, "MRSType",              ":SYST:LOGG:NAME?",            k::kMrsType);
    Register(130, "SignalStandard",       ":INST:SIGN:STAN?",            k::kSignalStandard);
    Register(131, "GetConnections",       ":SYST:CONNECTIONS?",          k::kConnections);
    // clang-format on
}

// The pointer stays good as long as the catalogue: map entries do not move, and none is added or
// removed after construction.
const CCommandCatalogue::Entry* CCommandCatalogue::Find(int id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

bool CCommandCatalogue::ExpectsResponse(int id) const {
    const Entry* entry = Find(id);
    return entry != nullptr && entry->expectsResponse;
}

// Always writes kind, also on failure, so a caller need not preset it. Id 101 gives 1000 and true;
// id 16 and an unknown id both give 0 and false, and only Find tells those two apart.
bool CCommandCatalogue::ResponseKind(int id, int& kind) const {
    const Entry* entry = Find(id);
    kind = (entry != nullptr && entry->expectsResponse) ? entry->responseKind : reply_kind::kNone;
    return kind != reply_kind::kNone;
}

bool CCommandCatalogue::ScpiText(int id, QString& text) const {
    const Entry* entry = Find(id);
    text = entry != nullptr ? entry->scpiText : QString();
    return entry != nullptr;
}

QString CCommandCatalogue::Name(int id) const {
    const Entry* entry = Find(id);
    return entry != nullptr ? entry->name : QString();
}

// Null is how callers learn that an id cannot be sent. The two excluded ids still have an entry
// and a reply kind, so a successful lookup does not prove that a command can be made.
std::unique_ptr<CScpiCommand> CCommandCatalogue::CreateCommand(int id) const {
    // 108 and 121 are catalogued for completeness, but no command is ever made for them.
    if (id == command_id::kQueryControl || id == command_id::kRequestSSum || Find(id) == nullptr) {
        return nullptr;
    }
    return std::make_unique<CScpiCommand>(id);
}

}  // namespace scpi
