#pragma once

// The companion mail program of the product: started at start-up when its executable is in the
// installation folder, told the user-interface thread's identifier, and asked to quit at exit.
// Nothing else passes between the two; mail never goes through it.

#include <QString>
#include <QtGlobal>

namespace monitoring {

class CCompanionMailProgram {
public:
    // "Mailvane.exe" on Windows, "Mailvane" elsewhere.
    static QString ExecutableName();

    CCompanionMailProgram() = default;
    // Asks a program this object started to quit.
    ~CCompanionMailProgram();
    CCompanionMailProgram(const CCompanionMailProgram&) = delete;
    CCompanionMailProgram& operator=(const CCompanionMailProgram&) = delete;

    // True when it was started; a missing executable is not an error and is not reported.
    bool Start(const QString& installDir, quint64 uiThreadId);
    void Stop();
    bool Running() const { return pid_ > 0; }

private:
    qint64 pid_ = 0;
};

}  // namespace monitoring
