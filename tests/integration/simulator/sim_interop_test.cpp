// Independent SCPI peers against the simulator: Debian's lxi-tools (`lxi scpi -r`, raw TCP)
// and PyVISA with its pure-Python backend (TCPIP::host::port::SOCKET). Each is skipped when it
// is not installed (scripts/setup.sh installs both).

#include "tests/integration/simulator/sim_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace simtest {
namespace {

// Has two foreign SCPI programs ask a simulated instrument for things the fixture's own client has
// already read, so that both answers can be compared byte for byte. SetUp() fills idn_ and
// logFile_ before a test body runs, and Run() starts the peer and returns its standard output. The
// lxi test starts one process for each command, while the PyVISA test runs a whole script on one
// connection and takes its joined output apart again.
constexpr const char* kPython = "/usr/bin/python3";  // Debian's, which sees python3-pyvisa-py

// One instrument with a finished test, so that a logging file with line feeds inside exists.
class SimInterop : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(sim_.Start(&error)) << error.toStdString();
        ASSERT_TRUE(client_.Connect(sim_.Address(1), sim_.Port()));
        ASSERT_TRUE(client_.Command(R"(:SYST:LOGG:SEND? "LOG0001")"));
        logFile_ = client_.Block().value_or("");
        // A failed Block() has become an empty array and stops here too. Without line feeds in the
        // file, the PyVISA test could not show that they leave the block whole.
        ASSERT_GT(logFile_.count('\n'), 10);
        idn_ = client_.QueryOr("*IDN?");
    }

    // Runs a program; its standard output, or nothing when it failed.
    static std::optional<QByteArray> Run(const QString& program, const QStringList& args,
                                         QByteArray* errors = nullptr) {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) {
            // waitForFinished() is also false when the program could not be started. After a
            // time-out the child is killed and waited for, so that QProcess is not destroyed with
            // it still running.
            p.kill();
            p.waitForFinished(2000);
            return std::nullopt;
        }
        // Filled before the exit code is looked at, so that a failing script's traceback reaches
        // the caller.
        if (errors != nullptr) {
            *errors = p.readAllStandardError();
        }
        if (p.exitCode() != 0) {
            return std::nullopt;
        }
        return p.readAllStandardOutput();
    }

    // Must stay declared before sim_, whose initializer takes its path; in destruction the process
    // then stops before the file goes.
    ScenarioFile scenario_{R"({"defaults": {"pastTests": 1}})"};
    SimProcess sim_{1, {QStringLiteral("--quiet"), QStringLiteral("--scenario"), scenario_.Path()}};
    ScpiClient client_;
    QByteArray logFile_;
    QByteArray idn_;
};

TEST_F(SimInterop, LxiToolsReadIdentificationAndTheErrorQueue) {
    const QString lxi = QStandardPaths::findExecutable(QStringLiteral("lxi"));
    if (lxi.isEmpty()) {
        GTEST_SKIP() << "lxi-tools is not installed";
    }
    const QStringList base = {QStringLiteral("scpi"), QStringLiteral("-r"),
                              QStringLiteral("-a"),   sim_.Address(1),
                              QStringLiteral("-p"),   QString::number(sim_.Port())};
    EXPECT_EQ(Run(lxi, base + QStringList{QStringLiteral("*IDN?")}), idn_ + '\n');
    EXPECT_EQ(Run(lxi, base + QStringList{QStringLiteral(":syst:err?")}), "+0,\"No error\"\n");
    // lxi sends a command without reply, then a query on a new connection
    EXPECT_TRUE(Run(lxi, base + QStringList{QStringLiteral(":SYST:REASON \"from lxi\"")}));
    EXPECT_EQ(Run(lxi, base + QStringList{QStringLiteral(":SYST:REASON?")}), "\"from lxi\"\n");
}

TEST_F(SimInterop, PyVisaReadsIdentificationErrorsAndADefiniteLengthBlock) {
    if (!QFile::exists(QLatin1String(kPython)) ||
        !Run(QLatin1String(kPython), {QStringLiteral("-c"), QStringLiteral("import pyvisa_py")})) {
        GTEST_SKIP() << "python3-pyvisa-py is not installed";
    }
    // QString::arg() fills in %1 and %2 but leaves Python's %d alone, since no digit follows that
    // percent sign. The raw string hands \n to Python as an escape.
    const QString script = QStringLiteral(R"(
import sys, pyvisa
rm = pyvisa.ResourceManager('@py')
inst = rm.open_resource('TCPIP::%1::%2::SOCKET', read_termination='\n', timeout=5000)
out = sys.stdout.buffer
out.write(inst.query('*IDN?').encode() + b'\n')
out.write(inst.query(':syst:err?').encode() + b'\n')
inst.write(':BAD:COMMAND')
out.write(inst.query(':syst:err?').encode() + b'\n')
block = inst.query_binary_values(':SYST:LOGG:SEND? "LOG0001"', datatype='B', container=bytes)
out.write(b'%d\n' % len(block))
out.write(block)
inst.close()
)")
                               .arg(sim_.Address(1))
                               .arg(sim_.Port());
    QByteArray errors;
    const auto out = Run(QLatin1String(kPython), {QStringLiteral("-c"), script}, &errors);
    ASSERT_TRUE(out.has_value()) << errors.toStdString();
    QList<QByteArray> lines = out->split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], idn_);
    EXPECT_EQ(lines[1], "+0,\"No error\"");
    EXPECT_EQ(lines[2], "-113,\"Undefined header\"") << "PyVISA writes CR LF; both are accepted";
    EXPECT_EQ(lines[3].toInt(), logFile_.size());
    // Skips the four text lines and their four line feeds: lengths of 43, 13, 23 and 4 give 83 + 4
    // = 87, the index of the block's first byte.
    const qsizetype headerEnd =
        lines[0].size() + lines[1].size() + lines[2].size() + lines[3].size() + 4;
    EXPECT_EQ(out->mid(headerEnd), logFile_) << "the block's line feeds do not end it";
}

}  // namespace
}  // namespace simtest
