#pragma once

// Optional trace of one connection's traffic: "VellSocketLog<host>.dat" in the current folder,
// one session block per connection, written only while the "SocketLog" setting is present.

#include <QFile>
#include <QString>

namespace scpi {

class CSocketLog {
public:
    CSocketLog();
    ~CSocketLog();

    CSocketLog(const CSocketLog&) = delete;
    CSocketLog& operator=(const CSocketLog&) = delete;

    // Appends a new session block to the host's file; problems only leave the log closed.
    void Open(const QString& host);
    void WriteLine(const QString& text);
    void Close();

    bool Enabled() const { return enabled_; }
    // Lines are written now: callers skip building texts that would go nowhere.
    bool Active() const { return enabled_ && isOpen_; }
    bool IsOpen() const { return isOpen_; }

    static QString FileNameFor(const QString& host);

private:
    void WriteRaw(const QByteArray& bytes);
    static QString Now();

    QFile file_;
    bool isOpen_ = false;
    bool enabled_ = false;
};

}  // namespace scpi
