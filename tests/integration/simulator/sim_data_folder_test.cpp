// Shipped scenarios by name: the simulator in the build folder finds them beside itself, as an
// installed one finds them in its data folder.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "tests/integration/simulator/sim_fixture.h"

namespace simtest {
namespace {

// A bare name, with or without ".json", is a shipped scenario: the quiet fleet's instruments
// carry its names.
TEST(SimDataFolder, ShippedScenarioIsFoundByName) {
    for (const QString& name : {QStringLiteral("quiet"), QStringLiteral("quiet.json")}) {
        QTemporaryDir dir;
        const QString listFile = dir.filePath(QStringLiteral("list.txt"));
        SimProcess sim(
            2, {QStringLiteral("--scenario"), name, QStringLiteral("--list-file"), listFile});
        QString error;
        ASSERT_TRUE(sim.Start(&error)) << qPrintable(name) << ": " << error.toStdString();
        QFile list(listFile);
        ASSERT_TRUE(list.open(QIODevice::ReadOnly)) << qPrintable(name);
        EXPECT_TRUE(list.readAll().contains("Soak 0002")) << qPrintable(name);
        EXPECT_EQ(sim.Stop(), 0) << qPrintable(name);
    }
}

// A name that is no shipped scenario, or a path that does not exist, stops the simulator with
// the reason instead of running an empty fleet.
TEST(SimDataFolder, UnknownScenarioNameFailsWithTheReason) {
    for (const QString& name : {QStringLiteral("no-such-scenario"), QStringLiteral("./quiet")}) {
        SimProcess sim(1, {QStringLiteral("--scenario"), name});
        QString error;
        EXPECT_FALSE(sim.Start(&error)) << qPrintable(name);
        EXPECT_EQ(sim.WaitExit(10000), 2) << qPrintable(name);
        EXPECT_TRUE(sim.Stderr().contains(("cannot read " + name).toUtf8()))
            << qPrintable(name) << ": " << sim.Stderr().toStdString();
    }
}

}  // namespace
}  // namespace simtest
