// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "sync/copies.h"

#include "diary/schedule.h"
#include "recordfile/journal.h"
#include "recordfile/newfile.h"
#include "sys/fileio.h"
#include "sys/posixio.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace {

// The most a spent journal is read to see that it holds nothing: a journal
// is the regions one change overwrote, which for these two small files is
// far less; a larger copy is left alone rather than read whole.
constexpr qint64 kLargestSpentJournal = qint64(1) << 24;

// Whether the journal copy at `path` holds no change (journal::HoldsNoChange).
bool holdsNoChange(const QString &path)
{
    const io::Fd fd(io::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || !io::StatOpen(fd.get(), st) || !S_ISREG(st.st_mode)
        || st.st_size > kLargestSpentJournal)
        return false;
    QByteArray bytes;
    if (!io::ReadAll(fd.get(), bytes))
        return false;
    return journal::HoldsNoChange(bytes);
}

// A copy is read whole into memory; the largest a diary's file grows to in
// centuries of daily notes is a few tens of MB. Anything far larger is no
// copy of one.
constexpr qint64 kLargestCopy = qint64(1) << 28;

// The list of merged copies: its first line says its format, each other line
// is a digest in hex and, for whoever reads it, the copy's name.
constexpr QByteArrayView kMergedCopiesHead = "quillmere merged copies 1";
constexpr qint64 kLargestMergedCopiesList = qint64(1) << 20;

FileLook copyLook(FileLook::Outcome outcome, const QString &path, const QString &why)
{
    return {outcome, QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(path), why)};
}

FileLook copyRefused(const QString &path, const QString &why)
{
    return copyLook(FileLook::Outcome::Refused, path, why);
}

FileLook copyFailed(const QString &path, int error)
{
    return copyLook(FileLook::Outcome::Failed, path, io::SystemReason(error));
}

QString notAFile(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("它是一个管道（FIFO），不是文件");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("它是一个设备，不是文件");
    if (S_ISDIR(mode))
        return QStringLiteral("它是一个文件夹，不是文件");
    if (S_ISSOCK(mode))
        return QStringLiteral("它是一个套接字，不是文件");
    return QStringLiteral("不是普通文件");
}

// A link is never followed for a copy: what it names (a system file, a
// device, the data file itself) is not what the other computer left.
FileLook refusedLink(const QString &path)
{
    return copyRefused(
        path, QStringLiteral("它是一个链接（指向“%1”），不是另一台电脑留下的文件").arg(io::LinkTarget(path)));
}

QString identityOf(const struct stat &st)
{
    return QStringLiteral("%1:%2:%3:%4.%5:%6.%7")
        .arg(st.st_dev)
        .arg(st.st_ino)
        .arg(st.st_size)
        .arg(st.st_mtim.tv_sec)
        .arg(st.st_mtim.tv_nsec)
        .arg(st.st_ctim.tv_sec)
        .arg(st.st_ctim.tv_nsec);
}

QByteArray digestOf(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256);
}

// The entry itself, never what a link names, and never waiting on a FIFO's writer.
int openEntry(const QString &path)
{
    return io::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

enum class AsRead { Same, Gone, Changed, Unknown };

// Whether `copy.path` still names the file that was read, holding the bytes
// that were read; Unknown when the system would not say (a failing open,
// stat or read of a file that may well be the one merged).
AsRead stillAsRead(const ConflictCopy &copy)
{
    const io::Fd fd(openEntry(copy.path));
    if (fd.get() < 0)
        return errno == ENOENT ? AsRead::Gone : errno == ELOOP ? AsRead::Changed : AsRead::Unknown;
    struct stat st {};
    if (!io::StatOpen(fd.get(), st))
        return AsRead::Unknown;
    if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_dev) != copy.device
        || std::uint64_t(st.st_ino) != copy.inode || st.st_size > kLargestCopy)
        return AsRead::Changed;
    if (st.st_size != copy.bytes.size())
        return AsRead::Changed;
    // Compared a run at a time: never a second copy of the whole file.
    constexpr std::int64_t kRun = std::int64_t(1) << 20;
    QByteArray run(static_cast<qsizetype>(std::min<std::int64_t>(kRun, copy.bytes.size() + 1)),
                   Qt::Uninitialized);
    for (std::int64_t at = 0;;) {
        const std::int64_t want = std::min<std::int64_t>(run.size(), copy.bytes.size() - at + 1);
        const std::int64_t n = io::ReadUpTo(fd.get(), run.data(), want, at);
        if (n < 0)
            return AsRead::Unknown;
        if (at + n > copy.bytes.size()
            || std::memcmp(run.constData(), copy.bytes.constData() + at, static_cast<size_t>(n)) != 0)
            return AsRead::Changed;
        at += n;
        if (n < want)
            return at == copy.bytes.size() ? AsRead::Same : AsRead::Changed;
    }
}

// Whether `path` is the entry of the file that was read: Same, Changed
// (another entry, or none), or Unknown when the system would not say.
AsRead isTheCopy(const QString &path, const ConflictCopy &copy)
{
    struct stat st {};
    if (!io::StatNoFollow(path, st))
        return errno == ENOENT ? AsRead::Changed : AsRead::Unknown;
    return std::uint64_t(st.st_dev) == copy.device && std::uint64_t(st.st_ino) == copy.inode
        ? AsRead::Same
        : AsRead::Changed;
}

// Unknown: the copy could not be looked at, and is where it was.
enum class Moved { Kept, Changed, Stuck, Unknown };

// Moves the copy to `kept`, never over another file. Sets `unsupported` where
// the file system cannot rename without replacing, and then links instead.
Moved moveTo(const ConflictCopy &copy, const QString &kept, bool &unsupported)
{
    if (!unsupported) {
        if (io::RenameNoReplace(copy.path, kept)) {
            const AsRead moved = isTheCopy(kept, copy);
            if (moved == AsRead::Same)
                return Moved::Kept;
            // Another file took the copy's name between the look and the
            // move (or it cannot be looked at): it goes back, to be merged
            // in turn (or remembered).
            const int error = errno;
            static_cast<void>(io::RenameNoReplace(kept, copy.path));
            errno = error;
            return moved == AsRead::Unknown ? Moved::Unknown : Moved::Changed;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return Moved::Stuck;
        unsupported = true;
    }
    if (!io::Link(copy.path, kept))
        return Moved::Stuck;
    if (const AsRead linked = isTheCopy(kept, copy); linked != AsRead::Same) {
        const int error = errno;
        io::RemoveIfPossible(kept);
        errno = error;
        return linked == AsRead::Unknown ? Moved::Unknown : Moved::Changed;
    }
    // Both names now hold the merged bytes; the copy's own goes only while it
    // still names them. Another file there now is a copy of its own.
    if (const AsRead named = isTheCopy(copy.path, copy); named != AsRead::Same) {
        if (named == AsRead::Changed)
            return Moved::Changed;
        const int error = errno;
        io::RemoveIfPossible(kept);
        errno = error;
        return Moved::Unknown;
    }
    if (io::Remove(copy.path))
        return Moved::Kept;
    const int error = errno;
    io::RemoveIfPossible(kept);
    errno = error;
    return Moved::Stuck;
}

}   // namespace

bool IsConflictCopyOf(const QString &name, const QString &fileName)
{
    // The tools put their mark between the name and its extension
    // ("shiwu" and ".edb-journal"); the program's files have one dot.
    const qsizetype dot = fileName.indexOf(u'.');
    const QString stem = QRegularExpression::escape(dot < 0 ? fileName : fileName.left(dot));
    const QString extension = dot < 0 ? QString() : QRegularExpression::escape(fileName.mid(dot));
    static const QString kinds = QStringLiteral(R"(^%1(\.sync-conflict-\d{8}-\d{6}-[A-Z0-9]{7})"
                                                R"(| \([^()/]*conflicted copy[^()/]*\))"
                                                R"(|_conflict-\d{8}-\d{6})%2$)");
    const QRegularExpression pattern(kinds.arg(stem, extension), QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

bool IsConflictCopyName(const QString &name, ScheduleFile which)
{
    return IsConflictCopyOf(name, ScheduleFileName(which));
}

bool IsSyncTemporaryOf(const QString &name, const QString &fileName)
{
    return name == QStringLiteral(".syncthing.%1.tmp").arg(fileName)
        || name == QStringLiteral("~syncthing~%1.tmp").arg(fileName);
}

QString KeptCopyName(const QString &conflictName)
{
    return conflictName + QStringLiteral(".merged");
}

std::vector<QString> ConflictCopies(const QString &folder, ScheduleFile which)
{
    std::vector<QString> found;
    const QDir dir(folder);
    // Whatever bears the name: a FIFO, a device, a link to anything, a
    // folder, each to be judged and told.
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        if (IsConflictCopyName(name, which))
            found.push_back(dir.filePath(name));
    return found;
}

FileLook ReadConflictCopy(const QString &path, ScheduleFile which, ConflictCopy &out)
{
    out = {};
    out.path = path;
    struct stat entry {};
    if (!io::StatNoFollow(path, entry))
        return errno == ENOENT ? copyLook(FileLook::Outcome::Missing, path, QStringLiteral("文件不存在"))
                               : copyFailed(path, errno);
    out.identity = identityOf(entry);
    if (S_ISLNK(entry.st_mode))
        return refusedLink(path);
    if (!S_ISREG(entry.st_mode))
        return copyRefused(path, notAFile(entry.st_mode));
    const io::Fd fd(openEntry(path));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return copyLook(FileLook::Outcome::Missing, path, QStringLiteral("文件不存在"));
        return errno == ELOOP ? refusedLink(path) : copyFailed(path, errno);
    }
    struct stat st {};
    if (!io::StatOpen(fd.get(), st))
        return copyFailed(path, errno);
    if (!S_ISREG(st.st_mode))
        return copyRefused(path, notAFile(st.st_mode));
    out.device = std::uint64_t(st.st_dev);
    out.inode = std::uint64_t(st.st_ino);
    // Another name of the data file (a hard link): merging it into itself
    // would find nothing, and moving it away would take the data file's
    // second name for a merged copy.
    const QString dataFile = QFileInfo(path).dir().filePath(ScheduleFileName(which));
    struct stat data {};
    if (io::Stat(dataFile, data) && data.st_dev == st.st_dev && data.st_ino == st.st_ino)
        return copyRefused(
            path,
            QStringLiteral("它与 %1 是同一个文件，不是另一台电脑留下的副本").arg(ScheduleFileName(which)));
    if (!io::LockShared(fd.get()))
        return errno == EWOULDBLOCK
            ? copyLook(FileLook::Outcome::Locked, path, QStringLiteral("它正被另一个程序打开着"))
            : copyFailed(path, errno);
    if (st.st_size > kLargestCopy)
        return copyRefused(path, QStringLiteral("它有 %1 字节，比日程文件大得多").arg(st.st_size));
    if (!io::ReadAll(fd.get(), out.bytes))
        return copyFailed(path, errno);
    return ReadCopyBytes(out.bytes, path, which, out.contents);
}

QByteArray ConflictCopy::digest() const
{
    return digestOf(bytes);
}

QString EntryIdentity(const QString &path)
{
    struct stat entry {};
    return io::StatNoFollow(path, entry) ? identityOf(entry) : QString();
}

Settled SettleMergedCopy(const ConflictCopy &copy, bool remember)
{
    // Where the copy cannot be moved, or looked at: remembered by its bytes.
    const auto rememberInstead = [&](int error) -> Settled {
        if (!remember)
            return {CopySettled::Failed, {}, io::SystemReason(error)};
        if (RememberMergedCopy(copy))
            return {CopySettled::Remembered, {}, io::SystemReason(error)};
        return {CopySettled::Failed, {}, io::SystemReason(errno)};
    };
    switch (stillAsRead(copy)) {
    case AsRead::Same:
        break;
    case AsRead::Gone:
        return {CopySettled::Gone, {}, {}};
    case AsRead::Changed:
        return {CopySettled::Changed, {}, {}};
    case AsRead::Unknown:
        // Not moved unseen, nor left to be merged again: the bytes merged
        // are known, and a copy that did change has other bytes.
        return rememberInstead(errno);
    }
    bool unsupported = false;
    for (int n = 1; n <= 99; ++n) {
        const QString kept = KeptCopyName(copy.path) + (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        switch (moveTo(copy, kept, unsupported)) {
        case Moved::Kept:
            return {CopySettled::Kept, kept, {}};
        case Moved::Changed:
            return {CopySettled::Changed, {}, {}};
        case Moved::Unknown:
            return rememberInstead(errno);
        case Moved::Stuck:
            break;
        }
        if (errno != EEXIST)
            break;
    }
    return rememberInstead(errno);
}

QString MergedCopiesListPath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral(".quillmere-merged"));
}

namespace {

// The list's lines after its head, as they are; none when it is missing,
// unreadable or of another format.
QList<QByteArray> mergedCopiesLines(const QString &folder)
{
    const io::Fd fd(openEntry(MergedCopiesListPath(folder)));
    struct stat st {};
    QByteArray bytes;
    if (fd.get() < 0 || !io::StatOpen(fd.get(), st) || !S_ISREG(st.st_mode)
        || st.st_size > kLargestMergedCopiesList || !io::ReadAll(fd.get(), bytes))
        return {};
    QList<QByteArray> lines = bytes.split('\n');
    if (lines.isEmpty() || lines.front() != kMergedCopiesHead)
        return {};
    lines.removeFirst();
    lines.removeIf([](const QByteArray &line) { return line.isEmpty(); });
    return lines;
}

}   // namespace

QSet<QByteArray> MergedCopiesOf(const QString &folder)
{
    // What a stop left of the list's own writing goes before it is read.
    open::DropLeftTemporaries(MergedCopiesListPath(folder));
    QSet<QByteArray> digests;
    for (const QByteArray &line : mergedCopiesLines(folder)) {
        const QByteArray digest = QByteArray::fromHex(line.left(line.indexOf(' ')));
        if (digest.size() == 32)
            digests.insert(digest);
    }
    return digests;
}

bool RememberMergedCopy(const ConflictCopy &copy)
{
    const QString folder = QFileInfo(copy.path).absolutePath();
    QList<QByteArray> lines = mergedCopiesLines(folder);
    QString name = QFileInfo(copy.path).fileName();
    name.replace(u'\n', u' ').replace(u'\r', u' ');
    lines.append(copy.digest().toHex() + ' ' + name.toUtf8());
    // Bounded: the oldest go first, long after their copies were dealt with.
    if (lines.size() > kMergedCopiesKept)
        lines.remove(0, lines.size() - kMergedCopiesKept);
    QByteArray bytes = kMergedCopiesHead.toByteArray() + '\n';
    for (const QByteArray &line : lines)
        bytes += line + '\n';
    const io::Fd dirFd(io::Open(folder, O_RDONLY | O_DIRECTORY));
    if (dirFd.get() < 0)
        return false;
    if (const Status placed = open::PlaceFile(MergedCopiesListPath(folder), bytes, journal::kPrivateMode,
                                              true, dirFd.get());
        !placed) {
        if (errno == 0)
            errno = EIO;
        return false;
    }
    return true;
}

int RemoveSpentJournalCopies(const QString &folder)
{
    int removed = 0;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const ScheduleFile which : {ScheduleFile::Notes, ScheduleFile::Tasks}) {
        const QString journalName = QFileInfo(journal::PathFor(ScheduleFileName(which))).fileName();
        for (const QString &name : names) {
            if (IsConflictCopyOf(name, journalName) && holdsNoChange(dir.filePath(name))
                && io::Remove(dir.filePath(name)))
                ++removed;
        }
    }
    return removed;
}

}   // namespace store
