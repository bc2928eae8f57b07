/*
 * Supplies the host name and the first usable hardware address. FirstAdapterAddress puts adapter
 * addresses through FormatHardwareAddress and takes the first result that is not empty, which
 * passes over adapters with a missing, malformed or all-zero address.
 */
#include "platform/host_identity.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>

namespace platform {

QString HostName() {
    return QHostInfo::localHostName().left(127);
}

QString FormatHardwareAddress(const QString& address) {
    // Separators may be mixed: "0a:1b-2c:3d-4e:5f" matches and becomes "0A-1B-2C-3D-4E-5F".
    static const QRegularExpression kPattern(
        QStringLiteral("^([0-9A-Fa-f]{2})([:-][0-9A-Fa-f]{2}){5}$"));
    const QString trimmed = address.trimmed();
    if (!kPattern.match(trimmed).hasMatch()) {
        return {};
    }
    QString text = trimmed.toUpper();
    text.replace(QLatin1Char(':'), QLatin1Char('-'));
    if (text == QLatin1String("00-00-00-00-00-00")) {
        return {};
    }
    return text;
}

QString FirstAdapterAddress() {
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& adapter : interfaces) {
        if (adapter.flags().testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        const QString text = FormatHardwareAddress(adapter.hardwareAddress());
        if (!text.isEmpty()) {
            return text;
        }
    }
    return {};
}

}  // namespace platform
