/*
 * Picks the identifier from adapter address and host name; with both empty, the result is empty
 * too.
 */
#include "app/client_identifier.h"

#include "platform/host_identity.h"

namespace app {

QString ClientIdentifierFrom(const QString& adapterAddress, const QString& hostName) {
    return adapterAddress.isEmpty() ? hostName : adapterAddress;
}

QString ClientIdentifier() {
    return ClientIdentifierFrom(platform::FirstAdapterAddress(), platform::HostName());
}

}  // namespace app
