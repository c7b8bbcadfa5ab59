// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Export, import and merge: random diaries through an export and back into
// an empty folder; the built program's --import and --merge on real files,
// merge cases and bad inputs, each refusal leaving both files as they were.

#include "store/rawfile.h"
#include "support/recordreader.h"

#include "app/export.h"
#include "app/importformat.h"
#include "app/mergecommand.h"
#include "core/calendar.h"
#include "core/cp936.h"
#include "core/facts.h"
#include "diary/contents.h"
#include "diary/schedule.h"
#include "recordfile/journal.h"
#include "recordfile/recordstore.h"
#include "sync/history.h"

#include <QDir>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Gives the byte form that the tables below write into the record files, so that expected texts
// can be compared byte for byte with what ReadNotes and ReadTasks return.
QByteArray gbk(const QString &text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// Days counted from 2026-12-01 in the tables below.
double dayNumber(int n)
{
    // Counts days from the same base day that exportOf and visible use, so dayNumber(n) and
    // dateOf(n) name one day. The result is a whole number, so a note written with it has no
    // time-of-day part, and dayNumber(1) is one more than dayNumber(0).
    return double(QDate(1899, 12, 30).daysTo(QDate(2026, 12, 1).addDays(n)));
}

QString dateOf(int n)
{
    // Gives the ISO text of table day n, the form the export headings and the expected messages
    // use. For example, the "a day that differs" row expects dateOf(1) in its message.
    return QDate(2026, 12, 1).addDays(n).toString(Qt::ISODate);
}

// "1=a,2=b": notes by day number; "x,y*": tasks, * done.
QList<raw::Note> notesOf(const QString &listed)
{
    // Notes are numbered from 1 in the order listed, so the ids in a notes file written from a
    // listing are 1, 2, 3 and so on.
    QList<raw::Note> notes;
    // Items are split on '|', and empty items are skipped, so an empty or null listing gives no
    // notes. This is how rows leave one side of a diary empty.
    for (const QString &item : listed.split(u'|', Qt::SkipEmptyParts)) {
        // In "3=c", eq is 1: the left part "3" is the day and mid(2) gives the text "c". A text
        // may contain further '=' signs, because only the first one splits the item.
        const qsizetype eq = item.indexOf(u'=');
        notes.append({qint32(notes.size() + 1), dayNumber(item.left(eq).toInt()), gbk(item.mid(eq + 1))});
    }
    return notes;
}

QList<raw::Task> tasksOf(const QString &listed)
{
    QList<raw::Task> tasks;
    // The name is taken by value so that the trailing '*' can be chopped off the copy.
    for (QString name : listed.split(u'|', Qt::SkipEmptyParts)) {
        const bool done = name.endsWith(u'*');
        if (done)
            name.chop(1);
        // The tag and the order both come from the position, starting at 1. Every tag is positive,
        // so visible counts every task written this way as live.
        tasks.append({qint32(tasks.size() + 1), qint32(tasks.size() + 1), gbk(name), done});
    }
    return tasks;
}

bool writeDiary(const QString &folder, const QString &notes, const QString &tasks)
{
    // Both lists are built before anything is written, so a listing is parsed once per file.
    const QList<raw::Note> n = notesOf(notes);
    const QList<raw::Task> t = tasksOf(tasks);
    // Each file's next id is one past its count. The notes file is written first; if that fails,
    // && skips the tasks file and false is returned. Both files are written even for empty
    // listings, so the folder always ends up holding both.
    return raw::WriteBytes(folder + u"/shiwu.edb"_s, raw::NotesFile(n, qint32(n.size() + 1)))
        && raw::WriteBytes(folder + u"/renwu.edb"_s, raw::TasksFile(t, qint32(t.size() + 1)));
}

// The diary as the window shows it: the first note of each day that is not
// empty, and the live tasks, in the notation above.
std::optional<QString> visible(const QString &folder)
{
    // Both files are read before either is used. If either cannot be read, the result is nullopt,
    // and callers that compare values then fail instead of comparing partial state.
    const auto notes = ondisk::ReadNotes(folder + u"/shiwu.edb"_s);
    const auto tasks = ondisk::ReadTasks(folder + u"/renwu.edb"_s);
    if (!notes || !tasks)
        return std::nullopt;
    // Keyed by the stored date value, so the map iterates in ascending date order. The first note
    // read for a date is the one kept.
    QMap<double, QByteArray> days;
    for (const ondisk::Note &n : *notes) {
        if (!days.contains(n.date))
            days.insert(n.date, n.text);
    }
    QStringList shown;
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        // Days whose kept note is empty are left out. Subtracting dayNumber(0) turns the stored
        // date back into table notation: a note at dayNumber(3) is shown as "3=…".
        if (!it.value().isEmpty())
            shown << QString::number(qint64(it.key() - dayNumber(0))) + u'='
                    + QString::fromLocal8Bit(it.value());
    }
    QStringList names;
    // Tasks whose tag is zero or below are skipped. roundTrip writes these with negative tags as
    // marked tasks.
    for (const ondisk::Task &t : *tasks) {
        if (t.tag > 0)
            names << QString::fromLocal8Bit(t.name) + (t.done ? u"*"_s : QString());
    }
    // Gives strings such as "1=a|2=b / x|y*", the form the "after" columns expect. An empty diary
    // gives " / ".
    return shown.join(u'|') + u" / "_s + names.join(u'|');
}

// A finished run's exit code and its output streams, decoded as UTF-8. -1 is kept only until a run
// fills the value in.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// `as`: a command that runs the program as another user ("setpriv", ...).
std::optional<Run> runProgram(const QString &folder, const QStringList &arguments, const QString &input = {},
                              const QStringList &as = {})
{
    // The built program is copied beside the diary unless one is already there, and the run goes
    // through that copy. A failed copy gives nullopt.
    const QString program = folder + u"/quillmere"_s;
    if (!QFileInfo::exists(program) && !QFile::copy(QStringLiteral(QUILLMERE_PROGRAM), program))
        return std::nullopt;
    QProcess process;
    // The working directory is set outside the diary folder, so the folder the program acts on is
    // given only by where its copy lies and by the paths in the arguments.
    process.setWorkingDirectory(QDir::tempPath());
    // An input file becomes the program's standard input. This is how "--import -" is fed as if
    // from a pipe.
    if (!input.isEmpty())
        process.setStandardInputFile(input);
    // With `as`, its first element is started and the rest become its options, followed by the
    // program and its arguments. For example, {setpriv, --reuid=…, …} runs "setpriv --reuid=…
    // <folder>/quillmere --merge …".
    if (as.isEmpty())
        process.start(program, arguments);
    else
        process.start(as.front(), as.mid(1) + QStringList{program} + arguments);
    // A run that takes longer than 60 seconds, or that ends by a signal, gives nullopt. Callers
    // then fail on QVERIFY(run) instead of reading partial output.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return Run{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
               QString::fromUtf8(process.readAllStandardError())};
}

// The export of a diary in the notation above.
QByteArray exportOf(const QString &notes, const QString &tasks)
{
    // Builds the export text that a diary in table notation should produce: the title line and a
    // blank line, then for each note a heading, a blank line, its text and a blank line. Texts are
    // not escaped, so the tables use plain text only.
    QByteArray out = "# Quillmere 日程（导出格式 2）\n\n";
    for (const raw::Note &n : notesOf(notes))
        out += "## " + QDate(1899, 12, 30).addDays(qint64(n.date)).toString(Qt::ISODate).toUtf8() + "\n\n"
            + QString::fromLocal8Bit(n.text).toUtf8() + "\n\n";
    // The tasks heading is written even with no tasks. A blank line follows it only when tasks
    // come after, so an export with no tasks ends with the heading line.
    out += "## 任务\n";
    const QList<raw::Task> list = tasksOf(tasks);
    if (!list.isEmpty())
        out += '\n';
    for (const raw::Task &t : list)
        out += (t.done ? "- [x] " : "- [ ] ") + QString::fromLocal8Bit(t.name).toUtf8() + '\n';
    return out;
}

// Random code page 936 text of the kinds a diary holds and an export must
// carry: every line break style, bytes that are no character, lines that
// look like the export's own, backslashes, control characters.
QByteArray randomText(QRandomGenerator &random, int width)
{
    // The table is built once, on the first call, and is shared by every later draw.
    static const QList<QByteArray> pieces{"\r\n",
                                          "\n",
                                          "\r",
                                          gbk(u"你好"_s),
                                          gbk(u"日程€"_s),
                                          "word",
                                          " ",
                                          "## 2020-01-01",
                                          gbk(u"## 任务"_s),
                                          "- [ ] x",
                                          "- [x] y",
                                          "\\",
                                          "#",
                                          "\\x41",
                                          "\\n",
                                          "\x80",
                                          "\xff",
                                          "\x81\x7f",
                                          "\xc4",
                                          "\x01",
                                          "\t",
                                          "\x7f",
                                          "\x1b[31m"};
    // One draw in ten gives an empty text, one in ten gives exactly `width` bytes, and the rest
    // give a length from 1 to width.
    const quint32 kind = random.bounded(10);
    const int size = kind == 0 ? 0 : kind == 1 ? width : int(random.bounded(1, width + 1));
    QByteArray text;
    // Pieces are appended until the text reaches the size and then cut back. For example, with
    // width 50 a long piece may leave 53 bytes, which the cut trims to 50. The cut can split a
    // two-byte character or an escape-like piece.
    while (text.size() < size)
        text += pieces[random.bounded(qsizetype(pieces.size()))];
    text.truncate(size);   // also in the middle of a character
    return text;
}

}   // namespace

// Each test function runs in its own temporary folder, created by init and removed by cleanup.
// Most of the checks run the built program in that folder and compare the record files before and
// after.
class TestImport : public QObject
{
    Q_OBJECT

private:
    // This is replaced for every test function and every data row, so nothing written by one row
    // is seen by the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // The program beside a diary in the notation above.
    bool diary(const QString &notes, const QString &tasks)
    {
        // QFile::copy does not overwrite an existing file. So diary works once per folder and
        // fails if the program is already there; cases copies the program itself for this reason.
        return QFile::copy(QStringLiteral(QUILLMERE_PROGRAM), path(u"quillmere"_s))
            && writeDiary(m_dir->path(), notes, tasks);
    }

private Q_SLOTS:
    void init()
    {
        // A new, empty folder is made for each function and each data row. An invalid one fails
        // the row before it starts.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup()
    {
        // Any tables this process opened, as the "open" row of refused does, are closed before the
        // folder holding them is deleted.
        store::CloseAllTables();
        m_dir.reset();
    }

    void roundTrip();
    void roundTripThroughTheProgram();
    void cases_data();
    void cases();
    void badInputs_data();
    void badInputs();
    void refused_data();
    void refused();
    void firstVersionExport();
    void endlessInput_data();
    void endlessInput();
    void dryRunAsTheRealRun_data();
    void dryRunAsTheRealRun();
    void exportDays_data();
    void exportDays();
    void conflictCopyMergedOnce_data();
    void conflictCopyMergedOnce();
    void mergeByHistory_data();
    void mergeByHistory();
};

// Random diaries, exported and imported into an empty folder, give the same
// notes and tasks, and the same export; a second import changes nothing.
void TestImport::roundTrip()
{
    // A new draw each run; ROUNDTRIP_SEED replays one that failed.
    bool given = false;
    // If ROUNDTRIP_SEED is unset or not a number, `given` stays false and a fresh seed is drawn.
    const quint32 replay = quint32(qEnvironmentVariable("ROUNDTRIP_SEED").toUInt(&given));
    const quint32 seed = given ? replay : QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    // Every failure message carries the seed, so a failing draw can be replayed through
    // ROUNDTRIP_SEED.
    const QString why = u"seed %1"_s.arg(seed);
    // Each round uses its own from/into pair and its own export file, so rounds cannot see each
    // other's output.
    for (int round = 0; round < 40; ++round) {
        const QString from = path(u"from%1"_s.arg(round));
        const QString into = path(u"into%1"_s.arg(round));
        QVERIFY(QDir().mkpath(from) && QDir().mkpath(into));

        QList<raw::Note> notes;
        QMap<qint64, QByteArray> shown;   // day -> its note, as the window shows it
        // Up to 29 notes are made, and a round with none tests an export that holds only tasks, or
        // nothing at all.
        const int noteCount = int(random.bounded(30));
        for (int i = 0; i < noteCount; ++i) {
            qint64 day = 0;
            // Case 0 picks an end of the supported range. Case 1 picks a day before the base day.
            // Case 2 picks a day some earlier note already has. Cases 3 and 4, and case 2 while
            // there are no notes yet, pick a day from 40 ordinary days.
            switch (random.bounded(5)) {
            case 0:
                day = random.bounded(2) ? qint64(core::kFirstDay) : qint64(core::kLastDay);
                break;
            case 1:   // before 1899-12-30, where the time of day counts down
                day = -qint64(random.bounded(1, 600000));
                break;
            case 2:   // a second record for a day already there
                if (!notes.isEmpty()) {
                    // trunc keeps the day of a note stored with a time: a date of -5.5 gives day
                    // -5 and a date of 7.5 gives day 7, matching how date is built below.
                    day = qint64(std::trunc(notes[random.bounded(qsizetype(notes.size()))].date));
                    break;
                }
                Q_FALLTHROUGH();
            default:
                day = 46000 + random.bounded(40);
            }
            // A quarter of the notes get half a day added, so the import has to drop the time of
            // day.
            const double time = random.bounded(4) == 0 ? 0.5 : 0.0;
            // For days before the base day the time is subtracted, so the whole part still names
            // the day: day -7 at half a day is stored as -7.5.
            const double date = double(day) + (day < 0 ? -time : time);
            const QByteArray text = randomText(random, 512);
            notes.append({qint32(i + 1), date, text});
            // Only the first text drawn for a day is expected back, which is the same first-note
            // rule that visible applies.
            if (!shown.contains(day))
                shown.insert(day, text);
        }
        QList<raw::Task> tasks;
        QList<QPair<QByteArray, bool>> live;
        const int taskCount = int(random.bounded(12));
        for (int i = 0; i < taskCount; ++i) {
            const QByteArray name = randomText(random, 50);
            const bool done = random.bounded(2) == 1;
            // About one task in six is marked, with a negative tag. Marked tasks are written to
            // the file but are not expected after the import.
            const bool marked = random.bounded(6) == 0;
            // The tag is ±(i+1) and the order is i+1, so order stays positive even for marked
            // tasks.
            tasks.append({marked ? -(i + 1) : i + 1, i + 1, name, done});
            if (!marked)
                live.append({name, done});
        }
        // The next id written is one past the count of records, just as writeDiary does.
        QVERIFY(raw::WriteBytes(from + u"/shiwu.edb"_s, raw::NotesFile(notes, qint32(noteCount + 1))));
        QVERIFY(raw::WriteBytes(from + u"/renwu.edb"_s, raw::TasksFile(tasks, qint32(taskCount + 1))));

        const QString file = path(u"export%1.md"_s.arg(round));
        // Both steps run inside this process. A result of zero from each counts as success.
        QVERIFY2(app::ExportSchedule(from, QString(), file) == 0, qPrintable(why));
        QVERIFY2(app::ImportExport(into, file, {}) == 0, qPrintable(why));

        // Days whose first note is empty are not expected after the import. The check below, that
        // the maps are equal, holds the import to leaving them out.
        shown.removeIf([](const auto &entry) { return entry.value().isEmpty(); });
        // An export holding nothing to import must leave the target folder without any file, not
        // even empty record files.
        if (shown.isEmpty() && live.isEmpty()) {
            // Nothing to import: nothing made.
            QVERIFY2(QDir(into).isEmpty(), qPrintable(why));
            continue;
        }
        QMap<qint64, QByteArray> imported;
        const auto notesRead = ondisk::ReadNotes(into + u"/shiwu.edb"_s);
        const auto tasksRead = ondisk::ReadTasks(into + u"/renwu.edb"_s);
        QVERIFY2(notesRead, qPrintable(why + u' ' + QString::fromUtf8(notesRead.error())));
        QVERIFY2(tasksRead, qPrintable(why + u' ' + QString::fromUtf8(tasksRead.error())));
        for (const ondisk::Note &n : *notesRead) {
            // Each day is imported once, even when the source had several notes for it, and it is
            // imported without a time of day.
            QVERIFY2(!imported.contains(qint64(n.date)) && n.date == std::trunc(n.date), qPrintable(why));
            imported.insert(qint64(n.date), n.text);
        }
        QVERIFY2(imported == shown, qPrintable(why));
        QList<QPair<QByteArray, bool>> importedTasks;
        for (const ondisk::Task &t : *tasksRead)
            importedTasks.append({t.name, t.done});
        // Live tasks come back in their order and with their done marks. Marked tasks are gone.
        QVERIFY2(importedTasks == live, qPrintable(why));

        // The same export again: and a second import changes not a byte.
        store::ScheduleContents contents;
        QVERIFY(store::ReadSchedule(into, contents).ok());
        // Exporting the imported diary must give the very bytes of the first export. Because
        // duplicates, times and empty days are already dropped in the first export, the export is
        // a fixed point of import and export.
        QCOMPARE(app::ScheduleMarkdown(contents), *ondisk::ReadBytes(file));
        // The record files are kept byte for byte to show that a repeated import writes nothing,
        // not just that it writes the same notes.
        const QByteArray notesBytes = *ondisk::ReadBytes(into + u"/shiwu.edb"_s);
        const QByteArray tasksBytes = *ondisk::ReadBytes(into + u"/renwu.edb"_s);
        QVERIFY2(app::ImportExport(into, file, {}) == 0, qPrintable(why));
        QCOMPARE(*ondisk::ReadBytes(into + u"/shiwu.edb"_s), notesBytes);
        QCOMPARE(*ondisk::ReadBytes(into + u"/renwu.edb"_s), tasksBytes);
    }
}

// The same through the built program, as a user runs it; the files it makes
// are its owner's alone.
void TestImport::roundTripThroughTheProgram()
{
    const QString from = path(u"from"_s);
    const QString into = path(u"into"_s);
    QVERIFY(QDir().mkpath(from) && QDir().mkpath(into));
    // The notes include a CR LF line break and a text that looks like a day heading; the export
    // has to carry both through.
    QVERIFY(writeDiary(from, u"0=一|3=line\r\nbreak|5=## 2026-12-01"_s, u"a|b*|c"_s));
    const std::optional<Run> exported = runProgram(from, {u"--export"_s, path(u"diary.md"_s)});
    QVERIFY(exported && exported->exitCode == 0);
    const std::optional<Run> imported = runProgram(into, {u"--import"_s, path(u"diary.md"_s)});
    QVERIFY(imported);
    QVERIFY2(imported->exitCode == 0, qPrintable(imported->err));
    // Three non-empty days and three tasks are expected, so the expected message has the counts 3
    // and 3.
    QVERIFY2(imported->out.contains(u"新增 3 天的事务；新增 3 个任务"_s), qPrintable(imported->out));
    QCOMPARE(visible(into), visible(from));
    // From standard input, as from a pipe: nothing left to add.
    const std::optional<Run> again = runProgram(into, {u"--import"_s, u"-"_s}, path(u"diary.md"_s));
    QVERIFY(again && again->exitCode == 0);
    QVERIFY2(again->out.contains(u"“标准输入”里没有日程缺少的内容"_s), qPrintable(again->out));
    // Each record file the import created must have mode 0600, with no group or other bits.
    for (const QString &name : {u"shiwu.edb"_s, u"renwu.edb"_s}) {
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(into + u'/' + name).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }
}

void TestImport::cases_data()
{
    // Every column is read by cases. A listing of "none" for mine means the folder starts with no
    // diary at all.
    QTest::addColumn<QStringList>("mine");    // notes, tasks
    QTest::addColumn<QString>("kind");        // md, notes.edb, tasks.edb, other
    QTest::addColumn<QStringList>("input");   // notes, tasks
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("after");   // "unchanged": both files byte for byte
    QTest::addColumn<QString>("says");    // on standard output or error

    // The diary shared by most rows: day 1 "a", day 2 "b", task x open and task y done.
    const QStringList mine{u"1=a|2=b"_s, u"x|y*"_s};
    const QString unchanged = u"unchanged"_s;
    QTest::newRow("import adds what only the export has")
        << mine << u"md"_s << QStringList{u"1=a|3=c"_s, u"x|z"_s} << QStringList() << 0
        << u"1=a|2=b|3=c / x|y*|z"_s << u"新增 1 天的事务；新增 1 个任务"_s;
    QTest::newRow("import of what the diary holds changes nothing")
        << mine << u"md"_s << QStringList{u"2=b"_s, u"y*"_s} << QStringList() << 0 << unchanged
        << u"什么也没有改动"_s;
    // Day 1 differs, so the whole import stops with exit 1. Day 3, which would be new, is not
    // added either.
    QTest::newRow("a day that differs stops the import")
        << mine << u"md"_s << QStringList{u"1=A|3=c"_s, QString()} << QStringList() << 1 << unchanged
        << dateOf(1) + u"：日程里是“a”，文件里是“A”"_s;
    QTest::newRow("a mark that differs stops the import")
        << mine << u"md"_s << QStringList{QString(), u"x*"_s} << QStringList() << 1 << unchanged
        << u"日程里是“x”（未完成），文件里是“x”（已完成）"_s;
    // With theirs, day 1 takes the file's text and x takes the file's done mark. Day 2 and y,
    // which the file lacks, stay as they are.
    QTest::newRow("--prefer theirs") << mine << u"md"_s << QStringList{u"1=A|3=c"_s, u"x*"_s}
                                     << QStringList{u"--prefer"_s, u"theirs"_s} << 0
                                     << u"1=A|2=b|3=c / x*|y*"_s
                                     << u"新增 1 天、改动 1 天的事务；勾上 1 个任务"_s;
    QTest::newRow("--prefer mine") << mine << u"md"_s << QStringList{u"1=A|3=c"_s, u"x*"_s}
                                   << QStringList{u"--prefer"_s, u"mine"_s} << 0 << u"1=a|2=b|3=c / x|y*"_s
                                   << u"新增 1 天的事务"_s;
    // With both, the two texts are joined with a dashed line between CR LF breaks, the diary's
    // text first.
    QTest::newRow("--prefer both") << mine << u"md"_s << QStringList{u"1=A"_s, QString()}
                                   << QStringList{u"--prefer"_s, u"both"_s} << 0
                                   << u"1=a\r\n--------\r\nA|2=b / x|y*"_s << u"改动 1 天的事务"_s;
    // Two texts of 300 bytes, plus the separator, exceed the 512-byte limit for a note. The run
    // still exits 0, but the files are left untouched.
    QTest::newRow("--prefer both, too long together")
        << QStringList{u"1="_s + u"a"_s.repeated(300), QString()} << u"md"_s
        << QStringList{u"1="_s + u"b"_s.repeated(300), QString()} << QStringList{u"--prefer"_s, u"both"_s}
        << 0 << unchanged << u"超过 512 字节"_s;
    // The dry run lists every day and task it would add, each on its own indented line, and writes
    // nothing.
    QTest::newRow("--dry-run lists and changes nothing")
        << mine << u"md"_s << QStringList{u"3=c|4=d"_s, u"z"_s} << QStringList{u"--dry-run"_s} << 0
        << unchanged
        << u"将新增 2 天的事务：\n  "_s + dateOf(3) + u"\n  "_s + dateOf(4) + u"\n将新增 1 个任务：\n  z\n"_s;
    QTest::newRow("--dry-run with a conflict")
        << mine << u"md"_s << QStringList{u"1=A"_s, QString()} << QStringList{u"--dry-run"_s} << 1
        << unchanged << u"--prefer"_s;
    QTest::newRow("--dry-run --prefer theirs") << mine << u"md"_s << QStringList{u"1=A"_s, QString()}
                                               << QStringList{u"--dry-run"_s, u"--prefer"_s, u"theirs"_s} << 0
                                               << unchanged << u"将改动 1 天的事务"_s;
    // A notes file merges only the notes. The tasks stay as they were even though the other folder
    // also has a tasks file.
    QTest::newRow("--merge a notes file") << mine << u"notes.edb"_s << QStringList{u"2=b|4=d"_s, QString()}
                                          << QStringList() << 0 << u"1=a|2=b|4=d / x|y*"_s << u"新增 1 天"_s;
    QTest::newRow("--merge a tasks file")
        << mine << u"tasks.edb"_s << QStringList{QString(), u"x|y*|w"_s} << QStringList() << 0
        << u"1=a|2=b / x|y*|w"_s << u"新增 1 个任务"_s;
    // Task y, done, faces Y, done, in the same position. The test expects this to be refused as a
    // difference, not treated as a new task.
    QTest::newRow("--merge a tasks file renamed on one side")
        << mine << u"tasks.edb"_s << QStringList{QString(), u"x|Y*"_s} << QStringList() << 1 << unchanged
        << u"日程里是“y”（已完成），文件里是“Y”（已完成）"_s;
    // A file of 400 'g' bytes is written over the other notes file, so the file is neither a notes
    // file nor a tasks file.
    QTest::newRow("--merge a file of neither kind")
        << mine << u"other"_s << QStringList() << QStringList() << 1 << unchanged << u"不是记录文件"_s;
    QTest::newRow("import into an empty folder")
        << QStringList{u"none"_s, QString()} << u"md"_s << QStringList{u"0=a"_s, u"t"_s} << QStringList() << 0
        << u"0=a / t"_s << u"新增 1 天的事务；新增 1 个任务"_s;
}

void TestImport::cases()
{
    QFETCH(QStringList, mine);
    QFETCH(QString, kind);
    QFETCH(QStringList, input);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, after);
    QFETCH(QString, says);

    // The program is copied here instead of through diary(), because the "none" row wants no
    // record files in the folder.
    QVERIFY(QFile::copy(QStringLiteral(QUILLMERE_PROGRAM), path(u"quillmere"_s)));
    if (mine[0] != u"none"_s)
        QVERIFY(writeDiary(m_dir->path(), mine[0], mine[1]));
    const QString other = path(u"other"_s);
    QVERIFY(QDir().mkpath(other));
    QString file;
    QStringList arguments;
    if (kind == u"md"_s) {
        file = path(u"diary.md"_s);
        QVERIFY(raw::WriteBytes(file, exportOf(input[0], input[1])));
        arguments << u"--import"_s << file;
    } else {
        // input.value gives an empty listing where a row has fewer than two entries, so writeDiary
        // writes empty files for the missing side.
        QVERIFY(writeDiary(other, input.value(0), input.value(1)));
        file = kind == u"tasks.edb"_s ? other + u"/renwu.edb"_s : other + u"/shiwu.edb"_s;
        if (kind == u"other"_s)
            QVERIFY(raw::WriteBytes(file, QByteArray(400, 'g')));
        arguments << u"--merge"_s << file;
    }
    const QString notesPath = path(u"shiwu.edb"_s);
    const QString tasksPath = path(u"renwu.edb"_s);
    // A missing file counts as empty bytes, so "unchanged" also requires that a file that was
    // absent stays absent.
    const QByteArray notes = QFile::exists(notesPath) ? *ondisk::ReadBytes(notesPath) : QByteArray();
    const QByteArray tasks = QFile::exists(tasksPath) ? *ondisk::ReadBytes(tasksPath) : QByteArray();
    const QByteArray inputBytes = *ondisk::ReadBytes(file);

    const std::optional<Run> run = runProgram(m_dir->path(), arguments + options);
    QVERIFY(run);
    // The failure message shows both output streams, because the expected text may appear on
    // either one.
    QVERIFY2(run->exitCode == exitCode, qPrintable(run->out + run->err));
    QVERIFY2((run->out + run->err).contains(says), qPrintable(run->out + run->err));
    if (after == u"unchanged"_s) {
        QCOMPARE(QFile::exists(notesPath) ? *ondisk::ReadBytes(notesPath) : QByteArray(), notes);
        QCOMPARE(QFile::exists(tasksPath) ? *ondisk::ReadBytes(tasksPath) : QByteArray(), tasks);
    } else {
        const std::optional<QString> now = visible(m_dir->path());
        QVERIFY(now);
        QCOMPARE(*now, after);
    }
    QCOMPARE(*ondisk::ReadBytes(file), inputBytes);   // what is read in is only read
    // No journal or temporary file is left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).filter(u"journal"_s), QStringList());
}

void TestImport::badInputs_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("says");

    const QByteArray title = "# Quillmere 日程（导出格式 2）\n\n";
    const QByteArray tasks = "## 任务\n";
    QTest::newRow("not an export") << QByteArray("hello\n") << u"第 1 行：这不是 Quillmere 导出的日程"_s;
    QTest::newRow("empty") << QByteArray() << u"第 1 行：文件是空的"_s;
    QTest::newRow("cut short: no tasks section") << title + "## 2026-12-01\n\nabc\n\n"
                                                 << u"第 6 行：导出不完整：缺少“## 任务”一节"_s;
    QTest::newRow("cut short: no final line break") << title + tasks + "\n- [ ] x" << u"导出不完整"_s;
    QTest::newRow("a broken task line") << title + tasks + "\n- [ ] a\n- [?] b\n" << u"第 6 行：这一行不是"_s;
    QTest::newRow("no blank line after a heading")
        << title + "## 2026-12-01\nabc\n\n" + tasks << u"第 4 行：日期标题后面应是一个空行"_s;
    QTest::newRow("not a date") << title + "## 2026-02-30\n\nabc\n\n" + tasks
                                << u"第 3 行：“2026-02-30”不是日期"_s;
    QTest::newRow("a date before 0100-01-01") << title + "## 0099-12-31\n\nabc\n\n" + tasks
                                              << u"第 3 行：0099-12-31 不在 0100-01-01 到 9999-12-31 之间"_s;
    QTest::newRow("a day twice") << title + "## 2026-12-01\n\na\n\n## 2026-12-01\n\nb\n\n" + tasks
                                 << u"第 7 行：2026-12-01 在第 3 行已经出现过"_s;
    // 300 bytes, a line break and 211 bytes are 512 characters in the export, yet the expected
    // count is 513. The expected count shows that the stored note holds the line break as two
    // bytes.
    QTest::newRow("a note over 512 bytes")
        << title + "## 2026-12-01\n\n" + QByteArray(300, 'a') + "\n" + QByteArray(211, 'b') + "\n\n" + tasks
        << u"第 3 行：2026-12-01 的事务有 513 字节，超过 512 字节"_s;
    QTest::newRow("a name over 50 bytes") << title + tasks + "\n- [ ] " + QByteArray(51, 'n') + "\n"
                                          << u"第 5 行：任务名有 51 字节，超过 50 字节"_s;
    QTest::newRow("text code page 936 cannot hold")
        << title + "## 2026-12-01\n\nfine\nnot 😀 this\n\n" + tasks << u"第 6 行：“😀”无法存入日程文件"_s;
    QTest::newRow("an escape that means nothing")
        << title + "## 2026-12-01\n\na\\qb\n\n" + tasks << u"第 5 行：“\\q”不是转义"_s;
    QTest::newRow("half a byte escape") << title + tasks + "\n- [ ] a\\x4\n"
                                        << u"第 5 行：\\x 后面应是两位十六进制数"_s;
    QTest::newRow("an unescaped # at a line's start")
        << title + "## 2026-12-01\n\na\n# b\n\n" + tasks << u"第 6 行：行首的 # 应写作 \\#"_s;
    // Changing every line break into CR LF is caught at the very first line, before any content is
    // read.
    QTest::newRow("line breaks turned into CR LF")
        << QByteArray(title).replace("\n", "\r\n") + tasks << u"第 1 行：有一个回车符"_s;
    QTest::newRow("a CR inside") << title + "## 2026-12-01\n\na\rb\n\n" + tasks << u"第 5 行：有一个回车符"_s;
    QTest::newRow("not UTF-8") << title + "## 2026-12-01\n\n" + gbk(u"你好"_s) + "\n\n" + tasks
                               << u"第 5 行：不是 UTF-8 文本"_s;
    // A store ends a text at its first zero byte: the rest would be lost.
    QTest::newRow("a NUL byte in a note") << title + "## 2026-12-01\n\nfine\nab" + QByteArray(1, '\0')
            + "cd\n\n" + tasks << u"第 6 行：有一个空字符（NUL）"_s;
    QTest::newRow("a NUL written as \\x00 in a note")
        << title + "## 2026-12-01\n\nab\\x00cd\n\n" + tasks << u"第 5 行：“\\x00”是空字符（NUL）"_s;
    QTest::newRow("a NUL written as \\x00 in a name") << title + tasks + "\n- [ ] a\n- [x] b\\x00c\n"
                                                      << u"第 6 行：“\\x00”是空字符（NUL）"_s;
    // Each \xFF escape stands for one byte: 300 + 211 bytes plus a two-byte line break gives 513,
    // over the limit.
    QTest::newRow("a note over 512 bytes by its escapes") << title + "## 2026-12-01\n\n"
            + QByteArray("\\xFF").repeated(300) + "\n" + QByteArray("\\xFF").repeated(211) + "\n\n"
            + tasks << u"第 3 行：2026-12-01 的事务有 513 字节"_s;
    // Twenty-six 你 take 78 bytes in UTF-8 but 52 in the stored form, so the limit is counted on
    // the bytes that would be stored.
    QTest::newRow("a name over 50 bytes in characters") << title + tasks + "\n- [ ] "
            + u"你"_s.repeated(26).toUtf8() + "\n" << u"第 5 行：任务名有 52 字节"_s;
    QTest::newRow("a character code page 936 cannot hold, in a name") << title + tasks
            + "\n- [ ] a\n- [ ] ok 𠀀\n" << u"第 6 行：“𠀀”无法存入日程文件"_s;
    QTest::newRow("an escaped line break not followed by one")
        << title + "## 2026-12-01\n\na\\nb\n\n" + tasks << u"第 5 行：\\n 后面应换行"_s;
}

// Each is refused with its line before anything is written.
void TestImport::badInputs()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, says);

    // The one note and one task snapshotted below are what every bad input must leave untouched.
    QVERIFY(diary(u"1=a"_s, u"x"_s));
    QVERIFY(raw::WriteBytes(path(u"bad.md"_s), input));
    const QByteArray notes = *ondisk::ReadBytes(path(u"shiwu.edb"_s));
    const QByteArray tasks = *ondisk::ReadBytes(path(u"renwu.edb"_s));
    const std::optional<Run> run = runProgram(m_dir->path(), {u"--import"_s, path(u"bad.md"_s)});
    QVERIFY(run);
    QCOMPARE(run->exitCode, 1);
    QVERIFY2(run->err.contains(says), qPrintable(run->err));
    // Every refusal here must also say that nothing was changed, on standard error, besides naming
    // its own line.
    QVERIFY2(run->err.contains(u"什么也没有改动"_s), qPrintable(run->err));
    QCOMPARE(*ondisk::ReadBytes(path(u"shiwu.edb"_s)), notes);
    QCOMPARE(*ondisk::ReadBytes(path(u"renwu.edb"_s)), tasks);
}

void TestImport::refused_data()
{
    // Each state stands for a diary the command line must not touch, along with the text the
    // refusal must contain.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("says");

    QTest::newRow("the program has the files open") << u"open"_s << u"请先关闭 Quillmere"_s;
    QTest::newRow("a change cut short by a crash") << u"journal"_s << u"请先启动一次 Quillmere"_s;
    QTest::newRow("a file that fails the checks") << u"garbage"_s << u"通不过检查"_s;
}

void TestImport::refused()
{
    QFETCH(QString, state);
    QFETCH(QString, says);

    QVERIFY(diary(u"1=a"_s, u"x"_s));
    QVERIFY(raw::WriteBytes(path(u"in.md"_s), exportOf(u"2=b"_s, u"y"_s)));
    if (state == u"open"_s) {
        // Opening the tables in this test process stands for a running program holding the files.
        // cleanup closes them again.
        QCOMPARE(store::OpenScheduleTables(m_dir->path()).outcome, store::ScheduleOpen::Outcome::Opened);
    } else if (state == u"journal"_s) {
        // A complete journal of a change to the notes file's count.
        const QString notesPath = path(u"shiwu.edb"_s);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(notesPath).constData(), &st), 0);
        const int fd = ::open(QFile::encodeName(store::journal::PathFor(notesPath)).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        const char count[4] = {0, 0, 0, 0};
        std::int64_t length = 0;
        const bool written = store::journal::Write(fd, {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)},
                                                   7, st.st_size, {}, {{16, count, 4}}, length);
        ::close(fd);
        QVERIFY(written);
    } else {
        // A tasks file of 400 'g' bytes stands for a record file that cannot be read as a record
        // file.
        QVERIFY(raw::WriteBytes(path(u"renwu.edb"_s), QByteArray(400, 'g')));
    }
    const QByteArray notes = *ondisk::ReadBytes(path(u"shiwu.edb"_s));
    const QByteArray tasks = *ondisk::ReadBytes(path(u"renwu.edb"_s));
    // Hidden entries are included, so a leftover journal or temporary file from a refused run
    // shows up as a difference.
    const QStringList entries = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden);
    // Both commands are checked against the same state. --merge is given the diary's own notes
    // file, and the state must stop it before the file's content matters.
    for (const QStringList &arguments :
         {QStringList{u"--import"_s, path(u"in.md"_s)}, QStringList{u"--merge"_s, path(u"shiwu.edb"_s)}}) {
        const std::optional<Run> run = runProgram(m_dir->path(), arguments);
        QVERIFY(run);
        QCOMPARE(run->exitCode, 1);
        QVERIFY2(run->err.contains(says), qPrintable(run->err));
        QCOMPARE(*ondisk::ReadBytes(path(u"shiwu.edb"_s)), notes);
        QCOMPARE(*ondisk::ReadBytes(path(u"renwu.edb"_s)), tasks);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden), entries);
    }
}

// What the first version wrote still comes back, with what it could not
// carry said: its line breaks are the notes box's CR LF, its "�" a "?".
void TestImport::firstVersionExport()
{
    // The old export has no title line and lists days out of order. A note with 255 你 plus 'a' is
    // 511 stored bytes. A note with 255 你 and a trailing line break is 512 stored bytes, because
    // the break is stored as CR LF.
    QVERIFY(QFile::copy(QStringLiteral(QUILLMERE_PROGRAM), path(u"quillmere"_s)));
    const QByteArray old = (u"## 2026-12-08\n\na"_s + u"你"_s.repeated(255) + u"\n\n## 2026-12-09\n\n"_s
                            + u"你"_s.repeated(255)
                            + u"\n\n\n## 2026-12-11\n\nA\nB\n\n## 2026-12-01\n\nC�D\n\n"_s
                            + u"## 2026-12-12\n\n第二天\n\n## 任务\n\n- [ ] 整理会议记录\n- [x] x\\y\n"_s)
                               .toUtf8();
    QVERIFY(raw::WriteBytes(path(u"old.md"_s), old));
    const std::optional<Run> run = runProgram(m_dir->path(), {u"--import"_s, path(u"old.md"_s)});
    QVERIFY(run);
    QVERIFY2(run->exitCode == 0, qPrintable(run->err));
    // The run must say it read an export from an older program and give a count of one place that
    // could not be carried.
    QVERIFY2(run->out.contains(u"旧版 Quillmere 的导出"_s) && run->out.contains(u"共 1 处"_s),
             qPrintable(run->out));
    const auto notes = ondisk::ReadNotes(path(u"shiwu.edb"_s));
    QVERIFY(notes);
    QMap<QString, QByteArray> days;
    for (const ondisk::Note &n : *notes)
        days.insert(QDate(1899, 12, 30).addDays(qint64(n.date)).toString(Qt::ISODate), n.text);
    // Days in any order; the lines of a note are the box's CR LF.
    QCOMPARE(days,
             (QMap<QString, QByteArray>{{u"2026-12-08"_s, "a" + gbk(u"你"_s.repeated(255))},
                                        {u"2026-12-09"_s, gbk(u"你"_s.repeated(255)) + "\r\n"},
                                        {u"2026-12-11"_s, "A\r\nB"},
                                        {u"2026-12-01"_s, "C?D"},
                                        {u"2026-12-12"_s, gbk(u"第二天"_s)}}));
    const auto tasks = ondisk::ReadTasks(path(u"renwu.edb"_s));
    QVERIFY(tasks);
    QCOMPARE(tasks->size(), 2);
    QCOMPARE(tasks->at(0).name, gbk(u"整理会议记录"_s));
    // In this old form a backslash is kept as it stands: "x\y" is stored as those three bytes.
    QCOMPARE(tasks->at(1).name, QByteArray("x\\y"));
    QVERIFY(tasks->at(1).done);
}

void TestImport::endlessInput_data()
{
    // A null producer means the program reads /dev/zero itself. Otherwise the shell command's
    // output is piped into "--import -".
    QTest::addColumn<QString>("producer");   // a shell command whose output never ends
    QTest::addColumn<QString>("says");

    const QString title = u"printf '# Quillmere 日程（导出格式 2）\n\n'; "_s;
    // Lines of a note, each as long as a line of an export may be.
    const QString noteLines =
        u"l=一二三四五六七八九十; l=$l$l$l$l$l$l$l$l; l=$l$l$l$l$l$l$l$l; exec yes \"$l\""_s;
    QTest::newRow("--import /dev/zero") << QString() << u"第 1 行：有一个空字符（NUL）"_s;
    // yes writes endless "y" lines, so the first line already fails the title check.
    QTest::newRow("yes | --import -") << u"exec yes"_s << u"第 1 行：这不是 Quillmere 导出的日程"_s;
    QTest::newRow("a title, then zeros")
        << title + u"exec cat /dev/zero"_s << u"第 3 行：有一个空字符（NUL）"_s;
    QTest::newRow("a title, then one endless line")
        << title + u"yes | tr -d '\\n'"_s << u"第 3 行：这一行超过 2048 字节"_s;
    QTest::newRow("a title, then endless lines of a note") << title + noteLines << u"没有一份导出会这么大"_s;
}

// An input that never ends stops at the first line that can belong to no
// export, or past the largest export, under a memory limit that a reading
// of it all would break: refused as any bad input is, nothing written.
void TestImport::endlessInput()
{
    QFETCH(QString, producer);
    QFETCH(QString, says);

    QVERIFY(diary(u"1=a"_s, u"x"_s));
    const QByteArray notes = *ondisk::ReadBytes(path(u"shiwu.edb"_s));
    const QByteArray tasks = *ondisk::ReadBytes(path(u"renwu.edb"_s));

    // Room for the program and three times the largest export; nothing like
    // what an endless input fills.
    const qint64 limit = 3 * app::LargestExport() + (qint64(256) << 20);
    QProcess source;
    QProcess program;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory leaves no room for an address-space
    // limit; the sanitizer limits the resident memory itself instead.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"ASAN_OPTIONS"_s,
                       environment.value(u"ASAN_OPTIONS"_s)
                           + u":hard_rss_limit_mb=%1:allocator_may_return_null=0"_s.arg(limit >> 20));
    program.setProcessEnvironment(environment);
#else
    // The limit is set in the child after it forks and before the program starts, so only the
    // imported program is limited, not this test.
    program.setChildProcessModifier([limit] {
        const rlimit memory{rlim_t(limit), rlim_t(limit)};   // ulimit -v
        ::setrlimit(RLIMIT_AS, &memory);
    });
#endif
    if (!producer.isEmpty()) {
        // The source's standard output is joined to the program's standard input before either
        // starts.
        source.setStandardOutputProcess(&program);
        source.start(u"sh"_s, {u"-c"_s, producer});
        QVERIFY(source.waitForStarted());
    }
    program.start(path(u"quillmere"_s), {u"--import"_s, producer.isEmpty() ? u"/dev/zero"_s : u"-"_s});
    // Two minutes at most. The input stops only when the program closes its end.
    const bool finished = program.waitForFinished(120000);
    // What feeds it ends with the pipe closed; here at the latest.
    if (source.state() != QProcess::NotRunning) {
        source.kill();
        source.waitForFinished();
    }
    QVERIFY(finished);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    // A crash from the memory limit ends the process abnormally and fails here, even if partial
    // output looks right.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 1, qPrintable(err));
    QVERIFY2(err.contains(says) && err.contains(u"什么也没有改动"_s), qPrintable(err));
    QCOMPARE(*ondisk::ReadBytes(path(u"shiwu.edb"_s)), notes);
    QCOMPARE(*ondisk::ReadBytes(path(u"renwu.edb"_s)), tasks);
}

void TestImport::dryRunAsTheRealRun_data()
{
    QTest::addColumn<QString>("kind");        // md, notes.edb
    QTest::addColumn<QStringList>("input");   // notes, tasks
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");   // on the dry run's standard output

    // The diary holds "1" to "10" on the days 1 to 10, and the tasks x and y.
    QStringList tenOther;
    for (int day = 1; day <= 10; ++day)
        tenOther << u"%1=other %2"_s.arg(day).arg(day);
    QTest::newRow("--merge a copy that differs in 10 days")
        << u"notes.edb"_s << QStringList{tenOther.join(u'|'), QString()} << QStringList() << 1
        << u"有 10 处不同（列在后面），不用 --prefer 选定时，合并会在这里停下，什么也不改动。"
           u"除了这些不同之处，没有别的需要改动的内容。"_s;
    // Days 1 and 2 differ, day 3 matches, and day 12 is new. The dry run lists the new day after
    // the differences.
    QTest::newRow("--merge a copy that differs in 2 days and adds one")
        << u"notes.edb"_s << QStringList{u"1=A|2=B|3=3|12=c"_s, QString()} << QStringList() << 1
        << u"有 2 处不同（列在后面），不用 --prefer 选定时，合并会在这里停下，什么也不改动。"
           u"选定之后，除了这些不同之处，还将：\n将新增 1 天的事务：\n  "_s
            + dateOf(12) + u'\n';
    QTest::newRow("--import an export that differs and adds")
        << u"md"_s << QStringList{u"1=A|11=b"_s, u"z"_s} << QStringList() << 1
        << u"选定之后，除了这些不同之处，还将：\n将新增 1 天的事务：\n  "_s + dateOf(11)
            + u"\n将新增 1 个任务：\n  z\n"_s;
    QTest::newRow("--import an export that only adds")
        << u"md"_s << QStringList{u"11=b"_s, u"z"_s} << QStringList() << 0
        << u"将新增 1 天的事务：\n  "_s + dateOf(11) + u"\n将新增 1 个任务：\n  z\n"_s;
    QTest::newRow("--merge --prefer theirs")
        << u"notes.edb"_s << QStringList{u"1=A|12=c"_s, QString()} << QStringList{u"--prefer"_s, u"theirs"_s}
        << 0
        << u"将新增 1 天的事务：\n  "_s + dateOf(12) + u"\n将改动 1 天的事务：\n  "_s + dateOf(1) + u'\n';
    // The file matches the diary on days 1 and 2, so the run has nothing to change.
    QTest::newRow("--merge of what is there") << u"notes.edb"_s << QStringList{u"1=1|2=2"_s, QString()}
                                              << QStringList() << 0 << u"没有需要改动的内容。"_s;
}

// A dry run says what the same run without it does, and ends as it ends:
// the changes it would make, the differences that would stop it; never
// "nothing to change" where the run would stop or change something.
void TestImport::dryRunAsTheRealRun()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, input);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    // The diary holds the text "n" on day n for days 1 to 10, so a row's "n=n" items match it.
    QStringList ten;
    for (int day = 1; day <= 10; ++day)
        ten << u"%1=%2"_s.arg(day).arg(day);
    QVERIFY(diary(ten.join(u'|'), u"x|y*"_s));
    QString file;
    if (kind == u"md"_s) {
        file = path(u"diary.md"_s);
        QVERIFY(raw::WriteBytes(file, exportOf(input[0], input[1])));
    } else {
        QVERIFY(QDir().mkpath(path(u"other"_s)));
        QVERIFY(writeDiary(path(u"other"_s), input[0], input[1]));
        file = path(u"other/shiwu.edb"_s);
    }
    const QStringList arguments = QStringList{kind == u"md"_s ? u"--import"_s : u"--merge"_s, file} + options;
    const QByteArray notes = *ondisk::ReadBytes(path(u"shiwu.edb"_s));
    const QByteArray tasks = *ondisk::ReadBytes(path(u"renwu.edb"_s));
    // Compares both record files with the snapshot taken before either run.
    const auto unchanged = [&] {
        return *ondisk::ReadBytes(path(u"shiwu.edb"_s)) == notes
            && *ondisk::ReadBytes(path(u"renwu.edb"_s)) == tasks;
    };

    // The dry run goes first and must leave the files as they were. Otherwise the real run would
    // start from a different state.
    const std::optional<Run> dry = runProgram(m_dir->path(), arguments + QStringList{u"--dry-run"_s});
    QVERIFY(dry);
    QVERIFY(unchanged());
    const std::optional<Run> real = runProgram(m_dir->path(), arguments);
    QVERIFY(real);

    // Both runs are expected to end with the row's exit code, so the dry run predicts the real
    // outcome.
    QVERIFY2(dry->exitCode == exitCode && real->exitCode == exitCode, qPrintable(dry->err + real->err));
    QVERIFY2(dry->out.contains(says), qPrintable(dry->out));
    const bool changed = !unchanged();
    // The "nothing to change" message must appear exactly when the real run succeeded without
    // changing a byte, as in the "--merge of what is there" row.
    QCOMPARE(dry->out.contains(u"没有需要改动的内容"_s), !changed && exitCode == 0);
    if (exitCode != 0) {
        // Stopped by the differences: the same refusal, listing them.
        QVERIFY(!changed);
        // A stopped run must list the same differences and ask for --prefer in the dry run as in
        // the real one.
        QCOMPARE(dry->err, real->err);
        QVERIFY2(dry->err.contains(u"--prefer"_s), qPrintable(dry->err));
    }
}

void TestImport::exportDays_data()
{
    // The zone in which the heading dates are checked. Each row sets TZ for the whole test.
    QTest::addColumn<QByteArray>("zone");   // TZ; empty: the machine's own

    QTest::newRow("the machine's zone") << QByteArray();
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("summer time begins at midnight (Sao Paulo)") << QByteArray("America/Sao_Paulo");
    QTest::newRow("east of the date line (Kiritimati)") << QByteArray("Pacific/Kiritimati");
    QTest::newRow("a day skipped, 2011-12-30 (Apia)") << QByteArray("Pacific/Apia");
}

// The heading of each day is the date the local time conversion gives its
// note's day, over the whole range: its edges, the turns of centuries and
// of the Gregorian calendar, leap days, the ends of 32-bit time, and a day
// in every 997 between; notes at midnight, at noon and just before midnight.
void TestImport::exportDays()
{
    QFETCH(QByteArray, zone);

    // TZ is saved and restored by a scope guard, with tzset called after each change, so later
    // tests see the zone they started with even if a check fails.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    const QByteArray oldZone = qgetenv("TZ");
    const auto restore = qScopeGuard([&] {
        if (hadZone)
            qputenv("TZ", oldZone);
        else
            qunsetenv("TZ");
        ::tzset();
    });
    if (!zone.isEmpty()) {
        qputenv("TZ", zone);
        ::tzset();
    }

    // Both ends of the range and the days just inside them, plus the day before, at and after the
    // base day.
    std::vector<double> days{core::kFirstDay,    core::kFirstDay + 1, -1, 0, 1,
                             core::kLastDay - 1, core::kLastDay};
    for (const QDate date : {QDate(999, 12, 31), QDate(1000, 1, 1), QDate(1582, 10, 4), QDate(1582, 10, 15),
                             QDate(1899, 12, 31), QDate(1900, 2, 28), QDate(1900, 3, 1), QDate(1969, 12, 31),
                             QDate(1970, 1, 1), QDate(2000, 2, 29), QDate(2011, 12, 29), QDate(2011, 12, 30),
                             QDate(2018, 11, 4), QDate(2038, 1, 19), QDate(2038, 1, 20), QDate(2100, 3, 1)})
        days.push_back(double(core::Epoch().daysTo(date)));
    // Every 997th day across the whole range is added as well.
    for (double day = core::kFirstDay; day <= core::kLastDay; day += 997)
        days.push_back(day);

    store::ScheduleContents contents;
    std::map<double, QString> expected;   // a day -> its heading as the local time conversion gives it
    for (std::size_t i = 0; i < days.size(); ++i) {
        // Notes cycle through midnight, noon and just before midnight, so a conversion that moved
        // by part of a day would show a wrong heading.
        const double time = i % 3 == 0 ? 0.0 : i % 3 == 1 ? 0.5 : 0.99;
        // For negative days the time is subtracted, the same convention that roundTrip uses.
        const double date = days[i] < 0 ? days[i] - time : days[i] + time;
        contents.notes.push_back({date, "n", std::int32_t(i + 1)});
        // The map is keyed by day, so days that appear twice collapse into one expected heading,
        // and the headings come out in ascending day order.
        const double day = core::DayOf(date);
        expected.emplace(day, u"## "_s + core::ToLocalDateTime(day).date().toString(Qt::ISODate));
    }
    QStringList headings;
    // Every "## " line except the tasks heading is a day heading.
    for (const QString &line : QString::fromUtf8(app::ScheduleMarkdown(contents)).split(u'\n')) {
        if (line.startsWith(u"## "_s) && line != u"## 任务"_s)
            headings << line;
    }
    QStringList wanted;
    for (const auto &[day, heading] : expected)
        wanted << heading;
    // One heading per distinct day, in ascending day order, each matching the local time
    // conversion.
    QCOMPARE(headings.size(), qsizetype(expected.size()));
    QCOMPARE(headings, wanted);
}

void TestImport::conflictCopyMergedOnce_data()
{
    // How the conflict copy is set up, and the text the merge must print.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("says");
    QTest::newRow("renamed") << u"renamed"_s << u"已改名为"_s;
    QTest::newRow("every kept name taken") << u"names taken"_s << u"已记下它已经合并"_s;
    // The sync daemon's file, which the user may not link (Debian's
    // fs.protected_hardlinks=1), is renamed all the same.
    QTest::newRow("another account's copy") << u"another account"_s << u"已改名为"_s;
}

// A conflict copy in the diary's folder named on the command line is put
// away as the window puts it: renamed, or else remembered by its bytes, and
// then never merged a second time.
void TestImport::conflictCopyMergedOnce()
{
    QFETCH(QString, how);
    QFETCH(QString, says);
    QString folder = m_dir->path();
    QStringList as;
    // The account the "another account" row runs the program as, given by number to setpriv and
    // chown.
    constexpr uid_t kNobody = 65534;
    if (how == u"another account"_s) {
        // The row needs root to give files away, setpriv to switch accounts, and hard-link
        // protection switched on. Otherwise it is skipped.
        QFile protectedLinks(u"/proc/sys/fs/protected_hardlinks"_s);
        if (::geteuid() != 0 || !QFileInfo::exists(u"/usr/bin/setpriv"_s)
            || !protectedLinks.open(QIODevice::ReadOnly) || protectedLinks.readAll().trimmed() != "1")
            QSKIP("needs root, setpriv and fs.protected_hardlinks=1");
        folder = path(u"nobody"_s);
        // The test folder gets mode 0711 so the other account can pass through it into its own
        // folder.
        QVERIFY(QDir().mkpath(folder) && ::chmod(QFile::encodeName(m_dir->path()).constData(), 0711) == 0);
        as = QStringList{u"/usr/bin/setpriv"_s, u"--reuid=%1"_s.arg(kNobody), u"--regid=%1"_s.arg(kNobody),
                         u"--clear-groups"_s};
    }
    QVERIFY(QFile::copy(QStringLiteral(QUILLMERE_PROGRAM), folder + u"/quillmere"_s)
            && writeDiary(folder, u"1=a|2=b"_s, u"x"_s));
    const QString other = path(u"other"_s);
    QVERIFY(QDir().mkpath(other) && writeDiary(other, u"1=A"_s, u"x"_s));
    // The copy sits in the diary's folder under a sync conflict name. This is the name the command
    // must recognise.
    const QString copy = folder + u"/shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s;
    QVERIFY(QFile::copy(other + u"/shiwu.edb"_s, copy));
    // The ".merged" name and ".merged-2" through ".merged-99" are all taken, so the copy cannot be
    // renamed and has to be remembered by its bytes.
    for (int n = 1; how == u"names taken"_s && n <= 99; ++n)
        QVERIFY(raw::WriteBytes(copy + (n == 1 ? u".merged"_s : u".merged-%1"_s.arg(n)), "taken"));
    // The folder, the program and the record files go to the other account. The copy stays root's,
    // with mode 0644, so the other account can read it but does not own it.
    if (!as.isEmpty()) {   // everything the user's but the copy
        for (const QString &name : {QString(), u"/quillmere"_s, u"/shiwu.edb"_s, u"/renwu.edb"_s})
            QCOMPARE(::chown(QFile::encodeName(folder + name).constData(), kNobody, kNobody), 0);
        QCOMPARE(::chmod(QFile::encodeName(copy).constData(), 0644), 0);
    }
    // The copy's bytes before the merge. After the merge they must be found unchanged under its
    // new name, or at its old place.
    READ_OR_FAIL(copyBytes, ondisk::ReadBytes(copy));
    const QStringList arguments{u"--merge"_s, copy, u"--prefer"_s, u"both"_s};
    // The expected result: day 1 joins the diary's "a" and the copy's "A", day 2 is unchanged, and
    // the one task remains.
    const QString joined = u"1=a\r\n--------\r\nA|2=b / x"_s;

    std::optional<Run> run = runProgram(folder, arguments, {}, as);
    QVERIFY(run);
    QVERIFY2(run->exitCode == 0 && run->out.contains(says), qPrintable(run->out + run->err));
    QCOMPARE(visible(folder).value_or(QString()), joined);
    // The copy stays where it was only when every new name was taken.
    const bool left = how == u"names taken"_s;
    QCOMPARE(ondisk::ReadBytes(left ? copy : copy + u".merged"_s), copyBytes);
    QCOMPARE(QFileInfo::exists(copy), left);
    if (!left)
        return;
    // The second run must recognise the same copy by its bytes and report it as already merged,
    // without joining day 1 a second time.
    run = runProgram(folder, arguments, {}, as);
    QVERIFY(run);
    QVERIFY2(run->exitCode == 0 && run->out.contains(u"已经合并过了"_s), qPrintable(run->out + run->err));
    QCOMPARE(visible(folder).value_or(QString()), joined);
}

void TestImport::mergeByHistory_data()
{
    QTest::addColumn<QStringList>("mine");      // notes, tasks
    QTest::addColumn<QStringList>("theirs");    // notes, tasks
    // "1:>old" means day 1 went from empty to "old". A task deleted with "-x" uses the tag that
    // its earlier "+x" was given.
    QTest::addColumn<QStringList>("changes");   // "1:a>b" day 1 from a to b; "+x", "-x": task added, deleted
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("says");

    const QString unchanged = u"unchanged"_s;
    QTest::newRow("a day changed here since")
        << QStringList{u"1=new"_s, QString()} << QStringList{u"1=old"_s, QString()}
        << QStringList{u"1:>old"_s, u"1:old>new"_s} << 0 << unchanged << u"什么也没有改动"_s;
    QTest::newRow("a day changed there since")
        << QStringList{u"1=old"_s, QString()} << QStringList{u"1=new"_s, QString()}
        << QStringList{u"1:>old"_s, u"1:old>new"_s} << 0 << u"1=new / "_s << u"改动 1 天的事务"_s;
    QTest::newRow("a day changed on both sides")
        << QStringList{u"1=here"_s, QString()} << QStringList{u"1=there"_s, QString()}
        << QStringList{u"1:old>here"_s, u"1:old>there"_s} << 1 << unchanged
        << dateOf(1) + u"：日程里是“here”，文件里是“there”"_s;
    QTest::newRow("a task deleted here, unchanged there")
        << QStringList{QString(), u"y"_s} << QStringList{QString(), u"x|y"_s}
        << QStringList{u"+x"_s, u"+y"_s, u"-x"_s} << 0 << unchanged << u"什么也没有改动"_s;
    // With no history recorded, a differing day is a conflict, exactly as in cases.
    QTest::newRow("no history tells: the rules without one")
        << QStringList{u"1=new"_s, QString()} << QStringList{u"1=old"_s, QString()} << QStringList() << 1
        << unchanged << dateOf(1) + u"：日程里是“new”，文件里是“old”"_s;
}

// --merge decides as the window's merge does, by the computers' histories
// in the data folder: a version the other side's replaced gives way without
// a question, a task deleted here stays deleted; only a change on both sides
// stops it for --prefer.
void TestImport::mergeByHistory()
{
    namespace history = store::history;
    QFETCH(QStringList, mine);
    QFETCH(QStringList, theirs);
    QFETCH(QStringList, changes);
    QFETCH(int, exitCode);
    QFETCH(QString, after);
    QFETCH(QString, says);
    QVERIFY(diary(mine[0], mine[1]));
    const QString other = path(u"other"_s);
    QVERIFY(QDir().mkpath(other) && writeDiary(other, theirs[0], theirs[1]));
    const QString notesFile = other + u"/shiwu.edb"_s;
    // The notes file is merged unless theirs has no notes listing, in which case the tasks file is
    // merged. The task deletion row therefore merges renwu.edb.
    const QString file = theirs[0].isEmpty() ? other + u"/renwu.edb"_s : notesFile;
    if (!changes.isEmpty()) {
        // Recording needs Start on the diary's folder first and Stop after the last record, all
        // before the program runs.
        QVERIFY(history::Start(m_dir->path()).ok());
        QMap<QString, std::int32_t> tags;
        for (const QString &change : changes) {
            if (change.startsWith(u'+')) {
                // Tags follow the order of "+" entries: "+x" gets 1 and "+y" gets 2.
                tags.insert(change.mid(1), std::int32_t(tags.size() + 1));
                QVERIFY(history::RecordTaskAdded(tags.value(change.mid(1)), gbk(change.mid(1))).ok());
            } else if (change.startsWith(u'-')) {
                // A deletion records the task's open version being replaced by an absent one.
                const history::Version was = history::Version::task(gbk(change.mid(1)), false);
                QVERIFY(history::RecordTaskChanged(tags.value(change.mid(1)), was, history::Version::absent())
                            .ok());
            } else {
                const qsizetype colon = change.indexOf(u':');
                const qsizetype arrow = change.indexOf(u'>');
                // In "1:old>new" the colon is at 1 and the arrow at 5, so mid(2, 3) is "old" and
                // mid(6) is "new". In "1:>old" the old text is empty.
                QVERIFY(history::RecordDay(core::DayOf(dayNumber(change.left(colon).toInt())),
                                           gbk(change.mid(colon + 1, arrow - colon - 1)),
                                           gbk(change.mid(arrow + 1)))
                            .ok());
            }
        }
        history::Stop();
    }
    const QByteArray notes = *ondisk::ReadBytes(path(u"shiwu.edb"_s));
    const QByteArray tasks = *ondisk::ReadBytes(path(u"renwu.edb"_s));

    // Only the merge runs here. The history was written by this process before the run.
    const std::optional<Run> run = runProgram(m_dir->path(), {u"--merge"_s, file});
    QVERIFY(run);
    QVERIFY2(run->exitCode == exitCode, qPrintable(run->out + run->err));
    QVERIFY2((run->out + run->err).contains(says), qPrintable(run->out + run->err));
    if (after == u"unchanged"_s) {
        QCOMPARE(*ondisk::ReadBytes(path(u"shiwu.edb"_s)), notes);
        QCOMPARE(*ondisk::ReadBytes(path(u"renwu.edb"_s)), tasks);
    } else {
        // A changed diary is compared as visible shows it; an empty task side appears as nothing
        // after " / ".
        QCOMPARE(visible(m_dir->path()).value_or(QString()), after);
    }
}

QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
