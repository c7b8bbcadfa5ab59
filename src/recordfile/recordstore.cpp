// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The record store's face: the open tables under their names, the selected
// one, positioning, reading, and the changes, each checked first for another
// program's (reload.cpp); new files are made in newfile.cpp. The
// layers beneath it:
// table.h (an open table and its changes), format.h (the file as bytes),
// journal.h (the rollback journal), fileio.h and posixio.h (the system).
// How a change survives a crash: README.md.

#include "recordfile/recordstore.h"

#include "core/cp936.h"
#include "recordfile/format.h"
#include "recordfile/opentables.h"
#include "recordfile/table.h"
#include "sys/changewatch.h"
#include "sys/fileio.h"
#include "sys/posixio.h"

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

namespace open {

std::vector<std::unique_ptr<Table>> &Tables()
{
    static std::vector<std::unique_ptr<Table>> tables;
    return tables;
}

Table *&Selected()
{
    static Table *selected = nullptr;
    return selected;
}

}   // namespace open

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

FatalHandler fatalHandler = nullptr;

Table *findTable(const Text &tableName)
{
    for (const auto &t : open::Tables()) {
        if (format::SameName(t->name(), tableName))
            return t.get();
    }
    return nullptr;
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
    for (const auto &t : open::Tables()) {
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
    open::Selected() = table.get();
    open::Tables().push_back(std::move(table));
    return Status::success();
}

bool FolderMayHaveChanged()
{
    const std::vector<std::unique_ptr<Table>> &tables = open::Tables();
    const std::uint64_t moment = watch::Moment();
    return tables.empty()
        || std::any_of(tables.begin(), tables.end(),
                       [moment](const std::unique_ptr<Table> &t) { return !t->untoldSince(moment); });
}

bool SelectTable(const Text &tableName)
{
    Table *t = findTable(tableName);
    if (!t)
        return false;
    open::Selected() = t;
    // Where the system tells of changes, a file it told nothing of since the
    // last look is as it was then, and needs no look of its own.
    const std::uint64_t moment = watch::Moment();
    if (!t->untoldSince(moment)) {
        if (!t->fileUnchanged(true)) {
            // Reloaded or not, the outcome is the table's check, which the
            // handler asks for (TableCheck) before it changes anything.
            static_cast<void>(open::Reload(t));
            return true;
        }
        t->checkedAt(moment);
    }
    // A read that failed on a file still as we left it (an I/O error) is
    // tried again from here on.
    t->clearReadFailure();
    t->setChecked(Status::success());
    return true;
}

Status TableCheck()
{
    const Table *t = open::Selected();
    if (!t)
        return noTable();
    const Status &checked = t->checked();
    if (t->readFailed() && (checked.ok() || checked.code == Status::Code::Reloaded))
        return t->readFailure();
    return checked;
}

Status LastCheckOf(const Text &tableName)
{
    const Table *t = findTable(tableName);
    return t ? t->checked() : noTable();
}

void CloseTable(const Text &tableName)
{
    const auto it = std::find_if(open::Tables().begin(), open::Tables().end(),
                                 [&](const auto &t) { return format::SameName(t->name(), tableName); });
    if (it == open::Tables().end())
        return;
    if (open::Selected() == it->get())
        open::Selected() = nullptr;
    open::Tables().erase(it);
}

void CloseAllTables()
{
    open::Selected() = nullptr;
    open::Tables().clear();
}

// --- positioning ------------------------------------------------------------------------------

std::vector<FieldDescriptor> TableFields()
{
    std::vector<FieldDescriptor> out;
    if (open::Selected()) {
        for (const format::Field &f : open::Selected()->fields())
            out.push_back({f.name, f.type, f.width});
    }
    return out;
}

std::int32_t RecordCount()
{
    return open::Selected() ? open::Selected()->count() : 0;
}

std::int32_t CurrentRecordNumber()
{
    return open::Selected() ? open::Selected()->current() : 0;
}

void GoToFirst()
{
    if (open::Selected())
        open::Selected()->setCurrent(1);
}

void Skip()
{
    if (open::Selected() && open::Selected()->current() <= open::Selected()->count())
        open::Selected()->setCurrent(open::Selected()->current() + 1);
}

void GoTo(std::int32_t k)
{
    if (open::Selected())
        open::Selected()->setCurrent(std::max(1, std::min(k, open::Selected()->count())));
}

// --- changes -------------------------------------------------------------------------------------

namespace {

// Every change first checks the file, writing nothing when another program
// has changed it.
template<typename Change>
Status changeSelected(Change &&change)
{
    Table *t = open::Selected();
    if (!t)
        return noTable();
    if (Status checked = open::CheckBeforeChange(t); !checked)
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

Status RewriteEncodedRecords(std::int32_t count, const RecordEncoder &encode, std::int32_t nextTag)
{
    return changeSelected([&](Table &t) { return t.rewrite(count, encode, nextTag); });
}

Status ReadTableBytes(QByteArray &bytes)
{
    bytes.clear();
    const Table *t = open::Selected();
    if (!t)
        return noTable();
    return t->readBytes(bytes);
}

Status ReadRecords(std::vector<StoredRecord> &records, std::int32_t &nextTag)
{
    records.clear();
    const Table *t = open::Selected();
    if (!t)
        return noTable();
    if (t->readFailed())
        return t->readFailure();
    nextTag = t->nextTag();
    return t->readAll(records);
}

bool IsDeleted()
{
    const Table *t = open::Selected();
    return t && t->current() >= 1 && t->current() <= t->count() && t->currentMarked();
}

std::int32_t CurrentRecordTag()
{
    const Table *t = open::Selected();
    return t && t->current() >= 1 && t->current() <= t->count() ? t->currentTag() : 0;
}

// --- reading ---------------------------------------------------------------------------------------

Value ReadField(const Text &fieldName)
{
    const Table *t = open::Selected();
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
    Table *t = open::Selected();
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
    Table *t = open::Selected();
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
