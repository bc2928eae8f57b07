#include "link/response_reader.h"

#include <functional>

#include "link/command_catalogue.h"
#include "link/reply_parsing.h"

namespace scpi {

std::optional<QString> CResponseReader::Text(const ReadReply& read) {
    if (!read.complete) {
        return std::nullopt;
    }
    return scpi::FromWire(read.data);
}

qint64 CResponseReader::BlockLimit(int kind) {
    switch (kind) {
        case reply_kind::kSettingsData:
            return qint64{16} * 1024 * 1024;
        case reply_kind::kLoggingData:
            return qint64{256} * 1024 * 1024;
        default:
            return 0;  // the line limit
    }
}

ReplyFraming CResponseReader::Framing(int kind) {
    namespace k = reply_kind;
    switch (kind) {
        case k::kIdentification:
        case k::kStatusSummary:
        case k::kAutoLogging:
        case k::kOptions:
        case k::kGating:
        case k::kSettingsLabel1:
        case k::kSettingsLabel2:
        case k::kSettingsLabel3:
        case k::kSettingsLabel4:
        case k::kFatalError:
        case k::kMrsType:
        case k::kMrsRange:
        case k::kRemoteClients:
        case k::kSignalStandard:
        case k::kConnections:
            return {ReplyEnd::Line, 1};
        case k::kMrsCatalog:
            // Each session of the catalogue has its name, its running flag and six date fields.
            return {ReplyEnd::List, 8};
        case k::kMrsDefinitions:
        case k::kMrsData:
            return {ReplyEnd::List, 1};
        default:
            return {ReplyEnd::Chunk, 1};
    }
}

namespace {

class IdentificationReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process(const ReadReply& read) override {
        const auto text = Text(read);
        const auto id = text ? scpi::ParseIdentification(*text) : std::nullopt;
        if (!id) {
            return std::nullopt;
        }
        return ReplyValue(*id);
    }
};

// Control replies carry nothing to read.
class ControlReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process(const ReadReply& /*read*/) override { return ReplyValue(); }
    bool ReadsReply() const override { return false; }
};

// The reply text, unchanged or through a clean-up.
class TextReader final : public CResponseReader {
public:
    explicit TextReader(ALinkOwner& owner, std::function<QString(const QString&)> clean = {})
        : CResponseReader(owner), clean_(std::move(clean)) {}
    std::optional<ReplyValue> Process(const ReadReply& read) override {
        const auto text = Text(read);
        if (!text) {
            return std::nullopt;
        }
        return ReplyValue(clean_ ? clean_(*text) : *text);
    }

private:
    std::function<QString(const QString&)> clean_;
};

// A block that was stopped, or ended before its announced length, is never written: a cut
// file must not pass for the instrument's.
class SettingsDataReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process(const ReadReply& read) override {
        if (!read.complete || read.blockCut) {
            return std::nullopt;
        }
        Owner().WriteSettingsFile(read.data);
        return ReplyValue();
    }
};

class LoggingDataReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process(const ReadReply& read) override {
        if (!read.complete || read.blockCut) {
            return std::nullopt;
        }
        Owner().WriteLoggingFile(read.data);
        return ReplyValue();
    }
};

class AutoLoggingReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process(const ReadReply& read) override {
        const auto text = Text(read);
        if (!text) {
            return std::nullopt;
        }
        return ReplyValue(*text == QLatin1String("ON"));
    }
};

// Only a well-formed 0 or 1 is a state: a silent or garbled instrument must never read as
// "test not running" (which would end its run) or as "no fatal error".
std::optional<qint64> ZeroOrOne(const std::optional<QString>& text) {
    const auto value = text ? scpi::WholeNumber(*text) : std::nullopt;
    if (!value || (*value != 0 && *value != 1)) {
        return std::nullopt;
    }
    return value;
}

class GatingReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process(const ReadReply& read) override {
        const auto value = ZeroOrOne(Text(read));
        if (!value) {
            return std::nullopt;
        }
        return ReplyValue(*value == 1);
    }
};

class SettingsLabelReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process(const ReadReply& read) override {
        const auto text = Text(read);
        if (!text) {
            return std::nullopt;
        }
        return ReplyValue(scpi::TrimTrailingBlanks(scpi::Unquote(*text)));
    }
};

class FatalErrorReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process(const ReadReply& read) override {
        const auto value = ZeroOrOne(Text(read));
        if (!value) {
            return std::nullopt;
        }
        return ReplyValue(static_cast<qint32>(*value));
    }
};

class RemoteClientsReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process(const ReadReply& read) override {
        const auto text = Text(read);
        const auto clients = text ? scpi::WholeNumber(*text) : std::nullopt;
        if (!clients) {
            return std::nullopt;
        }
        return ReplyValue(
            static_cast<qint32>(qBound(qint64{INT32_MIN}, *clients, qint64{INT32_MAX})));
    }
};

}  // namespace

std::unique_ptr<CResponseReader> CResponseReader::Create(int kind, ALinkOwner& owner) {
    namespace k = reply_kind;
    const auto text = [&] { return std::make_unique<TextReader>(owner); };
    switch (kind) {
        case k::kIdentification:
            return std::make_unique<IdentificationReader>(owner);
        case k::kStatusSummary:
            return text();
        case k::kControl:
            return std::make_unique<ControlReader>(owner);
        case k::kSettingsData:
            return std::make_unique<SettingsDataReader>(owner);
        case k::kLoggingCatalogue:
            return text();
        case k::kLoggingData:
            return std::make_unique<LoggingDataReader>(owner);
        case k::kAutoLogging:
            return std::make_unique<AutoLoggingReader>(owner);
        case k::kOptions:
            return std::make_unique<TextReader>(owner, scpi::TrimTrailingBlanks);
        case k::kGating:
            return std::make_unique<GatingReader>(owner);
        case k::kSettingsLabel1:
        case k::kSettingsLabel2:
        case k::kSettingsLabel3:
        case k::kSettingsLabel4:
            return std::make_unique<SettingsLabelReader>(owner);
        case k::kFatalError:
            return std::make_unique<FatalErrorReader>(owner);
        case k::kFatalErrorLog:
            return text();
        case k::kMrsCatalog:
            return text();
        case k::kMrsDefinitions:
            return text();
        case k::kMrsType:
            return text();
        case k::kMrsRange:
            return text();
        case k::kMrsData:
            return text();
        case k::kRemoteClients:
            return std::make_unique<RemoteClientsReader>(owner);
        case k::kSignalStandard:
            return text();
        case k::kConnections:
            return text();
        default:
            return nullptr;
    }
}

}  // namespace scpi
