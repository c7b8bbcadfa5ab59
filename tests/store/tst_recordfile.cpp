// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The record file on disk and the store's operations on it.

#include "rawfile.h"
#include "storetest.h"

#include "support/filesizelimit.h"
#include "support/recordreader.h"

#include "diary/schedule.h"
#include "recordfile/format.h"
#include "recordfile/recordstore.h"
#include "sys/fileio.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <memory>

using namespace store;
using storetest::Cp936;
using storetest::FatalMessage;

// Qt test case for the record store: it creates record files, checks their header and descriptor
// bytes, and drives adds, changes, marks, purges, whole-table rewrites and repairs through the
// store's global calls, then checks the result on disk through the test's own `ondisk` and `raw`
// readers. Each test starts in a fresh folder from the fixture and opens its own tables, so no
// store state is meant to cross tests. Cleanup turns file syncs back on, and tests that set an
// `io` limit lift it themselves. Crashes are simulated by capping `io` units mid-change and then
// checking what the store reads and writes afterwards. The helpers `Stored` and `Tasks` convert
// between the test's task rows and the store's `StoredRecord`s, so rewrites can be written and
// compared as task lists.
Q_DECLARE_METATYPE(raw::Note)
Q_DECLARE_METATYPE(QList<raw::Task>)

namespace {

// Builds one StoredRecord per task, keeping its tag (negative when marked) and giving the three
// values in the task table's field order: number, name, done.
std::vector<StoredRecord> Stored(const QList<raw::Task> &tasks)
{
    std::vector<StoredRecord> out;
    for (const raw::Task &t : tasks)
        out.push_back({t.tag, {Value::ofInteger(t.number), Value::ofText(t.name), Value::ofLogical(t.done)}});
    return out;
}

// What ReadRecords gives, in the test reader's terms; a record of other
// values than a task's three is told by a name that no task has.
QList<raw::Task> Tasks(const std::vector<StoredRecord> &records)
{
    QList<raw::Task> out;
    for (const StoredRecord &r : records) {
        const Values &v = r.values;
        // Any missing value, wrong count or wrong type yields the marker row, so the comparison
        // fails and shows which record had the wrong shape instead of reading a wrong field.
        if (v.size() != 3 || !v[0] || !v[1] || !v[2] || v[0]->type != FieldType::Integer
            || v[1]->type != FieldType::Text || v[2]->type != FieldType::Logical)
            out.append({r.tag, 0, "(not a task's values)", false});
        else
            out.append({r.tag, v[0]->integer, v[1]->text, v[2]->logical});
    }
    return out;
}

}   // namespace

// Test class for the record file and its store. The FolderFixture base supplies `dir()`,
// `notesPath()`, `tasksPath()` and a fresh folder per test.
class TestRecordFile : public QObject, protected storetest::FolderFixture
{
    Q_OBJECT

private:
    // Creates both standard tables in the folder and opens them under their table names. It stops
    // at the first step that fails and returns false, so a test can QVERIFY it once.
    bool openBoth() const
    {
        return CreateNotesTable(dir()) && CreateTasksTable(dir()) && OpenTable(notesPath(), NotesTable())
            && OpenTable(tasksPath(), TasksTable());
    }
    // Numbers the new task one past the selected table's current count. After a purge, numbers can
    // repeat: with records 1 and 3 left, the next task gets number 3 but tag 4.
    static Status addTask(const QByteArray &name)
    {
        return AddRecord({Value::ofInteger(RecordCount() + 1), Value::ofText(name), Value::ofLogical(false)});
    }

private Q_SLOTS:
    // Routes the store's fatal errors to storetest::ThrowFatal, which FatalMessage in
    // selectionAndFatalErrors relies on to catch the message instead of ending the run.
    void initTestCase() { SetFatalHandler(&storetest::ThrowFatal); }
    void init() { QVERIFY(newFolder()); }
    void cleanup()
    {
        // Two tests switch syncs off. The setting is global to the store, so it is put back here
        // for the tests that follow.
        SetSyncEnabled(true);
        dropFolder();
    }

    void newFiles_data();
    void newFiles();
    void tagsAfterDeleteAndPurge();
    void readsFollowGrowthAndPurge();
    void shorterTextLeavesNoOldByte_data();
    void shorterTextLeavesNoOldByte();
    void textCutToWidth_data();
    void textCutToWidth();
    void openRepairsCountAndTail_data();
    void openRepairsCountAndTail();
    void corruptBytesRefused_data();
    void corruptBytesRefused();
    void checkGivesTheLayout();
    void corruptFileRefused_data();
    void corruptFileRefused();
    void failedReopenKeepsTheOpenTable_data();
    void failedReopenKeepsTheOpenTable();
    void createAddsLowerCaseExtension();
    void createRefusesBadDescriptors_data();
    void createRefusesBadDescriptors();

    void positioning();
    void readOutsideTheRecords();
    void fieldsLeftOut();
    void valueOfWrongTypeRefused();
    void dateTimesReadClamped();
    void findFromCurrentRecord();
    void selectionAndFatalErrors();
    void writeFailureGivesSystemReason();
    void purgeTellsWhatItRemoved();
    void scansSeeEveryChangeOfOurs();
    void rewriteReplacesEveryRecord_data();
    void rewriteReplacesEveryRecord();
    void rewriteRefusesBadRecords_data();
    void rewriteRefusesBadRecords();
    void rewriteOfAFileChangedElsewhere();
};

void TestRecordFile::newFiles_data()
{
    QTest::addColumn<bool>("notes");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint32>("recordLength");
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<QList<int>>("offsets");
    QTest::addColumn<QList<int>>("widths");

    // Notes file: 116 header bytes plus two 72-byte descriptors gives 260. The record is a 4-byte
    // tag, an 8-byte date at 4 and 512 text bytes at 12, giving 524. Non-text fields carry width
    // 0.
    QTest::newRow("shiwu.edb") << true << qint64(260) << 524
                               << QList<QByteArray>{QByteArray("\xC8\xD5\xC6\xDA"), Cp936(u"事务")}
                               << QList<int>{8, 10} << QList<int>{4, 12} << QList<int>{0, 512};
    // Tasks file: 116 + 3 * 72 = 332 bytes. The record is a 4-byte tag, a 4-byte number at 4, 50
    // name bytes at 8 and one done byte at 58, giving 59.
    QTest::newRow("renwu.edb") << false << qint64(332) << 59
                               << QList<QByteArray>{Cp936(u"序号"), Cp936(u"任务"), Cp936(u"完成")}
                               << QList<int>{3, 10, 7} << QList<int>{4, 8, 58} << QList<int>{0, 50, 0};
}

void TestRecordFile::newFiles()
{
    QFETCH(bool, notes);
    QFETCH(qint64, size);
    QFETCH(qint32, recordLength);
    QFETCH(QList<QByteArray>, names);
    QFETCH(QList<int>, types);
    QFETCH(QList<int>, offsets);
    QFETCH(QList<int>, widths);

    const Status created = notes ? CreateNotesTable(dir()) : CreateTasksTable(dir());
    QVERIFY2(created, qPrintable(created.reason));
    READ_OR_FAIL(bytes, ondisk::ReadBytes(notes ? notesPath() : tasksPath()));
    QCOMPARE(bytes.size(), size);
    const auto parsed = ondisk::Parse(bytes, notes ? notesPath() : tasksPath());
    QVERIFY2(parsed, parsed.error());
    // Magic, version, a zero record count, a first tag of 1 and the record length. Bytes 28 to 111
    // are all zero, up to the field count at 112.
    QCOMPARE(bytes.left(4), QByteArray("WEDB"));
    QCOMPARE(raw::I32(bytes, ondisk::kVersionAt), 0x00010000);
    QCOMPARE(raw::I32(bytes, ondisk::kCountAt), 0);
    QCOMPARE(raw::I32(bytes, ondisk::kNextTagAt), 1);
    QCOMPARE(raw::I32(bytes, ondisk::kRecordLengthAt), recordLength);
    QCOMPARE(bytes.mid(28, 84), QByteArray(84, '\0'));
    // Created today, in whole seconds.
    const double createdAt = raw::Double(bytes, ondisk::kCreatedAt);
    QCOMPARE(createdAt * 86400.0, std::round(createdAt * 86400.0));
    // The date counts days from 1899-12-30 with the time of day as a fraction. The 1.5-day window
    // around noon today allows for time zone and a run across midnight.
    QVERIFY(std::abs(createdAt - (QDate(1899, 12, 30).daysTo(QDate::currentDate()) + 0.5)) <= 1.5);

    QCOMPARE(raw::I32(bytes, ondisk::kFieldCountAt), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Descriptors follow the header, 72 bytes each. Each holds a name zero-padded to 20 bytes,
        // then type, offset and width as 32-bit integers, then 40 zero bytes from byte 32 on.
        const QByteArray d = bytes.mid(116 + i * 72, 72);
        QCOMPARE(d.left(20), names[i] + QByteArray(20 - names[i].size(), '\0'));
        QCOMPARE(raw::I32(d, ondisk::kFieldTypeAt), types[i]);
        QCOMPARE(raw::I32(d, ondisk::kFieldOffsetAt), offsets[i]);
        QCOMPARE(raw::I32(d, ondisk::kFieldWidthAt), widths[i]);
        QCOMPARE(d.mid(32), QByteArray(40, '\0'));
    }
}

void TestRecordFile::tagsAfterDeleteAndPurge()
{
    QVERIFY(openBoth());
    QVERIFY(SelectTable(TasksTable()));
    for (const char *name : {"one", "two", "three"})
        QVERIFY(addTask(name));
    GoTo(2);
    QVERIFY(DeleteRecord());
    // Marked, still counted and read, until the purge.
    QCOMPARE(RecordCount(), 3);
    QCOMPARE(CurrentRecordNumber(), 2);
    QCOMPARE(ReadField(TaskNameField()).text, QByteArray("two"));
    READ_OR_FAIL(marked, ondisk::ReadTasks(tasksPath()));
    QCOMPARE(marked.size(), 3);
    // A mark only negates the tag in the file: record 2 keeps its bytes and its place until the
    // purge.
    QCOMPARE(marked[1].tag, -2);

    QVERIFY(PurgeDeleted());
    // After the purge the store stands on the first record, not on the one it stood on before.
    QCOMPARE(CurrentRecordNumber(), 1);
    QCOMPARE(RecordCount(), 2);
    GoTo(2);
    QCOMPARE(ReadField(TaskNameField()).text, QByteArray("three"));

    READ_OR_FAIL(purged, ondisk::ReadFile(tasksPath()));
    QCOMPARE(QFileInfo(tasksPath()).size(), ondisk::kTasksHeaderSize + 2 * ondisk::kTaskSize);
    // The purge keeps the next tag at 4, so tag 2 is never handed out again.
    QCOMPARE(purged.nextTag, 4);
    READ_OR_FAIL(tasks, ondisk::TasksOf(purged));
    QCOMPARE(tasks.size(), 2);
    QCOMPARE(tasks[0], (raw::Task{1, 1, "one", false}));
    QCOMPARE(tasks[1], (raw::Task{3, 3, "three", false}));

    QVERIFY(addTask("four"));
    QCOMPARE(CurrentRecordNumber(), 3);
    READ_OR_FAIL(tasksAfterAdd, ondisk::ReadTasks(tasksPath()));
    QCOMPARE(tasksAfterAdd.size(), 3);
    // The new record takes tag 4 from the header and number 3 from addTask's count plus one.
    QCOMPARE(tasksAfterAdd[2], (raw::Task{4, 3, "four", false}));
}

// The records are read where the file holds them: through appends that
// outgrow what was mapped at open, and a purge that moves most of them.
void TestRecordFile::readsFollowGrowthAndPurge()
{
    SetSyncEnabled(false);   // thousands of changes; syncs add nothing here
    QVERIFY(openBoth());
    QVERIFY(SelectTable(TasksTable()));
    for (int i = 1; i <= 3000; ++i)
        QVERIFY(addTask(QByteArray::number(i)));
    // Marks records 1, 4, 7 … 2998, which is 1000 records, so 2000 are left, from "2" on.
    for (int k = 1; k <= 3000; k += 3) {
        GoTo(k);
        QVERIFY(DeleteRecord());
    }
    QVERIFY(PurgeDeleted());
    for (int i = 3001; i <= 3100; ++i)
        QVERIFY(addTask(QByteArray::number(i)));

    READ_OR_FAIL(inFile, ondisk::ReadTasks(tasksPath()));
    // 2000 left after the purge plus the 100 appended after it.
    QCOMPARE(inFile.size(), 2100);
    QCOMPARE(RecordCount(), 2100);
    QCOMPARE(inFile.first().name, QByteArray("2"));
    QCOMPARE(inFile.last().name, QByteArray("3100"));
    GoToFirst();
    for (const raw::Task &t : inFile) {
        QCOMPARE(ReadField(TaskNameField()).text, t.name);
        QCOMPARE(ReadField(TaskNumberField()).integer, t.number);
        Skip();
    }
    // Skipping past the last record leaves the store one past the count.
    QCOMPARE(CurrentRecordNumber(), 2101);
}

void TestRecordFile::shorterTextLeavesNoOldByte_data()
{
    QTest::addColumn<bool>("notes");
    QTest::addColumn<QByteArray>("shorter");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("note shortened") << true << QByteArray("bank") << QByteArray("bank");
    QTest::newRow("note emptied") << true << QByteArray() << QByteArray();
    QTest::newRow("task renamed shorter") << false << QByteArray("short") << QByteArray("short");
    // Read only as far as its zero byte, so stored only so far.
    QTest::newRow("text with a zero byte inside")
        << false << QByteArray("kept\0hunter2", 12) << QByteArray("kept");
}

// A diary is private: a text written over a longer one leaves none of it.
void TestRecordFile::shorterTextLeavesNoOldByte()
{
    QFETCH(bool, notes);
    QFETCH(QByteArray, shorter);
    QFETCH(QByteArray, stored);

    const QByteArray secret = "bank PIN 4711, password hunter2";
    const QString path = notes ? notesPath() : tasksPath();
    const Text &field = notes ? NoteTextField() : TaskNameField();
    const int fieldIndex = 1;
    // Offset and width of the text field inside a record, as laid out in newFiles.
    const int at = notes ? 12 : 8;
    const int width = notes ? 512 : 50;
    QVERIFY(openBoth());
    QVERIFY(SelectTable(notes ? NotesTable() : TasksTable()));
    Values values(notes ? 2 : 3);
    values[fieldIndex] = Value::ofText(secret);
    QVERIFY(AddRecord(values));
    values[fieldIndex] = Value::ofText(shorter);
    // The same record is written again with the shorter text in place of the long one.
    QVERIFY(ModifyRecord(values));
    QCOMPARE(ReadField(field).text, stored);

    READ_OR_FAIL(file, ondisk::ReadFile(path));
    QCOMPARE(file.records.size(), 1);
    // The whole width after the stored text must be zero bytes, not the tail of the longer text.
    QCOMPARE(file.records[0].mid(at, width), stored + QByteArray(width - stored.size(), '\0'));
    // Nor does the journal kept beside the open file.
    for (const QString &name : {path, path + QStringLiteral("-journal")}) {
        READ_OR_FAIL(bytes, ondisk::ReadBytes(name));
        for (const QByteArray &piece : {QByteArray("4711"), QByteArray("hunter2")})
            QVERIFY2(!bytes.contains(piece), qPrintable(name));
    }

    // And it reads back so after a fresh open, without the memory of the write.
    CloseAllTables();
    // Reopening drops whatever the store held from the write, so the read comes from the file
    // bytes.
    QVERIFY(OpenTable(path, notes ? NotesTable() : TasksTable()));
    GoToFirst();
    QCOMPARE(ReadField(field).text, stored);
}

void TestRecordFile::textCutToWidth_data()
{
    QTest::addColumn<bool>("notes");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("kept");

    QTest::newRow("note of 600 bytes") << true << 600 << 512;
    QTest::newRow("note of exactly 512 bytes") << true << 512 << 512;
    QTest::newRow("note of 511 bytes") << true << 511 << 511;
    QTest::newRow("task name of 60 bytes") << false << 60 << 50;
    QTest::newRow("task name of exactly 50 bytes") << false << 50 << 50;
}

void TestRecordFile::textCutToWidth()
{
    QFETCH(bool, notes);
    QFETCH(int, length);
    QFETCH(int, kept);

    // Double-byte characters, so that the cut may split one.
    QByteArray text;
    // Each repetition adds 6 bytes, three double-byte characters. The cut to `length` may end the
    // text on half a character, as the 511-byte row does.
    while (text.size() < length)
        text += Cp936(u"日程表");
    text.truncate(length);

    QVERIFY(openBoth());
    QVERIFY(SelectTable(notes ? NotesTable() : TasksTable()));
    const Text &field = notes ? NoteTextField() : TaskNameField();
    Values values(notes ? 2 : 3);
    values[1] = Value::ofText(text);
    QVERIFY(AddRecord(values));
    // The store keeps exactly the first `width` bytes with no rounding to whole characters: 600
    // keeps 512, 60 keeps 50, and shorter texts keep all their bytes.
    QCOMPARE(ReadField(field).text, text.left(kept));

    CloseAllTables();
    QVERIFY(OpenTable(notes ? notesPath() : tasksPath(), notes ? NotesTable() : TasksTable()));
    GoToFirst();
    QCOMPARE(ReadField(field).text, text.left(kept));
    READ_OR_FAIL(bytes, ondisk::ReadBytes(notes ? notesPath() : tasksPath()));
    const auto parsed = ondisk::Parse(bytes, notes ? notesPath() : tasksPath());
    QVERIFY2(parsed, parsed.error());
    const qsizetype start = notes ? ondisk::kNotesHeaderSize + ondisk::kNoteTextAt
                                  : ondisk::kTasksHeaderSize + ondisk::kTaskNameAt;
    const int width = notes ? 512 : 50;
    QCOMPARE(bytes.mid(start, kept), text.left(kept));
    // When the text is shorter than the field, the byte after it is zero, which ends the text on
    // reading.
    if (kept < width)
        QCOMPARE(bytes[start + kept], '\0');
    QCOMPARE(bytes.size(),
             notes ? ondisk::kNotesHeaderSize + ondisk::kNoteSize
                   : ondisk::kTasksHeaderSize + ondisk::kTaskSize);
}

void TestRecordFile::openRepairsCountAndTail_data()
{
    QTest::addColumn<qint32>("claimed");
    QTest::addColumn<int>("extraBytes");
    QTest::addColumn<qint32>("count");

    // Example: 2 whole records plus 300 bytes, which is less than one 524-byte record. The count
    // of 5 is lowered to the 2 whole records, and the partial tail is cut off.
    QTest::newRow("count past the end, partial record") << 5 << 300 << 2;
    QTest::newRow("count past the end, no extra bytes") << 4 << 0 << 2;
    QTest::newRow("bytes after the last record") << 2 << 1000 << 2;
    QTest::newRow("count covers fewer records than present") << 1 << 0 << 1;
    QTest::newRow("count exact") << 2 << 0 << 2;
}

void TestRecordFile::openRepairsCountAndTail()
{
    QFETCH(qint32, claimed);
    QFETCH(int, extraBytes);
    QFETCH(qint32, count);

    // Two notes with tags 1 and 2, next tag 3. The count and the tail bytes are then spoiled to
    // the row's values.
    QByteArray bytes = raw::NotesFile({{1, 45000, "first"}, {2, 45001, "second"}}, 3);
    raw::SetI32(bytes, ondisk::kCountAt, claimed);
    bytes.append(QByteArray(extraBytes, 'x'));
    QVERIFY(raw::WriteBytes(notesPath(), bytes));

    const Status opened = OpenTable(notesPath(), NotesTable());
    QVERIFY2(opened, qPrintable(opened.reason));
    QCOMPARE(RecordCount(), count);
    GoTo(count);
    QCOMPARE(ReadField(NoteTextField()).text, QByteArray(count == 2 ? "second" : "first"));

    READ_OR_FAIL(after, ondisk::ReadBytes(notesPath()));
    // The file is cut back to exactly `count` records. A count lower than the records present
    // drops the ones past it.
    const qsizetype size = ondisk::kNotesHeaderSize + count * ondisk::kNoteSize;
    QCOMPARE(after.size(), size);
    QCOMPARE(raw::I32(after, ondisk::kCountAt), count);
    // Apart from the count field at 16 to 19, every byte up to the new end is as it was written.
    QCOMPARE(after.left(16), bytes.left(16));
    QCOMPARE(after.mid(20, size - 20), bytes.mid(20, size - 20));
    // The repair leaves no journal behind.
    QVERIFY(!QFile::exists(notesPath() + QStringLiteral("-journal")));
}

namespace {

// Damaged files, each with the reason it is refused for. The few marked
// `onDisk` are opened from a file too: one for each way an open reads.
void addCorruptFiles(bool onDiskOnly)
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    // A valid notes file with one record and next tag 2. Each row below spoils one field of it.
    const QByteArray good = raw::NotesFile({{1, 45000, "a note"}}, 2);
    const auto with = [&](qsizetype at, qint32 value) {
        QByteArray b = good;
        raw::SetI32(b, at, value);
        return b;
    };
    // corruptFileRefused passes true and keeps only the rows marked onDisk; corruptBytesRefused
    // keeps all of them.
    const auto row = [&](const char *name, bool onDisk, const QByteArray &bytes, const QString &error) {
        if (onDisk || !onDiskOnly)
            QTest::newRow(name) << bytes << error;
    };
    constexpr int d1 = 116, d2 = 188;   // the two descriptors

    row("empty", true, QByteArray(), QStringLiteral("文件太短"));
    // 115 bytes stop one short of the first descriptor at 116.
    row("truncated header", true, good.left(115), QStringLiteral("文件太短"));
    row("not a record file", true, QByteArray(400, 'a'), QStringLiteral("不是记录文件"));
    row("newer version", false, with(4, 0x00010001), QStringLiteral("格式版本"));
    row("negative count", false, with(16, -1), QStringLiteral("记录数为负"));
    row("next tag zero", false, with(20, 0), QStringLiteral("下一记录标记"));
    row("record length 0", false, with(24, 0), QStringLiteral("记录长度不是正数"));
    row("field count 0", false, with(112, 0), QStringLiteral("字段数不是正数"));
    row("descriptors past the end", false, with(112, 10), QStringLiteral("字段描述超出文件末尾"));
    // A count this large must be refused as running past the end, not trusted for sizing or
    // reading.
    row("huge field count", true, with(112, 0x7fffffff), QStringLiteral("字段描述超出文件末尾"));
    QByteArray longName = good;
    // Fills all 17 bytes from the name's start with no zero byte, so the name runs past the 16
    // bytes allowed.
    std::memset(longName.data() + d1, 'n', 17);
    row("name without zero byte", true, longName, QStringLiteral("超过 16 字节"));
    row("type code 0", false, with(d1 + 20, 0), QStringLiteral("类型代码"));
    row("type code 13", false, with(d2 + 20, 13), QStringLiteral("类型代码"));
    row("text width 0", false, with(d2 + 28, 0), QStringLiteral("文本宽度"));
    row("text width too large", false, with(d2 + 28, 100000), QStringLiteral("文本宽度"));
    // The second field starts at 12. A width of 600 takes it past the 524-byte record.
    row("field past the record", false, with(d2 + 28, 600), QStringLiteral("超出记录长度"));
    row("record length shorter than fields", false, with(24, 300), QStringLiteral("超出记录长度"));
    row("record length longer than fields", true, with(24, 600), QStringLiteral("与字段不符"));
    row("negative offset", false, with(d1 + 24, -8), QStringLiteral("超出记录长度"));
    // The first field spans bytes 4 to 11. Moving the second to offset 8 makes them overlap.
    row("overlapping fields", false, with(d2 + 24, 8), QStringLiteral("不相接"));
    QByteArray twice = good;
    // Copies the first descriptor's 20 name bytes over the second's, so both fields share a name.
    std::memcpy(twice.data() + d2, twice.constData() + d1, 20);
    row("two fields of one name", false, twice, QStringLiteral("字段名重复"));
    QByteArray caseTwice = good;
    std::memcpy(caseTwice.data() + d1, "date\0", 5);
    std::memcpy(caseTwice.data() + d2, "DATE\0", 5);
    // Names differing only in ASCII case count as the same name.
    row("two fields of one name, case apart", true, caseTwice, QStringLiteral("字段名重复"));
}

}   // namespace

void TestRecordFile::corruptBytesRefused_data()
{
    addCorruptFiles(false);
}

// The checks an open makes, on the bytes in memory.
void TestRecordFile::corruptBytesRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);

    // Check is the parse an open runs. Every row must come back as NotThisLayout with the row's
    // reason inside its text.
    const Status checked = format::Check(bytes);
    QCOMPARE(checked.code, Status::Code::NotThisLayout);
    QVERIFY2(checked.reason.contains(error), qPrintable(checked.reason));
}

void TestRecordFile::checkGivesTheLayout()
{
    const QByteArray good = raw::NotesFile({{1, 45000, "a note"}, {2, 45001, "another"}}, 3);
    format::Layout layout;
    const Status checked = format::Check(good, &layout);
    QVERIFY2(checked, qPrintable(checked.reason));
    // For the notes file, records start after the 260-byte header and the layout repeats each
    // descriptor's name, type, offset and size.
    QCOMPARE(layout.recordsStart, ondisk::kNotesHeaderSize);
    QCOMPARE(layout.recordLength, ondisk::kNoteSize);
    QCOMPARE(layout.fields.size(), size_t(2));
    QCOMPARE(layout.fields[0].name, QByteArray("\xC8\xD5\xC6\xDA"));
    QCOMPARE(layout.fields[0].type, 8);
    QCOMPARE(layout.fields[0].offset, 4);
    QCOMPARE(layout.fields[0].size, 8);
    QCOMPARE(layout.fields[1].name, Cp936(u"事务"));
    QCOMPARE(layout.fields[1].type, 10);
    QCOMPARE(layout.fields[1].offset, 12);
    QCOMPARE(layout.fields[1].size, 512);
    // A last record cut short passes too: an open lowers the count.
    QVERIFY(format::Check(good.left(ondisk::kNotesHeaderSize + ondisk::kNoteSize + 100)));
}

void TestRecordFile::corruptFileRefused_data()
{
    addCorruptFiles(true);
}

void TestRecordFile::corruptFileRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);

    // A refused open must leave the file as it was, make no new files such as a journal, and leave
    // no table selected.
    QVERIFY(raw::WriteBytes(notesPath(), bytes));
    const Status opened = OpenTable(notesPath(), NotesTable());
    QCOMPARE(opened.code, Status::Code::NotThisLayout);
    QVERIFY2(opened.reason.contains(error), qPrintable(opened.reason));
    // The open gives the same reason text as the in-memory Check of the same bytes.
    QCOMPARE(opened.reason, format::Check(bytes).reason);
    QVERIFY(!SelectTable(NotesTable()));
    QCOMPARE(RecordCount(), 0);
    QCOMPARE(ondisk::ReadBytes(notesPath()), bytes);
    QCOMPARE(QDir(dir()).entryList(QDir::Files), QStringList{QStringLiteral("shiwu.edb")});
}

void TestRecordFile::failedReopenKeepsTheOpenTable_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("code");

    // The first four bytes are overwritten by hand, so the reopen no longer finds a record file.
    QTest::newRow("header overwritten behind the store's back") << false << int(Status::Code::NotThisLayout);
    // A change is cut off part way through under an `io` limit. The reopen cannot write, so it
    // fails with Io.
    QTest::newRow("writes refused, a stopped change not yet undone") << true << int(Status::Code::Io);
}

// Opening a table again under its own name swaps the file in only once it
// has opened: until then the open table stays open, selected, on its record.
void TestRecordFile::failedReopenKeepsTheOpenTable()
{
    QFETCH(bool, stopped);
    QFETCH(int, code);

    QVERIFY(openBoth());
    QVERIFY(SelectTable(NotesTable()));
    for (const char *text : {"first", "second", "third"})
        QVERIFY(AddRecord({Value::ofDateTime(45000), Value::ofText(text)}));
    GoTo(2);
    if (stopped) {
        // Stopped with the record half written, and the machine stays
        // stopped. A change writes its journal, the record, then zeros over
        // every byte of the journal.
        io::ResetUnitsUsed();
        QVERIFY(ModifyRecord({std::nullopt, Value::ofText("second")}));
        // The first, unlimited change of record 2 uses 2J + R units, with R the note size, so J is
        // half of what is left. The limit allows the whole journal and then 324 units of the
        // record, enough to reach well into the 400 'm' bytes starting at record offset 12.
        io::SetLimit((io::UnitsUsed() - ondisk::kNoteSize) / 2 + 324);
        QCOMPARE(ModifyRecord({std::nullopt, Value::ofText(QByteArray(400, 'm'))}).code, Status::Code::Io);
        READ_OR_FAIL(halfWritten, ondisk::ReadBytes(notesPath()));
        // The file really holds part of the cut-off change, which the store must not show.
        QVERIFY(halfWritten.contains(QByteArray(100, 'm')));
    } else {
        QFile file(notesPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write("XXXX", 4), 4);
        file.close();
    }
    READ_OR_FAIL(before, ondisk::ReadBytes(notesPath()));

    // Whatever the failure, the table already open stays selected with its count, its current
    // record and the text from before the cut-off change, and the file bytes are not touched.
    const Status reopened = OpenTable(notesPath(), NotesTable());
    QCOMPARE(int(reopened.code), code);
    QCOMPARE(RecordCount(), 3);
    QCOMPARE(CurrentRecordNumber(), 2);
    QCOMPARE(ReadField(NoteTextField()).text, QByteArray("second"));
    QCOMPARE(ondisk::ReadBytes(notesPath()), before);

    // Once the cause is gone the table carries on, and a reopen goes through.
    io::SetLimit(std::nullopt);
    if (!stopped) {
        QFile file(notesPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write("WEDB", 4), 4);
        file.close();
    }
    // The file put right by hand was written by another program: the table
    // loads it anew rather than change it blind, and changes it then.
    if (!stopped) {
        // The change is refused once with Reloaded because the file was written outside the store,
        // and the table then loads it again. GoTo(2) puts the store back on the record before the
        // change is retried.
        QCOMPARE(ModifyRecord({std::nullopt, Value::ofText("changed")}).code, Status::Code::Reloaded);
        GoTo(2);
    }
    QVERIFY(ModifyRecord({std::nullopt, Value::ofText("changed")}));
    QVERIFY(OpenTable(notesPath(), NotesTable()));
    // A reopen that succeeds starts before the first record, as any fresh open does.
    QCOMPARE(CurrentRecordNumber(), 0);
    GoTo(2);
    QCOMPARE(ReadField(NoteTextField()).text, QByteArray("changed"));
    READ_OR_FAIL(notes, ondisk::ReadNotes(notesPath()));
    QCOMPARE(notes.size(), 3);
    QCOMPARE(notes[1].text, QByteArray("changed"));
    CloseAllTables();
    // Only the two record files are left, so every journal was cleared.
    QCOMPARE(QDir(dir()).entryList(QDir::Files),
             (QStringList{QStringLiteral("renwu.edb"), QStringLiteral("shiwu.edb")}));
}

void TestRecordFile::createAddsLowerCaseExtension()
{
    // CreateRecordFile works from the current directory. The saved directory is restored before
    // any QVERIFY can return early and leave it changed for later tests.
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir()));
    std::vector<FieldDescriptor> fields(1);
    fields[0] = {"n", 3, 20};
    const Status created = CreateRecordFile("shiwu", fields);
    const Status withExtension = CreateRecordFile("other.dat", fields);
    QVERIFY(QDir::setCurrent(saved));
    QVERIFY(created);
    QVERIFY(withExtension);
    QCOMPARE(QDir(dir()).entryList(QDir::Files),
             (QStringList{QStringLiteral("other.dat"), QStringLiteral("shiwu.edb")}));
    // The width of 20 given for an integer field is stored as 0, and the field takes 4 bytes at
    // offset 4, after the tag.
    const QList<ondisk::Field> oneField{{"n", 3, 4, 0}};
    READ_OR_FAIL(shiwu, ondisk::ReadFile(notesPath()));
    QCOMPARE(QFileInfo(notesPath()).size(), 116 + 72);
    QCOMPARE(shiwu.fields, oneField);

    // Created over an existing file, which loses its records.
    QVERIFY(raw::WriteBytes(notesPath(), raw::NotesFile({{1, 45000, "old"}}, 2)));
    // With overwrite set, the old file is replaced: its record is gone and the one new descriptor
    // is all that is left.
    QVERIFY(CreateRecordFileAt(notesPath(), fields, true));
    READ_OR_FAIL(createdOver, ondisk::ReadFile(notesPath()));
    QCOMPARE(QFileInfo(notesPath()).size(), 116 + 72);
    QCOMPARE(createdOver.fields, oneField);
    // Never over one when asked not to.
    const Status again = CreateRecordFileAt(notesPath(), {{"m", 7, 20}, {"k", 8, 20}}, false);
    QCOMPARE(again.code, Status::Code::Io);
    READ_OR_FAIL(kept, ondisk::ReadFile(notesPath()));
    QCOMPARE(QFileInfo(notesPath()).size(), 116 + 72);
    QCOMPARE(kept.fields, oneField);
    QCOMPARE(QDir(dir()).entryList(QDir::Files).size(), 2);
}

void TestRecordFile::createRefusesBadDescriptors_data()
{
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<QList<int>>("widths");

    // Each row breaks one rule for descriptors: at least one field, a name of 1 to 16 bytes, no
    // names equal apart from ASCII case, a known type, and a text width from 1 up to a limit below
    // 1025.
    QTest::newRow("no fields") << QList<QByteArray>{} << QList<int>{} << QList<int>{};
    QTest::newRow("empty name") << QList<QByteArray>{""} << QList<int>{3} << QList<int>{20};
    QTest::newRow("name of 17 bytes")
        << QList<QByteArray>{"abcdefghijklmnopq"} << QList<int>{3} << QList<int>{20};
    QTest::newRow("names equal but for case")
        << QList<QByteArray>{"Name", "nAME"} << QList<int>{3, 7} << QList<int>{20, 20};
    QTest::newRow("unknown type") << QList<QByteArray>{"a"} << QList<int>{5} << QList<int>{20};
    QTest::newRow("text width 0") << QList<QByteArray>{"a"} << QList<int>{10} << QList<int>{0};
    QTest::newRow("text width 1025") << QList<QByteArray>{"a"} << QList<int>{10} << QList<int>{1025};
}

void TestRecordFile::createRefusesBadDescriptors()
{
    QFETCH(QList<QByteArray>, names);
    QFETCH(QList<int>, types);
    QFETCH(QList<int>, widths);

    std::vector<FieldDescriptor> fields;
    for (qsizetype i = 0; i < names.size(); ++i)
        fields.push_back({names[i], types[i], widths[i]});
    // A refused create gives BadValue and leaves no file at all in the folder.
    QCOMPARE(CreateRecordFileAt(notesPath(), fields, true).code, Status::Code::BadValue);
    QVERIFY(QDir(dir()).isEmpty());
}

void TestRecordFile::positioning()
{
    QVERIFY(openBoth());
    QVERIFY(SelectTable(TasksTable()));
    QCOMPARE(CurrentRecordNumber(), 0);   // opened before the first
    // On an empty table, GoTo of any number lands on record 1, which is then one past the last.
    GoTo(5);
    QCOMPARE(CurrentRecordNumber(), 1);
    for (const char *name : {"a", "b", "c"})
        QVERIFY(addTask(name));
    QCOMPARE(CurrentRecordNumber(), 3);

    // GoTo clamps to the records there are: below 1 goes to 1 and past the count goes to the last
    // record. Only Skip reaches one past the last.
    const std::pair<std::int32_t, std::int32_t> cases[] = {{-4, 1}, {0, 1}, {2, 2}, {3, 3}, {99, 3}};
    for (const auto &[k, expected] : cases) {
        GoTo(k);
        QCOMPARE(CurrentRecordNumber(), expected);
    }
    GoToFirst();
    Skip();
    Skip();
    QCOMPARE(ReadField(TaskNameField()).text, QByteArray("c"));
    Skip();
    QCOMPARE(CurrentRecordNumber(), 4);
    Skip();
    QCOMPARE(CurrentRecordNumber(), 4);   // after the last is as far as it goes

    // Each table keeps its own current record.
    QVERIFY(SelectTable(NotesTable()));
    QCOMPARE(CurrentRecordNumber(), 0);
    QVERIFY(SelectTable(TasksTable()));
    QCOMPARE(CurrentRecordNumber(), 4);
}

void TestRecordFile::readOutsideTheRecords()
{
    QVERIFY(raw::WriteBytes(notesPath(), raw::NotesFile({{1, 45000, "only"}}, 2)));
    QVERIFY(OpenTable(notesPath(), NotesTable()));
    READ_OR_FAIL(before, ondisk::ReadBytes(notesPath()));

    // Before the first, then after the last: empty values of each field's
    // type, and writes that change nothing.
    for (const std::int32_t position : {0, 2}) {
        // A find that matches nothing leaves the position where it was, here before the first or
        // after the last.
        QVERIFY(!FindRecord([] { return false; }));
        QCOMPARE(CurrentRecordNumber(), position);
        const Value date = ReadField(NoteDateField());
        const Value text = ReadField(NoteTextField());
        QCOMPARE(date.type, FieldType::DateTime);
        QCOMPARE(date.dateTime, 0.0);
        QCOMPARE(text.type, FieldType::Text);
        QVERIFY(text.text.isEmpty());
        // A change or a mark outside the records reports success but writes nothing. The byte
        // comparison proves the file is untouched.
        QVERIFY(ModifyRecord({Value::ofDateTime(1), Value::ofText("x")}));
        QVERIFY(DeleteRecord());
        QCOMPARE(ondisk::ReadBytes(notesPath()), before);
        if (position == 0) {
            // Before the first counts as the first.
            QVERIFY(FindRecord([] { return true; }));
            QCOMPARE(CurrentRecordNumber(), 1);
            QCOMPARE(ReadField(NoteTextField()).text, QByteArray("only"));
            Skip();
        }
    }
}

void TestRecordFile::fieldsLeftOut()
{
    QVERIFY(openBoth());
    QVERIFY(SelectTable(TasksTable()));
    // Values left out, whether given as nullopt or missing from the end, are stored as zero, empty
    // text or false.
    QVERIFY(AddRecord({std::nullopt, Value::ofText("named")}));
    Value number = ReadField(TaskNumberField());
    QCOMPARE(number.type, FieldType::Integer);
    QCOMPARE(number.integer, 0);
    Value done = ReadField(TaskDoneField());
    QCOMPARE(done.type, FieldType::Logical);
    QCOMPARE(done.logical, false);

    // With no values at all, every field gets its empty value.
    QVERIFY(AddRecord({}));
    QCOMPARE(ReadField(TaskNameField()).text, QByteArray());

    GoTo(1);
    // In a change, nullopt keeps the field's old value instead of clearing it.
    QVERIFY(ModifyRecord({Value::ofInteger(7), std::nullopt, Value::ofLogical(true)}));
    QCOMPARE(ReadField(TaskNumberField()).integer, 7);
    QCOMPARE(ReadField(TaskNameField()).text, QByteArray("named"));
    QCOMPARE(ReadField(TaskDoneField()).logical, true);
    READ_OR_FAIL(onDisk, ondisk::ReadTasks(tasksPath()));
    QCOMPARE(onDisk.value(0), (raw::Task{1, 7, "named", true}));
}

void TestRecordFile::valueOfWrongTypeRefused()
{
    QVERIFY(openBoth());
    QVERIFY(SelectTable(TasksTable()));
    QVERIFY(addTask("kept"));
    READ_OR_FAIL(before, ondisk::ReadBytes(tasksPath()));
    // One bad value refuses the whole record: a text for the integer field, a logical for the text
    // field, or four values for three fields. The file and the current record stay as they were.
    QCOMPARE(AddRecord({Value::ofText("1")}).code, Status::Code::BadValue);
    QCOMPARE(ModifyRecord({std::nullopt, Value::ofLogical(true)}).code, Status::Code::BadValue);
    QCOMPARE(AddRecord(Values(4)).code, Status::Code::BadValue);   // more values than fields
    QCOMPARE(ondisk::ReadBytes(tasksPath()), before);
    QCOMPARE(RecordCount(), 1);
    QCOMPARE(ReadField(TaskNameField()).text, QByteArray("kept"));
}

void TestRecordFile::dateTimesReadClamped()
{
    QVERIFY(raw::WriteBytes(notesPath(), raw::NotesFile({{1, 1e12, ""}, {2, -1e12, ""}, {3, -1.25, ""}}, 4)));
    QVERIFY(OpenTable(notesPath(), NotesTable()));
    // Dates outside the range are read as its nearest bound. -1.25 lies inside and reads back
    // unchanged.
    const double expected[] = {2958465.0, -657434.0, -1.25};
    for (int k = 1; k <= 3; ++k) {
        GoTo(k);
        QCOMPARE(ReadField(NoteDateField()).dateTime, expected[k - 1]);
    }
}

void TestRecordFile::findFromCurrentRecord()
{
    QVERIFY(raw::WriteBytes(notesPath(),
                            raw::NotesFile({{1, 10, "a"}, {2, 20, "b"}, {3, 10, "c"}, {4, 30, "d"}}, 5)));
    QVERIFY(OpenTable(notesPath(), NotesTable()));
    const auto dayIs = [](double day) {
        return [day] {
            return ReadField(NoteDateField()).dateTime == day;
        };
    };

    GoTo(2);
    // The search starts at the current record 2 and stops at 3, passing record 1, which also
    // matches.
    QVERIFY(FindRecord(dayIs(10)));   // the one from the current record on, not the first
    QCOMPARE(CurrentRecordNumber(), 3);
    QCOMPARE(ReadField(NoteTextField()).text, QByteArray("c"));
    QVERIFY(FindRecord(dayIs(10)));   // the current record itself is tested
    QCOMPARE(CurrentRecordNumber(), 3);

    GoTo(4);
    // A failed search from record 4 does not look back and leaves the store on 4.
    QVERIFY(!FindRecord(dayIs(20)));
    QCOMPARE(CurrentRecordNumber(), 4);
    GoToFirst();
    QVERIFY(FindRecord(dayIs(30)));
    QCOMPARE(CurrentRecordNumber(), 4);

    // Marked records are still found until purged.
    GoTo(2);
    QVERIFY(DeleteRecord());
    GoToFirst();
    QVERIFY(FindRecord(dayIs(20)));
    QCOMPARE(CurrentRecordNumber(), 2);
}

void TestRecordFile::selectionAndFatalErrors()
{
    // With no table open, reading a field is a fatal error and not an empty value. FatalMessage
    // gives back its text.
    QCOMPARE(FatalMessage([] { ReadField(NoteDateField()); }),
             Cp936(u"未指定当前数据库或者指定数据库未打开"));
    QCOMPARE(AddRecord({}).code, Status::Code::NoTable);
    QCOMPARE(RecordCount(), 0);
    QVERIFY(!FindRecord([] { return true; }));

    QVERIFY(openBoth());
    QVERIFY(SelectTable(NotesTable()));
    // A failed select keeps the notes table selected, as the add that follows shows.
    QVERIFY(!SelectTable("nowhere"));
    QVERIFY(AddRecord({Value::ofDateTime(45000)}));   // still the notes table
    READ_OR_FAIL(notesFile, ondisk::ReadFile(notesPath()));
    QCOMPARE(notesFile.count, 1);
    // A field name that the selected table lacks is fatal too.
    QCOMPARE(FatalMessage([] { ReadField(TaskDoneField()); }), Cp936(u"指定字段不存在"));

    // ASCII names match regardless of case; double-byte ones only as they are.
    std::vector<FieldDescriptor> fields{{"Day", 8, 20}, {Cp936(u"Ａ"), 3, 20}};
    const QString other = inFolder(QStringLiteral("other.edb"));
    QVERIFY(CreateRecordFileAt(other, fields, true));
    QVERIFY(OpenTable(other, "Other"));
    // Table names match regardless of ASCII case, whether opening as "Other" or selecting as
    // "OTHER" and "other".
    QVERIFY(SelectTable("OTHER"));
    QCOMPARE(ReadField("dAY").type, FieldType::DateTime);
    // The full-width letters are different bytes, and no case rule joins them.
    QCOMPARE(FatalMessage([] { ReadField(Cp936(u"ａ")); }), Cp936(u"指定字段不存在"));

    // One file is one table: the same file under another name is refused.
    QCOMPARE(OpenTable(other, "again").code, Status::Code::Locked);
    QVERIFY(SelectTable("other"));
}

void TestRecordFile::writeFailureGivesSystemReason()
{
    QVERIFY(openBoth());
    QVERIFY(SelectTable(NotesTable()));
    QVERIFY(AddRecord({Value::ofDateTime(45000), Value::ofText("kept")}));
    READ_OR_FAIL(before, ondisk::ReadBytes(notesPath()));

    // Caps the process file size at the current length, so growing the file by one record fails
    // with EFBIG.
    FileSizeLimit limit(rlim_t(before.size()));
    QVERIFY(limit.isSet());
    const Status added = AddRecord({Value::ofDateTime(45001), Value::ofText("lost")});
    // The limit is lifted at once, before any check can end the test and leave it in force.
    QVERIFY(limit.lift());

    QCOMPARE(added.code, Status::Code::Io);
    // The reason holds the system's own message for EFBIG and the file's name.
    QVERIFY2(added.reason.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(added.reason));
    QVERIFY2(added.reason.contains(QStringLiteral("shiwu.edb")), qPrintable(added.reason));
    QCOMPARE(RecordCount(), 1);
    QCOMPARE(ondisk::ReadBytes(notesPath()), before);

    // The store carries on once the system lets it.
    QVERIFY(AddRecord({Value::ofDateTime(45002), Value::ofText("stored")}));
    READ_OR_FAIL(notes, ondisk::ReadNotes(notesPath()));
    QCOMPARE(notes.size(), 2);
    QCOMPARE(notes[1], (raw::Note{2, 45002, "stored"}));
}

// The task list renumbers its lines from what a purge removed, which may be
// more than the record just marked.
void TestRecordFile::purgeTellsWhatItRemoved()
{
    QVERIFY(openBoth());
    QVERIFY(SelectTable(TasksTable()));
    for (int i = 1; i <= 6; ++i)
        QVERIFY(addTask(QByteArray::number(i)));
    for (int k : {5, 2, 3}) {
        GoTo(k);
        QVERIFY(DeleteRecord());
    }
    const std::pair<std::int32_t, bool> marks[] = {{1, false}, {2, true}, {3, true},
                                                   {4, false}, {5, true}, {6, false}};
    for (const auto &[k, marked] : marks) {
        GoTo(k);
        QCOMPARE(IsDeleted(), marked);
    }
    Skip();   // after the last
    QCOMPARE(CurrentRecordNumber(), 7);
    QVERIFY(!IsDeleted());

    // The 99 shows that a failed purge clears the list instead of leaving old contents in it.
    std::vector<std::int32_t> removed{99};
    // A limit of 0 lets the purge write nothing, so it fails.
    io::SetLimit(0);
    QVERIFY(!PurgeDeleted(&removed));
    io::SetLimit(std::nullopt);
    QVERIFY(removed.empty());
    QVERIFY(PurgeDeleted(&removed));
    // The removed record numbers come back in ascending order, not in the 5, 2, 3 order they were
    // marked in.
    QCOMPARE(removed, (std::vector<std::int32_t>{2, 3, 5}));
    QCOMPARE(RecordCount(), 3);
    // With nothing marked, a purge succeeds and reports no removed records.
    QVERIFY(PurgeDeleted(&removed));
    QVERIFY(removed.empty());
}

// The records are read into a few blocks, and a small field that scans read
// is kept for every record: after any change of ours, a scan reads what the
// file holds, over more records than the blocks hold at once. A change
// stopped half way is read as it was before it until it is undone.
void TestRecordFile::scansSeeEveryChangeOfOurs()
{
    SetSyncEnabled(false);   // thousands of changes; syncs add nothing here
    QVERIFY(openBoth());
    QVERIFY(SelectTable(TasksTable()));
    for (int i = 1; i <= 5000; ++i)
        QVERIFY(addTask(QByteArray::number(i)));
    // What a scan through the store reads, as the test's reader gives it: a
    // marked record with a negative tag, the tags themselves not compared.
    const auto scan = [] {
        QList<ondisk::Task> tasks;
        GoToFirst();
        // Skip is in the loop's step, so each record from 1 to the count is read once in order.
        for (std::int32_t k = 1; k <= RecordCount(); ++k, Skip())
            tasks.append({IsDeleted() ? -1 : 1, ReadField(TaskNumberField()).integer,
                          ReadField(TaskNameField()).text, ReadField(TaskDoneField()).logical});
        return tasks;
    };
    const auto inFile = [this]() -> ondisk::Checked<QList<ondisk::Task>> {
        ondisk::Checked<QList<ondisk::Task>> tasks = ondisk::ReadTasks(tasksPath());
        if (!tasks)
            return tasks;
        QList<ondisk::Task> signs = *tasks;
        for (ondisk::Task &t : signs)
            t.tag = t.tag > 0 ? 1 : -1;
        return signs;
    };
    QCOMPARE(inFile(), scan());

    const auto tick = [](std::int32_t k, bool done) {
        GoTo(k);
        return ModifyRecord({std::nullopt, std::nullopt, Value::ofLogical(done)});
    };
    // Record 4321 was read long before the scan reaches it again, so the store must not give an
    // old copy.
    QVERIFY(tick(4321, true));   // in a block read long before
    QVERIFY(tick(5000, true));
    QCOMPARE(inFile(), scan());
    GoTo(2);
    QVERIFY(ModifyRecord({Value::ofInteger(77), Value::ofText("renamed")}));
    QVERIFY(addTask("added"));
    QCOMPARE(inFile(), scan());
    for (const std::int32_t k : {1, 1200, 2500, 4999}) {
        GoTo(k);
        QVERIFY(DeleteRecord());
    }
    QCOMPARE(inFile(), scan());
    QVERIFY(PurgeDeleted());
    QCOMPARE(inFile(), scan());
    QVERIFY(tick(3000, true));
    QCOMPARE(inFile(), scan());
    // Every record rewritten: some dropped, some changed, the rest moved.
    std::vector<StoredRecord> all;
    std::int32_t nextTag = 0;
    QVERIFY(ReadRecords(all, nextTag));
    // Drops the 200 records at positions 100 to 299. Every record after them moves up, and one of
    // them gets a new name.
    all.erase(all.begin() + 100, all.begin() + 300);
    all[2000].values[1] = Value::ofText("rewritten");
    QVERIFY(RewriteRecords(all, nextTag));
    QCOMPARE(inFile(), scan());

    // Stopped with the record written and the journal still in force: the
    // file holds the change, the store reads what it undoes to.
    const QList<ondisk::Task> before = scan();
    io::ResetUnitsUsed();
    QVERIFY(tick(10, true));
    QVERIFY(tick(10, false));
    // A change writes its journal, the record, then zeros over the journal.
    const std::int64_t journal = (io::UnitsUsed() / 2 - ondisk::kTaskSize) / 2;
    // Allows the journal and the record but not the zeros over the journal, so the change stays in
    // force on disk.
    io::SetLimit(journal + ondisk::kTaskSize);
    QVERIFY(!tick(10, true));
    QCOMPARE(scan(), before);
    io::SetLimit(std::nullopt);
    // The next change first undoes the cut-off one. Record 10 ends undone as before it, and record
    // 11 is done.
    QVERIFY(tick(11, true));   // undoes the stopped change first
    QCOMPARE(inFile(), scan());
    QCOMPARE(scan().at(9).done, false);
    QCOMPARE(scan().at(10).done, true);
}

// Tasks 1 to `count` named "old task <letter>" with the given ones marked:
// what the rewrites below start from.
QList<raw::Task> OldTasks(int count, QList<int> marked)
{
    QList<raw::Task> tasks;
    for (int i = 1; i <= count; ++i)
        tasks.append({marked.contains(i) ? -i : i, i, "old task " + QByteArray(1, char('A' + i)), false});
    return tasks;
}

void TestRecordFile::rewriteReplacesEveryRecord_data()
{
    QTest::addColumn<QList<raw::Task>>("start");
    QTest::addColumn<QList<raw::Task>>("records");
    QTest::addColumn<int>("nextTag");

    // Three tasks with tags 1, -2 and 3 and next tag 4.
    const QList<raw::Task> three = OldTasks(3, {2});
    // Tags need not follow each other or keep their place, as 7 and -5 here show, but each has a
    // magnitude below the next tag of 9.
    QTest::newRow("more records") << three
                                  << QList<raw::Task>{{1, 1, "old task B", true},
                                                      {-2, 2, "marked", false},
                                                      three[2],
                                                      {7, 4, "from the other computer", false},
                                                      {-5, 5, QByteArray(50, 'w'), true}}
                                  << 9;
    QTest::newRow("fewer records") << OldTasks(5, {1, 4})
                                   << QList<raw::Task>{{-4, 1, "x", true}, {2, 2, "y", false}} << 6;
    QTest::newRow("the same, reordered") << three << QList<raw::Task>{three[2], three[0], three[1]} << 4;
    QTest::newRow("none left") << three << QList<raw::Task>{} << 4;
    // Tags 12 and -3 stay below the next tag of 20, even in a table that held no records.
    QTest::newRow("into an empty table")
        << QList<raw::Task>{} << QList<raw::Task>{{12, 1, "first", false}, {-3, 2, "second", true}} << 20;
    // Nothing to write: the bytes stay as they were.
    QTest::newRow("unchanged") << three << three << 4;
}

void TestRecordFile::rewriteReplacesEveryRecord()
{
    QFETCH(QList<raw::Task>, start);
    QFETCH(QList<raw::Task>, records);
    QFETCH(int, nextTag);

    QVERIFY(openBoth());
    QVERIFY(SelectTable(TasksTable()));
    for (const raw::Task &t : start)
        QVERIFY(AddRecord({Value::ofInteger(t.number), Value::ofText(t.name), Value::ofLogical(t.done)}));
    for (const raw::Task &t : start) {
        if (t.tag < 0) {
            // Record number and task number agree here because the records were added in order and
            // nothing is purged yet.
            GoTo(t.number);
            QVERIFY(DeleteRecord());
        }
    }
    std::vector<StoredRecord> read;
    std::int32_t readNextTag = 0;
    QVERIFY(ReadRecords(read, readNextTag));
    QCOMPARE(Tasks(read), start);
    // Tags of the start run from 1 up, so the next tag is one past their count, or 1 for an empty
    // start.
    QCOMPARE(readNextTag, start.size() + 1);
    READ_OR_FAIL(before, ondisk::ReadBytes(tasksPath()));

    QVERIFY(RewriteRecords(Stored(records), nextTag));
    // After a rewrite the store stands on the first record, and the count is the new record count.
    QCOMPARE(CurrentRecordNumber(), 1);
    QCOMPARE(RecordCount(), records.size());
    QVERIFY(ReadRecords(read, readNextTag));
    QCOMPARE(Tasks(read), records);
    QCOMPARE(readNextTag, nextTag);

    // The file ends after its last record (the reader refuses anything
    // after it), keeps its creation time, and holds no replaced name.
    READ_OR_FAIL(bytes, ondisk::ReadBytes(tasksPath()));
    READ_OR_FAIL(file, ondisk::Parse(bytes, tasksPath()));
    QCOMPARE(file.nextTag, nextTag);
    // Bytes 8 to 15 hold the creation time, which a rewrite keeps.
    QCOMPARE(bytes.mid(8, 8), before.mid(8, 8));
    READ_OR_FAIL(tasks, ondisk::TasksOf(file));
    QCOMPARE(tasks, records);
    for (const raw::Task &t : start) {
        const bool kept = std::any_of(records.begin(), records.end(),
                                      [&](const raw::Task &r) { return r.name == t.name; });
        // A replaced name may stay in the file only if one of the new records still has it.
        QVERIFY2(kept || !bytes.contains(t.name), t.name.constData());
    }
    if (records == start)
        QCOMPARE(bytes, before);

    // What a fresh open reads, without the memory of the change.
    CloseAllTables();
    QVERIFY(OpenTable(tasksPath(), TasksTable()));
    QVERIFY(ReadRecords(read, readNextTag));
    QCOMPARE(Tasks(read), records);
    QCOMPARE(readNextTag, nextTag);
    READ_OR_FAIL(reopened, ondisk::ReadBytes(tasksPath()));
    QCOMPARE(reopened, bytes);
}

void TestRecordFile::rewriteRefusesBadRecords_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("nextTag");
    QTest::addColumn<int>("valueCount");
    QTest::addColumn<bool>("wrongType");

    // The second of two records is the bad one; the first has tag 1.
    QTest::newRow("tag 0") << 0 << 5 << 3 << false;
    // INT32_MIN is refused as a tag. Its negation is out of the 32-bit range, so it has no
    // unmarked counterpart.
    QTest::newRow("lowest integer as tag") << int(INT32_MIN) << 5 << 3 << false;
    QTest::newRow("tag of the first again") << 1 << 5 << 3 << false;
    // A tag of -1 shares its magnitude with the first record's 1, so it is refused like a repeated
    // tag.
    QTest::newRow("tag of the first, marked") << -1 << 5 << 3 << false;
    // A tag's magnitude must be below the next tag: both 5 and -6 fail against a next tag of 5.
    QTest::newRow("tag not below the next") << 5 << 5 << 3 << false;
    QTest::newRow("marked tag not below the next") << -6 << 5 << 3 << false;
    QTest::newRow("next tag 0") << 2 << 0 << 3 << false;
    QTest::newRow("value of another type") << 2 << 5 << 3 << true;
    QTest::newRow("more values than fields") << 2 << 5 << 4 << false;
}

void TestRecordFile::rewriteRefusesBadRecords()
{
    QFETCH(int, tag);
    QFETCH(int, nextTag);
    QFETCH(int, valueCount);
    QFETCH(bool, wrongType);

    QVERIFY(openBoth());
    QVERIFY(SelectTable(TasksTable()));
    QVERIFY(addTask("kept"));
    READ_OR_FAIL(before, ondisk::ReadBytes(tasksPath()));

    // The first record is valid with tag 1, so any refusal comes from the second record alone.
    std::vector<StoredRecord> records = Stored({{1, 1, "one", false}});
    Values values{Value::ofInteger(2), Value::ofText("two"), Value::ofLogical(true)};
    if (wrongType)
        values[1] = Value::ofInteger(2);
    // Pads with extra integer values only when the row asks for four. Three values are left as
    // they are.
    values.resize(size_t(valueCount), Value::ofInteger(0));
    records.push_back({tag, values});
    const Status s = RewriteRecords(records, nextTag);
    QCOMPARE(s.code, Status::Code::BadValue);
    QVERIFY(!s.reason.isEmpty());
    READ_OR_FAIL(after, ondisk::ReadBytes(tasksPath()));
    // The whole rewrite is refused: the file holds only the "kept" record, not "one" or anything
    // else from the records given.
    QCOMPARE(after, before);
    std::vector<StoredRecord> read;
    std::int32_t readNextTag = 0;
    QVERIFY(ReadRecords(read, readNextTag));
    QCOMPARE(Tasks(read), (QList<raw::Task>{{1, 1, "kept", false}}));
}

// Records read before another program changed the file are never written
// over what it wrote.
void TestRecordFile::rewriteOfAFileChangedElsewhere()
{
    std::vector<StoredRecord> read;
    std::int32_t nextTag = 0;
    // With no table selected, both reading and rewriting give NoTable.
    QCOMPARE(ReadRecords(read, nextTag).code, Status::Code::NoTable);
    QCOMPARE(RewriteRecords({}, 1).code, Status::Code::NoTable);

    QVERIFY(openBoth());
    QVERIFY(SelectTable(TasksTable()));
    QVERIFY(addTask("mine"));
    QVERIFY(ReadRecords(read, nextTag));
    READ_OR_FAIL(bytes, ondisk::ReadBytes(tasksPath()));
    QByteArray theirs = bytes;
    // Writes "theirs" into the name field at record offset 8, outside the store, as another
    // program would. The zero byte after the 4-byte "mine" is untouched, so the name ends after
    // the six bytes.
    theirs.replace(raw::kRecordsStartTasks + 8, 6, QByteArray("theirs", 6));
    QVERIFY(raw::WriteBytes(tasksPath(), theirs));

    read[0].values[1] = Value::ofText("merged");
    // The store sees that the file changed since the read, writes nothing and reloads, so the next
    // read gives the other program's name.
    QCOMPARE(RewriteRecords(read, nextTag).code, Status::Code::Reloaded);
    READ_OR_FAIL(after, ondisk::ReadBytes(tasksPath()));
    QCOMPARE(after, theirs);
    QVERIFY(ReadRecords(read, nextTag));
    QCOMPARE(Tasks(read), (QList<raw::Task>{{1, 1, "theirs", false}}));
}

QTEST_GUILESS_MAIN(TestRecordFile)
#include "tst_recordfile.moc"
