// The console program started on a damaged installation: a list file that names one instrument
// three times and a socket time-out that would make every connect fail. It says each problem once,
// runs one instrument of the name, and leaves the refused lines in the list for the operator.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "tests/integration/session/session_fixture.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

namespace {

TEST(SuperviseStart, RefusedListLinesAndBadSettingsAreSaidOnceAndKept) {
    session_test::SimFleet sim(3);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    testing_support::TempSettings settings;
    settings.Store().WriteText(QStringLiteral("SocketTimeout"), QStringLiteral("0"));
    const QString listPath = settings.Dir() + QStringLiteral("/M318V_QVM_history.txt");
    QByteArray list;
    for (int k = 1; k <= 3; ++k) {
        list += QStringLiteral("IP=%1,Addr=1,Name=Sim,Last=Never\n").arg(sim.Address(k)).toLatin1();
    }
    list += "Addr=1,Name=Nowhere,Last=Never\n";
    {
        QFile file(listPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(list);
    }

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LINESCOPE_SETTINGS"), settings.Path());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LINESCOPE_CLI),
                  {QStringLiteral("supervise"), QStringLiteral("--install-dir"), settings.Dir()});
    // The settings and the list are read before the instrument is connected; then it is stopped.
    QByteArray output;
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
            process.waitForReadyRead(50);
            output += process.readAllStandardOutput();
            return output.contains("Connected to Sim");
        },
        20000))
        << output.toStdString();
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(testing_support::Deadline(30000)));
    EXPECT_EQ(process.exitCode(), 0);
    output += process.readAllStandardOutput();
    QList<QJsonObject> lines;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.isEmpty()) {
            lines.append(QJsonDocument::fromJson(line).object());
        }
    }
    const auto count = [&lines](const char* event, const QString& text) {
        int seen = 0;
        for (const QJsonObject& line : lines) {
            if (line.value(QStringLiteral("event")).toString() == QLatin1String(event) &&
                line.value(QStringLiteral("text")).toString().startsWith(text)) {
                ++seen;
            }
        }
        return seen;
    };
    EXPECT_EQ(count("setting", QStringLiteral("SocketTimeout=0 is out of range 1..3600; using 20")),
              1);
    EXPECT_EQ(count("notification", QStringLiteral("Instrument list line 2 (Sim) repeats")), 1);
    EXPECT_EQ(count("notification", QStringLiteral("Instrument list line 3 (Sim) repeats")), 1);
    EXPECT_EQ(count("notification", QStringLiteral("Instrument list line 4 (Nowhere) has no")), 1);
    // One instrument of the name, connected with the default time limit.
    EXPECT_EQ(count("status", QStringLiteral("Connected to Sim")), 1);
    EXPECT_EQ(count("message", QStringLiteral("Failed to connect")), 0);

    // The list written at exit holds the instrument, then the refused lines as they stood.
    QFile file(listPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = file.readAll().split('\n');
    ASSERT_EQ(records.size(), 5);
    EXPECT_TRUE(records[0].startsWith("IP=" + sim.Address(1).toLatin1() + ","))
        << records[0].constData();
    EXPECT_FALSE(records[0].contains("Last=Never,")) << "disconnected at exit";
    EXPECT_EQ(records.mid(1, 3), list.split('\n').mid(1, 3));
}

}  // namespace
