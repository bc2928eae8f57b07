#include "app/app_settings.h"

#include <gtest/gtest.h>

#include "tests/support/temp_settings.h"

namespace {

TEST(AppSettings, DefaultsWithoutValues) {
    testing_support::TempSettings settings;
    CAppSettings app;
    app.Load();
    EXPECT_EQ(app.DatabaseWarnMegabytes(), 25);
    EXPECT_TRUE(app.SingleInstanceCheck());
    EXPECT_EQ(app.UserName(), CAppSettings::DefaultUserName());
    EXPECT_FALSE(app.UserName().isEmpty());
    EXPECT_FALSE(app.InstallDir().isEmpty());
    EXPECT_NE(app.InstallDir(), QStringLiteral("/"));
    EXPECT_TRUE(CAppSettings::ReconnectEnabled());
    EXPECT_EQ(CAppSettings::ReconnectMinutesText(), QStringLiteral("60"));
}

TEST(AppSettings, LoadsStoredValues) {
    testing_support::TempSettings settings;
    auto& store = settings.Store();
    store.WriteText(QStringLiteral("InstallDir"), settings.Dir());
    store.WriteText(QStringLiteral("UserName"), QStringLiteral("anna"));
    store.WriteText(QStringLiteral("LastEmail"), QStringLiteral("a@example.org"));
    store.WriteNumber(QStringLiteral("DatabaseWarn"), 40);
    store.WriteFlag(QStringLiteral("MultiInstance"));
    store.WriteText(QStringLiteral("Reconnect LAN"), QStringLiteral("no"));
    CAppSettings app;
    app.Load();
    EXPECT_EQ(app.InstallDir(), settings.Dir());
    EXPECT_EQ(app.UserName(), QStringLiteral("anna"));
    EXPECT_EQ(app.LastEmail(), QStringLiteral("a@example.org"));
    EXPECT_EQ(app.DatabaseWarnMegabytes(), 40);
    EXPECT_FALSE(app.SingleInstanceCheck());
    EXPECT_FALSE(CAppSettings::ReconnectEnabled());
}

TEST(AppSettings, EmptyUserNameGivesLoginName) {
    testing_support::TempSettings settings;
    settings.Store().WriteText(QStringLiteral("UserName"), QString());
    CAppSettings app;
    app.Load();
    EXPECT_EQ(app.UserName(), CAppSettings::DefaultUserName());
}

TEST(AppSettings, SaveWritesOnlyNonEmptyTexts) {
    testing_support::TempSettings settings;
    settings.Store().WriteText(QStringLiteral("LastSMS"), QStringLiteral("kept"));
    CAppSettings app;
    app.SetUserName(QStringLiteral("bob"));
    app.SetLastEmail(QStringLiteral("b@example.org"));
    app.Save();
    EXPECT_EQ(settings.Store().ReadText(QStringLiteral("UserName"), {}), QStringLiteral("bob"));
    EXPECT_EQ(settings.Store().ReadText(QStringLiteral("LastEmail"), {}),
              QStringLiteral("b@example.org"));
    EXPECT_EQ(settings.Store().ReadText(QStringLiteral("LastSMS"), {}), QStringLiteral("kept"));
}

}  // namespace
