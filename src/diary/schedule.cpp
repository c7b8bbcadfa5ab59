// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "diary/schedule.h"

#include "core/cp936.h"
#include "core/facts.h"
#include "recordfile/journal.h"
#include "recordfile/layout.h"
#include "recordfile/newfile.h"
#include "sys/posixio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace {

QString notesPath(const QString &dataFolder)
{
    return dataFolder + u'/' + ScheduleFileName(ScheduleFile::Notes);
}

QString tasksPath(const QString &dataFolder)
{
    return dataFolder + u'/' + ScheduleFileName(ScheduleFile::Tasks);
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

QString userName(uid_t uid)
{
    if (const struct passwd *user = ::getpwuid(uid))
        return QString::fromLocal8Bit(user->pw_name);
    return QString::number(uid);
}

// Why another account could change `path` and how to mend it, or nothing.
QString notPrivate(const QString &path, bool folder)
{
    struct stat st {};
    if (!io::Stat(path, st))
        return {};   // not there yet (made owner-only), or the open tells why not
    const QString shown = QDir::toNativeSeparators(path);
    const QString what = folder ? QStringLiteral("存放日程的文件夹") : QStringLiteral("日程文件");
    if (st.st_uid != ::geteuid()) {
        return QStringLiteral("%1“%2”属于另一个用户（%3）："
                              "那个用户可以换掉或改动你的日程，所以不能使用它。\n\n"
                              "请让它只属于你"
                              "（以管理员身份执行 chown %4 \"%2\"），"
                              "或把日程放到只属于你的文件夹里。")
            .arg(what, shown, userName(st.st_uid), userName(::geteuid()));
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return QStringLiteral("%1“%2”别的用户也能写入（权限 %3）："
                              "他们可以%4，所以不能使用它。\n\n"
                              "请去掉同组和其他用户的写权限"
                              "（执行 chmod go-w \"%2\"）后再试；"
                              "在不记录权限的 U 盘上，"
                              "请用 umask=022 重新挂载。")
            .arg(what, shown, QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')),
                 folder ? QStringLiteral("换掉日程文件，或放进副本让它合并进来")
                        : QStringLiteral("改动你的日程"));
    }
    return {};
}

}   // namespace

Status CheckScheduleFolder(const QString &dataFolder)
{
    const QString directory = QDir(dataFolder).absolutePath();
    QString why = notPrivate(directory, true);
    for (const ScheduleFile file : {ScheduleFile::Notes, ScheduleFile::Tasks}) {
        if (why.isEmpty())
            why = notPrivate(directory + u'/' + ScheduleFileName(file), false);
    }
    return why.isEmpty() ? Status::success() : Status::failure(Status::Code::Io, why);
}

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

Status CreateNotesTable(const QString &dataFolder)
{
    return createIfMissing(notesPath(dataFolder), ScheduleFields(ScheduleFile::Notes));
}

Status CreateTasksTable(const QString &dataFolder)
{
    return createIfMissing(tasksPath(dataFolder), ScheduleFields(ScheduleFile::Tasks));
}

ScheduleOpen OpenScheduleTables(const QString &dataFolder)
{
    const QString directory = QDir(dataFolder).absolutePath();
    const QString notes = notesPath(directory);
    const QString tasks = tasksPath(directory);

    // A file that a stop left made in part is completed before anything looks
    // at it; what a stop left under a temporary name goes.
    for (const QString &path : {notes, tasks}) {
        open::DropLeftTemporaries(path);
        if (Status finished = open::FinishMaking(path); !finished) {
            if (finished.code == Status::Code::Locked)
                return {ScheduleOpen::Outcome::AlreadyOpen, finished.reason, path, finished.code};
            return openFailed(path, QStringLiteral("创建"), finished);
        }
    }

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
