// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The program's command line, run as a user runs it: a copy of the program
// in a folder of its own, beside the schedule files it exports.

#include "mainwin/fixture.h"
#include "store/rawfile.h"
#include "support/recordreader.h"
#include "tasks/taskfixture.h"
#include "testconfig.h"

#include "diary/schedule.h"
#include "recordfile/journal.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringEncoder>

#include <QCryptographicHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include <optional>

namespace {

// Encodes text the way the program's record files store it, as GBK bytes, so crafted records match
// what the store writes.
QByteArray gbk(const QString &text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// Day serial counted from 1899-12-30, plus a fraction of a day for the time. For example,
// 1900-01-01 gives 2.0, and 13.0 / 24 adds 13:00.
double serial(QDate day, double fraction = 0.0)
{
    return double(QDate(1899, 12, 30).daysTo(day)) + fraction;
}

// Outcome of a finished run: exit code, raw standard output, and standard error decoded as UTF-8.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// The program copied into `folder`, run there with `arguments`; its
// standard output goes to `outputFile` when one is named.
std::optional<Run> runProgram(const QString &folder, const QStringList &arguments,
                              const QString &outputFile = QString())
{
    // init() has already copied the program here; the copy below is made only when the folder is
    // another one, as in helpLineWidths_data().
    const QString program = QDir(folder).filePath(u"quillmere"_s);
    if (!QFileInfo::exists(program) && !QFile::copy(QStringLiteral(QUILLMERE_PROGRAM), program))
        return std::nullopt;
    QProcess process;
    process.setWorkingDirectory(QDir::tempPath());   // the files are found beside the program, not here
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile, QIODevice::Append);
    process.start(program, arguments);
    // A run that takes longer than 60 seconds, or crashes, gives nullopt, so callers' QVERIFY(run)
    // fails.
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
    const QString title = u"# Quillmere 日程（导出格式 2）\n\n"_s;
    if (!QString::fromUtf8(markdown).startsWith(title))
        return std::nullopt;
    const QString text = QString::fromUtf8(markdown).mid(title.size());
    // The last such heading is taken as the tasks heading, so the same line inside a note's body
    // stays part of that note. Both that heading and a final line break are required.
    const qsizetype tasksAt = text.lastIndexOf(u"## 任务\n"_s);
    if (tasksAt < 0 || !text.endsWith(u'\n'))
        return std::nullopt;
    Exported result;
    static const QRegularExpression heading(u"^## (\\d{4}-\\d{2}-\\d{2})\n\n"_s,
                                            QRegularExpression::MultilineOption);
    qsizetype at = 0;
    while (at < tasksAt) {
        // Anchored at the offset, so the next day heading must start exactly where the previous
        // note ended.
        const QRegularExpressionMatch m = heading.match(text, at, QRegularExpression::NormalMatch,
                                                        QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch())
            return std::nullopt;
        const qsizetype bodyAt = m.capturedEnd();
        // A note's body ends at the next "\n\n## ". When there is none before the tasks heading,
        // it ends two characters before that heading, and those two must be "\n\n". For example,
        // "## 2026-12-01\n\n一\n\n## 任务\n" gives the body "一".
        qsizetype next = text.indexOf(u"\n\n## "_s, bodyAt);
        if (next < 0 || next + 2 > tasksAt)
            next = tasksAt - 2;
        // A day heading seen twice makes the whole export unreadable, not a merged note.
        if (text.mid(next, 2) != u"\n\n"_s || result.notes.contains(m.captured(1)))
            return std::nullopt;
        result.notes.insert(m.captured(1), text.mid(bodyAt, next - bodyAt));
        at = next + 2;
    }
    // For example, "## 任务\n\n- [ ] a\n" splits into "## 任务", "", "- [ ] a" and "". The loop stops
    // before the last element, the empty one after the final line break, and a bare "## 任务\n"
    // gives no tasks.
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

// A directory entry as it is, not followed: its kind and mode, its inode
// (a file replaced gets another), a device's numbers, a link's target, a
// regular file's bytes.
QString describe(const QString &path)
{
    // lstat describes a link itself rather than what it points to, so the watched entries catch a
    // link being replaced as well as its target changing.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return u"missing"_s;
    QString d = u"mode %1 inode %2"_s.arg(st.st_mode, 0, 8).arg(st.st_ino);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        d += u" device %1:%2"_s.arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
        // readlink does not terminate the buffer, so n is used as the length; on failure the
        // target is left empty.
        d += u" -> "_s + QString::fromLocal8Bit(target, n < 0 ? 0 : n);
    }
    if (S_ISREG(st.st_mode)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return u"unreadable"_s;
        d += u" sha256 "_s
            + QString::fromLatin1(
                 QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    }
    return d;
}

// Everything a FIFO or a terminal holds for its reader now, without waiting.
QByteArray drain(int fd)
{
    // Reads until read returns 0 or fails. This returns when the data runs out only because every
    // descriptor passed in is non-blocking: the FIFO is opened O_NONBLOCK, and the terminal's
    // master is set non-blocking with fcntl.
    QByteArray got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return got;
        got.append(buffer, n);
    }
}

QStringList entries(const QString &folder)
{
    // Hidden entries are included and sorted by name, so a comparison also catches a stray journal
    // or temporary file left behind.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}   // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    // Made fresh for each test function by init() and removed by cleanup().
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Notes crafted byte by byte, tasks written by the store.
    bool craftSchedule()
    {
        // Only the first byte of a two-byte GBK character, so record 7 ends partway through a
        // character; craftedExport() expects it written as an escaped byte.
        const QByteArray halfCharacter = gbk(u"你"_s).left(1);
        // Records as record number, day serial and text bytes. According to craftedExport(), only
        // a day's first record is exported, a day whose first record is empty is left out, and
        // days appear in date order.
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
        // The tasks are written through the store so the table's layout is the program's own; the
        // names are stored as GBK.
        if (!store::CreateTasksTable(m_dir->path())
            || !store::OpenTable(path(u"renwu.edb"_s), store::TasksTable()))
            return false;
        // craftedExport() lists only the first four tasks, in this order, and shows the CRLF
        // inside the fourth name escaped.
        const QList<QPair<QString, bool>> tasks{{u"整理会议记录"_s, false},
                                                {u"买"_s.repeated(25), true},
                                                {u"x"_s, false},
                                                {u"两行\r\n名字"_s, false},
                                                {u"DELETED"_s, false}};
        std::int32_t number = 0;
        for (const auto &[name, done] : tasks) {
            if (!store::AddRecord({store::Value::ofInteger(++number), store::Value::ofText(gbk(name)),
                                   store::Value::ofLogical(done)}))
                return false;
        }
        // Marked deleted and left unpurged, as a change cut short leaves it:
        // the window never shows it.
        if (!store::DeleteRecord())
            return false;
        // Closed here so the files on disk are complete before a program run reads them.
        store::CloseAllTables();
        return true;
    }

    // The exact bytes expected from exporting craftSchedule()'s files. For example, "A\r\nB\nC\rD"
    // comes out as "A\nB\\n\nC\\r\nD": CRLF becomes a plain line break, while a lone LF or CR is
    // escaped and then followed by a line break.
    static QByteArray craftedExport()
    {
        // Exact: the half character escaped, each line break as stored.
        return (u"# Quillmere 日程（导出格式 2）\n\n## 2026-12-08\n\na"_s + u"你"_s.repeated(255)
                + u"\\xC4\n\n"_s + u"## 2026-12-09\n\n"_s + u"你"_s.repeated(255) + u"\n\n\n"_s
                + u"## 2026-12-11\n\nA\nB\\n\nC\\r\nD\n\n"_s + u"## 2026-12-12\n\n第二天\n\n"_s
                + u"## 任务\n\n- [ ] 整理会议记录\n- [x] "_s + u"买"_s.repeated(25)
                + u"\n- [ ] x\n- [ ] 两行\\r\\n名字\n"_s)
            .toUtf8();
    }

    // A change cut short beside the notes file: a complete journal of it,
    // whose record count the file does not yet hold as the change leaves it
    // (its checksum of after the change is none of the file's).
    // With `sizeBefore` off the file's size, a journal of a state the file
    // is not in: the program's open sets such a journal aside.
    bool leaveUnfinishedChange(std::int64_t sizeBefore = 0)
    {
        const QString notes = path(u"shiwu.edb"_s);
        struct stat st {};
        // The notes file's device and inode go into the journal, so the journal names this very
        // file.
        if (::stat(QFile::encodeName(notes).constData(), &st) != 0)
            return false;
        const int fd = ::open(QFile::encodeName(store::journal::PathFor(notes)).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        const char count[4] = {0, 0, 0, 0};
        std::int64_t length = 0;
        // If the journal cannot be opened, nothing is written and false is returned.
        const bool written = fd >= 0
            && store::journal::Write(fd, {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}, 7,
                                     st.st_size + sizeBefore, {}, {{16, count, 4}}, length);
        if (fd >= 0)
            ::close(fd);
        return written;
    }

private Q_SLOTS:
    void init()
    {
        // QTest calls this before each test function and each of its data rows, so every run
        // starts with a folder that holds only the program.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QFile::copy(QStringLiteral(QUILLMERE_PROGRAM), path(u"quillmere"_s)));
    }
    void cleanup()
    {
        // Closes any tables this test process opened itself, as exportRefused's "open" row does,
        // before the folder is removed.
        store::CloseAllTables();
        m_dir.reset();
    }

    void options_data();
    void options();
    void helpLineWidths_data();
    void helpLineWidths();
    void systemErrorsInChinese_data();
    void systemErrorsInChinese();
    void exportCraftedFiles();
    void exportRefused_data();
    void exportReadsPastAJournalThatDoesNotFit();
    void exportRefused();
    void exportReadsBackWhatWasTyped();
    void exportTargets_data();
    void exportTargets();
    void freshAccount_data();
    void freshAccount();
};

void TestCommandLine::options_data()
{
    // For a zero exit code, out must appear in standard output; otherwise err must appear in
    // standard error.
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
    QTest::newRow("--help lists --import")
        << QStringList{u"--help"_s} << 0 << u"--import <FILE>"_s << QString();
    QTest::newRow("--help lists --merge")
        << QStringList{u"--help"_s} << 0 << u"--merge <FILE>"_s << QString();
    QTest::newRow("--help lists --prefer")
        << QStringList{u"--help"_s} << 0 << u"--prefer <mine|theirs|both>"_s << QString();
    QTest::newRow("--help lists --dry-run") << QStringList{u"--help"_s} << 0 << u"--dry-run"_s << QString();
    QTest::newRow("--help gives the exit codes")
        << QStringList{u"--help"_s} << 0 << u"2 用法不对"_s << QString();
    QTest::newRow("--import without a file") << QStringList{u"--import"_s} << 2 << QString() << u"--import"_s;
    QTest::newRow("--export without a file, said in Chinese")
        << QStringList{u"--export"_s} << 2 << QString() << u"--export 后面少了文件名"_s;
    QTest::newRow("--prefer without its choice")
        << QStringList{u"--import"_s, u"a.md"_s, u"--prefer"_s} << 2 << QString()
        << u"--prefer 后面少了mine、theirs、both 之一"_s;
    QTest::newRow("a value given to --dry-run") << QStringList{u"--import"_s, u"a.md"_s, u"--dry-run=yes"_s}
                                                << 2 << QString() << u"--dry-run 不带值"_s;
    QTest::newRow("--help-all is not Qt's any more")
        << QStringList{u"--help-all"_s} << 2 << QString() << u"未知的选项 help-all"_s;
    QTest::newRow("--prefer without --import or --merge")
        << QStringList{u"--prefer"_s, u"mine"_s} << 2 << QString() << u"--prefer"_s;
    QTest::newRow("--dry-run alone") << QStringList{u"--dry-run"_s} << 2 << QString() << u"--dry-run"_s;
    QTest::newRow("--prefer with a choice it does not know")
        << QStringList{u"--import"_s, u"a.md"_s, u"--prefer"_s, u"yours"_s} << 2 << QString() << u"“yours”"_s;
    QTest::newRow("--import and --merge together")
        << QStringList{u"--import"_s, u"a.md"_s, u"--merge"_s, u"b.edb"_s} << 2 << QString()
        << u"一次只能用一个"_s;
    QTest::newRow("--export and --import together")
        << QStringList{u"--export"_s, u"-"_s, u"--import"_s, u"a.md"_s} << 2 << QString()
        << u"一次只能用一个"_s;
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
    // A usage error prints nothing to standard output and refers the user to --help.
    if (exitCode == 0)
        QVERIFY2(QString::fromUtf8(run->out).contains(out), run->out.constData());
    else
        QVERIFY2(run->out.isEmpty() && run->err.contains(err) && run->err.contains(u"--help"_s),
                 qPrintable(run->err));
    // Qt's parser words its errors in English ("Missing value after
    // '--export'."): none of its sentences reaches the user.
    static const QRegularExpression sentence(u"[A-Za-z]+ [a-z]+ [a-z]+"_s);
    QVERIFY2(!run->err.contains(sentence), qPrintable(run->err));
    // No window, so no schedule made.
    QCOMPARE(entries(m_dir->path()), QStringList{u"quillmere"_s});
}

namespace {

// Columns in a terminal: East Asian wide and fullwidth characters take two,
// and so do the ambiguous ones a Chinese terminal draws wide (“”…).
int Columns(const QString &line)
{
    // For example, "任务 ok" counts 2 + 2 + 1 + 1 + 1 = 7 columns.
    int columns = 0;
    for (const char32_t c : line.toUcs4()) {
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F)
            || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
            || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x2018 && c <= 0x201D)
            || c == 0x2026 || c == 0x00B7 || c >= 0x20000;
        columns += wide ? 2 : 1;
    }
    return columns;
}

}   // namespace

// Every line of --help, as the user's terminal shows it.
void TestCommandLine::helpLineWidths_data()
{
    QTest::addColumn<QString>("line");
    // A folder of its own, because data functions run without init(), so m_dir is not set up for
    // them.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::optional<Run> run = runProgram(folder.path(), {u"--help"_s});
    QVERIFY(run && run->exitCode == 0 && run->err.isEmpty());
    const QStringList lines = QString::fromUtf8(run->out).split(u'\n');
    // More than 30 lines shows that the full help text was captured, not a short error.
    QVERIFY(lines.size() > 30);
    for (qsizetype i = 0; i < lines.size(); ++i)
        QTest::addRow("line %d", int(i + 1)) << lines.at(i);
}

void TestCommandLine::helpLineWidths()
{
    QFETCH(QString, line);
    // A line may take at most 80 columns once wide characters are counted as two.
    QVERIFY2(Columns(line) <= 80, qPrintable(u"%1 columns: %2"_s.arg(Columns(line)).arg(line)));
    // Written in the program's language: no heading or option of Qt's own.
    for (const QString &english : {u"Usage"_s, u"Options"_s, u"Displays"_s, u"--help-all"_s, u"Arguments"_s})
        QVERIFY2(!line.contains(english), qPrintable(line));
    // Nothing English but options, their values and names of things.
    static const QRegularExpression sentence(u"[A-Za-z]+ [a-z]+ [a-z]+"_s);
    QVERIFY2(!line.contains(sentence), qPrintable(line));
}

// What the system says of a file, in Chinese with the system's words after it.
void TestCommandLine::systemErrorsInChinese_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("--import of a file that is not there")
        << QStringList{u"--import"_s, u"missing.md"_s}
        << u"没有这个文件或文件夹（No such file or directory）"_s;
    QTest::newRow("--export into a file taken for a folder")
        << QStringList{u"--export"_s, u"shiwu.edb/notes.md"_s} << u"不是文件夹（Not a directory）"_s;
    QTest::newRow("--export into a folder that is not there")
        << QStringList{u"--export"_s, u"missing/notes.md"_s}
        << u"没有这个文件或文件夹（No such file or directory）"_s;
}

void TestCommandLine::systemErrorsInChinese()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    QVERIFY(craftSchedule());
    // File arguments are made absolute inside m_dir, while options stay as given;
    // "shiwu.edb/notes.md" thus uses the crafted notes file as if it were a folder.
    for (QString &argument : arguments) {
        if (!argument.startsWith(u'-'))
            argument = path(argument);
    }
    const std::optional<Run> run = runProgram(m_dir->path(), arguments);
    QVERIFY(run);
    // A failure on a file exits with 1, unlike the usage errors in options(), which exit with 2.
    QCOMPARE(run->exitCode, 1);
    QVERIFY2(run->err.contains(says), qPrintable(run->err));
}

void TestCommandLine::exportCraftedFiles()
{
    QVERIFY(craftSchedule());
    // Read before the runs so the end of the test can show that neither file changed.
    const QByteArray notes = *ondisk::ReadBytes(path(u"shiwu.edb"_s));
    const QByteArray tasks = *ondisk::ReadBytes(path(u"renwu.edb"_s));

    // The file name "-" asks for the export on standard output.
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
    // Compared with 0777 masked, so only the permission bits count.
    QCOMPARE(exported.st_mode & 0777, mode_t(0600));

    // Read, never written: not even the partial record the program would cut.
    QCOMPARE(*ondisk::ReadBytes(path(u"shiwu.edb"_s)), notes);
    QCOMPARE(*ondisk::ReadBytes(path(u"renwu.edb"_s)), tasks);
    // The only new entry is the exported file: the export leaves no journal or temporary file
    // behind.
    QCOMPARE(entries(m_dir->path()),
             (QStringList{u"notes.md"_s, u"quillmere"_s, u"renwu.edb"_s, u"shiwu.edb"_s}));
}

void TestCommandLine::exportRefused_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("says");

    // Each row's setup selects a branch in exportRefused(); the last row has none and only names
    // the notes file as the target.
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

    // Every row but "none" starts from the crafted files; in "none" the folder holds only the
    // program.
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
        // A missing file reads as empty, so a file that appears during the run also fails the
        // comparison.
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
    // A size 3 bytes off the file's size gives a journal of a state the file is not in.
    QVERIFY(leaveUnfinishedChange(3));
    const QString journal = store::journal::PathFor(path(u"shiwu.edb"_s));
    const QByteArray journalBytes = *ondisk::ReadBytes(journal);
    const QByteArray notes = *ondisk::ReadBytes(path(u"shiwu.edb"_s));

    const std::optional<Run> run = runProgram(m_dir->path(), {u"--export"_s, u"-"_s});
    QVERIFY(run);
    QVERIFY2(run->exitCode == 0, qPrintable(run->err));
    QCOMPARE(run->out, craftedExport());
    QCOMPARE(*ondisk::ReadBytes(path(u"shiwu.edb"_s)), notes);
    // The journal is left byte for byte as it was, for the program's next open to deal with.
    QCOMPARE(*ondisk::ReadBytes(journal), journalBytes);
}

void TestCommandLine::exportReadsBackWhatWasTyped()
{
    MainWindowFixture f;
    // Started on 2026-12-11, so the first note typed belongs to that day.
    QVERIFY(f.start(QDateTime(QDate(2026, 12, 11), QTime(9, 0))));
    QVERIFY(f.typeNote(u"第一行"_s));
    // Return followed by more typing gives the two-line note expected below.
    QTest::keyClick(f.control(MainWindowFixture::kNotesBox), Qt::Key_Return);
    TypeText(f.control(MainWindowFixture::kNotesBox), u"second line, 5 €"_s);
    f.click("按钮_后一天");
    QVERIFY(f.typeNote(u"明天的事"_s));
    QVERIFY(f.leaveNotes());
    QVERIFY(TaskListFixture::addTask(u"买菜"_s));
    QVERIFY(TaskListFixture::addTask(u"写周报"_s));
    TaskListFixture::clickCheckBox(0);
    // Waits until the tasks file on disk shows the first task done, so the click has reached the
    // store before the window stops.
    QTRY_VERIFY([&] {
        const auto tasks = ondisk::ReadTasks(f.path("renwu.edb"));
        return tasks && !tasks->isEmpty() && tasks->first().done;
    }());
    // Stopped before exporting, as files held open are refused (exportRefused's "open" row).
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

void TestCommandLine::exportTargets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    // A zero exit code means the export wrote into the target; 1 means it refused, with says
    // naming the reason.
    QTest::newRow("a FIFO, written into") << u"fifo"_s << 0 << QString();
    QTest::newRow("a link to a FIFO, written into") << u"link to fifo"_s << 0 << QString();
    QTest::newRow("a terminal, written into") << u"terminal"_s << 0 << QString();
    QTest::newRow("a device node like /dev/null, written into") << u"null device"_s << 0 << QString();
    QTest::newRow("standard output by its path") << u"/dev/stdout"_s << 0 << QString();
    QTest::newRow("standard output by its path, a file the shell opened")
        << u"/dev/stdout to a file"_s << 0 << QString();
    QTest::newRow("a disk device, refused") << u"disk device"_s << 1 << u"磁盘设备"_s;
    QTest::newRow("the program itself, refused") << u"program"_s << 1 << u"程序本身"_s;
    QTest::newRow("a link to the program, refused") << u"link to program"_s << 1 << u"程序本身"_s;
    QTest::newRow("another name of the notes file, refused")
        << u"hard link to notes"_s << 1 << u"日程文件本身"_s;
    QTest::newRow("a folder, refused") << u"folder"_s << 1 << u"文件夹"_s;
    QTest::newRow("a link to nowhere, refused") << u"dangling link"_s << 1 << u"不存在"_s;
}

// Whatever the export is asked to write to, it writes into it or refuses:
// nothing it did not make is replaced, moved or changed in mode.
void TestCommandLine::exportTargets()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    QVERIFY(craftSchedule());
    const QByteArray name = QFile::encodeName(path(u"target"_s));
    QString target = path(u"target"_s);
    QString outputFile;
    // Every entry listed here must describe the same before and after the run.
    QStringList watched{target};   // entries that must stay as they were
    int readerFd = -1;             // where what is written into the target arrives
    int terminalFd = -1;
    // Closes both descriptors on every exit from the test, including the early returns of a failed
    // QVERIFY.
    const auto closeAll = qScopeGuard([&] {
        for (const int fd : {readerFd, terminalFd}) {
            if (fd >= 0)
                ::close(fd);
        }
    });
    // Returns false only when mknod fails with EPERM, so the caller can skip; any other failure
    // ends the test run with qFatal.
    const auto mknodOrSkip = [&](mode_t mode, dev_t device) {
        if (::mknod(name.constData(), mode, device) == 0)
            return true;
        return errno == EPERM ? false : (qFatal("mknod: %s", std::strerror(errno)), false);
    };

    if (kind == u"fifo"_s) {
        QCOMPARE(::mkfifo(name.constData(), 0640), 0);
        // The reader is opened first and non-blocking: it does not wait for a writer, and the
        // program's open for writing finds a reader there.
        readerFd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else if (kind == u"link to fifo"_s) {
        QCOMPARE(::mkfifo(QFile::encodeName(path(u"fifo"_s)).constData(), 0604), 0);
        QCOMPARE(::symlink("fifo", name.constData()), 0);
        readerFd = ::open(QFile::encodeName(path(u"fifo"_s)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        watched << path(u"fifo"_s);
    } else if (kind == u"terminal"_s) {
        // The master end is where written bytes arrive, and the slave's path becomes the target.
        // The slave is opened here so its termios can be set to raw mode.
        readerFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(readerFd >= 0 && ::grantpt(readerFd) == 0 && ::unlockpt(readerFd) == 0);
        target = QString::fromLocal8Bit(::ptsname(readerFd));
        terminalFd = ::open(QFile::encodeName(target).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios raw {};
        QVERIFY(terminalFd >= 0 && ::tcgetattr(terminalFd, &raw) == 0);
        ::cfmakeraw(&raw);   // the bytes as written, no CR added before LF
        QCOMPARE(::tcsetattr(terminalFd, TCSANOW, &raw), 0);
        // The master is made non-blocking so drain() returns once the output has been read.
        QCOMPARE(::fcntl(readerFd, F_SETFL, O_NONBLOCK), 0);
        watched = {target};
    } else if (kind == u"null device"_s) {
        if (!mknodOrSkip(S_IFCHR | 0666, makedev(1, 3)))
            QSKIP("making device nodes needs CAP_MKNOD");
    } else if (kind == u"disk device"_s) {
        // A number no driver answers: had anything been written, it went nowhere.
        if (!mknodOrSkip(S_IFBLK | 0660, makedev(240, 7)))
            QSKIP("making device nodes needs CAP_MKNOD");
    } else if (kind == u"/dev/stdout"_s) {
        target = u"/dev/stdout"_s;
        // The target is the program's own standard output, which QProcess captures, so there is no
        // directory entry to watch.
        watched.clear();
    } else if (kind == u"/dev/stdout to a file"_s) {
        target = u"/dev/stdout"_s;
        // QProcess opens this file in append mode, so the export must land after "before\n".
        outputFile = path(u"out.md"_s);
        QVERIFY(raw::WriteBytes(outputFile, "before\n"));
        watched.clear();
    } else if (kind == u"program"_s) {
        target = path(u"quillmere"_s);
        watched = {target};
    } else if (kind == u"link to program"_s) {
        QCOMPARE(::symlink(QFile::encodeName(path(u"quillmere"_s)).constData(), name.constData()), 0);
        watched << path(u"quillmere"_s);
    } else if (kind == u"hard link to notes"_s) {
        // A second name for the notes file with the same inode, which the export must recognise as
        // that file.
        QCOMPARE(::link(QFile::encodeName(path(u"shiwu.edb"_s)).constData(), name.constData()), 0);
    } else if (kind == u"folder"_s) {
        QVERIFY(QDir().mkdir(target));
    } else if (kind == u"dangling link"_s) {
        QCOMPARE(::symlink("nowhere", name.constData()), 0);
    }
    // Both FIFO kinds need the reader open, or nothing can receive what is written.
    if (kind.contains(u"fifo"_s))
        QVERIFY(readerFd >= 0);

    QStringList before;
    for (const QString &entry : watched)
        before << describe(entry);
    const QByteArray notes = *ondisk::ReadBytes(path(u"shiwu.edb"_s));
    const QByteArray tasks = *ondisk::ReadBytes(path(u"renwu.edb"_s));
    const QStringList folder = entries(m_dir->path());
    const QString outputBefore = outputFile.isEmpty() ? QString() : describe(outputFile);

    const std::optional<Run> run = runProgram(m_dir->path(), {u"--export"_s, target}, outputFile);
    QVERIFY(run);
    QVERIFY2(run->exitCode == exitCode, qPrintable(run->err));
    if (!says.isEmpty())
        QVERIFY2(run->err.contains(says), qPrintable(run->err));

    if (exitCode == 0) {
        // Only the FIFO and terminal kinds have a reader; the bytes read must be the whole export
        // and nothing else.
        if (readerFd >= 0)
            QCOMPARE(drain(readerFd), craftedExport());
        else if (kind == u"/dev/stdout"_s)
            QCOMPARE(run->out, craftedExport());
    }
    if (!outputFile.isEmpty()) {
        // Written where the shell's descriptor stood, into the same file.
        QCOMPARE(*ondisk::ReadBytes(outputFile), "before\n" + craftedExport());
        // The first four words of describe() are the mode and inode, so the file was written in
        // place and not replaced by a new one; only its contents differ.
        QCOMPARE(describe(outputFile).section(u' ', 0, 3), outputBefore.section(u' ', 0, 3));
    }
    QStringList after;
    for (const QString &entry : watched)
        after << describe(entry);
    // Holds for refusals and for targets written into alike: no watched entry was replaced,
    // retyped or changed in mode.
    QCOMPARE(after, before);
    QCOMPARE(*ondisk::ReadBytes(path(u"shiwu.edb"_s)), notes);
    QCOMPARE(*ondisk::ReadBytes(path(u"renwu.edb"_s)), tasks);
    QCOMPARE(entries(m_dir->path()), folder);
}

void TestCommandLine::freshAccount_data()
{
    QTest::addColumn<QStringList>("arguments");   // "@" stands for the folder of the files named
    QTest::addColumn<int>("exitCode");
    // True only for a run expected to create the diary folder with both data files.
    QTest::addColumn<bool>("makes");   // the diary's folder, as a first start makes it

    QTest::newRow("--help") << QStringList{u"--help"_s} << 0 << false;
    QTest::newRow("--version") << QStringList{u"--version"_s} << 0 << false;
    QTest::newRow("--export -, with no diary yet") << QStringList{u"--export"_s, u"-"_s} << 1 << false;
    QTest::newRow("--export FILE, with no diary yet")
        << QStringList{u"--export"_s, u"@/out.md"_s} << 1 << false;
    QTest::newRow("--import --dry-run")
        << QStringList{u"--import"_s, u"@/diary.md"_s, u"--dry-run"_s} << 0 << false;
    QTest::newRow("--merge --dry-run")
        << QStringList{u"--merge"_s, u"@/shiwu.edb"_s, u"--dry-run"_s} << 0 << false;
    QTest::newRow("--import of a file that is no export")
        << QStringList{u"--import"_s, u"@/quillmere"_s} << 1 << false;
    QTest::newRow("--import") << QStringList{u"--import"_s, u"@/diary.md"_s} << 0 << true;
}

// The installed program on an account that never ran it (an empty home, and
// an XDG_DATA_HOME that does not exist yet): only a run that writes the
// diary makes its folder; help, an export, a dry run and a refusal make none.
void TestCommandLine::freshAccount()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, makes);

    // In a folder named bin, as installed: its diary is the user's, not beside it.
    const QString bin = path(u"bin"_s);
    // The files named on the command line sit apart from bin, so the diary cannot be the files
    // beside the program.
    const QString files = path(u"files"_s);
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(files));
    QVERIFY(QFile::copy(QStringLiteral(QUILLMERE_PROGRAM), bin + u"/quillmere"_s));
    // A minimal export with one note and one task, for --import, and a notes file with one record,
    // for --merge.
    QVERIFY(raw::WriteBytes(
        files + u"/diary.md"_s,
        u"# Quillmere 日程（导出格式 2）\n\n## 2026-12-01\n\n一\n\n## 任务\n\n- [ ] a\n"_s.toUtf8()));
    QVERIFY(
        raw::WriteBytes(files + u"/shiwu.edb"_s, raw::NotesFile({{1, serial(QDate(2026, 12, 2)), "b"}}, 2)));
    // A copy of the program among the files, for the row that imports a file that is not an
    // export.
    QVERIFY(QFile::copy(QStringLiteral(QUILLMERE_PROGRAM), files + u"/quillmere"_s));
    for (QString &argument : arguments)
        argument.replace(u'@', files);

    // Run once with HOME alone, where the data folder is ~/.local/share, and once with
    // XDG_DATA_HOME set to a folder that does not exist yet.
    for (const bool xdg : {false, true}) {
        const QString home = path(xdg ? u"home-xdg"_s : u"home"_s);
        QVERIFY(QDir().mkpath(home));
        const QString data = xdg ? home + u"/xdg/data"_s : home + u"/.local/share"_s;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home);
        // Removed first so an XDG_DATA_HOME inherited from the test's environment cannot steer the
        // HOME-only run.
        environment.remove(u"XDG_DATA_HOME"_s);
        if (xdg)
            environment.insert(u"XDG_DATA_HOME"_s, data);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(files);
        process.start(bin + u"/quillmere"_s, arguments);
        QVERIFY(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == exitCode, qPrintable(err));

        QStringList made;
        // Walks everything under the fresh home, recursively, as paths relative to it; anything at
        // all counts as made.
        for (QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            made << QDir(home).relativeFilePath(it.next());
        made.sort();
        if (!makes) {
            QVERIFY2(made.isEmpty(), qPrintable(made.join(u", "_s)));
            // Nothing was made in this environment, so the next one is tried.
            continue;
        }
        const QString folder = QDir(home).relativeFilePath(data + u"/quillmere"_s);
        QVERIFY2(made.contains(folder + u"/shiwu.edb"_s) && made.contains(folder + u"/renwu.edb"_s),
                 qPrintable(made.join(u", "_s)));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(data + u"/quillmere"_s).constData(), &st), 0);
        // The folder is readable by its owner only, whatever the umask.
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }
}

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
