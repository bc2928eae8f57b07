// The local journal on a real SQLite file: arrival order across a reopening, a damaged file moved
// aside for an empty journal, and the held batches' form, which must give back every value kind.

#include "platform/local_journal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "monitoring/vell_value_type.h"
#include "results/held_batches.h"

using monitoring::CVellBoolType;
using monitoring::CVellDoubleType;
using monitoring::MeasurementRecord;

namespace {

using platform::LocalJournal;

// Returns the journal's payloads in the order After() hands them out, starting behind id 0 and
// stopping at 100 entries, which is more than these tests leave in a journal. A failed read is
// reported as a test failure and the function still returns, so the caller's own comparison runs
// too.
QStringList Payloads(LocalJournal& journal) {
    std::vector<LocalJournal::Entry> entries;
    EXPECT_TRUE(journal.After(0, 100, &entries)) << journal.LastError().toStdString();
    QStringList payloads;
    for (const LocalJournal::Entry& entry : entries) {
        payloads << QString::fromLatin1(entry.payload);
    }
    return payloads;
}

TEST(LocalJournal, KeepsEntriesInArrivalOrderAcrossAReopening) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Journal/results.journal"));
    qint64 lastId = 0;
    {
        // The inner scope destroys the first journal before the same file is opened again, so the
        // second one works from what the file holds.
        LocalJournal journal;
        ASSERT_TRUE(journal.Open(path)) << journal.LastError().toStdString();
        EXPECT_TRUE(journal.IsEmpty());
        for (const char* payload : {"a", "b", "c"}) {
            ASSERT_TRUE(journal.Append(QByteArray(payload), &lastId));
        }
        std::optional<LocalJournal::Entry> oldest;
        ASSERT_TRUE(journal.Oldest(&oldest));
        ASSERT_TRUE(oldest.has_value());
        EXPECT_EQ(oldest->payload, QByteArray("a"));
        ASSERT_TRUE(journal.Remove(oldest->id));
        // With "a" and "c" removed only "b" is left, and the highest id still stored is now lower
        // than lastId.
        ASSERT_TRUE(journal.Remove(lastId));  // the newest goes: its number is not given again
        EXPECT_EQ(journal.Count(), 1);
    }
    LocalJournal journal;
    ASSERT_TRUE(journal.Open(path));
    EXPECT_EQ(journal.Count(), 1);
    qint64 id = 0;
    ASSERT_TRUE(journal.Append(QByteArray("d"), &id));
    // An id derived from the largest stored one would repeat the number of "c" here. The new id
    // must be above lastId although that entry is gone.
    EXPECT_GT(id, lastId);
    EXPECT_EQ(Payloads(journal), (QStringList{QStringLiteral("b"), QStringLiteral("d")}));
    EXPECT_TRUE(journal.Remove(12345));  // already gone: nothing changes
    EXPECT_EQ(journal.Count(), 2);
}

// One way of spoiling a journal file. The lambdas below capture nothing, which is what lets them
// convert to the plain function pointer.
struct Damage {
    const char* name;
    // Spoils the journal file at path.
    void (*spoil)(const QString& path);
};

TEST(LocalJournal, DamagedFileIsMovedAsideAndAnEmptyJournalBegins) {
    const std::vector<Damage> damages = {
        {"not a database",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             // 8192 bytes of 'x' leave no SQLite header at all, so the file cannot even be
             // recognised as a database.
             file.write(QByteArray(8192, 'x'));
         }},
        {"pages overwritten",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_GT(file.size(), 4096);
             // The SQLite file header takes the first 100 bytes. Leaving it intact makes the file
             // look like a database until its pages are read, which is a different path from the
             // case above.
             file.seek(100);
             file.write(QByteArray(static_cast<int>(file.size()) - 100, '\xff'));
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mail.journal"));
        {
            LocalJournal journal;
            ASSERT_TRUE(journal.Open(path));
            for (int i = 0; i < 50; ++i) {
                // 50 entries of 200 bytes are 10000 bytes of payload, which puts the file past the
                // 4096 bytes the second case asks for.
                ASSERT_TRUE(journal.Append(QByteArray(200, 'm')));
            }
        }
        damage.spoil(path);
        // The bytes are read before Open(), because Open() moves the damaged file to another name;
        // they are compared with the moved file at the end.
        const QByteArray spoiled = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        LocalJournal journal;
        QString notice;
        // Damage is no failure of Open(): it returns true with an empty, usable journal and tells
        // what happened through the notice.
        ASSERT_TRUE(journal.Open(path, &notice)) << journal.LastError().toStdString();
        EXPECT_TRUE(notice.contains(QStringLiteral("was damaged"))) << notice.toStdString();
        EXPECT_TRUE(journal.IsEmpty());
        ASSERT_TRUE(journal.Append(QByteArray("fresh")));
        EXPECT_EQ(Payloads(journal), QStringList{QStringLiteral("fresh")});
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("mail.journal.damaged-*")}, QDir::Files);
        // Exactly one file may be set aside. The assertion also guards the front() call below
        // against an empty list.
        ASSERT_EQ(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString();
        QFile kept(dir.filePath(aside.front()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), spoiled) << "the damaged file is kept as it was";
    }
}

TEST(LocalJournal, PathThatCannotHoldAFileFailsPlainly) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    LocalJournal journal;
    // "plain" is an ordinary file, so no folder of that name can be made for the journal.
    EXPECT_FALSE(journal.Open(dir.filePath(QStringLiteral("plain/results.journal"))));
    EXPECT_FALSE(journal.LastError().isEmpty());
    // After a failed Open() the object stays usable in the sense that calls return: Append()
    // refuses and Count() gives 0.
    EXPECT_FALSE(journal.Append(QByteArray("x")));
    EXPECT_EQ(journal.Count(), 0);
}

TEST(HeldBatches, EveryValueKindComesBackAsItWasHeld) {
    MeasurementRecord record(QStringLiteral("Lab ]1"), QStringLiteral("SDH"), QStringLiteral("B1"),
                             1767225601);
    // The values cover both null forms, a negative number, a ratio far below 1 and text with a
    // non-ASCII letter and both quote characters, so that losing a type, a sign, a digit or an
    // escape shows up below.
    record.AddValue(QStringLiteral("Status"), std::make_unique<CVellBoolType>(1));
    record.AddValue(QStringLiteral("Null status"),
                    std::make_unique<CVellBoolType>(CVellBoolType::kNull));
    record.AddValue(QStringLiteral("Count"), std::make_unique<monitoring::CVellLongType>(-7));
    record.AddValue(QStringLiteral("Ratio"), std::make_unique<CVellDoubleType>(1.25e-9));
    record.AddValue(QStringLiteral("Null ratio"),
                    std::make_unique<CVellDoubleType>(CVellDoubleType::kNull));
    record.AddValue(QStringLiteral("Text"),
                    std::make_unique<monitoring::CVellCStringType>(QStringLiteral("ä'\"")));
    record.AddValue(QStringLiteral("When"),
                    std::make_unique<monitoring::CVellCTimeType>(1767225000));
    record.AddValue(QStringLiteral("For"), std::make_unique<monitoring::CVellCTimeSpanType>(3600));
    monitoring::MeasurementBatch batch;
    batch.Add(std::move(record));
    const QByteArray bytes =
        results::HeldBatches::Encode(QStringLiteral("Lab ]1"), 12, 3, 0, batch);

    results::HeldBatch held;
    ASSERT_TRUE(results::HeldBatches::Decode(bytes, &held));
    EXPECT_EQ(held.instrument, QStringLiteral("Lab ]1"));
    EXPECT_EQ(held.testRun, 12);
    EXPECT_EQ(held.groupTest, 3);
    // Asserted rather than expected, since front() on an empty list is undefined.
    ASSERT_EQ(held.batch.Size(), 1U);
    const MeasurementRecord& back = held.batch.Records().front();
    const MeasurementRecord& sent = batch.Records().front();
    EXPECT_EQ(back.Time().GetTime(), sent.Time().GetTime());
    EXPECT_EQ(back.ValueNames(), sent.ValueNames());
    ASSERT_EQ(back.ValueCount(), sent.ValueCount());
    for (std::size_t i = 0; i < sent.ValueCount(); ++i) {
        // The values are reached through their common base, so type name and formatted text are
        // compared in place of the concrete objects. The position is printed when one differs.
        EXPECT_EQ(back.Value(i).TypeName(), sent.Value(i).TypeName()) << i;
        EXPECT_EQ(back.Value(i).Format(), sent.Value(i).Format()) << i;
    }
    // A cut entry is refused whole, wherever it ends.
    for (qsizetype cut = 0; cut < bytes.size(); cut += 7) {
        // The cuts are 0, 7, 14 and so on, below the full length: the empty entry is tried as
        // well, and the complete one is not.
        results::HeldBatch partial;
        EXPECT_FALSE(results::HeldBatches::Decode(bytes.left(cut), &partial)) << cut;
    }
}

}  // namespace
