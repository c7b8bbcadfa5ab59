// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "mainwin/keptwords.h"

#include "core/calendar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mainwin {

using namespace Qt::StringLiterals;

namespace {

QString dayText(double day)
{
    return core::ToLocalDateTime(core::DayOf(day)).date().toString(Qt::ISODate);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A folder a new file can be made in.
bool takesFiles(const QString &folder)
{
    return !folder.isEmpty() && QFileInfo(folder).isDir()
        && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

bool taken(const QString &path)
{
    const QFileInfo entry(path);
    return entry.exists() || entry.isSymLink();
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

}   // namespace

QString KeptWordsPath(double day)
{
    const QString data = platform::DataFolder();
    // Beside the data folder, where its user finds it; not in it: what is in
    // it now may be another program's. A folder that is gone has nothing
    // beside it to go by.
    QStringList folders;
    if (QFileInfo(data).isDir())
        folders << QFileInfo(data).absolutePath();
    folders << QFileInfo(platform::UserDataFolder()).absolutePath() << QDir::homePath();
    const QString stem = u"quillmere-未保存的事务-"_s + dayText(day);
    for (const QString &folder : std::as_const(folders)) {
        if (!takesFiles(folder))
            continue;
        const QDir dir(folder);
        for (int n = 1; n < 1000; ++n) {
            const QString path = dir.filePath(stem + (n == 1 ? QString() : u"-%1"_s.arg(n)) + u".txt"_s);
            if (!taken(path))
                return path;
        }
    }
    return {};
}

QString KeepWords(const QString &path, double day, const platform::Text &words, const QString &notesFile,
                  const QString &why)
{
    QString text = u"Quillmere 没能存进日程的事务\n日期：%1\n应存入：%2\n原因：%3\n\n"_s.arg(
        dayText(day), QDir::toNativeSeparators(notesFile), why);
    text += platform::FromCp936(words);
    if (!text.endsWith(u'\n'))
        text += u'\n';
    const QByteArray bytes = text.toUtf8();

    const QByteArray native = QFile::encodeName(path);
    // Only where nothing is: never over a file the program did not make.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return systemReason(errno);
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(native.constData());   // ours, made above: a part of the words is no keeping
        return systemReason(error);
    }
    // The name too should outlive a power loss. Some file systems cannot
    // sync a folder; the words are on the disk all the same.
    if (const int dirFd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dirFd >= 0) {
        static_cast<void>(::fsync(dirFd));
        ::close(dirFd);
    }
    return {};
}

}   // namespace mainwin
