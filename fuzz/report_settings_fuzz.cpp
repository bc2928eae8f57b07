// Feeds arbitrary autoreport files to the report settings reader. Besides not crashing, what it
// made of a file must come back the same when it is written and read again.

#include <QString>
#include <cstdint>
#include <cstdlib>

#include "results/report_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    results::CReportSettings first;
    first.LoadText(text);
    const QByteArray once = first.FileText();
    results::CReportSettings second;
    second.LoadText(QString::fromUtf8(once));
    if (second.FileText() != once) {
        std::abort();
    }
    first.PeriodMinutes();
    return 0;
}
