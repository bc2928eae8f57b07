/*
 * Checks the list of instruments: lookup by name and address, removal, and the text file that
 * keeps the list between runs. The file lives in the context's installDir, so the file tests set
 * that to the temporary folder before they create a collection. They then load or save with one
 * collection and examine the result through a second collection or by reading the file. Names are
 * unique without regard to case, and lines refused for that reason survive a save.
 */
#include "app/instrument_collection.h"

#include <gtest/gtest.h>

#include <QFile>

#include "monitoring/notification_port.h"
#include "tests/support/temp_settings.h"

using app::CInstrumentCollection;

using session::CInstrument;
using session::CSessionContext;

namespace {

TEST(InstrumentCollection, FindsByNameAndAddressIgnoringCase) {
    testing_support::TempSettings settings;
    CSessionContext context;
    CInstrumentCollection instruments(context);
    // The reference is kept while another instrument is added and is later compared by address, so
    // adding must not move the instruments already in the collection.
    CInstrument& a = instruments.AddNew();
    a.SetName(QStringLiteral("Lab 1"));
    a.SetIpAddress(QStringLiteral("10.0.0.1"));
    CInstrument& b = instruments.AddNew();
    b.SetName(QStringLiteral("Core"));
    b.SetHost(QStringLiteral("Scope1"));
    // Switches this instrument from its IP address to its host name, which is what FindByAddress
    // must then match.
    b.SetUseIpAddress(0);
    EXPECT_EQ(instruments.FindByName(QStringLiteral("lab 1")), &a);
    EXPECT_EQ(instruments.FindByName(QStringLiteral("CORE")), &b);
    EXPECT_EQ(instruments.FindByName(QStringLiteral("nope")), nullptr);
    EXPECT_EQ(instruments.FindByAddress(QStringLiteral("10.0.0.1")), &a);
    EXPECT_EQ(instruments.FindByAddress(QStringLiteral("scope1")), &b);
    // An empty address finds nothing, even though the second instrument was never given an IP
    // address.
    EXPECT_EQ(instruments.FindByAddress(QString()), nullptr);
    EXPECT_TRUE(instruments.Remove(&a));
    // A second removal of the same pointer reports false and leaves the count alone.
    EXPECT_FALSE(instruments.Remove(&a));
    EXPECT_EQ(instruments.InstrumentCount(), 1);
    // The remaining instrument moves down from index 1 to 0, and an index past the end gives null.
    EXPECT_EQ(instruments.InstrumentAt(0), &b);
    EXPECT_EQ(instruments.InstrumentAt(1), nullptr);
}

TEST(InstrumentCollection, ListFileInTheInstallationFolder) {
    testing_support::TempSettings settings;
    CSessionContext context;
    context.installDir = settings.Dir();
    {
        CInstrumentCollection instruments(context);
        // No list file exists yet, which counts as an empty list.
        EXPECT_EQ(instruments.LoadList(), 0);
        CInstrument& one = instruments.AddNew();
        one.SetName(QStringLiteral("one"));
        one.SetIpAddress(QStringLiteral("10.0.0.1"));
        CInstrument& two = instruments.AddNew();
        two.SetName(QStringLiteral("two"));
        two.SetHost(QStringLiteral("scope2"));
        two.SetUseIpAddress(0);
        ASSERT_TRUE(instruments.SaveList());
    }
    EXPECT_TRUE(QFile::exists(settings.Dir() + QStringLiteral("/M318V_QVM_history.txt")));
    // The first collection is gone by now, so both instruments can only come from the file, in the
    // order they were added.
    CInstrumentCollection again(context);
    EXPECT_EQ(again.LoadList(), 2);
    EXPECT_EQ(again.InstrumentAt(1)->Name(), QStringLiteral("two"));
}

// Stands in for the notification port: it keeps the event texts in order of arrival and reports
// each as queued, while mails are dropped.
class RecordingNotifications : public monitoring::ANotificationPort {
public:
    bool QueueEventText(const QString& text) override {
        texts.append(text);
        return true;
    }
    void QueueMail(const QString&, const QString&, const QString&) override {}
    QStringList texts;
};

// The fault this guards against: three lines of one name made three instruments whose rows went
// into one run. Now the later ones are refused at load, said once as event notifications, and
// every save of the list (after the operator adds or removes instruments) keeps them.
TEST(InstrumentCollection, DuplicateNamesAreRefusedSaidAndKeptBySaves) {
    testing_support::TempSettings settings;
    RecordingNotifications notifications;
    CSessionContext context;
    context.installDir = settings.Dir();
    // The context holds only a pointer, so the recorder is declared before it and outlives it.
    context.notifications = &notifications;
    const QString path = settings.Dir() + QStringLiteral("/M318V_QVM_history.txt");
    const QByteArray original =
        "IP=10.0.0.1,Addr=1,Name=Core,Last=Never\n"
        "IP=10.0.0.2,Addr=1,Name=Core,Last=Never\n"
        "IP=10.0.0.3,Addr=1,Name=CORE,Last=Never\n"
        "IP=10.0.0.4,Addr=1,Name=Edge,Last=Never\n";
    {
        // The inner block closes the file, so its content is written out before the collection
        // loads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original);
    }
    {
        CInstrumentCollection instruments(context);
        // Of four lines two are taken: "CORE" repeats "Core" because case is ignored, and the
        // first line of a name wins. Edge, from the fourth line, therefore gets index 1.
        EXPECT_EQ(instruments.LoadList(), 2);
        EXPECT_EQ(instruments.InstrumentAt(0)->IpAddress(), QStringLiteral("10.0.0.1"));
        EXPECT_EQ(instruments.InstrumentAt(1)->Name(), QStringLiteral("Edge"));
        ASSERT_EQ(instruments.LoadMessages().size(), 2);
        EXPECT_TRUE(instruments.LoadMessages().at(0).startsWith(
            QStringLiteral("Instrument list line 2 (Core) repeats the name")));
        ASSERT_EQ(notifications.texts.size(), 2);
        // The notification is the load message with a line feed added.
        EXPECT_EQ(notifications.texts.at(1), instruments.LoadMessages().at(1) + QLatin1Char('\n'));

        // Removes Edge and adds another instrument, so the save has to combine a changed list with
        // the two refused lines.
        instruments.Remove(instruments.InstrumentAt(1));
        CInstrument& added = instruments.AddNew();
        added.SetName(QStringLiteral("New"));
        added.SetIpAddress(QStringLiteral("10.0.0.9"));
        ASSERT_TRUE(instruments.SaveList());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5);  // four lines and the end of the last
    // The instruments held come first in the file, followed by the refused lines in their old
    // order. Only one field of each held instrument is checked, while the refused lines must come
    // back exactly as they were read, including the spelling "CORE".
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("IP=10.0.0.1,")));
    EXPECT_TRUE(lines.at(1).contains(QStringLiteral("Name=New,")));
    EXPECT_EQ(lines.at(2), QStringLiteral("IP=10.0.0.2,Addr=1,Name=Core,Last=Never"));
    EXPECT_EQ(lines.at(3), QStringLiteral("IP=10.0.0.3,Addr=1,Name=CORE,Last=Never"));
}

}  // namespace
