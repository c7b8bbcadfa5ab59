// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// A file that the open refuses, with a backup of it that passes every check:
// the error box asks whether to put the newest such backup in its place.

#include "backups/backup.h"
#include "diary/schedule.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates any existing file and succeeds only if every byte was written; the parent folder must
// already exist, which is why the backup folders are made first.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Encodes text as GBK, the encoding the record text is stored in here, so the test can hand the
// store bytes it would write itself.
QByteArray cp936(const QString &text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

}   // namespace

// Runs the main window as a separate process for each row and checks the message boxes and focus
// changes the child prints to standard output.
class TestRestore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusedFileAtStart_data();
    void refusedFileAtStart();
};

// Each answer is either a named button or a comma-separated list of keys the child presses in
// turn. An exit code of 0 means a backup was restored and the window shown; 255 means the program
// ended at the error box.
void TestRestore::refusedFileAtStart_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("goodBackups");
    QTest::addColumn<bool>("tasksRefusedToo");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("linked");   // the notes file a link into another folder

    QTest::newRow("yes") << u"yes"_s << true << false << 0 << false;
    QTest::newRow("no") << u"no"_s << true << false << 255 << false;
    QTest::newRow("esc") << u"esc"_s << true << false << 255 << false;
    // From the keyboard alone: the focus starts on "是", the default.
    QTest::newRow("enter answers yes") << u"enter"_s << true << false << 0 << false;
    QTest::newRow("space answers yes") << u"space"_s << true << false << 0 << false;
    QTest::newRow("tab to no, enter") << u"tab,enter"_s << true << false << 255 << false;
    QTest::newRow("tab to no, space") << u"tab,space"_s << true << false << 255 << false;
    QTest::newRow("tab twice: back on yes, never the message")
        << u"tab,tab,enter"_s << true << false << 0 << false;
    QTest::newRow("both files refused, yes to both") << u"yes"_s << true << true << 0 << false;
    QTest::newRow("both files refused, enter to both") << u"enter"_s << true << true << 0 << false;
    QTest::newRow("no backup passes the checks") << u"yes"_s << false << false << 255 << false;
    // Restored where the link points; the link stays.
    QTest::newRow("notes linked in from a synced folder, yes") << u"yes"_s << true << false << 0 << true;
    QTest::newRow("notes linked in from a synced folder, no") << u"no"_s << true << false << 255 << true;
}

void TestRestore::refusedFileAtStart()
{
    QFETCH(QString, answer);
    QFETCH(bool, goodBackups);
    QFETCH(bool, tasksRefusedToo);
    QFETCH(int, exitCode);
    QFETCH(bool, linked);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString notesPath = dir.filePath(u"shiwu.edb"_s);
    const QString tasksPath = dir.filePath(u"renwu.edb"_s);
    // Real notes and tasks files are made through the store so that their bytes can serve as
    // backups that pass every check.
    QCOMPARE(store::OpenScheduleTables(dir.path()).outcome, store::ScheduleOpen::Outcome::Opened);
    QVERIFY(store::SelectTable(store::NotesTable()));
    QVERIFY(
        store::AddRecord({store::Value::ofDateTime(43834), store::Value::ofText(cp936(u"备份里的事务"_s))}));
    QVERIFY(store::SelectTable(store::TasksTable()));
    QVERIFY(store::AddRecord({store::Value::ofInteger(1), store::Value::ofText(cp936(u"备份里的任务"_s)),
                              store::Value::ofLogical(false)}));
    store::CloseAllTables();
    const QByteArray goodNotes = readBytes(notesPath);
    const QByteArray goodTasks = readBytes(tasksPath);

    // The newest backup of the notes fails the checks; the one before passes.
    const QString newer = dir.filePath(u"backups/2020-01-06"_s);
    const QString older = dir.filePath(u"backups/2020-01-05"_s);
    QVERIFY(QDir().mkpath(newer) && QDir().mkpath(older));
    // When goodBackups is false, every backup is filler bytes, so no backup can be offered.
    QVERIFY(writeBytes(newer + u"/shiwu.edb"_s, QByteArray(300, 'n')));
    // The newer tasks backup is good whenever goodBackups is set, which is why a refused tasks
    // file is offered the 2020-01-06 backup while the notes are offered 2020-01-05.
    QVERIFY(writeBytes(newer + u"/renwu.edb"_s, goodBackups ? goodTasks : QByteArray(300, 't')));
    QVERIFY(writeBytes(older + u"/shiwu.edb"_s, goodBackups ? goodNotes : QByteArray(300, 'n')));
    QVERIFY(writeBytes(older + u"/renwu.edb"_s, goodBackups ? goodTasks : QByteArray(300, 't')));

    // Long enough for a header: refused as not a record file.
    const QByteArray refusedNotes = QByteArray("damaged by another program").repeated(12);
    const QByteArray refusedTasks = QByteArray("this one too").repeated(30);
    const QString synced = dir.filePath(u"synced"_s);
    // The real notes file moves into synced, and a relative link takes its place. The write below
    // goes through the link, so the refused bytes land in synced/shiwu.edb.
    if (linked) {
        QVERIFY(QDir().mkpath(synced));
        QVERIFY(QFile::rename(notesPath, synced + u"/shiwu.edb"_s));
        QVERIFY(QFile::link(u"synced/shiwu.edb"_s, notesPath));
    }
    QVERIFY(writeBytes(notesPath, refusedNotes));
    if (tasksRefusedToo)
        QVERIFY(writeBytes(tasksPath, refusedTasks));
    // Taken after the damage is written, so later comparisons show that nothing new appeared
    // beside the files.
    const QStringList entriesBefore = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    QProcess child;
    // The child gets the folder, the word close and the answer; its output is the only record of
    // what the boxes said.
    child.start(QStringLiteral(MAINWIN_CHILD), {dir.path(), u"close"_s, answer});
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    // Standard error is appended only to make failure messages useful; the checks read standard
    // output alone.
    const QString context = out + QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(context));
    QVERIFY2(child.exitCode() == exitCode, qPrintable(context));

    // The native separators match how the path appears in the box, and the reason is the store's
    // error for a file that is not a record file.
    const QString notesQuestion = u"错误\n运行时出错!\n\n错误信息：打开日程文件“%1”失败：%2"_s.arg(
        QDir::toNativeSeparators(notesPath), u"不是记录文件"_s);
    if (!goodBackups) {
        // As without backups: the error box alone, and the file as it was.
        QVERIFY2(out.startsWith(notesQuestion), qPrintable(context));
        QVERIFY2(!out.contains(u"是否用"_s), qPrintable(context));
        QCOMPARE(readBytes(notesPath), refusedNotes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entriesBefore);
        return;
    }
    QVERIFY2(out.startsWith(notesQuestion), qPrintable(context));
    // The 2020-01-05 date is offered because the newest backup fails the checks, so the question
    // names the newest backup that passes.
    QVERIFY2(out.contains(u"\n\n是否用 2020-01-05 的备份恢复？\n"_s), qPrintable(context));
    // Every question starts with the focus drawn on "是"; Tab moves between
    // the two buttons only.
    QCOMPARE(out.count(u"是否用"_s), tasksRefusedToo ? 2 : 1);
    // The focus lines must follow every question, so a question that never drew the focus on 是
    // makes the counts differ.
    QVERIFY2(out.count(u"是否用"_s) == out.count(u"的备份恢复？\nfocus: 是\nfocus drawn\n"_s),
             qPrintable(context));
    if (answer.startsWith(u"tab"_s)) {
        // One Tab moves the focus to 否; a second Tab moves it back to 是 and never reaches the
        // message text.
        const QString moves = answer.count(u"tab"_s) == 2 ? u"focus: 否\nfocus: 是\n"_s : u"focus: 否\n"_s;
        QVERIFY2(out.contains(u"focus drawn\n"_s + moves), qPrintable(context));
    }

    // A no answer or Esc ends the child with 255, and the link, if any, and its target are left
    // exactly as they were.
    if (exitCode != 0) {
        // The program ends as it does today, the file untouched and nothing beside it.
        QVERIFY2(!out.contains(u"shown"_s), qPrintable(context));
        QCOMPARE(readBytes(notesPath), refusedNotes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entriesBefore);
        QCOMPARE(QFileInfo(notesPath).isSymLink(), linked);
        if (linked)
            QCOMPARE(QDir(synced).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList{u"shiwu.edb"_s});
        return;
    }

    // The child prints shown last, once the main window is up after the restore.
    QVERIFY2(out.endsWith(u"shown\n"_s), qPrintable(context));
    QCOMPARE(readBytes(notesPath), goodNotes);
    // The link as the user made it; the refused file kept beside the file it names.
    QCOMPARE(QFileInfo(notesPath).isSymLink(), linked);
    if (linked) {
        // The restore writes through the link, so the link still names the synced file.
        QCOMPARE(QFile::symLinkTarget(notesPath), synced + u"/shiwu.edb"_s);
        QVERIFY(QDir(dir.path())
                    .entryList({u"shiwu.edb.damaged-*"_s}, QDir::AllEntries | QDir::System)
                    .isEmpty());
    }
    // The refused file is kept in the folder that holds the real file, which is synced when the
    // notes are linked. Its name carries an eight-digit date and a six-digit time, as in
    // shiwu.edb.damaged-20200106-101500.
    const QStringList kept = QDir(linked ? synced : dir.path())
                                 .entryList({u"shiwu.edb.damaged-*"_s}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QVERIFY2(QRegularExpression(u"^shiwu\\.edb\\.damaged-\\d{8}-\\d{6}$"_s).match(kept[0]).hasMatch(),
             qPrintable(kept[0]));
    // The kept copy is a regular file holding the refused bytes, not a second link.
    QVERIFY(!QFileInfo(QDir(linked ? synced : dir.path()).filePath(kept[0])).isSymLink());
    QCOMPARE(readBytes(QDir(linked ? synced : dir.path()).filePath(kept[0])), refusedNotes);
    // The backup itself still holds its bytes, so restoring copied it rather than moving it.
    QCOMPARE(readBytes(older + u"/shiwu.edb"_s), goodNotes);
    if (tasksRefusedToo) {
        // The tasks' newest backup passes: it is the one offered.
        QVERIFY2(out.contains(u"renwu.edb"_s) && out.contains(u"是否用 2020-01-06 的备份恢复？"_s),
                 qPrintable(context));
        QCOMPARE(readBytes(tasksPath), goodTasks);
        // Tasks are never linked, so their damaged copy sits in the diary folder itself.
        const QStringList keptTasks = QDir(dir.path()).entryList({u"renwu.edb.damaged-*"_s}, QDir::Files);
        QCOMPARE(keptTasks.size(), 1);
        QCOMPARE(readBytes(dir.filePath(keptTasks[0])), refusedTasks);
    } else {
        QCOMPARE(out.count(u"是否用"_s), 1);
        QCOMPARE(readBytes(tasksPath), goodTasks);
    }
}

QTEST_GUILESS_MAIN(TestRestore)
#include "tst_restore.moc"
