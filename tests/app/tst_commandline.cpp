// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The program's command line, run as a user runs it: a copy of the program
// in a folder of its own, beside the schedule files it exports.

#include "mainwin/fixture.h"
#include "store/rawfile.h"
#include "support/recordreader.h"
#include "tasks/taskfixture.h"
#include "testconfig.h"

#include "store/journal.h"
#include "store/schedule.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringEncoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace {

QByteArray gbk(const QString &text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

double serial(QDate day, double fraction = 0.0)
{
    return double(QDate(1899, 12, 30).daysTo(day)) + fraction;
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// The program copied into `folder`, run there with `arguments`.
std::optional<Run> runProgram(const QString &folder, const QStringList &arguments)
{
    const QString program = QDir(folder).filePath(u"quillmere"_s);
    if (!QFileInfo::exists(program) && !QFile::copy(QStringLiteral(QUILLMERE_PROGRAM), program))
        return std::nullopt;
    QProcess process;
    process.setWorkingDirectory(QDir::tempPath());   // the files are found beside the program, not here
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return Run{process.exitCode(), process.readAllStandardOutput(),
               QString::fromUtf8(process.readAllStandardError())};
}

struct Exported {
    QMap<QString, QString> notes;   // day -> note
    QStringList tasks;              // "- [ ] name" lines
};

// Reads an export back; anything not in its shape gives nothing.
std::optional<Exported> parseExport(const QByteArray &markdown)
{
    const QString text = QString::fromUtf8(markdown);
    const qsizetype tasksAt = text.lastIndexOf(u"## 任务\n"_s);
    if (tasksAt < 0 || !text.endsWith(u'\n'))
        return std::nullopt;
    Exported result;
    static const QRegularExpression heading(u"^## (\\d{4}-\\d{2}-\\d{2})\n\n"_s,
                                            QRegularExpression::MultilineOption);
    qsizetype at = 0;
    while (at < tasksAt) {
        const QRegularExpressionMatch m = heading.match(text, at, QRegularExpression::NormalMatch,
                                                        QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch())
            return std::nullopt;
        const qsizetype bodyAt = m.capturedEnd();
        qsizetype next = text.indexOf(u"\n\n## "_s, bodyAt);
        if (next < 0 || next + 2 > tasksAt)
            next = tasksAt - 2;
        if (text.mid(next, 2) != u"\n\n"_s || result.notes.contains(m.captured(1)))
            return std::nullopt;
        result.notes.insert(m.captured(1), text.mid(bodyAt, next - bodyAt));
        at = next + 2;
    }
    const QStringList lines = text.mid(tasksAt).split(u'\n');
    // "## 任务", then a blank line and the tasks, or nothing; and the final line break.
    if (lines.size() > 2 && !lines[1].isEmpty())
        return std::nullopt;
    for (qsizetype i = 2; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith(u"- [ ] "_s) && !lines[i].startsWith(u"- [x] "_s))
            return std::nullopt;
        result.tasks << lines[i];
    }
    return result;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}   // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Notes crafted byte by byte, tasks written by the store.
    bool craftSchedule()
    {
        const QByteArray halfCharacter = gbk(u"你"_s).left(1);
        const QList<raw::Note> notes{
            {1, serial(QDate(2026, 12, 12)), gbk(u"第二天"_s)},
            {2, serial(QDate(2026, 12, 11), 13.0 / 24), "A\r\nB\nC\rD"},
            {3, serial(QDate(2026, 12, 11)), "a second record of the day"},
            {4, serial(QDate(2026, 12, 10)), ""},
            {5, serial(QDate(2026, 12, 10)), "behind an empty first record"},
            {6, serial(QDate(2026, 12, 9)), gbk(u"你"_s.repeated(255)) + "\r\n"},
            {7, serial(QDate(2026, 12, 8)), "a" + gbk(u"你"_s.repeated(255)) + halfCharacter},
        };
        // A partial record after the last: the program's open would cut it.
        if (!raw::WriteBytes(path(u"shiwu.edb"_s), raw::NotesFile(notes, 8) + QByteArray(300, 'p')))
            return false;
        if (!store::CreateTasksTable(m_dir->path())
            || !store::OpenTable(path(u"renwu.edb"_s), store::TasksTable()))
            return false;
        const QList<QPair<QString, bool>> tasks{{u"整理会议记录"_s, false},
                                                {u"买"_s.repeated(25), true},
                                                {u"x"_s, false}};
        std::int32_t number = 0;
        for (const auto &[name, done] : tasks) {
            if (!store::AddRecord({store::Value::ofInteger(++number), store::Value::ofText(gbk(name)),
                                   store::Value::ofLogical(done)}))
                return false;
        }
        store::CloseAllTables();
        return true;
    }

    static QByteArray craftedExport()
    {
        return (u"## 2026-12-08\n\na"_s + u"你"_s.repeated(255) + u"\n\n"_s + u"## 2026-12-09\n\n"_s
                + u"你"_s.repeated(255) + u"\n\n\n"_s + u"## 2026-12-11\n\nA\nB\nC\nD\n\n"_s
                + u"## 2026-12-12\n\n第二天\n\n"_s + u"## 任务\n\n- [ ] 整理会议记录\n- [x] "_s
                + u"买"_s.repeated(25) + u"\n- [ ] x\n"_s)
            .toUtf8();
    }

    // A change cut short beside the notes file: a complete journal of it.
    // With `sizeBefore` off the file's size, a journal of a state the file
    // is not in: the program's open sets such a journal aside.
    bool leaveUnfinishedChange(std::int64_t sizeBefore = 0)
    {
        const QString notes = path(u"shiwu.edb"_s);
        struct stat st {};
        if (::stat(QFile::encodeName(notes).constData(), &st) != 0)
            return false;
        const int fd = ::open(QFile::encodeName(store::journal::PathFor(notes)).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        const char count[4] = {0, 0, 0, 0};
        std::int64_t length = 0;
        const bool written = fd >= 0
            && store::journal::Write(fd, {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}, 7,
                                     st.st_size + sizeBefore, {{16, count, 4}}, length);
        if (fd >= 0)
            ::close(fd);
        return written;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QFile::copy(QStringLiteral(QUILLMERE_PROGRAM), path(u"quillmere"_s)));
    }
    void cleanup()
    {
        store::CloseAllTables();
        m_dir.reset();
    }

    void options_data();
    void options();
    void exportCraftedFiles();
    void exportRefused_data();
    void exportReadsPastAJournalThatDoesNotFit();
    void exportRefused();
    void exportReadsBackWhatWasTyped();
};

void TestCommandLine::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("--help") << QStringList{u"--help"_s} << 0 << u"--export <FILE>"_s << QString();
    QTest::newRow("-h") << QStringList{u"-h"_s} << 0 << u"--export <FILE>"_s << QString();
    QTest::newRow("--version") << QStringList{u"--version"_s} << 0
                               << QString::fromUtf16(testconfig::kVersionLine) << QString();
    QTest::newRow("unknown option") << QStringList{u"--exprot"_s, u"a.md"_s} << 2 << QString() << u"exprot"_s;
    QTest::newRow("unknown option with a known one")
        << QStringList{u"--version"_s, u"-x"_s} << 2 << QString() << u"未知的选项"_s;
    QTest::newRow("a file without --export") << QStringList{u"notes.md"_s} << 2 << QString() << u"notes.md"_s;
    QTest::newRow("--export without a file") << QStringList{u"--export"_s} << 2 << QString() << u"--export"_s;
}

void TestCommandLine::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const std::optional<Run> run = runProgram(m_dir->path(), arguments);
    QVERIFY(run);
    QCOMPARE(run->exitCode, exitCode);
    if (exitCode == 0)
        QVERIFY2(QString::fromUtf8(run->out).contains(out), run->out.constData());
    else
        QVERIFY2(run->out.isEmpty() && run->err.contains(err) && run->err.contains(u"--help"_s),
                 qPrintable(run->err));
    // No window, so no schedule made.
    QCOMPARE(entries(m_dir->path()), QStringList{u"quillmere"_s});
}

void TestCommandLine::exportCraftedFiles()
{
    QVERIFY(craftSchedule());
    const QByteArray notes = *ondisk::ReadBytes(path(u"shiwu.edb"_s));
    const QByteArray tasks = *ondisk::ReadBytes(path(u"renwu.edb"_s));

    const std::optional<Run> toOut = runProgram(m_dir->path(), {u"--export"_s, u"-"_s});
    QVERIFY(toOut);
    QVERIFY2(toOut->exitCode == 0, qPrintable(toOut->err));
    QCOMPARE(toOut->out, craftedExport());

    const std::optional<Run> toFile = runProgram(m_dir->path(), {u"--export"_s, path(u"notes.md"_s)});
    QVERIFY(toFile);
    QVERIFY2(toFile->exitCode == 0, qPrintable(toFile->err));
    QVERIFY(toFile->out.isEmpty());
    QCOMPARE(*ondisk::ReadBytes(path(u"notes.md"_s)), craftedExport());
    // It holds the diary's text: its owner's alone, whatever the umask.
    struct stat exported {};
    QCOMPARE(::stat(QFile::encodeName(path(u"notes.md"_s)).constData(), &exported), 0);
    QCOMPARE(exported.st_mode & 0777, mode_t(0600));

    // Read, never written: not even the partial record the program would cut.
    QCOMPARE(*ondisk::ReadBytes(path(u"shiwu.edb"_s)), notes);
    QCOMPARE(*ondisk::ReadBytes(path(u"renwu.edb"_s)), tasks);
    QCOMPARE(entries(m_dir->path()),
             (QStringList{u"notes.md"_s, u"quillmere"_s, u"renwu.edb"_s, u"shiwu.edb"_s}));
}

void TestCommandLine::exportRefused_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("says");

    QTest::newRow("the program has the files open") << u"open"_s << u"-"_s << u"请先关闭 Quillmere"_s;
    QTest::newRow("a change cut short by a crash") << u"journal"_s << u"-"_s << u"请先启动一次 Quillmere"_s;
    QTest::newRow("not a record file") << u"garbage"_s << u"-"_s << u"不是记录文件"_s;
    QTest::newRow("the tasks' fields in the notes file") << u"fields"_s << u"-"_s << u"字段与事务表不符"_s;
    QTest::newRow("no schedule beside the program") << u"none"_s << u"-"_s << u"shiwu.edb"_s;
    QTest::newRow("onto the notes file itself") << QString() << u"shiwu.edb"_s << u"日程文件本身"_s;
}

void TestCommandLine::exportRefused()
{
    QFETCH(QString, setup);
    QFETCH(QString, target);
    QFETCH(QString, says);

    if (setup != u"none"_s)
        QVERIFY(craftSchedule());
    if (setup == u"open"_s)
        QCOMPARE(store::OpenScheduleTables(m_dir->path()).outcome, store::ScheduleOpen::Outcome::Opened);
    else if (setup == u"journal"_s)
        QVERIFY(leaveUnfinishedChange());
    else if (setup == u"garbage"_s)
        QVERIFY(raw::WriteBytes(path(u"shiwu.edb"_s), QByteArray(400, 'g')));
    else if (setup == u"fields"_s)
        QVERIFY(raw::WriteBytes(path(u"shiwu.edb"_s), *ondisk::ReadBytes(path(u"renwu.edb"_s))));
    // Without files there is nothing to read, and nothing may appear.
    const auto bytes = [&](const QString &name) {
        return QFile::exists(path(name)) ? *ondisk::ReadBytes(path(name)) : QByteArray();
    };
    const QByteArray notes = bytes(u"shiwu.edb"_s);
    const QByteArray tasks = bytes(u"renwu.edb"_s);
    const QStringList before = entries(m_dir->path());

    const std::optional<Run> run = runProgram(m_dir->path(),
                                              {u"--export"_s, target == u"-"_s ? target : path(target)});
    QVERIFY(run);
    QCOMPARE(run->exitCode, 1);
    QVERIFY2(run->err.contains(says), qPrintable(run->err));
    QVERIFY(run->out.isEmpty());
    QCOMPARE(bytes(u"shiwu.edb"_s), notes);
    QCOMPARE(bytes(u"renwu.edb"_s), tasks);
    QCOMPARE(entries(m_dir->path()), before);
}

// The program's open would set this journal aside and read the file as it
// is: so does the export, and it leaves the journal for that open.
void TestCommandLine::exportReadsPastAJournalThatDoesNotFit()
{
    QVERIFY(craftSchedule());
    QVERIFY(leaveUnfinishedChange(3));
    const QString journal = store::journal::PathFor(path(u"shiwu.edb"_s));
    const QByteArray journalBytes = *ondisk::ReadBytes(journal);
    const QByteArray notes = *ondisk::ReadBytes(path(u"shiwu.edb"_s));

    const std::optional<Run> run = runProgram(m_dir->path(), {u"--export"_s, u"-"_s});
    QVERIFY(run);
    QVERIFY2(run->exitCode == 0, qPrintable(run->err));
    QCOMPARE(run->out, craftedExport());
    QCOMPARE(*ondisk::ReadBytes(path(u"shiwu.edb"_s)), notes);
    QCOMPARE(*ondisk::ReadBytes(journal), journalBytes);
}

void TestCommandLine::exportReadsBackWhatWasTyped()
{
    MainWindowFixture f;
    QVERIFY(f.start(QDateTime(QDate(2026, 12, 11), QTime(9, 0))));
    QVERIFY(f.typeNote(u"第一行"_s));
    QTest::keyClick(f.control(MainWindowFixture::kNotesBox), Qt::Key_Return);
    TypeText(f.control(MainWindowFixture::kNotesBox), u"second line, 5 €"_s);
    f.click("按钮_后一天");
    QVERIFY(f.typeNote(u"明天的事"_s));
    QVERIFY(f.leaveNotes());
    QVERIFY(TaskListFixture::addTask(u"买菜"_s));
    QVERIFY(TaskListFixture::addTask(u"写周报"_s));
    TaskListFixture::clickCheckBox(0);
    QTRY_VERIFY([&] {
        const auto tasks = ondisk::ReadTasks(f.path("renwu.edb"));
        return tasks && !tasks->isEmpty() && tasks->first().done;
    }());
    QVERIFY(f.stop());

    const std::optional<Run> run = runProgram(f.path(""), {u"--export"_s, u"-"_s});
    QVERIFY(run);
    QVERIFY2(run->exitCode == 0, qPrintable(run->err));
    const std::optional<Exported> exported = parseExport(run->out);
    QVERIFY2(exported, run->out.constData());
    QCOMPARE(exported->notes,
             (QMap<QString, QString>{{u"2026-12-11"_s, u"第一行\nsecond line, 5 €"_s},
                                     {u"2026-12-12"_s, u"明天的事"_s}}));
    QCOMPARE(exported->tasks, (QStringList{u"- [x] 买菜"_s, u"- [ ] 写周报"_s}));
}

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
