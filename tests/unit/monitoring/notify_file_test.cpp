/*
 * Checks the text form of notification settings from three sides: formatting one instrument's
 * block, writing a file and reading it back into fresh objects, and parsing text written by hand.
 * The tests fill Target objects, pass their entries to notify_file and compare the instrument and
 * criteria fields or the text that results. Reading changes the objects behind the entries in
 * place, so each check of a read starts from new Targets whose starting values are part of what is
 * proved.
 */
#include "monitoring/notify_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "fake_instrument.h"

namespace notify_file = monitoring::notify_file;
using monitoring::CreateUserEvent;

namespace {

// Keeps an instrument and its criteria together under one name. Entry() hands out pointers into
// this object, so a Target has to stay alive and in place for as long as the entry is used.
struct Target {
    explicit Target(const char* name) : instrument(QString::fromLatin1(name)) {}
    FakeInstrument instrument;
    monitoring::CNotificationCriteria criteria;
    monitoring::NotifyFileEntry Entry() { return {&instrument, &criteria}; }
};

// Events are created with its address, so it sits at namespace scope and outlives each Target that
// holds such events.
monitoring::CUserEventContext g_context;

TEST(NotifyFile, ChoiceThreeBlockMatchesTheFileForm) {
    Target lab("Lab1");
    lab.instrument.notify.mode = 3;
    // The three numbers after the condition are the thresholds for a bool, an integer and a float
    // item. The item type "int" picks the 5, which gives Type=long,CVal=5 in the text; the 10
    // after them is the duration.
    lab.criteria.userEvents.push_back(CreateUserEvent(
        &g_context, 3, QStringLiteral("int"), QStringLiteral("Lab1"), QStringLiteral("G1"),
        QStringLiteral("B1"), QStringLiteral("Count"), QStringLiteral(">="), 1, 5, 1.0, 10, true,
        QStringLiteral("a@x.test,b@x.test"), QString()));
    // The test sets nothing for connection loss, so Types=1 and HoldOff=60 in the last line are
    // starting values. Recipients are quoted because a list of them contains the comma that also
    // separates the keys.
    EXPECT_EQ(notify_file::Block(QStringLiteral("Lab1"), lab.instrument.notify, lab.criteria),
              QStringLiteral("Instrument=Lab1\n"
                             "Types=3,Meas=B1,Group=G1,Cond=\">=\",Res=Count,Type=long,CVal=5,"
                             "Duration=10,Single=1,Email=\"a@x.test,b@x.test\",SMS=\"\"\n"
                             "Types=1,Event=ConnLoss,Single=0,HoldOff=60,Email=\"\",SMS=\"\"\n"));
}

TEST(NotifyFile, WriteAndReadBackEveryChoice) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notify.txt"));
    Target none("None4");
    // Mode 4, types 6 and the two recipients come first, in the order in which the checks below
    // read them back.
    none.instrument.notify = {4,  6, QStringLiteral("e@x.test"), QStringLiteral("p@x.test"), 1,
                              {}, {}};
    none.criteria.notifyCondition = QStringLiteral("<=");
    none.criteria.notifyCountValue = 7;
    none.criteria.notifyDuration = 12;
    Target specific("Spec3");
    specific.instrument.notify.mode = 3;
    specific.instrument.notify.connLossTypes = 5;
    specific.instrument.notify.connLossEmail = QStringLiteral("c@x.test, d@x.test");
    specific.criteria.connLossSingle = true;
    // A float item uses the 0.25 and leaves the 0 and 0 before it unused. Only a pager recipient
    // is given, so the empty email has to survive as well.
    specific.criteria.userEvents.push_back(CreateUserEvent(
        &g_context, 9, QStringLiteral("float"), QStringLiteral("Spec3"), QStringLiteral("G2"),
        QStringLiteral("BER"), QStringLiteral("Count"), QStringLiteral("<="), 0, 0, 0.25, 3, false,
        {}, QStringLiteral("sms@x.test")));
    // Mode 3 without any event writes no event line, so nothing in the block tells the reader that
    // the mode was 3.
    Target empty3("Empty3");
    empty3.instrument.notify.mode = 3;
    ASSERT_TRUE(notify_file::Write(path, {none.Entry(), specific.Entry(), empty3.Entry()}));

    Target none2("NONE4");  // names compare without regard to case
    Target specific2("Spec3");
    Target empty2("Empty3");
    ASSERT_TRUE(
        notify_file::Read(path, {none2.Entry(), specific2.Entry(), empty2.Entry()}, &g_context));
    // A fresh Target already starts in mode 4, so it is the types, recipients and criteria below
    // that prove this block was found and read.
    EXPECT_EQ(none2.instrument.notify.mode, 4);
    EXPECT_EQ(none2.instrument.notify.types, 6);
    EXPECT_EQ(none2.instrument.notify.email, QStringLiteral("e@x.test"));
    EXPECT_EQ(none2.instrument.notify.pager, QStringLiteral("p@x.test"));
    EXPECT_EQ(none2.criteria.notifyCondition, QStringLiteral("<="));
    EXPECT_EQ(none2.criteria.notifyCountValue, 7);
    EXPECT_EQ(none2.criteria.notifyDuration, 12);
    EXPECT_FALSE(none2.criteria.notifySingle);

    EXPECT_EQ(specific2.instrument.notify.mode, 3);
    EXPECT_EQ(specific2.instrument.notify.connLossTypes, 5);
    EXPECT_EQ(specific2.instrument.notify.connLossEmail, QStringLiteral("c@x.test, d@x.test"));
    EXPECT_TRUE(specific2.criteria.connLossSingle);
    // Stops the test here if the event is missing, because the next line indexes into the vector.
    ASSERT_EQ(specific2.criteria.userEvents.size(), 1U);
    const monitoring::CUserEvent& event = *specific2.criteria.userEvents[0];
    EXPECT_EQ(event.Measurement(), QStringLiteral("BER"));
    // The item type "float" comes back as the threshold type "double", and its text has six
    // decimals, so 0.25 reads "0.250000".
    EXPECT_EQ(event.ThresholdTypeName(), QStringLiteral("double"));
    EXPECT_EQ(event.ThresholdText(), QStringLiteral("0.250000"));
    EXPECT_EQ(event.Channels(), 9);
    EXPECT_EQ(event.PagerRecipients(), QStringLiteral("sms@x.test"));

    // Only the connection line: the choice stays what it was before reading.
    EXPECT_EQ(empty2.instrument.notify.mode, 4);
    EXPECT_TRUE(empty2.criteria.userEvents.empty());
}

TEST(NotifyFile, HandWrittenLinesCarryValuesOver) {
    Target lab("Lab1");
    // Mixes both line endings. The first event line lacks Cond, Duration and Single, and later
    // lines leave out keys that an earlier line gave.
    notify_file::ReadText(QStringLiteral("Instrument=Lab1\r\n"
                                         "Types=1,Meas=B1,Group=G,Res=Count,Type=long,CVal=\r\n"
                                         "Types=2,Meas=B2,Group=G,Cond=\"<=\",Type=long,CVal=3,"
                                         "Duration=0\r\n"
                                         "Types=2,Meas=B3,Group=G,Type=BOOL,CVal=1\n"
                                         "Types=2,Meas=B4,Group=G,Type=text,CVal=1\n"
                                         "garbage line\n"
                                         "Instrument=Unknown\n"
                                         "Types=1,Meas=X,Group=G,Type=long,CVal=1\n"),
                          {lab.Entry()}, &g_context);
    EXPECT_EQ(lab.instrument.notify.mode, 3);
    // Of the four event lines under Lab1, the one with Type=text yields no event. The garbage line
    // is skipped, and the line under Unknown is not added to Lab1, which leaves B1, B2 and B3.
    ASSERT_EQ(lab.criteria.userEvents.size(), 3U);
    const auto& first = *lab.criteria.userEvents[0];
    EXPECT_EQ(first.Condition(), QStringLiteral(">="));     // no Cond= yet
    EXPECT_EQ(first.ThresholdText(), QStringLiteral("0"));  // empty CVal
    EXPECT_TRUE(first.Single());                            // Single starts at 1
    EXPECT_EQ(first.Duration(), 1);
    const auto& second = *lab.criteria.userEvents[1];
    EXPECT_EQ(second.Condition(), QStringLiteral("<="));
    EXPECT_EQ(second.Duration(), 1);  // a duration below 1 is raised to 1
    const auto& third = *lab.criteria.userEvents[2];
    EXPECT_EQ(third.Condition(), QStringLiteral("<="));  // carried over from the line before
    // The third line has no Res either; the Count dates from the first line and was carried across
    // the second.
    EXPECT_EQ(third.Result(), QStringLiteral("Count"));
    EXPECT_EQ(third.ThresholdTypeName(), QStringLiteral("BOOL"));
}

TEST(NotifyFile, HoldOffsSurviveAndOlderFilesReadAsBefore) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notify.txt"));
    Target errors("Err0");
    errors.instrument.notify.mode = 0;
    errors.criteria.notifyHoldOff = 45;
    Target specific("Spec3");
    specific.instrument.notify.mode = 3;
    specific.instrument.notify.connLossHoldOff = 0;  // written without the key, as before
    // The last argument, 90, is the event's own hold-off, separate from the connection-loss
    // hold-off set to 0 above.
    specific.criteria.userEvents.push_back(
        CreateUserEvent(&g_context, 1, QStringLiteral("int"), QStringLiteral("Spec3"),
                        QStringLiteral("G"), QStringLiteral("B1"), QStringLiteral("Count"),
                        QStringLiteral(">="), 1, 10, 1.0, 1, false, {}, {}, 90));
    ASSERT_TRUE(notify_file::Write(path, {errors.Entry(), specific.Entry()}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QLatin1String("Single=0,HoldOff=45,Email=")));
    // Email directly after Single=0 shows that a hold-off of 0 leaves the key out altogether.
    EXPECT_TRUE(text.contains(QLatin1String("Event=ConnLoss,Single=0,Email=")));

    Target errors2("Err0");
    Target specific2("Spec3");
    ASSERT_TRUE(notify_file::Read(path, {errors2.Entry(), specific2.Entry()}, &g_context));
    EXPECT_EQ(errors2.criteria.notifyHoldOff, 45);
    ASSERT_EQ(specific2.criteria.userEvents.size(), 1U);
    EXPECT_EQ(specific2.criteria.userEvents[0]->HoldOff(), 90);
    // A new instrument starts with a connection hold-off of 60, as the first test's text shows, so
    // this 0 comes from reading a line without the key.
    EXPECT_EQ(specific2.instrument.notify.connLossHoldOff, 0);

    // A file from before hold-offs: every line reads back without one, so nothing is held off.
    Target old("Old");
    notify_file::ReadText(QStringLiteral("Instrument=Old\n"
                                         "All=Errors,Types=1,Cond=\">=\",CVal=1,Duration=1,"
                                         "Single=0,Email=\"\",SMS=\"\"\n"),
                          {old.Entry()}, &g_context);
    // All=Errors selects mode 0, replacing the starting mode 4.
    EXPECT_EQ(old.instrument.notify.mode, 0);
    EXPECT_EQ(old.criteria.notifyHoldOff, 0);
    // This text has no ConnLoss line at all, yet reading the block still takes the connection
    // hold-off from its starting 60 to 0.
    EXPECT_EQ(old.instrument.notify.connLossHoldOff, 0);
}

TEST(NotifyFile, UnreadableFileChangesNothing) {
    Target lab("Lab1");
    EXPECT_FALSE(
        notify_file::Read(QStringLiteral("/nonexistent/notify.txt"), {lab.Entry()}, &g_context));
    // 4 is the starting mode, so the failed read left the instrument alone.
    EXPECT_EQ(lab.instrument.notify.mode, 4);
}

}  // namespace
