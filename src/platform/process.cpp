// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The process around the windows: the application and the diary's folder,
// the clock, and the ways of ending (normal, with the exit hook; fatal, after
// the error box; after an error the user has answered).

#include "platform/facility.h"

#include "core/clock.h"
#include "core/facts.h"
#include "core/systemerror.h"
#include "platform/facilitystate.h"
#include "platform/style.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QSessionManager>
#include <QTranslator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

static void InitPlatformResources()
{
    Q_INIT_RESOURCE(platform);
}

namespace platform {

using namespace Qt::StringLiterals;
using namespace internal;

void internal::EnsureHooks()
{
    FacilityState &s = State();
    if (s.gate)
        return;
    InitPlatformResources();
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    app->setQuitOnLastWindowClosed(false);
    LoadQtTranslations();
    s.gate = InstallEventGate(app);
    InstallDesktopStyle();
    QObject::connect(app, &QGuiApplication::commitDataRequest, s.gate, [](QSessionManager &manager) {
        // The session ends without the window being closed: store what is
        // pending now, composition included.
        FacilityState &state = State();
        state.sessionManager = &manager;
        state.sessionCancelled = false;
        CommitInputMethod();
        Raise(Window::Main, {}, Event::SessionEnding);
        state.sessionManager = nullptr;
        if (state.sessionCancelled)
            manager.cancel();
        if (std::exchange(state.sessionAsked, false))
            manager.release();
    });
}

void LoadQtTranslations()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || app->findChild<QTranslator *>(u"qtbase_zh_CN"_s, Qt::FindDirectChildrenOnly))
        return;
    auto *translator = new QTranslator(app);
    translator->setObjectName(u"qtbase_zh_CN"_s);
    if (translator->load(u"qtbase_zh_CN"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

void InitFacility(int &argc, char **argv)
{
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);   // lives until the process ends
    EnsureHooks();
    const QString folder = DataFolderFor(QCoreApplication::applicationDirPath());
    // Without its folder no note could be stored: better to say so now than
    // to open a window that keeps nothing.
    if (const QString failure = MakeDataFolder(folder); !failure.isEmpty())
        FatalRuntimeError(0, ToCp936(u"无法建立存放日程的文件夹："_s + failure));
    SetDataFolder(folder);
}

QString UserDataFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + u"/.local/share"_s;
    return QDir::cleanPath(base + u"/quillmere"_s);
}

QString DataFolderFor(const QString &programFolder)
{
    const QString folder = QDir::cleanPath(QDir(programFolder).absolutePath());
    // A diary already beside the program stays where its user keeps it.
    for (const char16_t *name : {core::kNotesFileName, core::kTasksFileName}) {
        const QFileInfo diary(folder + u'/' + QString::fromUtf16(name));
        if (diary.exists() || diary.isSymLink())
            return folder;
    }
    // Moved by a later install: that is where the diary is now.
    if (QFile note(folder + u'/' + QString::fromUtf16(kMovedDiaryNote)); note.open(QIODevice::ReadOnly)) {
        const QString movedTo = QFile::decodeName(note.readLine().trimmed());
        if (QDir::isAbsolutePath(movedTo) && QFileInfo(movedTo).isDir())
            return QDir::cleanPath(movedTo);
    }
    const bool system = folder == u"/usr"_s || folder.startsWith(u"/usr/"_s)
        || QFileInfo(folder).fileName() == u"bin"_s
        || ::access(QFile::encodeName(folder).constData(), W_OK) != 0;
    return system ? UserDataFolder() : folder;
}

QString MakeDataFolder(const QString &folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList missing;
    for (QString at = clean; !QFileInfo::exists(at) && !QFileInfo(at).isSymLink(); at = QFileInfo(at).path())
        missing.prepend(at);
    for (const QString &make : std::as_const(missing)) {
        const QByteArray path = QFile::encodeName(make);
        // Another start may make it at the same moment; what counts is that it is there.
        if (::mkdir(path.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return u"%1：%2"_s.arg(QDir::toNativeSeparators(make), core::SystemErrorText(errno));
        }
        // The umask may have taken more than the group's and others' bits.
        if (::chmod(path.constData(), 0700) != 0)
            return u"%1：%2"_s.arg(QDir::toNativeSeparators(make), core::SystemErrorText(errno));
    }
    if (!QFileInfo(clean).isDir())
        return u"%1：不是文件夹"_s.arg(QDir::toNativeSeparators(clean));
    return {};
}

QString DataFolder()
{
    return State().dataFolder;
}

void SetDataFolder(const QString &directory)
{
    QString dir = QDir::cleanPath(directory);
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    State().dataFolder = dir;
    QDir::setCurrent(dir);
}

bool EntryExists(const QString &path)
{
    return QFileInfo::exists(path);
}

QDateTime Now()
{
    return core::Now();
}

void SetClock(std::function<QDateTime()> clock)
{
    core::SetClock(std::move(clock));
}

void SetExitHook(void (*hook)())
{
    State().exitHook = hook;
}

int NormalEnd()
{
    FacilityState &s = State();
    s.ended = true;
    if (void (*hook)() = std::exchange(s.exitHook, nullptr))
        hook();
    return 0;
}

void FatalTypeMismatch()
{
    FatalRuntimeError(5, ToCp936(u"数据或数组类型不匹配"));
}

Text FatalErrorText(std::int32_t number, const Text &message)
{
    Text text = ToCp936(u"运行时出错!") + "\r\n\r\n";
    if (number != 0)
        text += ToCp936(u"错误代码：") + QByteArray::number(number) + "\r\n\r\n";
    if (!message.isEmpty())
        text += ToCp936(u"错误信息：") + message + "\r\n";
    return text;
}

void FatalRuntimeError(std::int32_t number, const Text &message)
{
    FacilityState &s = State();
    s.fatal = true;
    s.exitHook = nullptr;
    const Text text = FatalErrorText(number, message);
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        ShowFatalError(text);
    } else {
        std::fputs(ShownText(text).toLocal8Bit().constData(), stderr);
    }
    EndAfterError();
}

void EndAfterError()
{
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(-1 & 0xff);
}

}   // namespace platform
