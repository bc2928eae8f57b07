// The operator's notify file and monitor report settings from one program run to the next: read
// whenever they are there, never written over when they could not be read, and left alone when
// their flag is set off.

#include <gtest/gtest.h>

#include <QFile>

#include "chain_fixture.h"
#include "monitoring/notification_criteria.h"
#include "results/report_settings.h"
#include "session/instrument.h"
#include "tests/support/sync.h"
#include "tests/support/wait_until.h"

namespace {

using results::CReportSettings;
using testing_support::Sync;
using testing_support::TestEngine;
using testing_support::WaitUntil;

// The leading slash is needed because FilePath joins the name straight onto installDir_.
constexpr char kNotifyName[] = "/M318V_QVM_notify.txt";
constexpr char kReportName[] = "/M318V_QVM_autoreport.txt";

// The program on a list of two instruments that are never connected, with its SQLite database.
class KeptFiles : public testing_support::ChainFixture {
protected:
    KeptFiles() : ChainFixture(TestEngine::Sqlite) {}

    // Leaves the program unstarted, so that each test can put files and flags in place before its
    // first Start. A fatal failure inside CreateDatabase returns only from that helper, hence the
    // check here.
    void SetUp() override {
        CreateDatabase();
        if (HasFatalFailure()) {
            return;
        }
        WriteSettings();
    }

    // One program run. Clearing the popups first makes every count and every emptiness check apply
    // to this run alone.
    void Start() {
        popups_.clear();
        ASSERT_NO_FATAL_FAILURE(StartProgram(ChainOptions()));
        // Names are set before AttachInstruments because the files refer to instruments by name,
        // as in "Instrument=Rack A". The tests look at the criteria straight after Start, so they
        // must be in place by then.
        for (const char* name : {"Rack A", "Rack B"}) {
            session::CInstrument& instrument = core_->Instruments().AddNew();
            instrument.SetName(QString::fromLatin1(name));
            instrument.SetIpAddress(QStringLiteral("127.0.0.1"));
            instrument.SetUseIpAddress(1);
        }
        wiring_->AttachInstruments();
    }

    // The tests compare files only after this returns: what is written while the program ends is
    // part of what they check, so the shutdown has to be waited for.
    void Stop() {
        Sync(wiring_->Shutdown());
        StopProgram();
    }

    // The index follows the order of adding in Start: 0 is Rack A, 1 is Rack B.
    session::CInstrument& Rack(int index) { return *core_->Instruments().InstrumentAt(index); }

    QString FilePath(const char* name) const { return installDir_ + QLatin1String(name); }

    // Opened without text mode, so line ends and odd bytes reach the disk as given. Its assertions
    // return only from here, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void WriteFile(const char* name, const QByteArray& bytes) {
        QFile file(FilePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Nothing when the file is not there.
    QByteArray FileBytes(const char* name) const {
        QFile file(FilePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Counts popups, not occurrences: a popup holding the text twice still counts as one.
    int PopupsContaining(const QString& part) const {
        int count = 0;
        for (const QString& text : popups_) {
            count += text.contains(part) ? 1 : 0;
        }
        return count;
    }
};

TEST_F(KeptFiles, CriteriaAndReportChoicesComeBackWithoutAnyFlag) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Rack(0).SetNotifyMode(2);
    Rack(0).SetNotifyTypes(1 | 2);
    Rack(0).SetNotifyEmailAddress(QStringLiteral("ops@example.test"));
    // A mode different from Rack A's, so that criteria restored to the wrong instrument would
    // show.
    Rack(1).SetNotifyMode(1);
    CReportSettings& report = wiring_->ReportSettings();
    report.instruments = QStringLiteral("Rack B");
    report.mode = CReportSettings::kPeriodic;
    report.period = QStringLiteral("15");
    report.outputs = results::report_output::kEmail | results::report_output::kFile;
    report.emailRecipients = QStringLiteral("reports@example.test");
    Stop();

    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Rack(0).NotifyMode(), 2);
    EXPECT_EQ(Rack(0).NotifyTypes(), 1 | 2);
    EXPECT_EQ(Rack(0).NotifyEmailAddress(), QStringLiteral("ops@example.test"));
    EXPECT_EQ(Rack(1).NotifyMode(), 1);
    const CReportSettings& back = wiring_->ReportSettings();
    EXPECT_EQ(back.instruments, QStringLiteral("Rack B"));
    EXPECT_EQ(back.mode, CReportSettings::kPeriodic);
    // The period was set as the text "15" and has to come back usable as the number 15.
    EXPECT_EQ(back.PeriodMinutes(), 15);
    EXPECT_EQ(back.outputs, results::report_output::kEmail | results::report_output::kFile);
    EXPECT_EQ(back.emailRecipients, QStringLiteral("reports@example.test"));
    // Files that can be read are taken without a word to the operator.
    EXPECT_TRUE(popups_.isEmpty()) << popups_.join(QString()).toStdString();
}

// A file that is there but cannot be taken is neither read nor written over, and the operator
// hears of it once, at start.
TEST_F(KeptFiles, ADamagedFileIsKeptByteForByteAndToldOnce) {
    const struct {
        const char* what;
        // One of the two name constants itself, not an equal literal: the last check finds the
        // other file by comparing addresses.
        const char* file;
        // A QByteArray made from a literal ends at the first zero byte, so the case with a zero
        // inside is joined from pieces.
        QByteArray bytes;
        const char* told;
    } cases[] = {
        {"notify file not UTF-8", kNotifyName, QByteArray("Instrument=Rack A\n\xff\xfe All=Errors"),
         "Notification settings not read: M318V_QVM_notify.txt is damaged"},
        {"notify file with a zero byte", kNotifyName,
         QByteArray("Instrument=Rack A\nAll=Errors,Types=1") + '\0' + QByteArray(",SMS=\"\"\n"),
         "Notification settings not read: M318V_QVM_notify.txt is damaged"},
        {"notify file of another form", kNotifyName, QByteArray("[General]\nAll=Errors\n"),
         "Notification settings not read: M318V_QVM_notify.txt is damaged"},
        {"autoreport file not UTF-8", kReportName,
         QByteArray("Instruments=Rack A\r\nGeneration=\xc3(Periodic"),
         "Monitor report settings not read: M318V_QVM_autoreport.txt is damaged"},
        {"autoreport file of another form", kReportName,
         QByteArray("Instruments: Rack A\r\nGeneration = Periodic = yes\r\n=\r\n"),
         "Monitor report settings not read: M318V_QVM_autoreport.txt is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one directory, and the case before leaves behind its damaged file and
        // the other one that the program wrote. Both go, so that only this case's file is there at
        // start.
        QFile::remove(FilePath(kNotifyName));
        QFile::remove(FilePath(kReportName));
        ASSERT_NO_FATAL_FAILURE(WriteFile(c.file, c.bytes));
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_TRUE(WaitUntil([&] { return PopupsContaining(QLatin1String(c.told)) > 0; }))
            << popups_.join(QString()).toStdString();
        // What the operator does meanwhile is not written over the file.
        Rack(0).SetNotifyMode(2);
        // Both settings are changed whichever file is damaged, so a write over the damaged one
        // would alter its bytes.
        wiring_->ReportSettings().mode = CReportSettings::kEndOnly;
        Stop();
        EXPECT_EQ(FileBytes(c.file), c.bytes);
        // Counted again after Stop, so a second telling while the program ends would make it 2 and
        // fail.
        EXPECT_EQ(PopupsContaining(QLatin1String(c.told)), 1);
        // The other file was not there: it is written.
        EXPECT_FALSE(FileBytes(c.file == kNotifyName ? kReportName : kNotifyName).isEmpty());
    }
}

// A flag present with a value that says no: its file is not read, and not written either, so
// a file made by hand stays as it is and none is made.
TEST_F(KeptFiles, AFlagSetOffNeitherReadsNorWrites) {
    // Both texts ask for something, here alarms on Rack A and a periodic report, so finding kNone
    // and kNoReport after Start shows that they were not read.
    const QByteArray notifyText =
        "Instrument=Rack A\nAll=Errors,Types=1,Cond=\">=\",CVal=1,Duration=1,Single=1,"
        "Email=\"\",SMS=\"\"\n";
    const QByteArray reportText =
        "Instruments=Rack A\r\nGeneration=Periodic\r\nPeriod=5\r\nDisplay=F\r\nEmail=\r\nSMS=";
    // Each flag is tried once with its file there and once without, and with two spellings of no:
    // "0" and "Off" for notify, "no" and "N" for the report.
    const struct {
        const char* notifyFlag;
        const char* reportFlag;
        bool notifyThere;
        bool reportThere;
    } cases[] = {
        {"0", "no", true, false},
        {"Off", "N", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.notifyFlag) + " " + c.reportFlag);
        QFile::remove(FilePath(kNotifyName));
        QFile::remove(FilePath(kReportName));
        if (c.notifyThere) {
            ASSERT_NO_FATAL_FAILURE(WriteFile(kNotifyName, notifyText));
        }
        if (c.reportThere) {
            ASSERT_NO_FATAL_FAILURE(WriteFile(kReportName, reportText));
        }
        // The flags have to be stored before Start, since the test expects them to hold from the
        // first reading on.
        settings_.Store().WriteText(QStringLiteral("NotifyPersist"),
                                    QString::fromLatin1(c.notifyFlag));
        settings_.Store().WriteText(QStringLiteral("ReportPersist"),
                                    QString::fromLatin1(c.reportFlag));
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_EQ(Rack(0).NotifyMode(), monitoring::notify_mode::kNone);
        EXPECT_EQ(wiring_->ReportSettings().mode, CReportSettings::kNoReport);
        // Without a change there would be little to save, and a file left alone would prove
        // nothing about the flag.
        Rack(0).SetNotifyMode(2);
        wiring_->ReportSettings().mode = CReportSettings::kEndOnly;
        Stop();
        // In the first case the notify file must still equal notifyText and the report file must
        // give no bytes; in the second it is the other way round.
        EXPECT_EQ(FileBytes(kNotifyName), c.notifyThere ? notifyText : QByteArray());
        EXPECT_EQ(FileBytes(kReportName), c.reportThere ? reportText : QByteArray());
        // FileBytes gives the same empty result for a missing file and an empty one, so only this
        // check shows that none was made.
        EXPECT_EQ(QFile::exists(FilePath(kNotifyName)), c.notifyThere);
        EXPECT_EQ(QFile::exists(FilePath(kReportName)), c.reportThere);
    }
}

}  // namespace
