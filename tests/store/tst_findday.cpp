// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// FindDay, the index of the notes by day, against the scan it replaces:
// from every current record, for every day, it must find what FindRecord
// with the day comparison finds, and leave the same record current; also
// after the changes of this process and after another program's.

#include "rawfile.h"
#include "storetest.h"

#include "diary/schedule.h"
#include "sys/posixio.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

using namespace store;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Any day reckoning will do for the store; this one keeps times of day
// apart from their day, as the day notes' does.
double Day(double dateTime)
{
    return std::floor(dateTime);
}

double Half(double dateTime)
{
    return std::floor(dateTime * 2) / 2;
}

struct Answer {
    bool found = false;
    std::int32_t current = 0;
    bool operator==(const Answer &) const = default;
};

QList<raw::Note> Notes(const QList<double> &dates)
{
    QList<raw::Note> notes;
    for (qsizetype i = 0; i < dates.size(); ++i)
        notes.append({qint32(i + 1), dates[i], QByteArray::number(i + 1)});
    return notes;
}

}   // namespace

class TestFindDay : public QObject, protected storetest::FolderFixture
{
    Q_OBJECT

private:
    bool openNotes(const QList<double> &dates)
    {
        CloseAllTables();
        return raw::WriteBytes(notesPath(), raw::NotesFile(Notes(dates), qint32(dates.size() + 1)))
            && OpenTable(notesPath(), NotesTable()).ok();
    }

    // Puts the current record at `start`, RecordCount() + 1 after the last;
    // 0 leaves it where it is (before the first in a table just opened).
    static void placeAt(std::int32_t start)
    {
        if (start == 0)
            return;
        GoTo(start);
        if (start > RecordCount())
            Skip();
    }

    static Answer byScan(std::int32_t start, double day, DayOf dayOf)
    {
        placeAt(start);
        const bool found = FindRecord([&] { return dayOf(ReadField(NoteDateField()).dateTime) == day; });
        return {found, CurrentRecordNumber()};
    }

    static Answer byIndex(std::int32_t start, double day, DayOf dayOf)
    {
        placeAt(start);
        const bool found = FindDay(NoteDateField(), day, dayOf) == DayFound::Found;
        return {found, CurrentRecordNumber()};
    }

    // Every day the records hold, and days they do not, from every record:
    // the first place where the index and the scan differ, or nothing.
    static QString firstDifference(DayOf dayOf)
    {
        QList<double> days{-1e9, 0.0, 0.5, 12345.0, kNaN};
        for (std::int32_t k = 1; k <= RecordCount(); ++k) {
            GoTo(k);
            days.append(dayOf(ReadField(NoteDateField()).dateTime));
        }
        for (std::int32_t start = 1; start <= RecordCount() + 1; ++start) {
            for (double day : days) {
                const Answer scan = byScan(start, day, dayOf);
                const Answer index = byIndex(start, day, dayOf);
                if (!(scan == index))
                    return QStringLiteral(
                               "day %1 from record %2: the scan finds %3 at %4, the index %5 at %6")
                        .arg(day)
                        .arg(start)
                        .arg(scan.found)
                        .arg(scan.current)
                        .arg(index.found)
                        .arg(index.current);
            }
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase() { SetFatalHandler(&storetest::ThrowFatal); }
    void init() { QVERIFY(newFolder()); }
    void cleanup() { dropFolder(); }

    void answersAsTheScan_data()
    {
        QTest::addColumn<QList<double>>("dates");
        QTest::newRow("one a day") << QList<double>{45000, 45001, 45002, 45003};
        QTest::newRow("the first of a day wins") << QList<double>{45001, 45000, 45001, 45000.5, 45000};
        QTest::newRow("times of day count for their day")
            << QList<double>{45000.75, 45000.25, 44999.999, 45001.0, 45000.0};
        // The store reads a NaN as day 0 and clamps what lies out of range.
        QTest::newRow("out of range, NaN, day 0")
            << QList<double>{-1e9, 3e7, kNaN, 0.0, -657434.0, 2958465.9, 1e300};
        QTest::newRow("days going back") << QList<double>{45010, 45009, 45008, 45009, 45010, 45007};
        QTest::newRow("empty") << QList<double>{};
    }
    void answersAsTheScan()
    {
        QFETCH(QList<double>, dates);
        QVERIFY(openNotes(dates));
        // A table just opened stands before its first record.
        for (double day : dates) {
            QVERIFY(openNotes(dates));
            const Answer index = byIndex(0, Day(day), &Day);
            QVERIFY(openNotes(dates));
            QCOMPARE(index, byScan(0, Day(day), &Day));
        }
        for (DayOf dayOf : {&Day, &Half}) {
            const QString difference = firstDifference(dayOf);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
    }

    // The index is read once; this process's changes must then reach it.
    void keptInStepWithChanges()
    {
        QVERIFY(openNotes({45000, 45001, 45002, 45001}));
        QCOMPARE(FindDay(NoteDateField(), 45001, &Day), DayFound::Found);
        QCOMPARE(CurrentRecordNumber(), 2);

        // A later record of a day already there, and a day new to it.
        QVERIFY(AddRecord({Value::ofDateTime(45000.5), Value::ofText("a")}).ok());
        QVERIFY(AddRecord({Value::ofDateTime(45003.25), Value::ofText("b")}).ok());
        QString difference = firstDifference(&Day);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // A date changed: the day's first record is now another one.
        GoTo(2);
        QVERIFY(ModifyRecord({Value::ofDateTime(44999.0)}).ok());
        GoTo(3);
        QVERIFY(ModifyRecord({Value::ofDateTime(kNaN)}).ok());
        GoTo(6);
        QVERIFY(ModifyRecord({std::nullopt, Value::ofText("text only")}).ok());
        difference = firstDifference(&Day);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // A purge renumbers the records after the first it takes out.
        GoTo(1);
        QVERIFY(DeleteRecord().ok());
        GoTo(4);
        QVERIFY(DeleteRecord().ok());
        difference = firstDifference(&Day);   // marked records are still records
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY(PurgeDeleted().ok());
        QCOMPARE(RecordCount(), 4);
        difference = firstDifference(&Day);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // The index reads the file in runs far longer than a read block: a file
    // of three runs, its days out of order, answers as the scan does, and
    // a run that cannot be read is the table's read failure, never a day
    // taken for missing from the file.
    void longerThanOneRead_data()
    {
        QTest::addColumn<int>("failingRead");   // -1: none
        QTest::addColumn<bool>("cutShort");
        QTest::newRow("every read whole") << -1 << false;
        QTest::newRow("the second fails") << 1 << false;
        QTest::newRow("the third cut short") << 2 << true;
    }
    void longerThanOneRead()
    {
        QFETCH(int, failingRead);
        QFETCH(bool, cutShort);
        // 1,100 notes of 524 bytes: 576 KB, a few hundred records a run.
        constexpr int kNotes = 1100;
        QList<double> dates;
        for (int i = 0; i < kNotes; ++i)
            dates.append(45000 + (i * 7919) % kNotes + (i % 3) * 0.25);
        dates[kNotes - 1] = 45000 + 7;   // a later record of a day already there
        QVERIFY(openNotes(dates));
        if (failingRead >= 0) {
            io::SetReadFault(io::ReadFault{failingRead, cutShort});
            QCOMPARE(FindDay(NoteDateField(), 45000 + 1099, &Day), DayFound::NotFound);
            io::SetReadFault(std::nullopt);
            QCOMPARE(TableCheck().code, Status::Code::Io);
            QVERIFY(SelectTable(NotesTable()));
            QVERIFY(TableCheck());
        }
        for (const double day :
             {45000.0, 45007.0, 45000.0 + 1099, 45000.0 + (1099 * 7919) % kNotes, 44999.0}) {
            const Answer index = byIndex(1, day, &Day);
            QCOMPARE(index, byScan(1, day, &Day));
        }
        GoTo(1);
        QCOMPARE(FindDay(NoteDateField(), 45007, &Day), DayFound::Found);
        const auto first = std::find_if(dates.begin(), dates.end(), [](double d) { return Day(d) == 45007; });
        QVERIFY(first != dates.end() - 1);
        QCOMPARE(CurrentRecordNumber(), qint32(first - dates.begin() + 1));
    }

    // Another program replaces the file: the next select loads it anew, and
    // the days are those of the new file.
    void fileReplacedByAnotherProgram()
    {
        QVERIFY(openNotes({45000, 45001}));
        QCOMPARE(FindDay(NoteDateField(), 45001, &Day), DayFound::Found);
        const QString temporary = inFolder(QStringLiteral(".shiwu.edb.sync"));
        QVERIFY(raw::WriteBytes(temporary, raw::NotesFile(Notes({45005, 45001, 45001}), 4)));
        QVERIFY(
            std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(notesPath()).constData())
            == 0);
        QVERIFY(SelectTable(NotesTable()));
        QCOMPARE(TableCheck().code, Status::Code::Reloaded);
        GoToFirst();
        QCOMPARE(FindDay(NoteDateField(), 45005, &Day), DayFound::Found);
        QCOMPARE(CurrentRecordNumber(), 1);
        const QString difference = firstDifference(&Day);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // What the scan's condition would meet in ReadField: nothing before a
    // record is read, then the field's own errors.
    void fieldErrors()
    {
        const QString path = inFolder(QStringLiteral("whole.edb"));
        const FieldDescriptor integerDate{storetest::Cp936(u"日期"), 3, 20};
        QVERIFY(CreateRecordFileAt(path, {integerDate}, true).ok());
        QVERIFY(OpenTable(path, NotesTable()).ok());
        QCOMPARE(FindDay(NoteDateField(), 45000, &Day), DayFound::NotFound);   // no record to test
        QVERIFY(AddRecord({Value::ofInteger(45000)}).ok());
        GoToFirst();
        QCOMPARE(FindDay(NoteDateField(), 45000, &Day), DayFound::NotADateField);
        QCOMPARE(storetest::FatalMessage([] { FindDay(storetest::Cp936(u"时间"), 45000, &Day); }),
                 storetest::FatalMessage([] { ReadField(storetest::Cp936(u"时间")); }));
        Skip();   // after the last: nothing to test, so no error
        QCOMPARE(FindDay(storetest::Cp936(u"时间"), 45000, &Day), DayFound::NotFound);
    }
};

QTEST_GUILESS_MAIN(TestFindDay)
#include "tst_findday.moc"
