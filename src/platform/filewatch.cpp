// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The data folder watched for other programs' changes: a sync tool that
// renames a new copy over a file, or writes one in place, or leaves a
// conflict copy beside it. The system tells; nothing here polls.

#include "platform/facility.h"
#include "platform/facilitystate.h"

#include <QApplication>
#include <QDir>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QTimer>

namespace platform {

namespace {

// A sync tool writes a temporary copy, renames it over the file and touches
// the folder several times for one change; one look after the last of them
// is enough, and still well within the two seconds a user waits.
constexpr int kQuietMs = 250;

class FolderWatch : public QObject
{
public:
    FolderWatch(QWidget *main, const QString &folder, const QStringList &files)
        : QObject(main), m_folder(folder), m_files(files)
    {
        m_quiet.setSingleShot(true);
        m_quiet.setInterval(kQuietMs);
        connect(&m_quiet, &QTimer::timeout, this, &FolderWatch::deliver);
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatch::changed);
        connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FolderWatch::changed);
        watchAgain();
    }

private:
    // A file renamed over or removed drops out of the system's watch: its
    // successor is watched anew.
    void watchAgain()
    {
        QStringList wanted{m_folder};
        const QDir dir(m_folder);
        for (const QString &file : m_files)
            if (QFileInfo::exists(dir.filePath(file)))
                wanted.append(dir.filePath(file));
        const QStringList watched = m_watcher.files() + m_watcher.directories();
        for (const QString &path : wanted)
            if (!watched.contains(path))
                m_watcher.addPath(path);
    }

    void changed() { m_quiet.start(); }

    // Never inside a handler nor while a window or box waits for the user:
    // the change is looked at once they are done, as a date change is.
    void deliver()
    {
        watchAgain();
        const internal::FacilityState &s = internal::State();
        if (s.fatal || s.ended)
            return;
        if (s.handlerDepth > 0 || QApplication::activeModalWidget() != nullptr) {
            m_quiet.start();
            return;
        }
        internal::Raise(Window::Main, {}, Event::FolderChanged);
    }

    QString m_folder;
    QStringList m_files;
    QFileSystemWatcher m_watcher;
    QTimer m_quiet;
};

}   // namespace

void WatchFolder(const QString &folder, const QStringList &files)
{
    QWidget *main = internal::State().windows[internal::Slot(Window::Main)].widget;
    if (!main)
        FatalRuntimeError(0, ToCp936(u"指定窗口尚未载入"));
    // One watch at a time; it goes with the window it belongs to.
    static QPointer<FolderWatch> watch;
    delete watch.data();
    watch = new FolderWatch(main, folder, files);
}

}   // namespace platform
