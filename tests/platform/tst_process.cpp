// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The ends of the process, watched from outside: exit codes, the exit hook,
// the fatal error box; and the fatal error's text. Where the diary lives: a
// copy of the program in folders laid out as a user's or the system's.

#include "platform/facility.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

// Starts the helper program named by PLATFORM_CHILD as a child process and reads its standard
// output line by line: the two directory lines, then either the loop end and the exit hook, or the
// fields of the fatal error box. Other tests call the facility directly, with FatalErrorText for
// the error message in the encoding given by ToCp936, and with DataFolderFor and MakeDataFolder
// for where the diary's folder is and how creating it fails. dataFolder copies the helper into a
// temporary tree laid out by each row and sets HOME and XDG_DATA_HOME for it, then checks the
// reported folders and the permission bits of the folders that were made.
class TestProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fatalErrorText_data();
    void fatalErrorText();
    void normalEnd();
    void fatalEnd_data();
    void fatalEnd();
    void dataFolder_data();
    void dataFolder();
    void systemFolders_data();
    void systemFolders();
    void dataFolderRefused_data();
    void dataFolderRefused();

private:
    QStringList run(const QStringList &arguments, int *exitCode);
};

// Runs the helper from a temporary directory and returns its non-empty output lines. exitCode
// receives the process's code, -1000 when it does not finish within 60 seconds (the child is then
// killed and an empty list returned), or -2000 when it did not exit normally.
QStringList TestProcess::run(const QStringList &arguments, int *exitCode)
{
    // Started from another directory than its own, which it must make current.
    QTemporaryDir elsewhere;
    QProcess child;
    child.setWorkingDirectory(elsewhere.path());
    child.start(QString::fromUtf8(PLATFORM_CHILD), arguments);
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(5000);
        *exitCode = -1000;
        return {};
    }
    *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2000;
    return QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The text is lines joined by CR LF: the heading and a blank line, then the code line and a blank
// line only for a non-zero number, then the message line only when there is a message. So -7
// without a message ends right after the code line's blank line.
void TestProcess::fatalErrorText_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("type mismatch, number 5")
        << 5 << u"数据或数组类型不匹配"_s
        << u"运行时出错!\r\n\r\n错误代码：5\r\n\r\n错误信息：数据或数组类型不匹配\r\n"_s;
    QTest::newRow("platform error, number 0")
        << 0 << u"载入窗口模板数据段出错!"_s << u"运行时出错!\r\n\r\n错误信息：载入窗口模板数据段出错!\r\n"_s;
    QTest::newRow("number without message")
        << -7 << QString() << u"运行时出错!\r\n\r\n错误代码：-7\r\n\r\n"_s;
    QTest::newRow("neither") << 0 << QString() << u"运行时出错!\r\n\r\n"_s;
}

void TestProcess::fatalErrorText()
{
    QFETCH(int, number);
    QFETCH(QString, message);
    QFETCH(QString, text);
    // Both sides are compared as converted bytes, so FatalErrorText must return text already in
    // that encoding.
    QCOMPARE(platform::FatalErrorText(number, platform::ToCp936(message)), platform::ToCp936(text));
}

void TestProcess::normalEnd()
{
    int exitCode = 0;
    const QStringList lines = run({u"normal"_s}, &exitCode);
    QCOMPARE(exitCode, 0);
    // canonicalPath resolves links, so both reported folders must be the helper's own folder
    // resolved, even though the child was started elsewhere.
    const QString own = QFileInfo(QString::fromUtf8(PLATFORM_CHILD)).canonicalPath();
    QCOMPARE(lines.value(0), u"program directory: "_s + own);
    QCOMPARE(lines.value(1), u"current directory: "_s + own);
    // After the two directory lines, the loop ends before the exit hook runs.
    QCOMPARE(lines.mid(2), (QStringList{u"loop ended"_s, u"exit hook"_s}));
}

void TestProcess::fatalEnd_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("message");
    QTest::newRow("number 5") << 5 << u"数据或数组类型不匹配"_s;
    QTest::newRow("number 0") << 0 << u"载入启动窗口失败"_s;
}

void TestProcess::fatalEnd()
{
    QFETCH(int, number);
    QFETCH(QString, message);
    int exitCode = 0;
    // An exit status of -1 reads back as 255 because only its low eight bits reach the parent.
    const QStringList lines = run({u"fatal"_s, QString::number(number), message}, &exitCode);
    QCOMPARE(exitCode, 255);   // -1
    // The expected box text is FatalErrorText converted back, with CR LF turned into LF, then
    // percent-encoded as UTF-8, the form the helper's line must carry.
    QString shown = platform::FromCp936(platform::FatalErrorText(number, platform::ToCp936(message)));
    shown.replace(u"\r\n"_s, u"\n"_s);
    // Only the lines after the two directory lines are compared.
    QCOMPARE(lines.mid(2),
             (QStringList{
                 u"box title: 错误"_s,
                 u"box text: "_s + QString::fromUtf8(shown.toUtf8().toPercentEncoding()),
                 u"box icon critical: 1"_s,
                 u"box buttons: 1"_s,
                 u"box owner: 0"_s,
             }));   // no "handler ran", no "exit hook"
}

namespace {

// The permission bits of `path`, the link followed; -1 when there is nothing.
int ModeOf(const QString &path)
{
    // stat follows a link; masking with 07777 keeps the permission, setuid, setgid and sticky
    // bits, so 0700 means owner access and nothing else.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

}   // namespace

// Paths in the rows are relative to a fresh folder; "~" is its "home".
void TestProcess::dataFolder_data()
{
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<QString>("xdgDataHome");   // "-": unset
    QTest::addColumn<QStringList>("before");    // "name" a file, "name/" a folder, "name>target" a link
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("made0700");   // folders the start must have made, owner only

    QTest::newRow("a folder of its own keeps the diary beside the program")
        << u"opt/quillmere"_s << u"xdg"_s << QStringList() << u"opt/quillmere"_s << QStringList();
    QTest::newRow("a folder named bin: the user's data folder")
        << u"usr/bin"_s << u"xdg"_s << QStringList{u"xdg/"_s} << u"xdg/quillmere"_s
        << QStringList{u"xdg/quillmere"_s};
    QTest::newRow("no XDG_DATA_HOME: ~/.local/share, each missing folder made")
        << u"usr/bin"_s << u"-"_s << QStringList() << u"~/.local/share/quillmere"_s
        << QStringList{u"~/.local"_s, u"~/.local/share"_s, u"~/.local/share/quillmere"_s};
    // Here ~/.local/share already exists, so only the last level is made, and the existing
    // folders' modes are not checked.
    QTest::newRow("a relative XDG_DATA_HOME counts as unset")
        << u"usr/bin"_s << u"relative/data"_s << QStringList{u"~/.local/share/"_s}
        << u"~/.local/share/quillmere"_s << QStringList{u"~/.local/share/quillmere"_s};
    QTest::newRow("a diary already beside the program stays there")
        << u"usr/bin"_s << u"xdg"_s << QStringList{u"usr/bin/renwu.edb"_s} << u"usr/bin"_s << QStringList();
    // The link target is relative, "../synced" from inside xdg, so it resolves to the synced
    // folder at the root.
    QTest::newRow("the data folder a link to a synced folder")
        << u"usr/bin"_s << u"xdg"_s << QStringList{u"synced/"_s, u"xdg/"_s, u"xdg/quillmere>../synced"_s}
        << u"xdg/quillmere"_s << QStringList();
}

void TestProcess::dataFolder()
{
    QFETCH(QString, programFolder);
    QFETCH(QString, xdgDataHome);
    QFETCH(QStringList, before);
    QFETCH(QString, expected);
    QFETCH(QStringList, made0700);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The root is made canonical so that paths built from it match the resolved paths the helper
    // prints.
    const QString base = QFileInfo(root.path()).canonicalFilePath();
    // A leading "~" becomes "home" under the root, so "~/.local" gives <root>/home/.local.
    const auto at = [&base](QString relative) {
        if (relative.startsWith(u'~'))
            relative.replace(0, 1, u"home"_s);
        return base + u'/' + relative;
    };
    QVERIFY(QDir().mkpath(at(u"~"_s)));
    QVERIFY(QDir().mkpath(at(programFolder)));
    // The helper is copied into the row's program folder, so that folder is the one the helper
    // lives in.
    const QString program = at(programFolder) + u"/platform_child"_s;
    QVERIFY(QFile::copy(QString::fromUtf8(PLATFORM_CHILD), program));
    for (const QString &entry : std::as_const(before)) {
        if (entry.contains(u'>')) {
            const QStringList link = entry.split(u'>');
            // The part after ">" is the target, stored as written, and the part before it is the
            // link's own path.
            QVERIFY(QFile::link(link.at(1), at(link.at(0))));
        } else if (entry.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(at(entry)));
        } else {
            // Opening for writing creates an empty file.
            QFile file(at(entry));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, at(u"~"_s));
    if (xdgDataHome == u"-"_s)
        environment.remove(u"XDG_DATA_HOME"_s);
    else
        environment.insert(u"XDG_DATA_HOME"_s,
                           xdgDataHome.startsWith(u"relative"_s) ? xdgDataHome : at(xdgDataHome));
    child.setProcessEnvironment(environment);
    // Starting in home means the helper has to change its current directory to the diary's folder
    // itself.
    child.setWorkingDirectory(at(u"~"_s));
    child.start(program, {u"normal"_s});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput())
                                  .split(u'\n', Qt::SkipEmptyParts);

    // The first line reports the folder as built, without resolving a link, so the link row
    // expects the xdg/quillmere path itself.
    QCOMPARE(lines.value(0), u"program directory: "_s + at(expected));
    // The diary's folder is the current directory, a linked one as the
    // system resolves it.
    QCOMPARE(lines.value(1), u"current directory: "_s + QFileInfo(at(expected)).canonicalFilePath());
    // Every folder the start had to create must be exactly owner-only.
    for (const QString &made : std::as_const(made0700))
        QCOMPARE(ModeOf(at(made)), 0700);
    // A folder the user made or linked is left as it was.
    if (before.contains(u"synced/"_s))
        QCOMPARE(ModeOf(at(u"synced"_s)), 0755);
    // When the diary stays beside the program, no data folder may be made.
    if (expected == programFolder)
        QVERIFY(!QFileInfo::exists(at(u"xdg/quillmere"_s)));
}

void TestProcess::systemFolders_data()
{
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<bool>("system");
    QTest::newRow("/usr/bin") << u"/usr/bin"_s << true;
    QTest::newRow("/usr/local/bin") << u"/usr/local/bin"_s << true;
    QTest::newRow("/usr/lib/quillmere") << u"/usr/lib/quillmere"_s << true;
    QTest::newRow("/usr itself") << u"/usr"_s << true;
}

// Root may write to /usr: which folder holds the diary must not depend on
// who runs the program.
void TestProcess::systemFolders()
{
    // XDG_DATA_HOME is set in this process only around the call, since DataFolderFor reads it from
    // the environment; all four rows expect a quillmere folder beneath it.
    QFETCH(QString, programFolder);
    QFETCH(bool, system);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QString folder = platform::DataFolderFor(programFolder);
    qunsetenv("XDG_DATA_HOME");
    QCOMPARE(folder, system ? home.path() + u"/quillmere"_s : programFolder);
}

void TestProcess::dataFolderRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file in its place") << u"file"_s;
    QTest::newRow("a link to nothing") << u"dangling"_s;
    QTest::newRow("a file in place of a parent") << u"parent"_s;
}

// Three ways the path cannot become a folder: a file in its place, a link to nothing, or a file
// where its parent should be.
void TestProcess::dataFolderRefused()
{
    QFETCH(QString, kind);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QString folder = root.filePath(u"quillmere"_s);
    if (kind == u"file"_s) {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == u"dangling"_s) {
        QVERIFY(QFile::link(root.filePath(u"gone"_s), folder));
    } else {
        QFile file(root.filePath(u"share"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        folder = root.filePath(u"share/quillmere"_s);
    }
    // MakeDataFolder returns the reason for its failure as text.
    const QString failure = platform::MakeDataFolder(folder);
    // The reason names the folder that could not be had.
    QVERIFY2(failure.contains(folder), qPrintable(failure));
    // A failure must not leave a folder at the path.
    QVERIFY(!QFileInfo(folder).isDir());
    // Nor may it create the missing target of the dangling link.
    QVERIFY(!QFileInfo::exists(root.filePath(u"gone"_s)));
}

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
