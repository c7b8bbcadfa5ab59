// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// A data folder, or a data file in it, that another account could change is
// refused before anything is read or made there: by the window (a message
// that says why and how to mend it, then the error exit) and by the command
// line (the same on standard error, exit 1). Real folders with real modes;
// another owner only where the test may give a folder away (as root).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

std::optional<Run> run(const QString &program, const QStringList &arguments, const QString &dataHome)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_DATA_HOME"_s, dataHome);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QDir::tempPath());
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return Run{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
               QString::fromUtf8(process.readAllStandardError())};
}

bool setMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// One note, as --export writes it.
const QByteArray kImport = u"# Quillmere 日程（导出格式 2）\n\n## 2026-01-05\n\n在这里\n\n## 任务\n"_s
                               .toUtf8();

}   // namespace

class TestDataFolder : public QObject
{
    Q_OBJECT

private:
    // The program installed under "bin", so that its diary is in
    // $XDG_DATA_HOME/quillmere; that folder made with `folderMode`, and
    // `file` in it (when named) with `fileMode`.
    bool prepare(int folderMode, const QString &file, int fileMode)
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_program = m_root->filePath(u"bin/quillmere"_s);
        m_dataHome = m_root->filePath(u"data"_s);
        m_folder = m_dataHome + u"/quillmere"_s;
        if (!m_root->isValid() || !QDir().mkpath(QFileInfo(m_program).path()) || !QDir().mkpath(m_folder)
            || !QFile::copy(QStringLiteral(QUILLMERE_PROGRAM), m_program))
            return false;
        QFile import(m_root->filePath(u"import.md"_s));
        if (!import.open(QIODevice::WriteOnly) || import.write(kImport) != kImport.size() || !import.flush())
            return false;
        import.close();
        if (!file.isEmpty()) {
            // A diary made by the program, then given the mode.
            const std::optional<Run> made = run(m_program, {u"--import"_s, import.fileName()}, m_dataHome);
            if (!made || made->exitCode != 0 || !setMode(m_folder + u'/' + file, fileMode))
                return false;
        }
        return setMode(m_folder, folderMode);
    }

    // Both ways in: --import and the window. Each refuses with a message
    // naming `named` and holding each of `texts` (why, how to mend it), and
    // changes nothing in the folder; or each works.
    void check(bool refused, const QString &named, const QStringList &texts)
    {
        const QStringList before = entries(m_folder);
        const std::optional<Run> imported = run(m_program, {u"--import"_s, m_root->filePath(u"import.md"_s)},
                                                m_dataHome);
        QVERIFY(imported);
        if (refused) {
            QCOMPARE(imported->exitCode, 1);
            QVERIFY2(imported->err.contains(u"“%1”"_s.arg(named)), qPrintable(imported->err));
            for (const QString &text : texts)
                QVERIFY2(imported->err.contains(text), qPrintable(imported->err));
            QCOMPARE(entries(m_folder), before);
        } else {
            QVERIFY2(imported->exitCode == 0, qPrintable(imported->err));
            QVERIFY(QFileInfo::exists(m_folder + u"/shiwu.edb"_s));
        }

        const QStringList beforeWindow = entries(m_folder);
        const std::optional<Run> window = run(QStringLiteral(MAINWIN_CHILD), {m_folder, u"close"_s},
                                              m_dataHome);
        QVERIFY(window);
        if (refused) {
            QCOMPARE(window->exitCode, 255);
            QVERIFY2(window->out.startsWith(u"日程文件夹不安全\n"_s)
                         && window->out.contains(u"“%1”"_s.arg(named)) && !window->out.contains(u"shown"_s),
                     qPrintable(window->out));
            for (const QString &text : texts)
                QVERIFY2(window->out.contains(text), qPrintable(window->out));
            QCOMPARE(entries(m_folder), beforeWindow);
        } else {
            QVERIFY2(window->exitCode == 0 && window->out.contains(u"shown"_s), qPrintable(window->out));
        }
    }

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_program;
    QString m_dataHome;
    QString m_folder;

private Q_SLOTS:
    void modes_data();
    void modes();
    void anotherOwner_data();
    void anotherOwner();
};

void TestDataFolder::modes_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<QString>("file");   // a data file made first, with the mode below
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<bool>("refused");
    QTest::newRow("folder 0777") << 0777 << QString() << 0 << true;
    QTest::newRow("folder 0775") << 0775 << QString() << 0 << true;
    QTest::newRow("folder 0757") << 0757 << QString() << 0 << true;
    QTest::newRow("folder 1777, like /tmp") << 01777 << QString() << 0 << true;
    QTest::newRow("notes file 0666") << 0700 << u"shiwu.edb"_s << 0666 << true;
    QTest::newRow("tasks file 0620") << 0700 << u"renwu.edb"_s << 0620 << true;
    QTest::newRow("folder 0755") << 0755 << QString() << 0 << false;
    QTest::newRow("folder 0700") << 0700 << QString() << 0 << false;
    // As Syncthing or an unpacked archive leaves them: readable, not writable, by others.
    QTest::newRow("folder 0755, notes file 0644") << 0755 << u"shiwu.edb"_s << 0644 << false;
    QTest::newRow("folder 0750, tasks file 0640") << 0750 << u"renwu.edb"_s << 0640 << false;
}

void TestDataFolder::modes()
{
    QFETCH(int, folderMode);
    QFETCH(QString, file);
    QFETCH(int, fileMode);
    QFETCH(bool, refused);
    QVERIFY(prepare(folderMode, file, fileMode));
    const QString named = file.isEmpty() ? m_folder : m_folder + u'/' + file;
    const QString mode = u"%1"_s.arg(file.isEmpty() ? folderMode : fileMode, 4, 8, QLatin1Char('0'));
    check(refused, named, {u"别的用户也能写入（权限 %1）"_s.arg(mode), u"chmod go-w \"%1\""_s.arg(named)});
}

void TestDataFolder::anotherOwner_data()
{
    QTest::addColumn<QString>("given");   // what is given to the other account
    QTest::newRow("the folder") << QString();
    QTest::newRow("the notes file") << u"shiwu.edb"_s;
}

// The other account is a real one: "nobody", given the folder or file by
// root. An ordinary user cannot give a file away, so there it is skipped.
void TestDataFolder::anotherOwner()
{
    QFETCH(QString, given);
    if (::geteuid() != 0)
        QSKIP("giving a folder to another account needs root; run as root (as CI does) to test it");
    const struct passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("no account \"nobody\" to give the folder to");
    QVERIFY(prepare(0700, given, 0600));
    const QString named = given.isEmpty() ? m_folder : m_folder + u'/' + given;
    QCOMPARE(::chown(QFile::encodeName(named).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    check(true, named, {u"属于另一个用户（nobody）"_s, u"chown root \"%1\""_s.arg(named)});
}

QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
