// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "store/schedule.h"

#include "core/cp936.h"
#include "core/facts.h"
#include "store/journal.h"
#include "store/layout.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace store {

namespace {

QString notesPath(const QString &programDirectory)
{
    return programDirectory + u'/' + ScheduleFileName(ScheduleFile::Notes);
}

QString tasksPath(const QString &programDirectory)
{
    return programDirectory + u'/' + ScheduleFileName(ScheduleFile::Tasks);
}

// A file that appeared since we looked was made by another copy starting at
// the same moment; opening it will tell.
Status createIfMissing(const QString &path, const std::vector<FieldDescriptor> &fields)
{
    const Status s = CreateRecordFileAt(path, fields, false);
    if (!s && s.code == Status::Code::Io && QFileInfo::exists(path))
        return Status::success();
    return s;
}

ScheduleOpen openFailed(const QString &path, const QString &action, const Status &s)
{
    return {ScheduleOpen::Outcome::Failed,
            QStringLiteral("%1日程文件“%2”失败：%3").arg(action, QDir::toNativeSeparators(path), s.reason),
            path, s.code};
}

}   // namespace

const Text &NotesTable()
{
    static const Text name = core::ToCp936(u"事务");
    return name;
}

const Text &NoteDateField()
{
    static const Text name = core::ToCp936(u"日期");
    return name;
}

const Text &NoteTextField()
{
    static const Text name = core::ToCp936(u"事务");
    return name;
}

const Text &TasksTable()
{
    static const Text name = core::ToCp936(u"任务");
    return name;
}

const Text &TaskNumberField()
{
    static const Text name = core::ToCp936(u"序号");
    return name;
}

const Text &TaskNameField()
{
    static const Text name = core::ToCp936(u"任务");
    return name;
}

const Text &TaskDoneField()
{
    static const Text name = core::ToCp936(u"完成");
    return name;
}

QString ScheduleFileName(ScheduleFile file)
{
    return QString::fromUtf16(file == ScheduleFile::Notes ? core::kNotesFileName : core::kTasksFileName);
}

QString ScheduleJournalPath(const QString &filePath)
{
    return journal::PathFor(filePath);
}

std::vector<FieldDescriptor> ScheduleFields(ScheduleFile file)
{
    const auto text = std::int32_t(FieldType::Text);
    if (file == ScheduleFile::Notes)
        return {{NoteDateField(), std::int32_t(FieldType::DateTime), 0},
                {NoteTextField(), text, core::kNoteWidth}};
    return {{TaskNumberField(), std::int32_t(FieldType::Integer), 0},
            {TaskNameField(), text, core::kTaskNameWidth},
            {TaskDoneField(), std::int32_t(FieldType::Logical), 0}};
}

std::int64_t ScheduleFieldAt(ScheduleFile file, int index)
{
    std::int64_t at = layout::kTagSize;
    const std::vector<FieldDescriptor> fields = ScheduleFields(file);
    for (int i = 0; i < index; ++i)
        at += layout::FieldSize(fields[size_t(i)].type, fields[size_t(i)].width);
    return at;
}

Status CreateNotesTable(const QString &programDirectory)
{
    return createIfMissing(notesPath(programDirectory), ScheduleFields(ScheduleFile::Notes));
}

Status CreateTasksTable(const QString &programDirectory)
{
    return createIfMissing(tasksPath(programDirectory), ScheduleFields(ScheduleFile::Tasks));
}

ScheduleOpen OpenScheduleTables(const QString &programDirectory)
{
    const QString directory = QDir(programDirectory).absolutePath();
    const QString notes = notesPath(directory);
    const QString tasks = tasksPath(directory);

    // A file is created only when no entry of its name exists at all: a
    // dangling link or a directory there is the user's, and the open below
    // reports it.
    const auto missing = [](const QString &path) {
        return !QFileInfo(path).isSymLink() && !QFileInfo::exists(path);
    };
    if (missing(notes)) {
        if (Status s = CreateNotesTable(directory); !s)
            return openFailed(notes, QStringLiteral("创建"), s);
    }
    if (missing(tasks)) {
        if (Status s = CreateTasksTable(directory); !s)
            return openFailed(tasks, QStringLiteral("创建"), s);
    }

    const auto openOne = [](const QString &path, const Text &table) -> std::optional<ScheduleOpen> {
        const Status s = OpenTable(path, table);
        if (s)
            return std::nullopt;
        if (s.code == Status::Code::Locked)
            return ScheduleOpen{ScheduleOpen::Outcome::AlreadyOpen, s.reason, path, s.code};
        return openFailed(path, QStringLiteral("打开"), s);
    };
    if (auto failure = openOne(notes, NotesTable()))
        return *failure;
    // Both tables or neither: a handler must never find one open without the other.
    if (auto failure = openOne(tasks, TasksTable())) {
        CloseTable(NotesTable());
        return *failure;
    }
    // A task record marked deleted is a delete that stopped between marking
    // and purging (a crash, or a purge that failed). It is no task, and while
    // it stays every record after it is one number further on than the list
    // counts; so the delete is completed now, all or nothing like any change.
    // Should that fail, the marked records are listed nowhere and go with
    // the next purge.
    static_cast<void>(PurgeDeleted());
    return {};
}

}   // namespace store
