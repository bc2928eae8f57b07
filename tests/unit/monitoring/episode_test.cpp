/*
 * Plays scripted counts, clock ticks and run ends to a user event and checks what it tells its
 * listeners. An occurrence that returns within the hold-off joins the running episode, so one
 * notification and one closing summary cover them all. The event is built from a context that
 * points at a hand-driven clock, a window recorder and a digest callback; after the steps, window,
 * digest and mail subjects are compared. The last two tests call CEpisode directly.
 */
#include "monitoring/episode.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <ostream>
#include <vector>

#include "monitoring/notification_port.h"
#include "monitoring/results_port.h"
#include "monitoring/user_event.h"

using monitoring::ATickObserver;
using monitoring::CEpisode;

namespace {

// A clock that moves only when a test calls Tick(). The observers are plain pointers it does not
// own.
class ManualTick final : public monitoring::ATickSubject {
public:
    void AddObserver(ATickObserver* observer) override { observers.push_back(observer); }
    void RemoveObserver(ATickObserver* observer) override { std::erase(observers, observer); }
    qint64 NewestMeasurementTime() const override { return newest; }
    void Tick(qint64 time) {
        // Set before the observers are told, since they receive this object and may ask it for the
        // newest time.
        newest = time;
        // Walks a copy, because an observer may add or remove itself during Update(), which would
        // invalidate iterators into the real list.
        for (ATickObserver* o : std::vector<ATickObserver*>(observers)) {
            o->Update(*this);
        }
    }
    std::vector<ATickObserver*> observers;
    qint64 newest = 0;
};

// Keeps each window text in a short form: "N" for a notification, "E:<summary>" for an end.
class WindowTexts final : public monitoring::ANotificationPort {
public:
    bool QueueEventText(const QString& text) override {
        if (text.contains(QLatin1String(" triggered at "))) {
            texts << QStringLiteral("N");
        } else {
            // Cuts out the part between " : " and ", until ", so the expected texts need no
            // formatted dates. The 3 skips the separator itself.
            const qsizetype from = text.indexOf(QLatin1String(" : ")) + 3;
            texts << QStringLiteral("E:") +
                         text.mid(from, text.indexOf(QLatin1String(", until ")) - from);
        }
        return true;
    }
    void QueueMail(const QString& subject, const QString&, const QString&) override {
        mails << subject;
    }
    QStringList texts;
    QStringList mails;
};

// A count matters only for 'v', and 'r' ignores its time as well.
struct Step {
    char kind;  // 'v': a recorded count, 't': a tick, 'r': the run ends (the event is reset)
    qint64 time;
    qint32 count = 0;
};

struct FlapCase {
    const char* name;
    // Seconds the condition must hold before it is an occurrence. With 10, a count over the limit
    // from 40 to 45 s is ignored, while one from 0 to 20 s counts with its full 20 s.
    qint32 duration;
    // Seconds of quiet that may pass before the episode ends, the limit included: cleared at 10
    // with a hold-off of 60, a return at 70 still belongs to it. With 0 there are no episodes and
    // no end texts.
    qint32 holdOff;
    // Notifies once per run; no end is told, whatever the hold-off.
    bool single;
    std::vector<Step> steps;
    QStringList expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the raw bytes of the struct.
void PrintTo(const FlapCase& c, std::ostream* os) {
    *os << c.name;
}

class Flapping : public testing::TestWithParam<FlapCase> {};

TEST_P(Flapping, OneNotificationPerEpisodeAndOneEnd) {
    const FlapCase& c = GetParam();
    ManualTick tick;
    WindowTexts window;
    std::vector<QString> digest;
    // The event gets a pointer to this context, and the context points to the clock and the
    // window. All are declared before the event and so are destroyed after it.
    monitoring::CUserEventContext context{&tick, &window, nullptr, {}, {}};
    context.episodeEnded = [&digest](const monitoring::EpisodeNote& note) {
        digest.push_back(note.instrument + QLatin1Char('|') +
                         CEpisode::SummaryText(note.what, note.summary));
    };
    auto event = monitoring::CreateUserEvent(
        &context, monitoring::notify_channel::kWindow | monitoring::notify_channel::kText,
        QStringLiteral("int"), QStringLiteral("Lab1"), QStringLiteral("G1"), QStringLiteral("B1"),
        QStringLiteral("Count"), QStringLiteral(">="), 1, 10, 1.0, c.duration, c.single, {},
        QStringLiteral("p@x.test"), c.holdOff);
    ASSERT_TRUE(event);
    event->Attach();
    for (const Step& step : c.steps) {
        if (step.kind == 'v') {
            event->Evaluate(monitoring::CVellLongType(step.count),
                            monitoring::CVellCTimeType(step.time));
        } else if (step.kind == 't') {
            tick.Tick(step.time);
        } else {
            // Reset() is given no time, so an open episode ends at the newest one known. In the
            // run end case the count holds from 0 to 10 and from 30 to the tick at 95: 75 s held
            // within 95 s.
            event->Reset();
        }
    }
    EXPECT_EQ(window.texts, c.expected);
    // Every end reaches the digest and the pager too, with the same summary.
    QStringList ends;
    // The expected window texts also serve as the list for the other two channels, without their
    // "E:" mark.
    for (const QString& text : c.expected) {
        if (text.startsWith(QLatin1String("E:"))) {
            ends << text.mid(2);
        }
    }
    // Must stop on a mismatch, since the loop indexes digest by the positions of ends.
    ASSERT_EQ(digest.size(), static_cast<size_t>(ends.size()));
    for (qsizetype i = 0; i < ends.size(); ++i) {
        EXPECT_EQ(digest[static_cast<size_t>(i)], QStringLiteral("Lab1|") + ends[i]);
        // Looks for the subject anywhere in the list, so other mails, such as one for the
        // notification, may stand beside it.
        EXPECT_TRUE(window.mails.contains(QStringLiteral("Lab1 : ") + ends[i]))
            << ends[i].toStdString();
    }
}

// In the first case the pauses are 40, 55 and 60 s, none above the hold-off of 60. Cleared at 180,
// the episode survives the tick at 240 and ends at 241, with 10 + 5 + 5 + 5 = 25 s held between 0
// and 180. In the second, the return at 100 comes 70 s after the clearing at 30, so the count
// itself ends the old episode, before any tick, and a new notification follows.
INSTANTIATE_TEST_SUITE_P(
    Table, Flapping,
    testing::Values(
        // Occurrences at 0-10, 50-55, 110-115 and 175-180 s: each comes back within a minute.
        FlapCase{"FourFlapsInThreeMinutes",
                 1,
                 60,
                 false,
                 {{'v', 0, 12},
                  {'v', 10, 0},
                  {'v', 50, 15},
                  {'v', 55, 3},
                  {'t', 80},
                  {'v', 110, 10},
                  {'v', 115, 0},
                  {'v', 175, 11},
                  {'v', 180, 0},
                  {'t', 240},
                  {'t', 241},
                  {'t', 300}},
                 {QStringLiteral("N"), QStringLiteral("E:B1 >= 10 for 25 s, 4 times in 3 min")}},
        FlapCase{"ReturnAfterTheHoldOffIsANewEpisode",
                 1,
                 60,
                 false,
                 {{'v', 0, 12},
                  {'v', 5, 0},
                  {'v', 20, 15},
                  {'v', 30, 0},
                  {'v', 100, 11},
                  {'v', 105, 0},
                  {'t', 166}},
                 {QStringLiteral("N"), QStringLiteral("E:B1 >= 10 for 15 s, 2 times in 30 s"),
                  QStringLiteral("N"), QStringLiteral("E:B1 >= 10 for 5 s")}},
        FlapCase{
            "ReturnExactlyAtTheHoldOffStillFlaps",
            1,
            60,
            false,
            {{'v', 0, 12}, {'v', 10, 0}, {'t', 70}, {'v', 70, 12}, {'v', 80, 0}, {'t', 141}},
            {QStringLiteral("N"), QStringLiteral("E:B1 >= 10 for 20 s, 2 times in 1 min 20 s")}},
        FlapCase{"TickEndsTheEpisodeOnceOnly",
                 1,
                 30,
                 false,
                 {{'v', 0, 12}, {'v', 4, 0}, {'t', 34}, {'t', 35}, {'t', 36}, {'t', 90}},
                 {QStringLiteral("N"), QStringLiteral("E:B1 >= 10 for 4 s")}},
        // A blip shorter than the duration is no occurrence: it neither notifies nor flaps.
        FlapCase{"BlipShorterThanTheDurationIsNoOccurrence",
                 10,
                 60,
                 false,
                 {{'v', 0, 12},
                  {'t', 10},
                  {'v', 20, 0},
                  {'v', 40, 12},
                  {'v', 45, 0},
                  {'t', 81},
                  {'t', 200}},
                 {QStringLiteral("N"), QStringLiteral("E:B1 >= 10 for 20 s")}},
        FlapCase{"RunEndClosesAnEpisodeThatStillHolds",
                 1,
                 60,
                 false,
                 {{'v', 0, 12}, {'v', 10, 0}, {'v', 30, 14}, {'t', 95}, {'r', 0}},
                 {QStringLiteral("N"),
                  QStringLiteral("E:B1 >= 10 for 1 min 15 s, 2 times in 1 min 35 s")}},
        FlapCase{"WithoutHoldOffEveryOccurrenceNotifies",
                 1,
                 0,
                 false,
                 {{'v', 0, 12}, {'v', 10, 0}, {'v', 50, 15}, {'v', 55, 3}, {'t', 300}, {'r', 0}},
                 {QStringLiteral("N"), QStringLiteral("N")}},
        FlapCase{"OncePerRunHasNoEpisode",
                 1,
                 60,
                 true,
                 {{'v', 0, 12}, {'v', 10, 0}, {'v', 50, 15}, {'t', 300}, {'r', 0}},
                 {QStringLiteral("N")}}));

TEST(Episode, DurationTexts) {
    // At most the two largest units are shown and a zero part is left out: 4830 s is 1 h, 20 min
    // and 30 s, and the 30 s are dropped. A negative length reads as "0 s".
    const struct {
        qint64 seconds;
        const char* text;
    } cases[] = {{0, "0 s"},    {59, "59 s"},         {60, "1 min"}, {125, "2 min 5 s"},
                 {3600, "1 h"}, {4830, "1 h 20 min"}, {-5, "0 s"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CEpisode::DurationText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    }
}

TEST(Episode, LateOccurrenceWithoutTickEndsTheOldEpisodeFirst) {
    CEpisode episode(60);
    EXPECT_TRUE(episode.Occur(100, 100).raise);
    episode.Clear(130);
    // 370 s after the clearing and with no tick between, this one call has to report both the end
    // of the old episode and the start of the new one.
    const monitoring::EpisodeStep step = episode.Occur(500, 500);
    EXPECT_TRUE(step.raise);
    ASSERT_TRUE(step.ended);
    EXPECT_EQ(step.ended->start, 100);
    // The end is the moment of clearing, not 190, when the hold-off ran out, nor 500, when it was
    // noticed.
    EXPECT_EQ(step.ended->end, 130);
    EXPECT_EQ(step.ended->heldSeconds, 30);
    EXPECT_EQ(step.ended->occurrences, 1);
    // Refers to the new episode, which is already running when the old one is handed back.
    EXPECT_TRUE(episode.Holding());
}

}  // namespace
