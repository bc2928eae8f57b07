/*
 * Checks the text page a metrics scraper reads, from its smallest parts up to the whole. The first
 * tests cover the helpers for label escaping, scaled numbers and lamp colours. The page test then
 * fills a snapshot with two instruments, formats it and walks the lines while tracking the current
 * family, collecting types, series counts and whole lines for the checks that follow. The last
 * test formats an empty snapshot.
 */
#include "cli/metrics_format.h"

#include <gtest/gtest.h>

#include <QByteArrayList>
#include <limits>
#include <map>
#include <set>

using cli::LampValue;
using cli::LampValueOf;

namespace {

TEST(MetricsFormat, LabelValuesAreEscaped) {
    // Each character is escaped once, in a single pass: in "all at once" the four characters
    // backslash, quote, line feed, backslash become eight. A backslash followed by the letter n is
    // not taken for an escape that is already done; its backslash is doubled like any other.
    const struct {
        const char* name;
        QString value;
        // Bytes are UTF-8, so the one character ü is expected as the two bytes C3 BC.
        QByteArray escaped;
    } cases[] = {
        {"plain", QStringLiteral("Sim 1"), "Sim 1"},
        {"backslash", QStringLiteral("rack\\3"), "rack\\\\3"},
        {"quote", QStringLiteral("the \"old\" one"), "the \\\"old\\\" one"},
        {"line feed", QStringLiteral("two\nlines"), "two\\nlines"},
        {"all at once", QStringLiteral("\\\"\n\\"), "\\\\\\\"\\n\\\\"},
        {"escape already written out", QStringLiteral("a\\n"), "a\\\\n"},
        {"other characters as they are", QStringLiteral("Büro\t{x=1}"), "B\xc3\xbcro\t{x=1}"},
        {"empty", QString(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::EscapeLabelValue(c.value), c.escaped) << c.name;
    }
}

TEST(MetricsFormat, ScaledSecondsAreExact) {
    // The text is units divided by ten to the power of decimals, with every digit kept. A double
    // could not hold the 19 digits of the largest qint64. The smallest qint64 has no positive
    // counterpart in the type, so its sign cannot simply be flipped, and -5 with 3 decimals must
    // keep its minus although the whole part is 0.
    const struct {
        qint64 units;
        int decimals;
        QByteArray text;
    } cases[] = {
        {0, 6, "0.000000"},
        {1500, 6, "0.001500"},
        {50123, 6, "0.050123"},
        {12345678, 6, "12.345678"},
        {999, 3, "0.999"},
        {86400000, 3, "86400.000"},
        {-5, 3, "-0.005"},
        {7, 0, "7"},
        {std::numeric_limits<qint64>::max(), 6, "9223372036854.775807"},
        {std::numeric_limits<qint64>::min(), 6, "-9223372036854.775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::ScaledSeconds(c.units, c.decimals), c.text)
            << c.units << " / " << c.decimals;
    }
}

TEST(MetricsFormat, LampColours) {
    EXPECT_EQ(LampValueOf(QStringLiteral("Green")), LampValue::Green);
    EXPECT_EQ(LampValueOf(QStringLiteral("Red")), LampValue::Red);
    EXPECT_EQ(LampValueOf(QStringLiteral("Unknown")), LampValue::Unknown);
    // The match is case-sensitive: a colour in another case counts as Unknown.
    EXPECT_EQ(LampValueOf(QStringLiteral("green")), LampValue::Unknown);
}

// The page's shape as a scraper relies on it: one HELP and one TYPE line before each family's
// series, every series of a family together, counters named "_total", each instrument once per
// family, and the values where they belong.
TEST(MetricsFormat, PageHasOneBlockPerFamily) {
    cli::MetricsSnapshot snapshot;
    cli::InstrumentMetrics first;
    // Holds all three characters that need escaping, so a raw line feed here would split a series
    // over two lines and upset the walk below.
    first.name = QStringLiteral("Rack \"A\"\\1\nleft");
    first.connected = true;
    first.lamp = LampValue::Red;
    first.link.p95RoundTripUs = 50123;
    first.link.losses = 3;
    first.link.outOfStep = 4;
    first.state = session::InstrumentState::NotAnswering;
    first.connectedMs = 61500;
    first.rowsWritten = 1234567890123;
    first.leaseHeld = true;
    // Apart from its name and recordsBehind, the second instrument keeps its defaults, which shows
    // what the page says of one that never connected.
    cli::InstrumentMetrics second;
    second.name = QStringLiteral("Sim 2");
    second.recordsBehind = 42;
    snapshot.instruments.push_back(first);
    snapshot.instruments.push_back(second);
    snapshot.notificationsSent = 7;
    snapshot.mailQueueLength = 2;

    const QByteArray page = cli::FormatMetrics(snapshot);
    ASSERT_TRUE(page.endsWith('\n'));
    QByteArrayList lines = page.split('\n');
    // The page ends with a line feed, so split() leaves an empty last element that is no line of
    // the page.
    lines.removeLast();

    std::map<QByteArray, QByteArray> types;  // family -> type
    std::map<QByteArray, int> series;        // family -> series seen
    std::set<QByteArray> values;             // "name{labels} value" as it stands
    QByteArray current;
    bool helpSeen = false;
    for (const QByteArray& line : lines) {
        if (line.startsWith("# HELP ")) {
            current = line.mid(7).split(' ').first();
            // A family enters types at its TYPE line, so a second HELP for a family already
            // announced is found here, even when other families stand between the two.
            EXPECT_FALSE(types.count(current)) << "family twice: " << current.constData();
            helpSeen = true;
            continue;
        }
        if (line.startsWith("# TYPE ")) {
            const QByteArrayList words = line.mid(7).split(' ');
            ASSERT_EQ(words.size(), 2) << line.constData();
            EXPECT_EQ(words[0], current) << "TYPE follows its own HELP";
            EXPECT_TRUE(helpSeen);
            types[words[0]] = words[1];
            // Cleared so that a second TYPE line without a HELP of its own fails the check above.
            helpSeen = false;
            continue;
        }
        ASSERT_FALSE(line.startsWith('#')) << line.constData();
        // A series name ends at its label block, or at the blank before the value when it has no
        // labels.
        const qsizetype nameEnd = line.indexOf(line.contains('{') ? '{' : ' ');
        EXPECT_EQ(line.left(nameEnd), current) << "series outside its family: " << line.constData();
        ++series[current];
        values.insert(line);
    }
    ASSERT_GT(types.size(), 20U);
    for (const auto& [family, type] : types) {
        EXPECT_TRUE(family.startsWith("linescope_")) << family.constData();
        EXPECT_TRUE(type == "counter" || type == "gauge") << family.constData();
        // Compares two truths, so it fails both for a counter without the suffix and for a gauge
        // that has it.
        EXPECT_EQ(type == "counter", family.endsWith("_total")) << family.constData();
        const bool perInstrument = family != "linescope_notifications_sent_total" &&
                                   family != "linescope_mail_queue_length" &&
                                   family != "linescope_batches_held_locally";
        // The state family has a series for every state of each instrument.
        const int perFamily = family == "linescope_instrument_state" ? 2 * 6 : 2;
        // A family announced without any series counts as 0 here and fails. The state family
        // expects 12 series, two instruments times six states, and the three families that belong
        // to the whole program expect one.
        EXPECT_EQ(series[family], perInstrument ? perFamily : 1) << family.constData();
    }

    // The escaped form of the first instrument's name, with the blank that separates labels from
    // value.
    const QByteArray label = "{instrument=\"Rack \\\"A\\\"\\\\1\\nleft\"} ";
    // Units change on the way to the page: 50123 microseconds become 0.050123 and 61500
    // milliseconds become 61.500 seconds. Lamps appear as numbers, Red as 2 and Unknown as 0.
    for (const QByteArray& expected : {
             "linescope_instrument_connected" + label + "1",
             "linescope_status_lamp" + label + "2",
             "linescope_link_round_trip_p95_seconds" + label + "0.050123",
             "linescope_link_losses_total" + label + "3",
             "linescope_link_connected_seconds" + label + "61.500",
             "linescope_rows_written_total" + label + "1234567890123",
             "linescope_link_out_of_step_total" + label + "4",
             "linescope_lease_held" + label + "1",
             QByteArray("linescope_lease_held{instrument=\"Sim 2\"} 0"),
             QByteArray("linescope_instrument_state{instrument=\"Rack \\\"A\\\"\\\\1\\nleft\","
                        "state=\"not answering\"} 1"),
             QByteArray("linescope_instrument_state{instrument=\"Rack \\\"A\\\"\\\\1\\nleft\","
                        "state=\"connected\"} 0"),
             // Never connected: no state holds.
             QByteArray(
                 "linescope_instrument_state{instrument=\"Sim 2\",state=\"disconnected\"} 0"),
             QByteArray("linescope_records_behind{instrument=\"Sim 2\"} 42"),
             QByteArray("linescope_status_lamp{instrument=\"Sim 2\"} 0"),
             QByteArray("linescope_notifications_sent_total 7"),
             QByteArray("linescope_mail_queue_length 2"),
         }) {
        EXPECT_TRUE(values.count(expected)) << expected.constData();
    }
}

// No instrument yet: the families are still announced, so dashboards find them.
TEST(MetricsFormat, EmptyFleetStillAnnouncesTheFamilies) {
    const QByteArray page = cli::FormatMetrics(cli::MetricsSnapshot());
    EXPECT_TRUE(page.contains("# TYPE linescope_link_losses_total counter\n"));
    EXPECT_TRUE(page.contains("# TYPE linescope_status_lamp gauge\n"));
    EXPECT_FALSE(page.contains("{instrument="));
    // Families without an instrument label still have their one series, at 0, and this one closes
    // the page.
    EXPECT_TRUE(page.endsWith("linescope_batches_held_locally 0\n"));
}

}  // namespace
