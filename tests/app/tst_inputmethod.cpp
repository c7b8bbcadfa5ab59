// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The built program with a real input method: fcitx5 with pinyin on a private
// Xvfb display, D-Bus session bus and Openbox, its profile the two input
// methods keyboard-us and pinyin, Ctrl+Space between them, cloud pinyin off.
// Each way that stores what the box holds is taken with a pinyin composition
// still open ("nihao" typed, no candidate chosen, the box showing "ni hao"),
// and the record file read back must hold the composition exactly once.

#include "sessionmanager.h"
#include "support/recordreader.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Long enough for a sanitized build on a busy machine; a wait ends as soon
// as what it waits for is seen.
constexpr int kWaitMs = 30000;

// Places in the client areas, from the window definitions.
const QPoint kNotesBox(150, 80);
const QPoint kPreviousDay(216, 20);
const QPoint kNextDay(248, 20);
const QPoint kPickerArrow(182, 20);
const QPoint kTaskList(178, 244);
const QPoint kAddTask(102, 349);
const QPoint kFirstResult(100, 75);
// The left end of OK: fcitx5's candidate list hangs below the composition
// and covers the rest of the button, as a user sees it.
const QPoint kNameOk(100, 67);

// Moves the pointer off where it is before a move that waits for it to get
// there: xdotool's `mousemove --sync` to the place the pointer already is
// waits for a motion that never comes (about 16 s), and each row's window
// opens where the last one was.
const QStringList kPointerAside{u"mousemove_relative"_s, u"--"_s, u"1"_s, u"1"_s};

// The captions: the main window's carries the version.
const QRegularExpression kMainCaption(u"^Quillmere [0-9.]+$"_s);
const QRegularExpression kTaskNameCaption(u"^新增任务$"_s);
const QRegularExpression kSearchCaption(u"^查找事务$"_s);

// Polls `done` while the test's event loop runs (fcitx5's log keeps
// arriving); false once `ms` have passed without it.
template<typename Done>
bool Poll(Done done, int ms = kWaitMs)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// The day of a note's date-time value: whole days since 1899-12-30.
qint64 DayOf(double value)
{
    return qint64(value);
}

qint64 DayOf(QDate date)
{
    return QDate(1899, 12, 30).daysTo(date);
}

enum class Path {
    Escape,          // Esc: the input method's, it cancels; a second Esc closes
    CloseBox,        // the title bar's close box
    WindowManager,   // Alt+F4, the window manager's close
    SessionEnd,      // the desktop session ends: the session manager's save, then its end
    NextDay,         // ＞
    PreviousDay,     // ＜
    Picker,          // another day chosen in the picker's calendar
    Today,           // Ctrl+T, from the day before
    SearchResult,    // a double-click on a day the search window found
    FocusLeaves,     // a click on the task list
    Find,            // Ctrl+F: the search window takes the focus
    NameOk,          // OK in the task name window
};

// A note the file must hold: its day, counted from the day shown at start.
struct NoteAt {
    int day = 0;
    QByteArray text;
};

}   // namespace

Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(NoteAt)

class TestInputMethod : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void compositionStoredOnce_data();
    void compositionStoredOnce();

private:
    // Runs a tool of the session to its end: its standard output, or why not.
    ondisk::Checked<QByteArray> run(const QString &tool, const QStringList &arguments) const;
    bool start(QProcess &process, const QString &program, const QStringList &arguments,
               const QString &directory = {});
    bool startSession();
    bool startProgram(bool inSession = false);
    // The visible window of the program whose caption matches; 0 while there is none.
    qulonglong findWindow(const QRegularExpression &caption) const;
    bool isActive(qulonglong window) const;
    // How many windows of the program are shown, popups included.
    int shownWindows() const;
    bool click(qulonglong window, QPoint at) const;
    bool clickCloseBox(qulonglong window) const;
    bool key(const QString &keys) const;
    bool type(const QString &text) const;
    QString inputMethod() const;
    // Whether fcitx5 has handled the release of `keysym` since `from` in its log.
    bool released(const QString &keysym, qsizetype from) const;
    // Switches the focused box to pinyin and opens the composition "ni hao".
    bool compose();
    bool ended();
    // The files hold exactly these notes with a text and these tasks.
    void checkStored(const QList<NoteAt> &notes, const QList<QByteArray> &tasks, QDate before, QDate after);

    QTemporaryDir m_dir;
    QString m_program;
    QProcessEnvironment m_env;
    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_windowManager;
    std::unique_ptr<QProcess> m_fcitx;
    std::unique_ptr<QProcess> m_app;
    std::unique_ptr<SessionManager> m_session;
    QString m_sessionAddress;
    QByteArray m_fcitxLog;
    qulonglong m_main = 0;
};

ondisk::Checked<QByteArray> TestInputMethod::run(const QString &tool, const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(tool, arguments);
    if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit)
        return ondisk::Failure{tool + u" did not end"_s};
    if (process.exitCode() != 0)
        return ondisk::Failure{tool + u" "_s + arguments.join(u' ') + u": exit code "_s
                               + QString::number(process.exitCode()) + u": "_s
                               + QString::fromLocal8Bit(process.readAllStandardError())};
    return process.readAllStandardOutput();
}

bool TestInputMethod::start(QProcess &process, const QString &program, const QStringList &arguments,
                            const QString &directory)
{
    process.setProcessEnvironment(m_env);
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    process.start(program, arguments);
    return process.waitForStarted(kWaitMs);
}

void TestInputMethod::initTestCase()
{
    if (QStandardPaths::findExecutable(u"fcitx5"_s).isEmpty())
        QSKIP("fcitx5 is not installed (scripts/install-deps.sh installs it with its pinyin)");
    for (const QString &tool : {u"Xvfb"_s, u"dbus-daemon"_s, u"openbox"_s, u"xdotool"_s, u"xprop"_s,
                                u"xwininfo"_s, u"fcitx5-remote"_s}) {
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                 qPrintable(tool + u" is not installed (scripts/install-deps.sh installs it)"_s));
    }
    QVERIFY(m_dir.isValid());
    QVERIFY(startSession());
    m_session = std::make_unique<SessionManager>();
    m_sessionAddress = m_session->listen();
    QVERIFY2(!m_sessionAddress.isEmpty(), qPrintable(m_session->error()));
}

bool TestInputMethod::startSession()
{
    const QString home = m_dir.filePath(u"home"_s);
    const QString config = home + u"/.config"_s;
    if (!QDir().mkpath(config + u"/fcitx5/conf"_s) || !QDir().mkpath(home + u"/openbox"_s))
        return false;
    // A profile of its own: the user's input methods, hot keys and cloud
    // pinyin never reach the test.
    const QList<std::pair<QString, QByteArray>> files{
        {u"/fcitx5/profile"_s,
         "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
         "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
         "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
         "[GroupOrder]\n0=Default\n"},
        {u"/fcitx5/config"_s,
         "[Hotkey/TriggerKeys]\n0=Control+space\n\n[Behavior]\nActiveByDefault=False\nShareInputState=No\n"},
        {u"/fcitx5/conf/pinyin.conf"_s, "CloudPinyinEnabled=False\n"},
    };
    for (const auto &[name, bytes] : files) {
        QFile file(config + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.remove(u"WAYLAND_DISPLAY"_s);
    m_env.remove(u"SESSION_MANAGER"_s);
    m_env.insert(u"HOME"_s, home);
    m_env.insert(u"XDG_CONFIG_HOME"_s, config);
    m_env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    m_env.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    const QString runtime = home + u"/run"_s;
    if (!QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    m_env.insert(u"XDG_RUNTIME_DIR"_s, runtime);

    // Xvfb takes the first free display and writes its number once it
    // accepts clients.
    m_xvfb = std::make_unique<QProcess>();
    m_xvfb->setProcessChannelMode(QProcess::SeparateChannels);
    if (!start(*m_xvfb, u"Xvfb"_s,
               {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s, u"-noreset"_s,
                u"-nolisten"_s, u"tcp"_s}))
        return false;
    if (!Poll([this] { return m_xvfb->canReadLine() || m_xvfb->state() != QProcess::Running; }))
        return false;
    const QByteArray display = m_xvfb->readLine().trimmed();
    if (display.isEmpty())
        return false;
    m_env.insert(u"DISPLAY"_s, u":"_s + QString::fromLatin1(display));

    m_bus = std::make_unique<QProcess>();
    if (!start(*m_bus, u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s}))
        return false;
    if (!Poll([this] { return m_bus->canReadLine() || m_bus->state() != QProcess::Running; }))
        return false;
    const QByteArray address = m_bus->readLine().trimmed();
    if (address.isEmpty())
        return false;
    m_env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromLatin1(address));

    // Debian's Openbox configuration, not the user's.
    m_windowManager = std::make_unique<QProcess>();
    m_windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QProcessEnvironment sessionEnv = m_env;
    m_env.insert(u"XDG_CONFIG_HOME"_s, home + u"/openbox"_s);
    const bool wmStarted = start(*m_windowManager, u"openbox"_s, {});
    m_env = sessionEnv;
    if (!wmStarted || !Poll([this] {
            const auto check = run(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s});
            return check && check->contains("window id");
        }))
        return false;

    // The key trace says when fcitx5 has handled each key.
    m_fcitx = std::make_unique<QProcess>();
    m_fcitx->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_fcitx.get(), &QProcess::readyRead, this, [this] { m_fcitxLog += m_fcitx->readAll(); });
    if (!start(*m_fcitx, u"fcitx5"_s,
               {u"--disable=all"_s, u"--enable=dbus,dbusfrontend,xcb,classicui,keyboard,pinyin,punctuation"_s,
                u"--verbose=key_trace=5"_s}))
        return false;
    const bool ready = Poll(
        [this] { return m_fcitxLog.contains("Loaded addon pinyin") && run(u"fcitx5-remote"_s, {}); });
    if (!ready)
        qWarning("fcitx5 did not start: %s", m_fcitxLog.constData());
    return ready;
}

void TestInputMethod::cleanup()
{
    // A program that did not end is stopped, by its own id.
    if (m_app && m_app->state() != QProcess::NotRunning) {
        m_app->kill();
        m_app->waitForFinished(kWaitMs);
    }
    m_app.reset();
    m_main = 0;
}

void TestInputMethod::cleanupTestCase()
{
    // Each by its own id, the X server last.
    for (std::unique_ptr<QProcess> *process : {&m_fcitx, &m_windowManager, &m_bus, &m_xvfb}) {
        if (*process && (*process)->state() != QProcess::NotRunning) {
            (*process)->terminate();
            if (!(*process)->waitForFinished(kWaitMs)) {
                (*process)->kill();
                (*process)->waitForFinished(kWaitMs);
            }
        }
        process->reset();
    }
}

qulonglong TestInputMethod::findWindow(const QRegularExpression &caption) const
{
    const auto windows = run(u"xdotool"_s,
                             {u"search"_s, u"--all"_s, u"--onlyvisible"_s, u"--pid"_s,
                              QString::number(m_app->processId()), u"--name"_s, u"."_s});
    if (!windows)
        return 0;
    for (const QByteArray &line : windows->split('\n')) {
        const QString id = QString::fromLatin1(line.trimmed());
        if (id.isEmpty())
            continue;
        const auto name = run(u"xdotool"_s, {u"getwindowname"_s, id});
        if (name && caption.match(QString::fromUtf8(name->trimmed())).hasMatch())
            return id.toULongLong();
    }
    return 0;
}

int TestInputMethod::shownWindows() const
{
    const auto windows = run(u"xdotool"_s,
                             {u"search"_s, u"--onlyvisible"_s, u"--pid"_s,
                              QString::number(m_app->processId())});
    return windows ? int(windows->trimmed().split('\n').size()) : -1;
}

bool TestInputMethod::isActive(qulonglong window) const
{
    const auto active = run(u"xdotool"_s, {u"getactivewindow"_s});
    return active && active->trimmed().toULongLong() == window;
}

bool TestInputMethod::click(qulonglong window, QPoint at) const
{
    return bool(run(u"xdotool"_s,
                    kPointerAside
                        + QStringList{u"mousemove"_s, u"--sync"_s, u"--window"_s, QString::number(window),
                                      QString::number(at.x()), QString::number(at.y()), u"click"_s, u"1"_s}));
}

bool TestInputMethod::clickCloseBox(qulonglong window) const
{
    // In Openbox's default theme the close box is the title bar's rightmost
    // button, as high as the title bar and a little narrower.
    const auto info = run(u"xwininfo"_s, {u"-id"_s, QString::number(window)});
    const auto extents = run(u"xprop"_s, {u"-id"_s, QString::number(window), u"_NET_FRAME_EXTENTS"_s});
    if (!info || !extents)
        return false;
    const auto number = [&info](const char *label) {
        const QRegularExpression pattern(QString::fromLatin1(label) + uR"(:\s*(-?\d+))"_s);
        return pattern.match(QString::fromLatin1(*info)).captured(1).toInt();
    };
    const QRegularExpressionMatch frame = QRegularExpression(uR"(= (\d+), (\d+), (\d+), (\d+))"_s)
                                              .match(QString::fromLatin1(*extents));
    if (!frame.hasMatch())
        return false;
    const int left = frame.captured(1).toInt();
    const int right = frame.captured(2).toInt();
    const int top = frame.captured(3).toInt();
    const int outerX = number("Absolute upper-left X") - left;
    const int outerY = number("Absolute upper-left Y") - top;
    const int outerWidth = number("Width") + left + right;
    return bool(
        run(u"xdotool"_s,
            kPointerAside
                + QStringList{u"mousemove"_s, u"--sync"_s, QString::number(outerX + outerWidth - top / 2 - 3),
                              QString::number(outerY + top / 2), u"click"_s, u"1"_s}));
}

bool TestInputMethod::key(const QString &keys) const
{
    return bool(run(u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, keys}));
}

bool TestInputMethod::type(const QString &text) const
{
    return bool(run(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"30"_s, text}));
}

QString TestInputMethod::inputMethod() const
{
    const auto name = run(u"fcitx5-remote"_s, {u"-n"_s});
    return name ? QString::fromUtf8(name->trimmed()) : QString();
}

bool TestInputMethod::released(const QString &keysym, qsizetype from) const
{
    const QRegularExpression handled(u"KeyEvent: Key\\("_s + QRegularExpression::escape(keysym)
                                     + uR"( states=0\)[^\n]*Release:1\n[^\n]*KeyEvent handling time)"_s);
    return handled.match(QString::fromUtf8(m_fcitxLog.mid(from))).hasMatch();
}

bool TestInputMethod::compose()
{
    if (!key(u"ctrl+space"_s) || !Poll([this] { return inputMethod() == u"pinyin"_s; }))
        return false;
    // Once fcitx5 has handled the last key, it has sent the composition that
    // key made; the program reads it before the next thing done to it.
    const qsizetype from = m_fcitxLog.size();
    return type(u"nihao"_s) && Poll([this, from] { return released(u"o"_s, from); });
}

bool TestInputMethod::startProgram(bool inSession)
{
    const QString folder = m_dir.filePath(u"program"_s);
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder) || !QDir().mkpath(m_dir.filePath(u"elsewhere"_s)))
        return false;
    m_program = folder + u"/quillmere"_s;
    if (!QFile::copy(QStringLiteral(QUILLMERE_PROGRAM), m_program))
        return false;
    m_app = std::make_unique<QProcess>();
    m_app->setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = m_env;
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"QT_IM_MODULE"_s, u"fcitx"_s);
    if (inSession)
        env.insert(u"SESSION_MANAGER"_s, m_sessionAddress);
    m_app->setProcessEnvironment(env);
    m_app->setWorkingDirectory(m_dir.filePath(u"elsewhere"_s));
    m_app->start(m_program, {});
    if (!m_app->waitForStarted(kWaitMs))
        return false;
    return Poll([this] {
               m_main = findWindow(kMainCaption);
               return (m_main && isActive(m_main)) || m_app->state() == QProcess::NotRunning;
           })
        && m_main && m_app->state() == QProcess::Running;
}

bool TestInputMethod::ended()
{
    return m_app->waitForFinished(kWaitMs) && m_app->exitStatus() == QProcess::NormalExit
        && m_app->exitCode() == 0;
}

void TestInputMethod::compositionStoredOnce_data()
{
    QTest::addColumn<Path>("path");
    // What is typed before the composition, in keyboard-us.
    QTest::addColumn<QString>("typed");
    // What is typed, in keyboard-us, on the day turned to: it shows the day did turn.
    QTest::addColumn<QString>("then");
    // Every note the file holds with a text, and the tasks.
    QTest::addColumn<QList<NoteAt>>("notes");
    QTest::addColumn<QList<QByteArray>>("tasks");

    const QList<NoteAt> once{{0, "day ni hao"}};
    const QList<QByteArray> none;
    QTest::newRow("Esc cancels it, the next closes")
        << Path::Escape << u"day "_s << QString() << QList<NoteAt>{{0, "day "}} << none;
    QTest::newRow("close box") << Path::CloseBox << u"day "_s << QString() << once << none;
    QTest::newRow("window manager's close") << Path::WindowManager << u"day "_s << QString() << once << none;
    QTest::newRow("end of the desktop session") << Path::SessionEnd << u"day "_s << QString() << once << none;
    QTest::newRow("next day") << Path::NextDay << u"day "_s << u"next"_s
                              << QList<NoteAt>{{0, "day ni hao"}, {1, "next"}} << none;
    QTest::newRow("day before") << Path::PreviousDay << u"day "_s << u"before"_s
                                << QList<NoteAt>{{-1, "before"}, {0, "day ni hao"}} << none;
    QTest::newRow("picker") << Path::Picker << u"day "_s << u"picked"_s
                            << QList<NoteAt>{{-1, "picked"}, {0, "day ni hao"}} << none;
    QTest::newRow("Ctrl+T") << Path::Today << u"day "_s << u"today"_s
                            << QList<NoteAt>{{-1, "day ni hao"}, {0, "today"}} << none;
    QTest::newRow("search result") << Path::SearchResult << u"day "_s << u" next"_s
                                   << QList<NoteAt>{{-1, "apple next"}, {0, "day ni hao"}} << none;
    QTest::newRow("focus leaves the box") << Path::FocusLeaves << u"day "_s << QString() << once << none;
    QTest::newRow("Ctrl+F") << Path::Find << u"day "_s << QString() << once << none;
    QTest::newRow("OK in the task name window")
        << Path::NameOk << u"task "_s << QString() << QList<NoteAt>() << QList<QByteArray>{"task ni hao"};
}

void TestInputMethod::compositionStoredOnce()
{
    QFETCH(Path, path);
    QFETCH(QString, typed);
    QFETCH(QString, then);
    QFETCH(QList<NoteAt>, notes);
    QFETCH(QList<QByteArray>, tasks);

    const QDate before = QDate::currentDate();
    QVERIFY2(startProgram(path == Path::SessionEnd), "the main window did not come up active");
    if (path == Path::SessionEnd)
        QVERIFY2(m_session->hasClient(), "the program did not join the session");

    if (path == Path::Today)
        QVERIFY(click(m_main, kPreviousDay));
    qulonglong search = 0;
    if (path == Path::SearchResult) {
        // The day before holds "apple"; the search finds it and Enter turns
        // to it; ＞ turns back to the day shown at start.
        QVERIFY(click(m_main, kPreviousDay));
        QVERIFY(click(m_main, kNotesBox));
        QVERIFY(type(u"apple"_s));
        QVERIFY(click(m_main, kNextDay));
        QVERIFY(key(u"ctrl+f"_s));
        QVERIFY2(Poll([this, &search] {
                     search = findWindow(kSearchCaption);
                     return search && isActive(search);
                 }),
                 "the search window did not come up active");
        QVERIFY(type(u"apple"_s));
        QVERIFY(key(u"Return"_s));
        QVERIFY(Poll([this] { return isActive(m_main); }));
        QVERIFY(click(m_main, kNextDay));
    }
    qulonglong box = m_main;
    if (path == Path::NameOk) {
        QVERIFY(click(m_main, kAddTask));
        QVERIFY2(Poll([this, &box] {
                     box = findWindow(kTaskNameCaption);
                     return box && isActive(box);
                 }),
                 "the task name window did not come up active");
    } else {
        QVERIFY(click(m_main, kNotesBox));
    }
    QVERIFY(type(typed));
    QVERIFY2(compose(), qPrintable(u"no composition; fcitx5 uses "_s + inputMethod()));

    switch (path) {
    case Path::Escape: {
        const qsizetype from = m_fcitxLog.size();
        QVERIFY(key(u"Escape"_s));
        QVERIFY2(Poll([this, from] { return released(u"Escape"_s, from); }), "fcitx5 did not see Esc");
        QVERIFY(key(u"Escape"_s));
        break;
    }
    case Path::CloseBox:
        QVERIFY(clickCloseBox(m_main));
        break;
    case Path::WindowManager:
        QVERIFY(key(u"alt+F4"_s));
        break;
    case Path::SessionEnd:
        m_session->saveYourself();
        QVERIFY2(Poll([this] { return m_session->saved(); }),
                 "the program did not answer the session's save");
        QVERIFY(m_session->saveSucceeded());
        // Stored when the program answered: the session may end it any moment after.
        checkStored(notes, tasks, before, QDate::currentDate());
        if (QTest::currentTestFailed())
            return;
        m_session->die();
        break;
    case Path::NextDay:
    case Path::PreviousDay:
        QVERIFY(click(m_main, path == Path::NextDay ? kNextDay : kPreviousDay));
        break;
    case Path::Picker: {
        // The calendar opens on the day shown; the day before it is taken.
        const int shown = shownWindows();
        QVERIFY(click(m_main, kPickerArrow));
        QVERIFY2(Poll([this, shown] { return shownWindows() > shown; }),
                 "the picker's calendar did not open");
        QVERIFY(key(u"Left"_s));
        QVERIFY(key(u"Return"_s));
        QVERIFY2(Poll([this, shown] { return shownWindows() == shown; }),
                 "the picker's calendar stayed open");
        break;
    }
    case Path::Today:
        QVERIFY(key(u"ctrl+t"_s));
        break;
    case Path::SearchResult:
        QVERIFY(run(u"xdotool"_s,
                    kPointerAside
                        + QStringList{u"mousemove"_s, u"--sync"_s, u"--window"_s, QString::number(search),
                                      QString::number(kFirstResult.x()), QString::number(kFirstResult.y()),
                                      u"click"_s, u"--repeat"_s, u"2"_s, u"1"_s}));
        break;
    case Path::FocusLeaves:
        QVERIFY(click(m_main, kTaskList));
        QVERIFY(key(u"Escape"_s));
        break;
    case Path::Find:
        QVERIFY(key(u"ctrl+f"_s));
        QVERIFY2(Poll([this, &search] {
                     search = findWindow(kSearchCaption);
                     return search && isActive(search);
                 }),
                 "the search window did not come up active");
        QVERIFY(key(u"Escape"_s));
        QVERIFY(Poll([this] { return findWindow(kSearchCaption) == 0 && isActive(m_main); }));
        QVERIFY(key(u"Escape"_s));
        break;
    case Path::NameOk:
        QVERIFY(click(box, kNameOk));
        QVERIFY2(Poll([this] { return findWindow(kTaskNameCaption) == 0; }), "the task name window stayed");
        QVERIFY(Poll([this] { return isActive(m_main); }));
        QVERIFY(key(u"Escape"_s));
        break;
    }
    if (!then.isEmpty()) {
        // The day turned: what is typed now is the note of the day turned to.
        QVERIFY(Poll([this] { return isActive(m_main); }));
        QVERIFY(click(m_main, kNotesBox));
        QVERIFY(key(u"ctrl+space"_s));
        QVERIFY(Poll([this] { return inputMethod() == u"keyboard-us"_s; }));
        QVERIFY(key(u"ctrl+End"_s));
        QVERIFY(type(then));
        QVERIFY(key(u"Escape"_s));
    }
    QVERIFY2(ended(), "the program did not end with exit code 0");
    const QDate after = QDate::currentDate();

    checkStored(notes, tasks, before, after);
}

void TestInputMethod::checkStored(const QList<NoteAt> &notes, const QList<QByteArray> &tasks, QDate before,
                                  QDate after)
{
    const QString folder = QFileInfo(m_program).absolutePath();
    READ_OR_FAIL(stored, ondisk::ReadNotes(folder + u"/shiwu.edb"_s));
    QList<ondisk::Note> written;
    for (const ondisk::Note &note : stored) {
        if (!note.text.isEmpty())
            written.append(note);
    }
    std::sort(written.begin(), written.end(),
              [](const ondisk::Note &a, const ondisk::Note &b) { return a.date < b.date; });
    QList<QByteArray> texts;
    for (const ondisk::Note &note : written)
        texts.append(note.text);
    QList<QByteArray> expected;
    for (const NoteAt &note : notes)
        expected.append(note.text);
    // Joined, so that a failure shows every note.
    QCOMPARE(texts.join(" | "), expected.join(" | "));
    for (qsizetype i = 0; i < notes.size(); ++i) {
        // Midnight may pass while a case runs.
        const qint64 day = DayOf(written.at(i).date);
        QVERIFY2(day == DayOf(before) + notes.at(i).day || day == DayOf(after) + notes.at(i).day,
                 qPrintable(u"\"%1\" is on day %2, not %3"_s.arg(QString::fromLatin1(notes.at(i).text))
                                .arg(day)
                                .arg(DayOf(before) + notes.at(i).day)));
    }
    READ_OR_FAIL(storedTasks, ondisk::ReadTasks(folder + u"/renwu.edb"_s));
    QList<QByteArray> names;
    for (const ondisk::Task &task : storedTasks)
        names.append(task.name);
    QCOMPARE(names.join(" | "), tasks.join(" | "));
}

QTEST_GUILESS_MAIN(TestInputMethod)
#include "tst_inputmethod.moc"
