// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The record store's face: the open tables under their names, the selected
// one, positioning, reading, and creating files. The layers beneath it:
// table.h (an open table and its changes), format.h (the file as bytes),
// journal.h (the rollback journal), fileio.h and posixio.h (the system).
// How a change survives a crash: README.md.

#include "store/recordstore.h"

#include "core/cp936.h"
#include "store/fileio.h"
#include "store/format.h"
#include "store/posixio.h"
#include "store/table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace {

const Text &noSuchField()
{
    static const Text message = core::ToCp936(u"指定字段不存在");
    return message;
}

const Text &noTableOpen()
{
    static const Text message = core::ToCp936(u"未指定当前数据库或者指定数据库未打开");
    return message;
}

Status noTable()
{
    return Status::failure(Status::Code::NoTable, core::FromCp936(noTableOpen()));
}

std::vector<std::unique_ptr<Table>> tables;
Table *selected = nullptr;
FatalHandler fatalHandler = nullptr;

Table *findTable(const Text &tableName)
{
    for (const auto &t : tables) {
        if (format::SameName(t->name(), tableName))
            return t.get();
    }
    return nullptr;
}

// Writes `bytes` whole under a temporary name beside `target`, then puts it
// in place in one step, so a crash never leaves half a header: over what is
// there with `replace`, else only where nothing is (the system's "File
// exists" otherwise). `dirFd` is the folder's, synced once the name is made.
Status placeFile(const QString &target, const QByteArray &bytes, mode_t mode, bool replace, int dirFd)
{
    const QString temporary = target + QStringLiteral(".%1.new").arg(::getpid());
    io::Fd fd(io::Create(temporary, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, journal::kPrivateMode));
    if (fd.get() < 0)
        return io::Failure(target, errno);
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0 || !S_ISREG(made.st_mode))
        return io::Failure(temporary, S_ISREG(made.st_mode) ? errno : EEXIST);
    bool ok = ::fchmod(fd.get(), mode) == 0 && io::WriteAt(fd.get(), bytes.constData(), bytes.size(), 0)
        && io::SyncFile(fd.get(), io::SyncSite::NewFileWritten);
    if (ok)
        ok = replace ? io::Rename(temporary, target) : io::Link(temporary, target);
    int error = errno;
    // A rename leaves nothing behind; a link leaves the temporary name to drop.
    if (!ok || !replace)
        io::RemoveIfPossible(temporary);
    if (ok && !io::SyncFile(dirFd, io::SyncSite::NewFileNamed)) {
        ok = false;
        error = errno;
    }
    if (!ok)
        return io::Failure(target, error);
    return Status::success();
}

// Sentences for the user about files made anew; see TakeRecreatedNotices.
QStringList recreatedNotices;

// Nothing at all at the path, in a folder that is still there.
bool pathGone(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT)
        return false;
    return ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st) == 0
        && S_ISDIR(st.st_mode);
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
    return placeFile(t.path(), bytes, t.mode(journal::kPrivateMode), false, dirFd.get());
}

// The file at `t`'s path, opened as OpenTable opens one (lock, journal,
// every check), takes the place of `t` under its name; `t` is then that
// table. A file that cannot be opened so is left alone, and `t` stays,
// writing nothing while the path names another file or the file differs.
// A path that names nothing any more gets its file back first (remake);
// when that file was as this process left it, the table goes on on the new
// file as on the old one.
Status reload(Table *&t)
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
    for (auto &slot : tables) {
        if (slot.get() != t)
            continue;
        if (selected == t)
            selected = fresh.get();
        t = fresh.get();
        slot = std::move(fresh);   // the table that was, and its lock on a replaced file, go
        break;
    }
    return outcome;
}

// Before a change: the file as this process left it, or loaded anew (and
// the change not made), or the reason nothing may be written.
Status checkBeforeChange(Table *&t)
{
    if (t->readFailed())
        return t->readFailure();
    // The select just before read the head already.
    if (t->fileUnchanged(false))
        return Status::success();
    return reload(t);
}

QString fileNameFor(const Text &name)
{
    QString path = core::FromCp936(name);
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".edb");
    return QDir::current().absoluteFilePath(path);
}

}   // namespace

// --- values -------------------------------------------------------------------------------

Value Value::ofInteger(std::int32_t v)
{
    Value r;
    r.type = FieldType::Integer;
    r.integer = v;
    return r;
}

Value Value::ofLogical(bool v)
{
    Value r;
    r.type = FieldType::Logical;
    r.logical = v;
    return r;
}

Value Value::ofDateTime(double v)
{
    Value r;
    r.type = FieldType::DateTime;
    r.dateTime = v;
    return r;
}

Value Value::ofText(const Text &v)
{
    Value r;
    r.type = FieldType::Text;
    r.text = v;
    return r;
}

// --- fatal errors -------------------------------------------------------------------------

void SetFatalHandler(FatalHandler handler)
{
    fatalHandler = handler;
}

void RaiseFatal(std::int32_t number, const Text &message)
{
    if (fatalHandler)
        fatalHandler(number, message);
    const QByteArray text = core::FromCp936(message).toLocal8Bit();
    std::fprintf(stderr, "fatal run-time error %d: %s\n", number, text.constData());
    std::abort();
}

// --- files and tables ----------------------------------------------------------------------

Status CreateRecordFileAt(const QString &path, const std::vector<FieldDescriptor> &fields, bool replace)
{
    QByteArray bytes;
    if (Status built = format::BuildFile(fields, bytes); !built)
        return built;

    const QString target = QFileInfo(path).absoluteFilePath();
    const QString directory = QFileInfo(target).absolutePath();
    io::Fd dirFd(io::Open(directory, O_RDONLY | O_DIRECTORY));
    if (dirFd.get() < 0)
        return io::Failure(directory, errno);

    // Replacing a file that another process holds open would pull it from
    // under that process; its lock is held until the new file is in place.
    io::Fd old;
    if (replace) {
        old.reset(io::Open(target, O_RDWR | O_NONBLOCK));
        if (old.get() >= 0 && ::flock(old.get(), LOCK_EX | LOCK_NB) != 0) {
            return Status::failure(
                Status::Code::Locked,
                QStringLiteral("%1：文件正被另一个程序使用").arg(QDir::toNativeSeparators(target)));
        }
    }

    // A diary is private: a new file is its owner's alone; one made over an
    // existing file keeps the mode the user gave that one.
    struct stat was {};
    const mode_t mode = old.get() >= 0 && ::fstat(old.get(), &was) == 0 && S_ISREG(was.st_mode)
        ? (was.st_mode & 07777)
        : journal::kPrivateMode;
    return placeFile(target, bytes, mode, replace, dirFd.get());
}

Status CreateRecordFile(const Text &name, const std::vector<FieldDescriptor> &fields)
{
    return CreateRecordFileAt(fileNameFor(name), fields, true);
}

Status OpenTable(const QString &path, const Text &tableName)
{
    auto table = std::make_unique<Table>(tableName, QFileInfo(path).absoluteFilePath());
    if (Status opened = table->openFile(); !opened)
        return opened;

    // Our own lock would refuse this file if it is already open here: a
    // table opened again under its own name is reopened, under another name
    // refused. The table open now stays open and selected until the new one
    // has opened, which then takes its place.
    Table *again = nullptr;
    for (const auto &t : tables) {
        if (t->id().device == table->id().device && t->id().inode == table->id().inode) {
            if (!format::SameName(t->name(), tableName))
                return Status::failure(
                    Status::Code::Locked,
                    QStringLiteral("%1 已作为另一个表打开").arg(QDir::toNativeSeparators(table->path())));
            again = t.get();
        }
    }
    if (again) {
        if (Status shared = table->shareLockOf(*again); !shared)
            return shared;
    }
    if (Status loaded = table->load(); !loaded)
        return loaded;

    CloseTable(tableName);   // a name stands for one file: the newer one
    selected = table.get();
    tables.push_back(std::move(table));
    return Status::success();
}

bool SelectTable(const Text &tableName)
{
    Table *t = findTable(tableName);
    if (!t)
        return false;
    selected = t;
    if (!t->fileUnchanged(true)) {
        // Reloaded or not, the outcome is the table's check, which the
        // handler asks for (TableCheck) before it changes anything.
        static_cast<void>(reload(t));
        return true;
    }
    // A read that failed on a file still as we left it (an I/O error) is
    // tried again from here on.
    t->clearReadFailure();
    t->setChecked(Status::success());
    return true;
}

QStringList TakeRecreatedNotices()
{
    return std::exchange(recreatedNotices, {});
}

Status TableCheck()
{
    const Table *t = selected;
    if (!t)
        return noTable();
    const Status &checked = t->checked();
    if (t->readFailed() && (checked.ok() || checked.code == Status::Code::Reloaded))
        return t->readFailure();
    return checked;
}

void CloseTable(const Text &tableName)
{
    const auto it = std::find_if(tables.begin(), tables.end(),
                                 [&](const auto &t) { return format::SameName(t->name(), tableName); });
    if (it == tables.end())
        return;
    if (selected == it->get())
        selected = nullptr;
    tables.erase(it);
}

void CloseAllTables()
{
    selected = nullptr;
    tables.clear();
}

// --- positioning ------------------------------------------------------------------------------

std::vector<FieldDescriptor> TableFields()
{
    std::vector<FieldDescriptor> out;
    if (selected) {
        for (const format::Field &f : selected->fields())
            out.push_back({f.name, f.type, f.width});
    }
    return out;
}

std::int32_t RecordCount()
{
    return selected ? selected->count() : 0;
}

std::int32_t CurrentRecordNumber()
{
    return selected ? selected->current() : 0;
}

void GoToFirst()
{
    if (selected)
        selected->setCurrent(1);
}

void Skip()
{
    if (selected && selected->current() <= selected->count())
        selected->setCurrent(selected->current() + 1);
}

void GoTo(std::int32_t k)
{
    if (selected)
        selected->setCurrent(std::max(1, std::min(k, selected->count())));
}

// --- changes -------------------------------------------------------------------------------------

namespace {

// Every change first checks the file, writing nothing when another program
// has changed it.
template<typename Change>
Status changeSelected(Change &&change)
{
    Table *t = selected;
    if (!t)
        return noTable();
    if (Status checked = checkBeforeChange(t); !checked)
        return checked;
    return change(*t);
}

}   // namespace

Status AddRecord(const Values &values)
{
    return changeSelected([&](Table &t) { return t.add(values); });
}

Status ModifyRecord(const Values &values)
{
    return changeSelected([&](Table &t) { return t.modify(values); });
}

Status DeleteRecord()
{
    return changeSelected([](Table &t) { return t.deleteCurrent(); });
}

Status PurgeDeleted(std::vector<std::int32_t> *removed)
{
    if (removed)
        removed->clear();
    return changeSelected([&](Table &t) { return t.purge(removed); });
}

Status RewriteRecords(const std::vector<StoredRecord> &records, std::int32_t nextTag)
{
    return changeSelected([&](Table &t) { return t.rewrite(records, nextTag); });
}

Status ReadRecords(std::vector<StoredRecord> &records, std::int32_t &nextTag)
{
    records.clear();
    const Table *t = selected;
    if (!t)
        return noTable();
    if (t->readFailed())
        return t->readFailure();
    nextTag = t->nextTag();
    return t->readAll(records);
}

bool IsDeleted()
{
    const Table *t = selected;
    return t && t->current() >= 1 && t->current() <= t->count() && t->currentMarked();
}

// --- reading ---------------------------------------------------------------------------------------

Value ReadField(const Text &fieldName)
{
    const Table *t = selected;
    if (!t)
        RaiseFatal(0, noTableOpen());
    const format::Field *f = t->field(fieldName);
    if (!f)
        RaiseFatal(0, noSuchField());
    if (t->current() < 1 || t->current() > t->count())
        return format::EmptyValue(f->type);
    return t->read(*f);
}

DayFound FindDay(const Text &dateField, double day, DayOf dayOf)
{
    Table *t = selected;
    if (!t)
        return DayFound::NotFound;
    const std::int32_t from = std::max(1, t->current());
    if (from > t->count())
        return DayFound::NotFound;
    const format::Field *f = t->field(dateField);
    if (!f)
        RaiseFatal(0, noSuchField());
    if (f->type != std::int32_t(FieldType::DateTime))
        return DayFound::NotADateField;
    const std::int32_t found = t->findDay(*f, day, dayOf, from);
    if (found <= 0)
        return DayFound::NotFound;
    t->setCurrent(found);
    return DayFound::Found;
}

bool FindRecord(const std::function<bool()> &condition)
{
    Table *t = selected;
    if (!t)
        return false;
    const std::int32_t saved = t->current();
    // A condition that met a failed read saw empty values: nothing it says counts.
    for (std::int32_t k = std::max(1, saved); k <= t->count() && !t->readFailed(); ++k) {
        t->setCurrent(k);
        if (condition() && !t->readFailed())
            return true;
    }
    t->setCurrent(saved);
    return false;
}

}   // namespace store
