#include "link/response_reader.h"

#include <functional>

#include "link/command_catalogue.h"
#include "link/instrument_link.h"
#include "link/reply_parsing.h"

namespace scpi {

bool CResponseReader::Fill() {
    data_.clear();
    data_.reserve(1024);
    length_ = static_cast<qint32>(link_.Read(data_));
    return link_.Transport().LastReadComplete();
}

qint32 CResponseReader::ReadAll(QString& text) const {
    if (data_.isEmpty()) {
        return 0;
    }
    text += scpi::FromWire(data_);
    return static_cast<qint32>(data_.size());
}

bool CResponseReader::BlockCut() const {
    const CScpiSocket& transport = link_.Transport();
    return transport.LastReadCancelled() || transport.LastReadIncompleteBlock();
}

std::optional<QString> CResponseReader::FillText() {
    if (!Fill()) {
        return std::nullopt;
    }
    QString text;
    ReadAll(text);
    return text;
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

namespace {

class IdentificationReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process() override {
        const auto text = FillText();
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
    std::optional<ReplyValue> Process() override { return ReplyValue(); }
};

// The reply text, unchanged or through a clean-up.
class TextReader final : public CResponseReader {
public:
    TextReader(CInstrumentLink& link, ALinkOwner& owner,
               std::function<QString(const QString&)> clean = {})
        : CResponseReader(link, owner), clean_(std::move(clean)) {}
    std::optional<ReplyValue> Process() override {
        const auto text = FillText();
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
    std::optional<ReplyValue> Process() override {
        if (!Fill() || BlockCut()) {
            return std::nullopt;
        }
        Owner().WriteSettingsFile(Data());
        return ReplyValue();
    }
};

class LoggingDataReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process() override {
        if (!Fill() || BlockCut()) {
            return std::nullopt;
        }
        Owner().WriteLoggingFile(Data());
        return ReplyValue();
    }
};

class AutoLoggingReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process() override {
        const auto text = FillText();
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
    std::optional<ReplyValue> Process() override {
        const auto value = ZeroOrOne(FillText());
        if (!value) {
            return std::nullopt;
        }
        return ReplyValue(*value == 1);
    }
};

class SettingsLabelReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process() override {
        const auto text = FillText();
        if (!text) {
            return std::nullopt;
        }
        return ReplyValue(scpi::TrimTrailingBlanks(scpi::Unquote(*text)));
    }
};

class FatalErrorReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process() override {
        const auto value = ZeroOrOne(FillText());
        if (!value) {
            return std::nullopt;
        }
        return ReplyValue(static_cast<qint32>(*value));
    }
};

class RemoteClientsReader final : public CResponseReader {
public:
    using CResponseReader::CResponseReader;
    std::optional<ReplyValue> Process() override {
        const auto text = FillText();
        const auto clients = text ? scpi::WholeNumber(*text) : std::nullopt;
        if (!clients) {
            return std::nullopt;
        }
        return ReplyValue(
            static_cast<qint32>(qBound(qint64{INT32_MIN}, *clients, qint64{INT32_MAX})));
    }
};

}  // namespace

std::unique_ptr<CResponseReader> CResponseReader::Create(int kind, CInstrumentLink& link,
                                                         ALinkOwner& owner) {
    namespace k = reply_kind;
    const auto text = [&] { return std::make_unique<TextReader>(link, owner); };
    switch (kind) {
        case k::kIdentification:
            return std::make_unique<IdentificationReader>(link, owner);
        case k::kStatusSummary:
            return text();
        case k::kControl:
            return std::make_unique<ControlReader>(link, owner);
        case k::kSettingsData:
            return std::make_unique<SettingsDataReader>(link, owner);
        case k::kLoggingCatalogue:
            return text();
        case k::kLoggingData:
            return std::make_unique<LoggingDataReader>(link, owner);
        case k::kAutoLogging:
            return std::make_unique<AutoLoggingReader>(link, owner);
        case k::kOptions:
            return std::make_unique<TextReader>(link, owner, scpi::TrimTrailingBlanks);
        case k::kGating:
            return std::make_unique<GatingReader>(link, owner);
        case k::kSettingsLabel1:
        case k::kSettingsLabel2:
        case k::kSettingsLabel3:
        case k::kSettingsLabel4:
            return std::make_unique<SettingsLabelReader>(link, owner);
        case k::kFatalError:
            return std::make_unique<FatalErrorReader>(link, owner);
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
            return std::make_unique<RemoteClientsReader>(link, owner);
        case k::kSignalStandard:
            return text();
        case k::kConnections:
            return text();
        default:
            return nullptr;
    }
}

}  // namespace scpi
