// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "app/mergecommand.h"

#include "app/export.h"
#include "app/importformat.h"
#include "app/terminal.h"
#include "core/calendar.h"
#include "core/cp936.h"
#include "core/facts.h"
#include "core/systemerror.h"
#include "diary/contents.h"
#include "diary/schedule.h"
#include "diary/userfiles.h"
#include "platform/facility.h"
#include "recordfile/recordstore.h"
#include "sync/copies.h"
#include "sync/history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace app {

namespace {

using namespace Qt::StringLiterals;
using store::merge::Choice;
using store::merge::Conflict;
using store::merge::Outcome;
using store::merge::Plan;

void printLine(std::FILE *to, const QString &text)
{
    Print(to, text + u'\n');
}

double dayOfRecord(double dateTime)
{
    return core::DayOf(dateTime);
}

QString dateText(double day)
{
    return core::DateOf(day).toString(Qt::ISODate);
}

// A text on one line: a line break shown as a sign.
QString oneLine(const store::Text &text)
{
    QString shown = core::FromCp936(text);
    shown.replace(u"\r\n"_s, u"↵"_s);
    shown.replace(u'\n', u'↵');
    shown.replace(u'\r', u'↵');
    return shown;
}

// A text on one line, cut short: enough to tell two versions apart.
QString glimpse(const store::Text &text)
{
    const QString shown = oneLine(text);
    constexpr qsizetype kShown = 30;
    return u"“"_s + (shown.size() > kShown ? shown.left(kShown) + u"…"_s : shown) + u"”"_s;
}

QString versionText(const store::merge::TaskVersion &task)
{
    if (!task.present)
        return u"已删除"_s;
    return glimpse(task.name) + (task.done ? u"（已完成）"_s : u"（未完成）"_s);
}

void listConflicts(std::FILE *to, const std::vector<Conflict> &conflicts)
{
    for (const Conflict &c : conflicts) {
        if (c.kind == Conflict::Kind::Day)
            printLine(to,
                      u"  %1：日程里是%2，文件里是%3"_s.arg(dateText(c.day), glimpse(c.mine),
                                                            glimpse(c.theirs)));
        else
            printLine(to,
                      u"  任务：日程里是%1，文件里是%2"_s.arg(versionText(c.mineTask),
                                                              versionText(c.theirsTask)));
    }
}

// Every change, one a line, for a dry run.
void listChanges(const store::merge::Summary &s)
{
    const auto days = [](const QString &what, const std::vector<double> &list) {
        if (list.empty())
            return;
        printLine(stdout, what.arg(list.size()));
        for (const double day : list)
            printLine(stdout, u"  "_s + dateText(day));
    };
    const auto tasks = [](const QString &what, const std::vector<store::Text> &list) {
        if (list.empty())
            return;
        printLine(stdout, what.arg(list.size()));
        for (const store::Text &name : list)
            printLine(stdout, u"  "_s + oneLine(name));
    };
    days(u"将新增 %1 天的事务："_s, s.daysAdded);
    days(u"将改动 %1 天的事务："_s, s.daysChanged);
    tasks(u"将新增 %1 个任务："_s, s.tasksAdded);
    tasks(u"将勾上 %1 个任务："_s, s.tasksTicked);
    tasks(u"将取消 %1 个任务的勾："_s, s.tasksUnticked);
    if (!s.tasksRenamed.empty()) {
        printLine(stdout, u"将改名 %1 个任务："_s.arg(s.tasksRenamed.size()));
        for (const auto &[from, to] : s.tasksRenamed)
            printLine(stdout, u"  %1 → %2"_s.arg(oneLine(from), oneLine(to)));
    }
    tasks(u"将删除 %1 个任务："_s, s.tasksDeleted);
}

// The changes made, counted, on one line.
QString counted(const store::merge::Summary &s)
{
    QStringList days;
    if (!s.daysAdded.empty())
        days << u"新增 %1 天"_s.arg(s.daysAdded.size());
    if (!s.daysChanged.empty())
        days << u"改动 %1 天"_s.arg(s.daysChanged.size());
    QStringList tasks;
    const auto count = [&](const QString &what, size_t n) {
        if (n > 0)
            tasks << what.arg(n);
    };
    count(u"新增 %1 个"_s, s.tasksAdded.size());
    count(u"勾上 %1 个"_s, s.tasksTicked.size());
    count(u"取消勾选 %1 个"_s, s.tasksUnticked.size());
    count(u"改名 %1 个"_s, s.tasksRenamed.size());
    count(u"删除 %1 个"_s, s.tasksDeleted.size());
    QStringList parts;
    if (!days.isEmpty())
        parts << days.join(u"、"_s) + u"的事务"_s;
    if (!tasks.isEmpty())
        parts << tasks.join(u"、"_s) + u"任务"_s;
    return parts.join(u"；"_s);
}

// The schedule as the store reads it under its own lock, to be sure it is
// still what was merged against.
bool readOpenTable(store::ScheduleFile which, store::ScheduleContents &into)
{
    const store::Text &table = which == store::ScheduleFile::Notes ? store::NotesTable()
                                                                   : store::TasksTable();
    return store::SelectTable(table) && store::ReadOpenSchedule(which, into).ok();
}

bool sameNotes(const store::ScheduleContents &a, const store::ScheduleContents &b)
{
    return a.notesNextTag == b.notesNextTag
        && std::equal(a.notes.begin(), a.notes.end(), b.notes.begin(), b.notes.end(),
                      [](const store::NoteEntry &x, const store::NoteEntry &y) {
                          return x.tag == y.tag && x.text == y.text
                              && dayOfRecord(x.date) == dayOfRecord(y.date);
                      });
}

bool sameTasks(const store::ScheduleContents &a, const store::ScheduleContents &b)
{
    return a.tasksNextTag == b.tasksNextTag
        && std::equal(a.tasks.begin(), a.tasks.end(), b.tasks.begin(), b.tasks.end(),
                      [](const store::TaskEntry &x, const store::TaskEntry &y) {
                          return x.tag == y.tag && x.name == y.name && x.done == y.done
                              && x.number == y.number;
                      });
}

// Writes the outcome: each file that changes in one change of its own.
// Gives the message of a failure, empty on success.
QString write(const QString &dataFolder, const store::ScheduleContents &mine, const store::ScheduleSeen &seen,
              const Outcome &outcome)
{
    const QDir directory(dataFolder);
    const QString notesPath = directory.absoluteFilePath(store::ScheduleFileName(store::ScheduleFile::Notes));
    const QString tasksPath = directory.absoluteFilePath(store::ScheduleFileName(store::ScheduleFile::Tasks));
    // An import may be the first thing done with a new install: its folder
    // is made as the first start would make it, once there is something to
    // write (a dry run, or an input refused, makes nothing).
    if (const QString failure = platform::MakeDataFolder(dataFolder); !failure.isEmpty())
        return u"无法建立存放日程的文件夹：%1"_s.arg(failure);
    // As the program's start does: a missing file is made empty, never over one.
    if (const store::Status s = QFileInfo::exists(notesPath) ? store::Status::success()
                                                             : store::CreateNotesTable(dataFolder);
        !s)
        return s.reason;
    if (const store::Status s = QFileInfo::exists(tasksPath) ? store::Status::success()
                                                             : store::CreateTasksTable(dataFolder);
        !s)
        return s.reason;

    const auto closeAll = qScopeGuard([] { store::CloseAllTables(); });
    for (const auto &[path, table] :
         {std::pair{notesPath, store::NotesTable()}, std::pair{tasksPath, store::TasksTable()}}) {
        if (const store::Status s = store::OpenTable(path, table); !s)
            return s.code == store::Status::Code::Locked ? u"%1。请先关闭 Quillmere 再合并。"_s.arg(s.reason)
                                                         : s.reason;
    }
    // Each file written must be as it was merged against; one not written
    // since it was read need not be read again.
    store::ScheduleContents now;
    if ((outcome.summary.notesChanged() && !store::StillAsSeen(notesPath, seen.notes)
         && (!readOpenTable(store::ScheduleFile::Notes, now) || !sameNotes(now, mine)))
        || (outcome.summary.tasksChanged() && !store::StillAsSeen(tasksPath, seen.tasks)
            && (!readOpenTable(store::ScheduleFile::Tasks, now) || !sameTasks(now, mine))))
        return u"日程文件在合并的过程中被另一个程序改动了，请再试一次"_s;

    if (outcome.summary.notesChanged()) {
        if (!store::SelectTable(store::NotesTable()))
            return u"事务表没有打开"_s;
        if (const store::Status s = store::WriteOpenSchedule(store::ScheduleFile::Notes, outcome.merged); !s)
            return u"事务没有合并：%1"_s.arg(s.reason);
    }
    if (outcome.summary.tasksChanged()) {
        if (!store::SelectTable(store::TasksTable()))
            return u"任务表没有打开"_s;
        if (const store::Status s = store::WriteOpenSchedule(store::ScheduleFile::Tasks, outcome.merged); !s)
            return outcome.summary.notesChanged() ? u"事务已经合并，任务没有合并：%1"_s.arg(s.reason)
                                                  : u"任务没有合并：%1"_s.arg(s.reason);
    }
    return {};
}

// Folds `theirs` into the schedule beside the program. `mine` is the
// schedule as read before `theirs` was.
int foldIn(const QString &dataFolder, const QString &source, const store::ScheduleContents &mine,
           const store::ScheduleSeen &seen, const store::ScheduleContents &theirs, const FoldOptions &options)
{
    // Decided as the window decides a conflict copy: by the computers'
    // histories in the data folder, where they tell who changed what; by the
    // rules without a base where none does.
    const Plan plan = store::merge::Merge(mine, theirs, store::history::ReadFolder(dataFolder), dayOfRecord);
    const Outcome outcome = store::merge::ResolveAll(plan, options.prefer);
    const bool blocked = options.prefer == Choice::Undecided && !outcome.undecided.empty();

    const bool changes = outcome.summary.notesChanged() || outcome.summary.tasksChanged();
    if (options.dryRun) {
        printLine(stdout, u"只是预演，没有改动任何文件。从“%1”合并："_s.arg(source));
        // What the real run does: where differences stop it, nothing, and
        // what it would add once they are settled.
        if (blocked)
            printLine(stdout,
                      u"有 %1 处不同（列在后面），不用 --prefer 选定时，合并会在这里停下，什么也不改动。%2"_s
                          .arg(outcome.undecided.size())
                          .arg(changes ? u"选定之后，除了这些不同之处，还将："_s
                                       : u"除了这些不同之处，没有别的需要改动的内容。"_s));
        listChanges(outcome.summary);
        if (!changes && !blocked)
            printLine(stdout, u"没有需要改动的内容。"_s);
    }
    if (blocked) {
        Say(u"“%1”与日程有 %2 处不同，不知道该留哪一边，所以什么也没有改动。"
            u"请用 --prefer mine（留日程里的）、--prefer theirs（留文件里的）或 --prefer both（两边都留）选择："_s
                .arg(source)
                .arg(outcome.undecided.size()));
        listConflicts(stderr, outcome.undecided);
        return 1;
    }
    if (!outcome.undecided.empty()) {
        printLine(options.dryRun ? stdout : stderr,
                  u"以下 %1 天两边的事务合起来超过 %2 字节，保持日程里的原样："_s
                      .arg(outcome.undecided.size())
                      .arg(core::kNoteWidth));
        listConflicts(options.dryRun ? stdout : stderr, outcome.undecided);
    }
    if (options.dryRun)
        return 0;
    if (!changes) {
        printLine(stdout, u"“%1”里没有日程缺少的内容，什么也没有改动。"_s.arg(source));
        return 0;
    }
    if (const QString failure = write(dataFolder, mine, seen, outcome); !failure.isEmpty()) {
        Say(u"不能合并：%1"_s.arg(failure));
        return 1;
    }
    printLine(stdout, u"已从“%1”合并：%2。"_s.arg(source, counted(outcome.summary)));
    return 0;
}

bool readMine(const QString &dataFolder, store::ScheduleContents &mine, store::ScheduleSeen &seen,
              std::optional<store::ScheduleFile> only = std::nullopt)
{
    if (const store::FileLook look = store::ReadSchedule(dataFolder, mine, true, seen, only); !look.ok()) {
        Say(Refusal(look, u"合并"_s));
        return false;
    }
    return true;
}

// Reads the export in `file` ("-": standard input) into `bytes`, but never
// more than an export can be: an endless pipe or a device stops at the
// first line that begins no export, or past the largest export, with that
// line and why in `error`. Gives the system's reason when it cannot read.
QString readExport(const QString &file, QByteArray &bytes, ExportError &error)
{
    ExportWatch watch;
    return store::ReadInput(file, LargestExport(), bytes,
                            [&](QByteArrayView piece) { return watch.take(piece, error); });
}

}   // namespace

int ImportExport(const QString &dataFolder, const QString &file, const FoldOptions &options)
{
    const bool fromStandardInput = file == u"-"_s;
    const QString source = fromStandardInput ? u"标准输入"_s : QDir::toNativeSeparators(file);
    QByteArray bytes;
    ExportError error;
    if (const QString failure = readExport(file, bytes, error); !failure.isEmpty()) {
        Say(u"不能读取“%1”：%2"_s.arg(source, failure));
        return 1;
    }
    ReadExport read;
    if (error.line > 0 || !ParseExport(bytes, read, error)) {
        Say(u"不能导入“%1”，第 %2 行：%3。什么也没有改动。"_s.arg(source).arg(error.line).arg(error.reason));
        return 1;
    }
    if (read.format == 1) {
        printLine(stdout,
                  u"“%1”是旧版 Quillmere 的导出，它没有记下：事务原来的换行方式（按 CR LF 导入）、"
                  u"不成字的字节（旧版写成“�”，导入为“?”，共 %2 处）、任务名里的换行（旧版写成空格）。"_s
                      .arg(source)
                      .arg(read.replaced));
    }
    store::ScheduleContents mine;
    store::ScheduleSeen seen;
    if (!readMine(dataFolder, mine, seen))
        return 1;
    return foldIn(dataFolder, source, mine, seen, read.contents, options);
}

namespace {

// Which data file `file` is a conflict copy of, when it is one in the diary's
// own folder: the window merges those by itself, and must never merge one
// a second time.
std::optional<store::ScheduleFile> conflictCopyHere(const QString &dataFolder, const QString &file)
{
    const QFileInfo info(file);
    if (QFileInfo(info.absolutePath()).canonicalFilePath() != QFileInfo(dataFolder).canonicalFilePath())
        return std::nullopt;
    for (const store::ScheduleFile which : {store::ScheduleFile::Notes, store::ScheduleFile::Tasks})
        if (store::IsConflictCopyName(info.fileName(), which))
            return which;
    return std::nullopt;
}

// A conflict copy of the diary, named by hand: read, merged and put away as
// the window does it.
int mergeConflictCopy(const QString &dataFolder, const QString &file, store::ScheduleFile which,
                      const store::ScheduleContents &mine, const store::ScheduleSeen &seen,
                      const FoldOptions &options)
{
    const QString source = QDir::toNativeSeparators(file);
    store::ConflictCopy copy;
    if (const store::FileLook look = store::ReadConflictCopy(file, which, copy); !look.ok()) {
        Say(u"不能合并“%1”：%2。什么也没有改动。"_s.arg(source, look.reason));
        return 1;
    }
    if (store::MergedCopiesOf(dataFolder).contains(copy.digest())) {
        printLine(stdout, u"“%1”已经合并过了，什么也没有改动。"_s.arg(source));
        return 0;
    }
    store::ScheduleContents theirs = mine;
    if (which == store::ScheduleFile::Notes) {
        theirs.notes = copy.contents.notes;
        theirs.notesNextTag = copy.contents.notesNextTag;
    } else {
        theirs.tasks = copy.contents.tasks;
        theirs.tasksNextTag = copy.contents.tasksNextTag;
    }
    if (const int failed = foldIn(dataFolder, source, mine, seen, theirs, options);
        failed != 0 || options.dryRun)
        return failed;
    const store::Settled settled = store::SettleMergedCopy(copy);
    switch (settled.outcome) {
    case store::CopySettled::Kept:
        printLine(stdout, u"“%1”已改名为“%2”。"_s.arg(source, QDir::toNativeSeparators(settled.keptAs)));
        break;
    case store::CopySettled::Gone:
        break;
    case store::CopySettled::Remembered:
        printLine(stdout,
                  u"“%1”没能改名（%2），已记下它已经合并，不会再合并它。"_s.arg(source, settled.reason));
        break;
    case store::CopySettled::Changed:
        printLine(stdout, u"“%1”在合并的过程中被换成了另一份，它留在原处，还要再合并一次。"_s.arg(source));
        break;
    case store::CopySettled::Failed:
        Say(u"“%1”已经合并，但没能改名，也没能记下它已经合并：%2。请把它移出这个文件夹，以免再合并一次。"_s
                .arg(source, settled.reason));
        return 1;
    }
    return 0;
}

}   // namespace

int MergeFile(const QString &dataFolder, const QString &file, const FoldOptions &options)
{
    const QString source = QDir::toNativeSeparators(file);
    store::ScheduleContents mine;
    store::ScheduleSeen seen;
    // A conflict copy of one file merges into that file alone.
    const std::optional<store::ScheduleFile> copyOf = conflictCopyHere(dataFolder, file);
    if (!readMine(dataFolder, mine, seen, copyOf))
        return 1;
    if (copyOf)
        return mergeConflictCopy(dataFolder, file, *copyOf, mine, seen, options);
    // The other half is mine as it is, so it merges to no change.
    store::ScheduleContents theirs = mine;
    std::optional<store::ScheduleFile> which;
    if (const store::FileLook look = store::ReadAnyCopy(file, which, theirs); !look.ok()) {
        Say(u"不能合并“%1”：%2。什么也没有改动。"_s.arg(source, look.reason));
        return 1;
    }
    return foldIn(dataFolder, source, mine, seen, theirs, options);
}

}   // namespace app
