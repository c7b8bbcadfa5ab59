// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Another program's changes to an open table's file: a file replaced,
// changed in place, or removed from under the table (see README.md).

#include "recordfile/opentables.h"

#include "recordfile/journal.h"
#include "sys/changewatch.h"
#include "sys/posixio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace store {

namespace {

// Sentences for the user about files made anew; see TakeRecreatedNotices.
QStringList recreatedNotices;

// Nothing at all at the path, in a folder that is still there.
bool pathGone(const QString &path)
{
    struct stat st {};
    if (io::StatNoFollow(path, st) || errno != ENOENT)
        return false;
    return io::Stat(QFileInfo(path).absolutePath(), st) && S_ISDIR(st.st_mode);
}

// Another program (a sync tool passing on a delete, say) removed the file
// from under `t`, which still has it open: the records it reads are put back
// at the path, with the file's own mode; or, when the file was changed
// before it went, every byte it holds, for the open to check. Only where the
// name is still free.
Status remake(Table &t, bool asLeft)
{
    QByteArray bytes;
    if (Status read = t.contents(bytes, asLeft); !read)
        return read;
    const QString directory = QFileInfo(t.path()).absolutePath();
    io::Fd dirFd(io::Open(directory, O_RDONLY | O_DIRECTORY));
    if (dirFd.get() < 0)
        return io::Failure(directory, errno);
    return open::PlaceFile(t.path(), bytes, t.mode(journal::kPrivateMode), false, dirFd.get());
}

}   // namespace

namespace open {

// The file at `t`'s path, opened as OpenTable opens one (lock, journal,
// every check), takes the place of `t` under its name; `t` is then that
// table. A file that cannot be opened so is left alone, and `t` stays,
// writing nothing while the path names another file or the file differs.
// A path that names nothing any more gets its file back first (remake);
// when that file was as this process left it, the table goes on on the new
// file as on the old one.
Status Reload(Table *&t)
{
    const QString path = QDir::toNativeSeparators(t->path());
    bool remade = false;
    bool asLeft = false;
    Status opened = Status::success();
    if (pathGone(t->path())) {
        asLeft = t->contentsAsLeft();
        opened = remake(*t, asLeft);
        remade = opened.ok();
    }
    auto fresh = std::make_unique<Table>(t->name(), t->path());
    // The program has read this table's fields by name and type and goes on
    // reading them so: a file of other fields put at the path (the other
    // table's, or a field of another type) is refused as one that fails its
    // checks is, before a record of it is read.
    fresh->expectFields(t->fields());
    if (opened)
        opened = fresh->openFile();
    if (opened) {
        // Our journal goes first, whichever file the path now names: the
        // open of that file must find no journal of ours, nor remove one
        // under us.
        const bool same = fresh->id().device == t->id().device && fresh->id().inode == t->id().inode;
        opened = same ? fresh->shareLockOf(*t) : t->releaseJournal();
    }
    if (opened)
        opened = fresh->load();
    if (!opened) {
        const Status failed = Status::failure(
            opened.code,
            QStringLiteral("%1 已被另一个程序替换或改动，不能重新读入：%2").arg(path, opened.reason));
        t->setChecked(failed);
        t->lookNextTime();
        return failed;
    }
    Status outcome = Status::failure(
        Status::Code::Reloaded,
        QStringLiteral("%1 已被另一个程序替换或改动，已按文件现在的内容重新读入").arg(path));
    if (remade) {
        recreatedNotices.append(
            QStringLiteral("%1 已被另一个程序删除或移走，已按程序中读到的内容在原处重新建立。").arg(path));
        if (asLeft) {
            outcome = Status::success();
            fresh->setCurrent(t->current());
        }
    }
    fresh->setChecked(outcome);
    for (auto &slot : Tables()) {
        if (slot.get() != t)
            continue;
        if (Selected() == t)
            Selected() = fresh.get();
        t = fresh.get();
        slot = std::move(fresh);   // the table that was, and its lock on a replaced file, go
        break;
    }
    return outcome;
}

// Before a change: the file as this process left it, or loaded anew (and
// the change not made), or the reason nothing may be written.
Status CheckBeforeChange(Table *&t)
{
    if (t->readFailed())
        return t->readFailure();
    // Every change looks at the file first. Its head was read already when
    // the file was found as left since the system last told of a change.
    // Nothing told is not enough: a write through a map of the file is never
    // told, and moves its times.
    const std::uint64_t moment = watch::Moment();
    if (t->fileUnchanged(!t->untoldSince(moment))) {
        t->checkedAt(moment);
        return Status::success();
    }
    return Reload(t);
}

}   // namespace open

QStringList TakeRecreatedNotices()
{
    return std::exchange(recreatedNotices, {});
}

}   // namespace store
