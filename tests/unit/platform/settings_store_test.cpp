#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <functional>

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

TEST_F(SettingsStoreTest, NumbersAreDecimalAndUseTheLowSixteenBits) {
    Put("[General]\nA=70000\nB=0x1234\nC=-1\nD=text\nE=\n");
    SettingsStore store;
    EXPECT_EQ(store.ReadNumber("A", 9), 70000 & 0xFFFF);
    EXPECT_EQ(store.ReadNumber("B", 9), 9);  // decimal only: no hexadecimal prefix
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

// A flag's value only counts when it says no; absent or any other value leaves it as it was.
TEST_F(SettingsStoreTest, AFlagIsOffOnlyWhenItsValueSaysNo) {
    const struct {
        const char* value;  // nullptr: the flag is absent
        bool off;
    } cases[] = {
        {nullptr, false}, {"", false},     {"1", false},   {"yes", false},
        {"Y", false},     {"0", true},     {" no ", true}, {"N", true},
        {"OFF", true},    {"False", true}, {"00", false},  {"nope", false},
    };
    for (const auto& c : cases) {
        SettingsStore store;
        ASSERT_TRUE(store.Remove("NotifyPersist"));
        if (c.value != nullptr) {
            ASSERT_TRUE(store.WriteText("NotifyPersist", QString::fromLatin1(c.value)));
        }
        EXPECT_EQ(store.FlagOff(platform::setting::kNotifyPersist), c.off)
            << (c.value ? c.value : "(absent)");
        EXPECT_EQ(store.Flag(platform::setting::kNotifyPersist), c.value != nullptr);
    }
}

// Reads are answered from what was read before for as long as the file stays as it was; any
// change made behind the store's back is read at the next read, however small and however soon.
TEST_F(SettingsStoreTest, ChangesMadeBesideTheStoreAreReadAtTheNextRead) {
    const struct {
        const char* name;
        std::function<void(const QString& path)> change;
        const char* expected;  // nullptr: the value is missing now
    } cases[] = {
        {"rewritten in place, same size, at once",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.write("[General]\nUserName=bea\n");
         },
         "bea"},
        {"replaced by another file",
         [](const QString& path) {
             QFile file(path + QStringLiteral(".new"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("[General]\nUserName=carl\n");
             file.close();
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::rename(path + QStringLiteral(".new"), path));
         },
         "carl"},
        {"removed", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put("[General]\nUserName=ann\n");
        const SettingsStore store;
        ASSERT_EQ(store.ReadText(QStringLiteral("UserName"), {}), QLatin1String("ann"));
        c.change(settings.Path());
        EXPECT_EQ(store.ReadText(QStringLiteral("UserName"), QStringLiteral("(missing)")),
                  QLatin1String(c.expected ? c.expected : "(missing)"));
    }
    // A file that appears where there was none counts from the next read on too.
    const SettingsStore store;
    EXPECT_FALSE(store.HasValue(QStringLiteral("UserName")));
    Put("[General]\nUserName=dora\n");
    EXPECT_EQ(store.ReadText(QStringLiteral("UserName"), {}), QLatin1String("dora"));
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

// A number setting that is unreadable or outside its range counts as missing for every reader,
// and the check names the key, the value, the range and the default used instead.
TEST_F(SettingsStoreTest, NumberSettingsOutsideTheirRangeGiveTheDefaultAndAreSaid) {
    const struct {
        const char* stored;
        std::uint16_t read;
        const char* warning;  // nullptr: taken as it stands
    } cases[] = {
        {"0", 20, "SocketTimeout=0 is out of range 1..3600; using 20"},
        {"65536", 20, "SocketTimeout=65536 is out of range 1..3600; using 20"},
        {"-5", 20, "SocketTimeout=-5 is out of range 1..3600; using 20"},
        {"99999", 20, "SocketTimeout=99999 is out of range 1..3600; using 20"},
        {"abc", 20, "SocketTimeout=abc is not a decimal number; using 20"},
        {"3.5", 20, "SocketTimeout=3.5 is not a decimal number; using 20"},
        {"", 20, "SocketTimeout= is not a decimal number; using 20"},
        {"0x10", 20, "SocketTimeout=0x10 is not a decimal number; using 20"},
        {"1,5", 20, "SocketTimeout=1,5 is not a decimal number; using 20"},
        {"99999999999999999999", 20,
         "SocketTimeout=99999999999999999999 is not a decimal number; using 20"},
        {"010", 10, nullptr},  // a leading zero is no octal prefix
        {" 45 ", 45, nullptr},
        {"+7", 7, nullptr},
        {"1", 1, nullptr},
        {"3600", 3600, nullptr},
    };
    // Each case's file has a size of its own: the settings reader takes a file of the same size
    // and time stamp as one it has read for unchanged.
    QByteArray pad;
    for (const auto& c : cases) {
        pad += QByteArray(100, 'x');
        Put(QByteArray("[General]\nSocketTimeout=\"") + c.stored + "\"\nPad=" + pad + "\n");
        SettingsStore store;
        EXPECT_EQ(store.Number(platform::setting::kSocketTimeout), c.read) << c.stored;
        const QStringList warnings = store.CheckNumbers();
        if (c.warning == nullptr) {
            EXPECT_TRUE(warnings.isEmpty()) << c.stored << ": " << warnings.join('|').toStdString();
            EXPECT_TRUE(store.HasValue(QStringLiteral("SocketTimeout")));
        } else {
            EXPECT_EQ(warnings, QStringList{QString::fromLatin1(c.warning)}) << c.stored;
            EXPECT_FALSE(store.HasValue(QStringLiteral("SocketTimeout"))) << c.stored;
        }
    }
    // Unquoted, the commas make the file's reader see a list; the line names the value as written.
    Put("[General]\nSocketTimeout=1,5\nPad=" + pad + pad + "\n");
    EXPECT_EQ(SettingsStore().CheckNumbers(),
              QStringList{QStringLiteral("SocketTimeout=1,5 is not a decimal number; using 20")});
}

// The values held as decimal text: every reader, by the table or by name, sees a bad one as
// missing, so the reader's own default applies; good ones and other keys pass untouched.
TEST_F(SettingsStoreTest, DecimalTextSettingsAreCheckedForEveryReader) {
    Put("[General]\nLEDFreq=-90000\nMRSFreq=2x\nSCPI%20Port=70000\nMaxUsers=3\nSQLTimeout=90\n"
        "Recon%20LAN%20Time=12345\nVI%20Port=0\nDatabaseWarn=0100\nOther=0x5\n");
    SettingsStore store;
    EXPECT_FALSE(store.HasValue(QStringLiteral("LEDFreq")));
    EXPECT_EQ(store.ReadText(QStringLiteral("MRSFreq"), QStringLiteral("none")),
              QStringLiteral("none"));
    EXPECT_EQ(store.Text(platform::setting::kScpiPort), QStringLiteral("24789"));
    EXPECT_EQ(store.ReadText(QStringLiteral("MaxUsers"), {}), QStringLiteral("3"));
    EXPECT_EQ(store.Text(platform::setting::kSqlTimeout), QStringLiteral("90"));
    EXPECT_EQ(store.Text(platform::setting::kReconLanTime), QStringLiteral("60"));
    EXPECT_EQ(store.Number(platform::setting::kViPort), 5002);
    EXPECT_EQ(store.Number(platform::setting::kDatabaseWarn), 100);
    EXPECT_EQ(store.ReadText(QStringLiteral("Other"), {}), QStringLiteral("0x5"));
    EXPECT_EQ(store.CheckNumbers(),
              (QStringList{
                  QStringLiteral("Recon LAN Time=12345 is out of range -9999..9999; using 60"),
                  QStringLiteral("LEDFreq=-90000 is out of range -86400..86400; using 5"),
                  QStringLiteral("MRSFreq=2x is not a decimal number; using 10"),
                  QStringLiteral("VI Port=0 is out of range 1..65535; using 5002"),
                  QStringLiteral("SCPI Port=70000 is out of range 1..65535; using 24789"),
              }));
    // Another key's values are not the application's settings.
    const SettingsStore java(QString::fromLatin1(platform::setting::kJavaEnvironmentKey));
    EXPECT_TRUE(java.CheckNumbers().isEmpty());
}

}  // namespace
