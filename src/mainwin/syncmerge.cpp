// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Conflict copies: a sync tool that saw both machines change a file keeps
// one and saves the other beside it under a name of its own. Each copy is
// checked as a data file is at start, folded into the file day by day and
// task by task, and then kept under a name no sync tool's conflict looks
// like.

#include "mainwin/daynotes.h"
#include "mainwin/finddays.h"
#include "mainwin/mainwin.h"
#include "mainwin/sync.h"

#include "core/calendar.h"
#include "diary/contents.h"
#include "diary/schedule.h"
#include "platform/conflictwindow.h"
#include "platform/facility.h"
#include "sync/copies.h"
#include "sync/history.h"
#include "sync/merge.h"
#include "tasks/tasklist.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>

namespace mainwin {

using platform::Window;
using store::ScheduleFile;
namespace merge = store::merge;

namespace {

// What this start knows of the copies it has looked at. Left alone: by path
// and what each is on disk (a copy replaced under its name is another), those
// that cannot be used and those merged that had to stay where they are; not
// read again. Told: each reason a copy was left for, told once.
QSet<QString> &LeftAlone()
{
    static QSet<QString> left;
    return left;
}

QSet<QString> &ToldBad()
{
    static QSet<QString> told;
    return told;
}

// The bytes of every copy this start merged and left where it was: never
// merged twice, even where the list beside the files could not be written.
QSet<QByteArray> &MergedHere()
{
    static QSet<QByteArray> merged;
    return merged;
}

// A merge that came while a note was being typed, to run once it is stored.
bool waitsForNote = false;

const store::Text &TableOf(ScheduleFile which)
{
    return which == ScheduleFile::Notes ? store::NotesTable() : store::TasksTable();
}

// The open table's records, as the read-only reader gives a copy's.
store::Status ReadOpenTable(ScheduleFile which, store::ScheduleContents &out)
{
    if (!store::SelectTable(TableOf(which)))
        return store::Status::failure(store::Status::Code::NoTable, QStringLiteral("表没有打开。"));
    // A file loaded anew just now is read as it now is.
    if (const store::Status check = store::TableCheck(); check.code == store::Status::Code::Reloaded) {
        if (which == ScheduleFile::Notes)
            ShowNotesAnew();
        else
            tasks::ShowTasksAnew();
        store::SelectTable(TableOf(which));
    } else if (!check.ok()) {
        return check;
    }
    return store::ReadOpenSchedule(which, out);
}

store::Status WriteMerged(ScheduleFile which, const store::ScheduleContents &merged)
{
    if (!store::SelectTable(TableOf(which)))
        return store::Status::failure(store::Status::Code::NoTable, QStringLiteral("表没有打开。"));
    return store::WriteOpenSchedule(which, merged);
}

QString DayText(double day)
{
    return core::ToLocalDateTime(day).date().toString(QStringLiteral("yyyy年M月d日"));
}

namespace history = store::history;

history::Version VersionOf(const merge::TaskVersion &v)
{
    return v.present ? history::Version::task(v.name, v.done) : history::Version::absent();
}

// Which computer wrote each side of a conflict, by the histories (0: none
// says). The sides of a plan follow the files, not the computers: the sync
// tool may have kept the other computer's version under the data file's name.
std::pair<std::uint64_t, std::uint64_t> WritersOf(const merge::Conflict &c, const history::Knowledge &known)
{
    if (c.kind == merge::Conflict::Kind::Day)
        return {known.writerOfDay(c.day, c.mine), known.writerOfDay(c.day, c.theirs)};
    if (!c.task)
        return {0, 0};
    return {known.writerOfTask(*c.task, VersionOf(c.mineTask)),
            known.writerOfTask(*c.task, VersionOf(c.theirsTask))};
}

// The short device ID Syncthing puts at the end of a conflict copy's name:
// the computer whose version the copy holds.
QString DeviceOfCopy(const QString &copy)
{
    static const QRegularExpression id(QStringLiteral(R"(\.sync-conflict-\d{8}-\d{6}-([A-Z0-9]{7})\.)"));
    const QRegularExpressionMatch m = id.match(QFileInfo(copy).fileName());
    return m.hasMatch() ? m.captured(1) : QString();
}

// The user decides what the merge could not; false when the window was
// closed without it, and then nothing is stored. The choices are in the
// plan's sides; the window shows this computer's version as "这台电脑"
// whichever file holds it.
bool Decide(const merge::Plan &plan, const history::Knowledge &known, const QString &dataFile,
            const QString &copy, std::vector<merge::Choice> &choices,
            std::vector<std::pair<double, store::Text>> &edited,
            const std::function<bool()> &settledElsewhere)
{
    std::vector<platform::ConflictQuestion> questions;
    std::vector<bool> swapped;
    // Where each side comes from and when it was last changed.
    const auto origin = [](const QString &who, const QString &path) {
        const QFileInfo info(path);
        return platform::ToCp936(
            who
            + QString::fromUtf16(u"（%1，%2）")
                  .arg(info.fileName(), info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    };
    const std::uint64_t self = history::Self();
    const auto otherName = [&](std::uint64_t writer, bool inCopy) {
        QString name = platform::FromCp936(known.hostOf(writer));
        if (name.isEmpty() && inCopy)
            name = DeviceOfCopy(copy);
        return name.isEmpty() ? QString::fromUtf16(u"另一台电脑")
                              : QString::fromUtf16(u"另一台电脑“%1”").arg(name);
    };
    for (const merge::Conflict &c : plan.conflicts) {
        platform::ConflictQuestion q;
        const auto [mineWriter, theirsWriter] = WritersOf(c, known);
        const bool swap = self != 0 && theirsWriter == self && mineWriter != self;
        if (c.kind == merge::Conflict::Kind::Day) {
            q.what = platform::ToCp936(DayText(c.day) + QString::fromUtf16(u"的事务"));
            q.mine = c.mine;
            q.theirs = c.theirs;
            q.joined = merge::JoinNotes(c.mine, c.theirs);
        } else {
            const store::Text name = c.mineTask.present ? c.mineTask.name : c.theirsTask.name;
            q.what = platform::ToCp936(QString::fromUtf16(u"任务“") + platform::FromCp936(name) + u'”');
            const auto describe = [](const merge::TaskVersion &v) {
                if (!v.present)
                    return platform::ToCp936(u"（已删除）");
                return v.name + platform::ToCp936(v.done ? u"（已完成）" : u"（未完成）");
            };
            q.mine = describe(c.mineTask);
            q.theirs = describe(c.theirsTask);
            q.isTask = true;
        }
        q.mineOrigin = origin(QString::fromUtf16(u"这台电脑"), dataFile);
        q.theirsOrigin = origin(otherName(theirsWriter, true), copy);
        if (swap) {
            std::swap(q.mine, q.theirs);
            q.mineOrigin = origin(QString::fromUtf16(u"这台电脑"), copy);
            q.theirsOrigin = origin(otherName(mineWriter, false), dataFile);
        }
        swapped.push_back(swap);
        questions.push_back(std::move(q));
    }
    if (!platform::AskConflicts(questions, settledElsewhere))
        return false;
    choices.clear();
    for (std::size_t i = 0; i < questions.size(); ++i) {
        switch (questions[i].answer) {
        case platform::ConflictQuestion::Answer::Mine:
            choices.push_back(swapped[i] ? merge::Choice::Theirs : merge::Choice::Mine);
            break;
        case platform::ConflictQuestion::Answer::Theirs:
            choices.push_back(swapped[i] ? merge::Choice::Mine : merge::Choice::Theirs);
            break;
        case platform::ConflictQuestion::Answer::Both:
            choices.push_back(merge::Choice::Both);
            break;
        case platform::ConflictQuestion::Answer::Edited:
            // Stored as the user left it: put in place of this side's text.
            choices.push_back(merge::Choice::Mine);
            edited.emplace_back(plan.conflicts[i].day, questions[i].edited);
            break;
        }
    }
    return true;
}

// Tells the other computers what the user chose, so that the same conflict
// settles there without a question when the merged file and this history
// arrive. A conflict left undecided records nothing.
void RecordChoices(const merge::Plan &plan, const std::vector<merge::Choice> &choices,
                   const merge::Outcome &outcome)
{
    const auto undecided = [&](const merge::Conflict &c) {
        return std::any_of(outcome.undecided.begin(), outcome.undecided.end(), [&](const merge::Conflict &u) {
            return u.kind == c.kind && u.day == c.day && u.tag == c.tag && u.mine == c.mine
                && u.theirs == c.theirs;
        });
    };
    for (std::size_t i = 0; i < plan.conflicts.size() && i < choices.size(); ++i) {
        const merge::Conflict &c = plan.conflicts[i];
        if (undecided(c))
            continue;
        if (c.kind == merge::Conflict::Kind::Day) {
            store::Text now;
            for (const store::NoteEntry &note : outcome.merged.notes)
                if (DayOfRecord(note.date) == c.day)
                    now = note.text;
            static_cast<void>(history::RecordDayChoice(c.day, {c.mine, c.theirs}, now));
            continue;
        }
        if (!c.task)
            continue;
        const history::Version mine = VersionOf(c.mineTask);
        const history::Version theirs = VersionOf(c.theirsTask);
        switch (choices[i]) {
        case merge::Choice::Mine:
            static_cast<void>(history::RecordTaskChoice(*c.task, {theirs}, mine));
            break;
        case merge::Choice::Theirs:
            static_cast<void>(history::RecordTaskChoice(*c.task, {mine}, theirs));
            break;
        case merge::Choice::Both:
            if (mine.present && theirs.present && c.mineTask.name == c.theirsTask.name) {
                static_cast<void>(history::RecordTaskChoice(*c.task, {mine, theirs},
                                                            history::Version::task(c.mineTask.name, false)));
            } else if (mine.present && theirs.present) {
                static_cast<void>(history::RecordTaskChoice(*c.task, {theirs}, mine));
                static_cast<void>(history::RecordTaskSplit(theirs));
            } else {
                const history::Version kept = mine.present ? mine : theirs;
                static_cast<void>(history::RecordTaskChoice(*c.task, {history::Version::absent()}, kept));
            }
            break;
        case merge::Choice::Undecided:
            break;
        }
    }
}

// How long a copy waits for a history it needs (a sync tool carries files
// in any order) before its conflicts are asked as without one.
qint64 historyWaitMs = 30000;

// Whether the copy waits for a history still on its way; when it does, the
// merge is tried again once the wait is over (or sooner, when a file
// arrives).
// When each copy began to wait for a history, and those that wait now.
QHash<QString, qint64> &WaitingSince()
{
    static QHash<QString, qint64> since;
    return since;
}

QSet<QString> &WaitingNow()
{
    static QSet<QString> waiting;
    return waiting;
}

bool WaitForHistory(const merge::Plan &plan, const history::Knowledge &known, const QString &copy)
{
    QHash<QString, qint64> &since = WaitingSince();
    if (!plan.historyMissing || !known.othersThan(history::Self())) {
        since.remove(copy);
        return false;
    }
    // A copy last written before any history began is of the time before
    // them: no history will ever tell of it.
    const QFileInfo info(copy);
    if (std::uint64_t(std::max<qint64>(info.lastModified().toMSecsSinceEpoch(), 0)) < known.startedAt())
        return false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!since.contains(copy))
        since.insert(copy, now);
    const qint64 first = since.value(copy);
    if (now - first >= historyWaitMs)
        return false;
    QTimer::singleShot(int(historyWaitMs - (now - first)), [] { MergeConflictCopies(); });
    WaitingNow().insert(copy);
    return true;
}

struct Merged {
    bool again = false;   // the file changed under a merge, or a copy under its name: look again
    int copies = 0;
    int days = 0;
    int tasks = 0;
    QStringList unusable;   // why each copy left unmerged is left
    QStringList unmoved;    // merged, but neither moved nor remembered
};

// A merged copy put out of the way. Counted merged only once it is settled
// or known to be merged: a copy merged again and again would join the same
// texts again at every turn.
void Settle(const store::ConflictCopy &copy, const QString &seen, Merged &merged)
{
    ++merged.copies;
    const store::Settled settled = store::SettleMergedCopy(copy);
    switch (settled.outcome) {
    case store::CopySettled::Kept:
    case store::CopySettled::Gone:
        break;
    case store::CopySettled::Remembered:
        MergedHere().insert(copy.digest());
        LeftAlone().insert(seen);
        break;
    case store::CopySettled::Changed:
        // New bytes under the name since they were read: a copy of their own,
        // merged in turn, never kept as merged.
        merged.again = true;
        break;
    case store::CopySettled::Failed:
        MergedHere().insert(copy.digest());
        LeftAlone().insert(seen);
        merged.unmoved
            << QString::fromUtf16(u"“%1”：%2").arg(QFileInfo(copy.path).fileName(), settled.reason);
        break;
    }
}

// Folds one copy into its file. False when the merge stops here for now:
// the window was closed, or the file could not be written.
bool MergeCopy(ScheduleFile which, const store::ConflictCopy &copy, const QString &seen, Merged &merged)
{
    store::ScheduleContents mine;
    if (!ReadOpenTable(which, mine).ok())
        return false;
    // No base: a base must be a state both computers came from, and the
    // same one on both, or the two would merge the same pair differently.
    // The daily backups are each computer's own, and one may hold changes
    // the other never saw. The computers' histories tell instead who changed
    // what since the version they share; where none tells, what is on one
    // side only is kept, and every other difference is asked.
    const history::Knowledge &known = history::Known();
    const merge::Plan plan = merge::Merge(mine, copy.contents, known, &DayOfRecord);
    if (WaitForHistory(plan, known, copy.path))
        return false;

    std::vector<merge::Choice> choices;
    std::vector<std::pair<double, store::Text>> edited;
    const QString dataFile = QFileInfo(copy.path).dir().filePath(store::ScheduleFileName(which));
    // Another computer may answer the same questions while the window is
    // open here: once its merged file and history (or the going of the
    // copy it settled) arrive, the window closes and the copy is merged
    // again, without asking what has been answered.
    bool closedElsewhere = false;
    const auto stamp = [&dataFile] {
        const QFileInfo info(dataFile);
        return std::pair(info.size(), info.lastModified());
    };
    auto dataSeen = stamp();
    std::size_t entriesSeen = history::Known().entries().size();
    const auto settledElsewhere = [&] {
        if (!QFileInfo::exists(copy.path))
            return closedElsewhere = true;
        const auto dataNow = stamp();
        const std::size_t entriesNow = history::Known().entries().size();
        if (dataNow == dataSeen && entriesNow == entriesSeen)
            return false;
        dataSeen = dataNow;
        entriesSeen = entriesNow;
        store::ScheduleContents there;
        if (!store::ReadCopy(dataFile, which, there).ok())
            return false;
        return closedElsewhere = merge::Merge(there, copy.contents, history::Known(), &DayOfRecord)
                                     .conflicts.empty();
    };
    if (!plan.conflicts.empty()
        && !Decide(plan, known, dataFile, copy.path, choices, edited, settledElsewhere)) {
        merged.again = merged.again || closedElsewhere;
        return false;
    }
    merge::Outcome outcome = merge::Resolve(plan, choices);
    for (const auto &[day, text] : edited) {
        for (store::NoteEntry &note : outcome.merged.notes)
            if (DayOfRecord(note.date) == day)
                note.text = text;
    }
    if (!outcome.undecided.empty() && edited.size() < outcome.undecided.size())
        return false;

    const store::Status written = WriteMerged(which, outcome.merged);
    if (!written.ok()) {
        // Another machine's change came first: the copy is merged into the
        // file as it now is, asking again where it must.
        merged.again = written.code == store::Status::Code::Reloaded;
        if (!merged.again)
            platform::ShowMessage(platform::ToCp936(
                                      QString::fromUtf16(u"另一台电脑留下的副本“%1”没有合并：%2")
                                          .arg(QFileInfo(copy.path).fileName(), written.reason)),
                                  platform::ToCp936(u"副本未合并"));
        return false;
    }
    RecordChoices(plan, choices, outcome);
    const merge::Summary &s = outcome.summary;
    merged.days += int(s.daysAdded.size() + s.daysChanged.size());
    merged.tasks += int(s.tasksAdded.size() + s.tasksTicked.size() + s.tasksUnticked.size()
                        + s.tasksRenamed.size() + s.tasksDeleted.size());
    Settle(copy, seen, merged);
    return true;
}

// One copy, judged on its own: one that cannot be used is told and left,
// and the next is looked at all the same. False when the merge stops here.
bool LookAtCopy(ScheduleFile which, const QString &path, const QSet<QByteArray> &listed, Merged &merged)
{
    if (LeftAlone().contains(path + u'\n' + store::EntryIdentity(path)))
        return true;
    store::ConflictCopy copy;
    const store::FileLook look = store::ReadConflictCopy(path, which, copy);
    const QString seen = path + u'\n' + copy.identity;
    if (look.outcome == store::FileLook::Outcome::Missing)
        return true;
    if (!look.ok()) {
        // Held open by another program, or a read that failed, may pass later.
        if (look.outcome == store::FileLook::Outcome::Refused)
            LeftAlone().insert(seen);
        if (!ToldBad().contains(look.reason)) {
            ToldBad().insert(look.reason);
            merged.unusable << QString::fromUtf16(u"另一台电脑留下的副本“%1”无法合并：%2")
                                   .arg(QFileInfo(path).fileName(), look.reason);
        }
        return true;
    }
    // Merged already, by this start or an earlier one: only put out of the
    // way, where that has become possible. The digest only where there is one
    // to meet: it costs a pass over the bytes.
    if (!MergedHere().isEmpty() || !listed.isEmpty()) {
        const QByteArray digest = copy.digest();
        if (MergedHere().contains(digest) || listed.contains(digest)) {
            const store::Settled settled = store::SettleMergedCopy(copy, false);
            if (settled.outcome != store::CopySettled::Kept && settled.outcome != store::CopySettled::Gone)
                LeftAlone().insert(seen);
            return true;
        }
    }
    return MergeCopy(which, copy, seen, merged);
}

void TellWhatWasLeft(const Merged &merged)
{
    if (merged.unusable.size() == 1)
        platform::ShowMessage(platform::ToCp936(merged.unusable.front()
                                                + QString::fromUtf16(u"\r\n\r\n它留在原处，没有改动。")),
                              platform::ToCp936(u"副本未合并"));
    else if (merged.unusable.size() > 1)
        platform::ShowMessage(platform::ToCp936(merged.unusable.join(u"\r\n")
                                                + QString::fromUtf16(u"\r\n\r\n它们留在原处，没有改动。")),
                              platform::ToCp936(u"副本未合并"));
    if (!merged.unmoved.isEmpty())
        platform::ShowMessage(platform::ToCp936(
                                  QString::fromUtf16(
                                      u"另一台电脑留下的副本已经合并，但没能改名，也没能记下它已合并：")
                                  + merged.unmoved.join(u"\r\n")
                                  + QString::fromUtf16(u"\r\n\r\n这次运行中不会再合并它；"
                                                       u"下次启动时它会再合并一次，请把它移出这个文件夹。")),
                              platform::ToCp936(u"副本未改名"));
}

}   // namespace

bool SettleChangedDay(double day, const platform::Text &there, platform::Text &text)
{
    std::vector<platform::ConflictQuestion> questions(1);
    platform::ConflictQuestion &q = questions[0];
    q.what = platform::ToCp936(DayText(core::ClampDate(day)) + QString::fromUtf16(u"的事务"));
    q.mine = text;
    q.mineOrigin = platform::ToCp936(u"这台电脑，刚刚输入的");
    q.theirs = there;
    q.theirsOrigin = platform::ToCp936(u"文件中现在的（另一个程序在此期间写入）");
    q.joined = merge::JoinNotes(text, there);
    if (!platform::AskConflicts(questions))
        return false;
    switch (q.answer) {
    case platform::ConflictQuestion::Answer::Mine:
        break;
    case platform::ConflictQuestion::Answer::Theirs:
        text = there;
        break;
    case platform::ConflictQuestion::Answer::Both:
        text = q.joined;
        break;
    case platform::ConflictQuestion::Answer::Edited:
        text = q.edited;
        break;
    }
    return true;
}

void MergeConflictCopies()
{
    static bool merging = false;   // the window's own loop may bring the folder's change again
    if (merging || !platform::IsLoaded(Window::Main))
        return;
    const QString folder = platform::DataFolder();
    // A sync tool that carries the journals leaves a conflict copy of one
    // whenever both computers changed its file; those that hold nothing go.
    static_cast<void>(store::RemoveSpentJournalCopies(folder));
    // A note being typed goes into the file first (its day may be one a copy
    // changed), and no window or message may take its keys: the merge waits
    // until it is stored. A word still being composed has changed no text
    // yet, but a window now would take the keys in its middle: the merge
    // waits for the box to be left too.
    if (noteDirty != 0 || platform::IsComposing()) {
        waitsForNote = true;
        return;
    }
    waitsForNote = false;
    merging = true;
    WaitingNow().clear();
    Merged merged;
    const QSet<QByteArray> listed = store::MergedCopiesOf(folder);
    bool going = true;
    for (const ScheduleFile which : {ScheduleFile::Notes, ScheduleFile::Tasks})
        for (const QString &copy : store::ConflictCopies(folder, which))
            going = going && LookAtCopy(which, copy, listed, merged);
    if (merged.copies > 0) {
        // Our own change: the window shows the merged files as any other's.
        ShowNotesAnew();
        tasks::ShowTasksAnew();
    }
    // Told while the merge still holds: a message's own loop may bring the
    // folder's change again.
    TellWhatWasLeft(merged);
    if (merged.days > 0 || merged.tasks > 0)
        platform::ShowMessage(platform::ToCp936(
                                  QString::fromUtf16(u"已合并另一台电脑上的 %1 天事务和 %2 个任务。")
                                      .arg(merged.days)
                                      .arg(merged.tasks)),
                              platform::ToCp936(u"已合并"));
    merging = false;
    if (merged.again)
        platform::RunSoon(MergeConflictCopies);
}

void MergeConflictCopiesAtStart()
{
    LeftAlone().clear();
    ToldBad().clear();
    MergedHere().clear();
    waitsForNote = false;
    MergeConflictCopies();
}

void SetHistoryWait(int ms)
{
    historyWaitMs = ms;
}

void MergeCopiesWaitingForHistory()
{
    if (!WaitingNow().isEmpty())
        MergeConflictCopies();
}

void MergeCopiesWaitingForNote()
{
    if (waitsForNote)
        platform::RunSoon(MergeConflictCopies);
}

}   // namespace mainwin
