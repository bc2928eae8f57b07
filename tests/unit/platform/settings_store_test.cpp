#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <QFile>

#include "tests/support/temp_settings.h"

namespace {

using platform::SettingsStore;

class SettingsStoreTest : public ::testing::Test {
protected:
    void Put(const QByteArray& iniText) {
        QFile file(settings.Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iniText);
    }
    testing_support::TempSettings settings;
};

TEST_F(SettingsStoreTest, MissingFileGivesEveryDefault) {
    SettingsStore store;
    EXPECT_EQ(store.Number(platform::setting::kDatabaseWarn), 25);
    EXPECT_EQ(store.Number(platform::setting::kSocketTimeout), 20);
    EXPECT_EQ(store.Text(platform::setting::kReconLanTime), QLatin1String("60"));
    EXPECT_EQ(store.Text(platform::setting::kEmailTested), QLatin1String("N"));
    EXPECT_FALSE(store.Flag(platform::setting::kSocketLog));
    EXPECT_FALSE(QFile::exists(settings.Path()));  // reading never creates the key
}

TEST_F(SettingsStoreTest, NumbersUseTheLowSixteenBits) {
    Put("[General]\nA=70000\nB=0x1234\nC=-1\nD=text\nE=\n");
    SettingsStore store;
    EXPECT_EQ(store.ReadNumber("A", 9), 70000 & 0xFFFF);
    EXPECT_EQ(store.ReadNumber("B", 9), 0x1234);
    EXPECT_EQ(store.ReadNumber("C", 9), 0xFFFF);
    EXPECT_EQ(store.ReadNumber("D", 9), 9);  // not a number: the default
    EXPECT_EQ(store.ReadNumber("E", 9), 9);
    EXPECT_EQ(store.ReadNumber("Missing", 9), 9);
}

TEST_F(SettingsStoreTest, FlagsCountByPresenceAlone) {
    Put("[General]\nSocketLog=\nNoLEDS=0\n");
    SettingsStore store;
    EXPECT_TRUE(store.Flag(platform::setting::kSocketLog));
    EXPECT_TRUE(store.Flag(platform::setting::kNoLeds));
    EXPECT_FALSE(store.Flag(platform::setting::kMultiInstance));
}

TEST_F(SettingsStoreTest, TextIsReadIntoAtMost255Characters) {
    SettingsStore store;
    ASSERT_TRUE(store.WriteText("Long", QString(300, QLatin1Char('x'))));
    EXPECT_EQ(store.ReadText("Long", {}).size(), 255);
    EXPECT_EQ(store.ReadText("Missing", QStringLiteral("fallback")), QLatin1String("fallback"));
}

TEST_F(SettingsStoreTest, WritesCreateTheFileAndReadBack) {
    SettingsStore store;
    EXPECT_TRUE(store.WriteText("UserName", QStringLiteral("anna, the operator")));
    EXPECT_TRUE(store.WriteNumber("DatabaseWarn", 40));
    EXPECT_TRUE(store.WriteFlag("ReportPersist"));
    SettingsStore again;
    EXPECT_EQ(again.ReadText("UserName", {}), QLatin1String("anna, the operator"));
    EXPECT_EQ(again.Number(platform::setting::kDatabaseWarn), 40);
    EXPECT_TRUE(again.Flag(platform::setting::kReportPersist));
    EXPECT_TRUE(again.Remove("ReportPersist"));
    EXPECT_FALSE(again.Flag(platform::setting::kReportPersist));
}

TEST_F(SettingsStoreTest, OtherKeysKeepTheirOwnValues) {
    SettingsStore application;
    SettingsStore java(QStringLiteral("SOFTWARE\\Java Environment\\3.1"));
    ASSERT_TRUE(application.WriteText("JavaHome", QStringLiteral("app")));
    ASSERT_TRUE(java.WriteText("JavaHome", QStringLiteral("/opt/java")));
    EXPECT_EQ(SettingsStore().ReadText("JavaHome", {}), QLatin1String("app"));
    EXPECT_EQ(
        SettingsStore(QStringLiteral("SOFTWARE\\Java Environment\\3.1")).ReadText("JavaHome", {}),
        QLatin1String("/opt/java"));
}

TEST_F(SettingsStoreTest, EnvironmentNamesTheFileWhenNoTestOverrideIsSet) {
    Put("[General]\nInstallDir=/srv/linescope\n");
    const QString path = settings.Path();
    SettingsStore::UseFile(QString());
    qputenv("LINESCOPE_SETTINGS", path.toLocal8Bit());
    EXPECT_EQ(SettingsStore().Text(platform::setting::kInstallDir),
              QLatin1String("/srv/linescope"));
    qunsetenv("LINESCOPE_SETTINGS");
    SettingsStore::UseFile(path);
}

}  // namespace
