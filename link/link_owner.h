#pragma once

// Where the readers of file blocks hand the whole block: the owner of the link writes it, so the
// link never depends on the session layer. Every other reply goes back to the caller of the
// transaction as a value.

#include <QByteArray>

namespace scpi {

class ALinkOwner {
public:
    virtual ~ALinkOwner() = default;

    // The whole reply of the settings query (a definite-length block of hexadecimal text).
    virtual void WriteSettingsFile(const QByteArray& reply) = 0;
    // The whole reply of the logging file query (a definite-length block of the file's bytes).
    virtual void WriteLoggingFile(const QByteArray& reply) = 0;
};

}  // namespace scpi
