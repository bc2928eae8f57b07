/*
 * Checks how the words of a command line become connection options and an ordered list of steps.
 * ParseScpiArguments returns the options, or nothing together with a message in the error
 * argument, so each test looks at the result before it reads a field. One test gives every kind of
 * step at least once, one mixes options among the steps, and the last goes through lines that must
 * be refused.
 */
#include "cli/scpi_tool.h"

#include <gtest/gtest.h>

namespace {

// Splits at blanks and knows no quoting, so a word that holds a blank cannot be written this way.
// Skipping empty parts turns "" into an empty list instead of one empty word.
QStringList Words(const char* line) {
    return QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TEST(ScpiArguments, StepsAndOptions) {
    QString error;
    // The words make seven steps: exec 101, exec 22 with its argument, raw, check, header, exec
    // 103 and raw.
    auto options = cli::ParseScpiArguments({"--host",    "127.0.0.1",  "--port",
                                            "5001",      "--attempts", "3",
                                            "--timeout", "4",          "--settings-file",
                                            "a.per",     "exec",       "101",
                                            "exec",      "22",         "\"anna\",\"PC\"",
                                            "raw",       "*OPT?",      "check",
                                            "off",       "header",     "on",
                                            "exec",      "103",        "raw",
                                            "*RST\n"},
                                           error);
    ASSERT_TRUE(options) << qPrintable(error);
    EXPECT_EQ(options->host, QLatin1String("127.0.0.1"));
    EXPECT_EQ(options->port, 5001);
    EXPECT_EQ(options->attempts, 3);
    EXPECT_EQ(options->timeoutSeconds, 4);
    EXPECT_EQ(options->settingsFile, QLatin1String("a.per"));
    ASSERT_EQ(options->steps.size(), 7);
    using K = cli::ScpiStep::Kind;
    EXPECT_EQ(options->steps[0].kind, K::Exec);
    EXPECT_EQ(options->steps[0].id, 101);
    EXPECT_TRUE(options->steps[0].text.isEmpty());  // the next word is a step word
    // The quotation marks belong to the argument and have to survive the parsing.
    EXPECT_EQ(options->steps[1].text, QLatin1String("\"anna\",\"PC\""));
    EXPECT_EQ(options->steps[2].kind, K::Raw);
    // A raw text without a line feed gets one; the last step shows that a text which already ends
    // in one stays as it is.
    EXPECT_EQ(options->steps[2].text, QLatin1String("*OPT?\n"));
    EXPECT_EQ(options->steps[3].kind, K::Check);
    EXPECT_FALSE(options->steps[3].on);
    EXPECT_EQ(options->steps[4].kind, K::Header);
    EXPECT_TRUE(options->steps[4].on);
    EXPECT_EQ(options->steps[6].text, QLatin1String("*RST\n"));  // not given a second line feed
}

// Options may come after the steps too; they are never taken for a command's argument, while a
// raw step keeps whatever text follows it.
TEST(ScpiArguments, OptionsAnywhere) {
    QString error;
    // The "--port" here follows raw and so is its text, not an option that would swallow "exec" as
    // its value. That leaves "exec 101" as a third step, and "--timeout 9" after it is still read
    // as an option.
    const auto options = cli::ParseScpiArguments(
        Words("exec 110 --settings-file s.per --host h raw --port exec 101 --timeout 9"), error);
    ASSERT_TRUE(options) << qPrintable(error);
    EXPECT_EQ(options->host, QLatin1String("h"));
    EXPECT_EQ(options->settingsFile, QLatin1String("s.per"));
    EXPECT_EQ(options->timeoutSeconds, 9);
    ASSERT_EQ(options->steps.size(), 3);
    EXPECT_EQ(options->steps[0].id, 110);
    EXPECT_TRUE(options->steps[0].text.isEmpty());
    EXPECT_EQ(options->steps[1].text, QLatin1String("--port\n"));
    EXPECT_EQ(options->steps[2].id, 101);
}

TEST(ScpiArguments, UsageErrors) {
    // Apart from the empty line and the lone "--host", the rows name a host, so that its absence
    // cannot be what refuses them.
    const char* cases[] = {
        "",                            // no host
        "--host h",                    // no steps
        "--host h --port 0 exec 101",  // port out of range
        "--host h --port x exec 101",
        "--host h --timeout 0 exec 101",
        "--host h --colour red exec 101",  // unknown option
        "--host",                          // option without its value
        "--host h exec",                   // exec without id
        "--host h exec abc",
        "--host h check maybe",
        "--host h header",
        "--host h jump 3",
        "--host h exec 101 --colour red",  // unknown option after the steps
        "--host h exec 101 --timeout",     // and one without its value
    };
    for (const char* c : cases) {
        // A fresh string for each row, so that a message from the row before cannot pass for this
        // one's.
        QString error;
        EXPECT_FALSE(cli::ParseScpiArguments(Words(c), error)) << c;
        EXPECT_FALSE(error.isEmpty()) << c;
    }
}

}  // namespace
