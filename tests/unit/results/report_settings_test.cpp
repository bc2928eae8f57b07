/*
 * Checks how report settings are read from and written to key=value text, and how they switch a
 * report generator on. One table feeds a snippet at a time to LoadText and compares three fields;
 * the later tests save and reload a file, load a missing one, edit the instrument list and apply
 * settings to a generator. Each test starts from a fresh CReportSettings, so in the table a mode
 * of 2 and outputs of 1 are also what a snippet that sets neither leaves behind.
 */
#include "results/report_settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <ostream>

#include "results/report_generator_thread.h"

namespace {

using results::CReportSettings;

struct LineCase {
    const char* name;
    const char* text;
    int mode;
    qint32 outputs;
    const char* email;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class AutoreportLines : public testing::TestWithParam<LineCase> {};

TEST_P(AutoreportLines, Load) {
    CReportSettings settings;
    // Seeded so that a cleared address can be told from an untouched one: "Email=" must empty it,
    // while a snippet without a usable Email line must leave it alone.
    settings.emailRecipients = QStringLiteral("before@x.test");
    settings.LoadText(QString::fromLatin1(GetParam().text));
    EXPECT_EQ(settings.mode, GetParam().mode);
    EXPECT_EQ(settings.outputs, GetParam().outputs);
    EXPECT_EQ(settings.emailRecipients, QString::fromLatin1(GetParam().email));
}

// Outputs is a set of bits added up letter by letter: W gives 1, E gives 2 and F gives 16, so "WF"
// is 17. Letter case matters there, as "wE" yields only 2, yet the Generation word is accepted in
// lower case.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoreportLines,
    testing::Values(LineCase{"LowerCaseP", "Generation=periodic", 0, 1, "before@x.test"},
                    LineCase{"EmptyGenerationMeansNone", "Generation=\r\nDisplay=W", 2, 1,
                             "before@x.test"},
                    LineCase{"EndOnly", "Generation=End", 1, 1, "before@x.test"},
                    LineCase{"WindowAndFile", "Display=WF", 2, 17, "before@x.test"},
                    LineCase{"LowerCaseLettersIgnored", "Display=wE", 2, 2, "before@x.test"},
                    LineCase{"DisplayWithoutWindowHasNoWindow", "Display=E", 2, 2, "before@x.test"},
                    LineCase{"EmptyDisplay", "Display=", 2, 0, "before@x.test"},
                    LineCase{"EmptyEmail", "Email=", 2, 1, ""},
                    LineCase{"LineWithoutEqualsIgnored", "Email", 2, 1, "before@x.test"},
                    LineCase{"ValueWithEqualsLost", "Email=a=b", 2, 1, "before@x.test"}),
    [](const testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

TEST(AutoreportFile, SavedSettingsComeBackAfterARestart) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("autoreport.txt"));
    CReportSettings saved;
    saved.instruments = QStringLiteral("Lab1,Lab2");
    saved.mode = CReportSettings::kPeriodic;
    saved.period = QStringLiteral("15");
    // Bit 1 is left out, so the saved Display value must be "ES" without a W.
    saved.outputs = 2 | 4;
    saved.emailRecipients = QStringLiteral("a@x.test;b@x.test");
    saved.pagerRecipients = QStringLiteral("p@x.test");
    ASSERT_TRUE(saved.Save(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared as raw bytes, which pins the order of the keys, the CR LF between lines and the
    // absence of a line end after the last one.
    EXPECT_EQ(file.readAll(), QByteArray("Instruments=Lab1,Lab2\r\nGeneration=Periodic\r\n"
                                         "Period=15\r\nDisplay=ES\r\nEmail=a@x.test;b@x.test\r\n"
                                         "SMS=p@x.test"));
    CReportSettings loaded;
    ASSERT_TRUE(loaded.Load(path, {}));
    // Comparing the generated text covers each value that is written to the file in one check.
    EXPECT_EQ(loaded.FileText(), saved.FileText());
}

TEST(AutoreportFile, MissingFileAddsEveryInstrument) {
    CReportSettings settings;
    // A failed load still leaves usable settings: the names passed in become the comma-separated
    // list and the rest take their defaults.
    EXPECT_FALSE(settings.Load(QStringLiteral("/nonexistent/auto.txt"),
                               {QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(settings.instruments, QStringLiteral("A,B"));
    EXPECT_EQ(settings.mode, CReportSettings::kNoReport);
    EXPECT_EQ(settings.period, QStringLiteral("30"));
    EXPECT_EQ(settings.outputs, 1);
}

TEST(AutoreportFile, RemoveIgnoresLetterCase) {
    CReportSettings settings;
    settings.AddInstrument(QStringLiteral("Lab1"));
    settings.AddInstrument(QStringLiteral("LAB2"));
    settings.AddInstrument(QStringLiteral("Lab3"));
    settings.RemoveInstrument(QStringLiteral("lab2"));
    EXPECT_EQ(settings.instruments, QStringLiteral("Lab1,Lab3"));
}

TEST(AutoreportFile, ApplyEnablesOrDisablesTheGenerator) {
    // The generator is never started, so the null pointers do not matter to a test that only reads
    // its enabled state.
    results::ReportGeneratorThread generator(nullptr, nullptr);
    CReportSettings settings;
    settings.Apply(generator);
    EXPECT_FALSE(generator.Enabled());
    settings.mode = CReportSettings::kEndOnly;
    // No outputs and a period that is not a number (read as 0 minutes) must not keep the generator
    // off; the mode alone is enough to enable it.
    settings.outputs = 0;
    settings.period = QStringLiteral("abc");
    EXPECT_EQ(settings.PeriodMinutes(), 0);
    settings.Apply(generator);
    EXPECT_TRUE(generator.Enabled());
}

}  // namespace
