/*
 * Checks how settings are loaded, defaulted, reported when bad, and saved. Each test creates a
 * TempSettings before anything else, so the values it writes and the ones the program reads come
 * from the same temporary file. A test then puts raw texts into the store, calls Load or Save on a
 * CAppSettings, and compares the getters or the stored texts. The longest test also asks the
 * socket, timer and instrument classes, which get no CAppSettings object and must reach the same
 * defaults by themselves.
 */
#include "app/app_settings.h"

#include <gtest/gtest.h>

#include "app/instrument_collection.h"
#include "link/timed_socket.h"
#include "session/fleet_timers.h"
#include "tests/support/temp_settings.h"

using app::CAppSettings;
using app::CInstrumentCollection;

using session::CInstrument;

namespace {

// With nothing stored, the numbers and flags have fixed defaults. The user name depends on the
// machine, so it is compared with DefaultUserName(); the separate non-empty check keeps two empty
// names from passing as equal.
TEST(AppSettings, DefaultsWithoutValues) {
    testing_support::TempSettings settings;
    CAppSettings app;
    app.Load();
    EXPECT_EQ(app.DatabaseWarnMegabytes(), 25);
    EXPECT_TRUE(app.SingleInstanceCheck());
    EXPECT_EQ(app.UserName(), CAppSettings::DefaultUserName());
    EXPECT_FALSE(app.UserName().isEmpty());
    EXPECT_FALSE(app.InstallDir().isEmpty());
    // A bare root folder would pass the non-empty check above, so it is ruled out here.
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
    // The stored flag has the opposite sense of its getter: with MultiInstance written,
    // SingleInstanceCheck() is false.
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

// A user name stored as empty text counts like a missing one, so the default applies.
TEST(AppSettings, EmptyUserNameGivesLoginName) {
    testing_support::TempSettings settings;
    settings.Store().WriteText(QStringLiteral("UserName"), QString());
    CAppSettings app;
    app.Load();
    EXPECT_EQ(app.UserName(), CAppSettings::DefaultUserName());
}

// Save runs here without a Load before it, so this object has never seen the stored LastSMS.
// Writing its own empty text would erase "kept"; the two texts that were set must still reach the
// store.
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

// Bad numbers are said once by the load, naming each key, and every part of the program that
// reads one of them afterwards gets its default rather than the bad value.
TEST(AppSettings, LoadSaysEachBadNumberOnceAndReadersUseTheDefaults) {
    testing_support::TempSettings settings;
    auto& store = settings.Store();
    // The bad values fail in two ways: 65536, 99999999 and 0 are numbers outside their ranges,
    // while "abc", "3.0" and "many" are not whole decimal numbers.
    store.WriteText(QStringLiteral("SocketTimeout"), QStringLiteral("65536"));
    store.WriteText(QStringLiteral("DatabaseWarn"), QStringLiteral("abc"));
    store.WriteText(QStringLiteral("LEDFreq"), QStringLiteral("99999999"));
    store.WriteText(QStringLiteral("MRSFreq"), QStringLiteral("3.0"));
    store.WriteText(QStringLiteral("MaxUsers"), QStringLiteral("many"));
    store.WriteText(QStringLiteral("SCPI Port"), QStringLiteral("0"));
    CAppSettings app;
    // The expected list has a fixed order that differs from the order of the writes above:
    // DatabaseWarn is written second but reported first.
    const QStringList warnings = app.Load();
    EXPECT_EQ(warnings, app.LoadWarnings());
    EXPECT_EQ(warnings,
              (QStringList{
                  QStringLiteral("DatabaseWarn=abc is not a decimal number; using 25"),
                  QStringLiteral("SocketTimeout=65536 is out of range 1..3600; using 20"),
                  QStringLiteral("LEDFreq=99999999 is out of range -86400..86400; using 5"),
                  QStringLiteral("MRSFreq=3.0 is not a decimal number; using 10"),
                  QStringLiteral("SCPI Port=0 is out of range 1..65535; using 24789"),
                  QStringLiteral("MaxUsers=many is not a decimal number; using the default"),
              }));
    EXPECT_EQ(app.DatabaseWarnMegabytes(), 25);
    EXPECT_EQ(scpi::CTimedSocket::ConfiguredTimeoutSeconds(), 20);
    session::CSessionContext context;
    CInstrumentCollection instruments(context);
    session::CFleetTimers timers(instruments);
    EXPECT_EQ(timers.StatusPeriodSeconds(), 5);
    EXPECT_EQ(timers.MeasurementPeriodSeconds(), 10);
    const CInstrument instrument(context);
    EXPECT_EQ(instrument.ScpiPort(), CInstrument::kStandardPort);
    // After the load the store reports the key as having no value, although "many" was written to
    // it above.
    EXPECT_FALSE(store.HasValue(QStringLiteral("MaxUsers")));  // the limit of 6 applies

    // Mended values are taken and nothing is said.
    store.WriteText(QStringLiteral("SocketTimeout"), QStringLiteral("030"));
    store.Remove(QStringLiteral("DatabaseWarn"));
    store.Remove(QStringLiteral("LEDFreq"));
    store.Remove(QStringLiteral("MRSFreq"));
    store.WriteText(QStringLiteral("MaxUsers"), QStringLiteral("2"));
    store.WriteText(QStringLiteral("SCPI Port"), QStringLiteral("5025"));
    // The same object is loaded a second time, so the six earlier warnings must be dropped and not
    // carried over.
    EXPECT_TRUE(app.Load().isEmpty());
    // The leading zero of "030" changes nothing: it reads as decimal 30, not as octal 24.
    EXPECT_EQ(scpi::CTimedSocket::ConfiguredTimeoutSeconds(), 30);
    // A newly built instrument is asked, so the check does not depend on when the earlier one read
    // its port.
    EXPECT_EQ(CInstrument(context).ScpiPort(), 5025);
}

}  // namespace
