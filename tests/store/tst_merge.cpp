// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Folding one copy of the schedule into another: copies written as real
// files, read back by the store's read-only reader, merged. Each case is
// written in a short notation:
//   notes  "1=a,2=,10.5=b"  day (a date-time value) = note text
//   tasks  "1:x,2:y*,-3:z,0:w"  tag:name, * done, a negative tag marks the
//          record deleted, tag 0 a record without one
// and "none" for a copy that is not there (no base).

#include "rawfile.h"
#include "storetest.h"

#include "core/facts.h"
#include "diary/contents.h"
#include "diary/schedule.h"
#include "sync/history.h"
#include "sync/merge.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <set>

using namespace store;
using namespace Qt::StringLiterals;

namespace {

// Gives the merge its way of grouping records by day: the floor of the date-time value. For
// example, 7.25 and 7 both give 7, which is why the row "a time of day is the same day" expects
// one note. A negative value such as -0.5 gives -1.
double dayOf(double dateTime)
{
    return std::floor(dateTime);
}

// Parses the notes notation, such as "1=a,2=,10.5=b". The date is the text before '=' and the note
// text is the rest, so "2=" makes a record with empty text. Records are tagged 1, 2, 3… in listing
// order. `nextTag` is set one past the last tag: for "1=a,2=" that is 3, and for an empty listing
// it is 1.
QList<raw::Note> notesOf(const QString &listed, qint32 &nextTag)
{
    QList<raw::Note> notes;
    // Counts up from 0 so that the first record gets tag 1.
    qint32 tag = 0;
    for (const QString &item : listed.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(u'=');
        // The brace order is tag, date, text, as in the raw records written by
        // readsRecordsWithTheirTags.
        notes.append({++tag, item.left(eq).toDouble(), item.mid(eq + 1).toUtf8()});
    }
    nextTag = tag + 1;
    return notes;
}

// Parses the tasks notation, such as "1:x,2:y*,-3:z,0:w". The tag is the signed number before ':',
// and a trailing '*' marks the task done. The task's number is the tag's absolute value, so -3
// gets number 3 and tag 0 gets number 0. `nextTag` ends one past the largest absolute tag. For
// example, "1:x,-3:z" gives 4, and a listing of only tag 0 gives 1.
QList<raw::Task> tasksOf(const QString &listed, qint32 &nextTag)
{
    QList<raw::Task> tasks;
    // Starts at 1 so that an empty listing, or one with only tag 0, still leaves a positive next
    // tag.
    nextTag = 1;
    for (const QString &item : listed.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype colon = item.indexOf(u':');
        raw::Task t;
        t.tag = item.left(colon).toInt();
        t.name = item.mid(colon + 1).toUtf8();
        // The '*' belongs to the notation, not to the name, so it is cut off once the done mark is
        // taken from it.
        t.done = t.name.endsWith('*');
        if (t.done)
            t.name.chop(1);
        t.number = std::abs(t.tag);
        tasks.append(t);
        // A deleted record's tag still counts, so a new task never reuses the tag of a record
        // marked deleted.
        nextTag = std::max(nextTag, std::abs(t.tag) + 1);
    }
    return tasks;
}

// Writes one copy as the two files of `folder` and reads it back.
std::optional<ScheduleContents> copyOf(const QString &folder, const QString &notes, const QString &tasks)
{
    // Both next tags are overwritten by the parsers below; the 1s only matter if parsing is
    // skipped.
    qint32 notesNext = 1;
    qint32 tasksNext = 1;
    // The two files of a copy get fixed names inside `folder`. ReadCopy is told each file's kind
    // explicitly, not left to work it out.
    const QString notesPath = folder + u"/shiwu.edb"_s;
    const QString tasksPath = folder + u"/renwu.edb"_s;
    // The lists first: they give the next tags that the headers carry.
    const QList<raw::Note> noteList = notesOf(notes, notesNext);
    // The parsers must run before the files are written, since each header carries the next tag
    // they compute.
    const QList<raw::Task> taskList = tasksOf(tasks, tasksNext);
    // Both ReadCopy calls fill this one contents object, each its own half (notes or tasks), as
    // readsRecordsWithTheirTags checks.
    ScheduleContents out;
    // The conditions short-circuit: the first failed folder, write or read skips the rest and
    // yields no copy. readThree then fails the test through its QVERIFY.
    if (!QDir().mkpath(folder) || !raw::WriteBytes(notesPath, raw::NotesFile(noteList, notesNext))
        || !raw::WriteBytes(tasksPath, raw::TasksFile(taskList, tasksNext))
        || !ReadCopy(notesPath, ScheduleFile::Notes, out).ok()
        || !ReadCopy(tasksPath, ScheduleFile::Tasks, out).ok())
        return std::nullopt;
    return out;
}

// Prints with up to 10 significant digits in 'g' form, so 1.0 reads "1" and 10.5 reads "10.5".
// This matches how dates are written in the notation.
QString number(double v)
{
    return QString::number(v, 'g', 10);
}

// Renders notes back into the input notation in stored order. An empty list gives an empty string,
// which equals the QString() used in the rows for "no notes".
QString notesText(const ScheduleContents &c)
{
    QStringList items;
    for (const NoteEntry &n : c.notes)
        items << number(n.date) + u'=' + QString::fromUtf8(n.text);
    return items.join(u',');
}

// Renders tasks as tag:name, adding '*' for done tasks, in stored order and joined by commas.
QString tasksText(const ScheduleContents &c)
{
    QStringList items;
    for (const TaskEntry &t : c.tasks)
        items << QString::number(t.tag) + u':' + QString::fromUtf8(t.name) + (t.done ? u"*"_s : QString());
    return items.join(u',');
}

// Gives "day" plus the day's value, or "task" plus the tag, with no separator, in the plan's
// order. For example, a day conflict on 1 and a task conflict on tag 1 give "day1,task1".
QString conflictsText(const std::vector<merge::Conflict> &conflicts)
{
    QStringList items;
    for (const merge::Conflict &c : conflicts)
        items << (c.kind == merge::Conflict::Kind::Day ? u"day"_s + number(c.day)
                                                       : u"task"_s + QString::number(c.tag));
    return items.join(u',');
}

// Lists the summary in a fixed category order: days added, days changed, tasks added, ticked,
// unticked, renamed, deleted. This order holds whatever order the merge found them in, so "day+5
// day~1" puts the addition first. Items are joined by spaces, although "tick X" and "rename x>X"
// contain spaces of their own.
QString summaryText(const merge::Summary &s)
{
    QStringList items;
    for (double d : s.daysAdded)
        items << u"day+"_s + number(d);
    for (double d : s.daysChanged)
        items << u"day~"_s + number(d);
    for (const Text &t : s.tasksAdded)
        items << u"task+"_s + QString::fromUtf8(t);
    for (const Text &t : s.tasksTicked)
        items << u"tick "_s + QString::fromUtf8(t);
    for (const Text &t : s.tasksUnticked)
        items << u"untick "_s + QString::fromUtf8(t);
    for (const auto &[from, to] : s.tasksRenamed)
        items << u"rename "_s + QString::fromUtf8(from) + u'>' + QString::fromUtf8(to);
    for (const Text &t : s.tasksDeleted)
        items << u"task-"_s + QString::fromUtf8(t);
    return items.join(u' ');
}

// What holds for every outcome: notes one a day in day order, tagged 1..n;
// tasks under distinct positive tags in tag order, below the next tag.
bool wellFormed(const ScheduleContents &c)
{
    // Notes must be tagged exactly 1..n in position order and have non-empty text. Their dates
    // must strictly increase, so empty records and a second note for one day fail this check.
    for (size_t i = 0; i < c.notes.size(); ++i) {
        if (c.notes[i].tag != qint32(i + 1) || c.notes[i].text.isEmpty()
            || (i > 0 && !(c.notes[i - 1].date < c.notes[i].date)))
            return false;
    }
    // The next tag must lie beyond the last note's tag n.
    if (c.notesNextTag <= qint32(c.notes.size()))
        return false;
    // Task tags must be positive and below the next tag, and task numbers positive. Tags must
    // strictly increase, so deleted records (negative tags), duplicate tags and untagged (0) tasks
    // fail this check.
    for (size_t i = 0; i < c.tasks.size(); ++i) {
        if (c.tasks[i].tag <= 0 || c.tasks[i].tag >= c.tasksNextTag || c.tasks[i].number <= 0
            || (i > 0 && !(c.tasks[i - 1].tag < c.tasks[i].tag)))
            return false;
    }
    return true;
}

// A task's version in the tasks notation: "x", "x*" done, "-" absent.
history::Version taskVersion(const QString &v)
{
    // "-" stands for the task not existing, used on the right of a change that deletes it.
    if (v == u"-"_s)
        return history::Version::absent();
    // As in tasksOf, a trailing '*' means done and is cut from the name.
    return v.endsWith(u'*') ? history::Version::task(v.chopped(1).toUtf8(), true)
                            : history::Version::task(v.toUtf8(), false);
}

// Writes the computers' histories as each computer would, one change after
// another, each in a folder of its own, carrying a computer's file to every
// other folder after each of its changes. The changes:
//   "A d1 a>b"     computer A changes day 1 from a to b (either side may be empty)
//   "A t2 +x"      A adds the task x, given tag 2 in its file
//   "A t2 x>x*"    A changes the task of tag 2: ticks it ("-" on the right deletes it)
//   "A d1 ?b|c>j"  A's answer to a conflict of day 1: b and c give way to j
// A computer named in `unsent` keeps its history to itself. Returns the
// folder of the computer that merges, B.
QString writeHistories(const QString &at, const QStringList &changes, const QString &unsent)
{
    // Each computer is named by the first character of its changes, and gets the folder
    // "computer-" plus that name under `at`.
    const auto folderOf = [&](const QString &who) {
        return at + u"/computer-"_s + who;
    };
    // B is listed first and always, so the merging computer's folder exists even when no change is
    // B's or the list is empty.
    QStringList computers{u"B"_s};
    for (const QString &change : changes) {
        // Gathers each other computer once, in the order of its first change.
        if (!computers.contains(change.left(1)))
            computers << change.left(1);
    }
    for (const QString &who : computers) {
        if (!QDir().mkpath(folderOf(who)))
            return {};
    }
    // Changes are replayed one by one. Each replay starts the history in the acting computer's
    // folder, records one change, stops, and then hands that computer's file to the others.
    for (const QString &change : changes) {
        const QStringList part = change.split(u' ');
        const QString &who = part[0];
        if (!history::Start(folderOf(who)).ok())
            return {};
        // Self() is read while the history is started, so the name is that of this folder's own
        // history file.
        const QString own = history::FileName(history::Self());
        // The tag is the number after the leading 'd' or 't': "d1" gives 1 and "t2" gives 2.
        const int tag = part[1].mid(1).toInt();
        const QString &what = part[2];
        Status recorded;
        // A choice has the form "?b|c>j". `mid(1)` gives "b|c>j", the part before '>' is "b|c",
        // and that splits into the sides "b" and "c". The part after '>' gives "j".
        if (part[1].startsWith(u'd') && what.startsWith(u'?')) {
            const QStringList sides = what.mid(1).section(u'>', 0, 0).split(u'|');
            recorded = history::RecordDayChoice(tag, {sides[0].toUtf8(), sides[1].toUtf8()},
                                                what.section(u'>', 1).toUtf8());
        } else if (part[1].startsWith(u'd')) {
            recorded = history::RecordDay(tag, what.section(u'>', 0, 0).toUtf8(),
                                          what.section(u'>', 1).toUtf8());
        } else if (what.startsWith(u'+')) {
            recorded = history::RecordTaskAdded(tag, what.mid(1).toUtf8());
        } else {
            recorded = history::RecordTaskChanged(tag, taskVersion(what.section(u'>', 0, 0)),
                                                  taskVersion(what.section(u'>', 1)));
        }
        // Stopping comes before the status check, so a failed change still leaves no history
        // running when the function returns.
        history::Stop();
        if (!recorded.ok())
            return {};
        // Copies the acting computer's file into every other folder, unless that computer is
        // `unsent`. In that case no other folder ever sees its file, which is how "a history not
        // arrived" is built.
        for (const QString &other : computers) {
            if (other == who || who == unsent)
                continue;
            const QString target = folderOf(other) + u'/' + own;
            // QFile::copy does not overwrite an existing file, so the older copy from an earlier
            // change is removed first.
            QFile::remove(target);
            if (!QFile::copy(folderOf(who) + u'/' + own, target))
                return {};
        }
    }
    // B's folder is returned on success. Every failure above returns an empty string, which
    // byHistory checks.
    return folderOf(u"B"_s);
}

}   // namespace

// Each data row runs in a subfolder of `m_dir` named after the row. Copies written there are read
// back, merged and checked against the expected notation.
class TestMerge : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // The three copies of one case. `hasBase` is false when the base is "none", and `basePtr()`
    // then gives null, which the merge receives as having no base.
    struct Three {
        ScheduleContents mine, theirs, base;
        bool hasBase = false;
        const ScheduleContents *basePtr() const { return hasBase ? &base : nullptr; }
    };

    // Each list is {notes, tasks} in the notation. When base[0] is "none", base[1] is ignored and
    // no base folder is written. Any copy that fails to write or read makes the whole result
    // empty.
    std::optional<Three> readThree(const QString &name, const QStringList &mine, const QStringList &theirs,
                                   const QStringList &base)
    {
        Three three;
        const QString at = m_dir.filePath(name);
        const auto m = copyOf(at + u"/mine"_s, mine[0], mine[1]);
        const auto t = copyOf(at + u"/theirs"_s, theirs[0], theirs[1]);
        if (!m || !t)
            return std::nullopt;
        three.mine = *m;
        three.theirs = *t;
        // Only the notes half of the base is checked for "none"; a base with tasks only passes an
        // empty string here.
        if (base[0] != u"none"_s) {
            const auto b = copyOf(at + u"/base"_s, base[0], base[1]);
            if (!b)
                return std::nullopt;
            three.base = *b;
            three.hasBase = true;
        }
        return three;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void rules_data();
    void rules();
    void choices_data();
    void choices();
    void byHistory_data();
    void byHistory();
    void readsRecordsWithTheirTags();
    void refusesACopyOfTheWrongFile();
};

// Rows give base, mine and theirs as {notes, tasks}. The outcome is what ResolveAll leaves when
// every conflict stays undecided, with mine's version kept. The summary names what changes
// compared with mine.
void TestMerge::rules_data()
{
    QTest::addColumn<QStringList>("base");   // notes, tasks; or "none"
    QTest::addColumn<QStringList>("mine");
    QTest::addColumn<QStringList>("theirs");
    QTest::addColumn<QString>("notes");   // the outcome, conflicts left as mine has them
    QTest::addColumn<QString>("tasks");
    QTest::addColumn<QString>("conflicts");
    QTest::addColumn<QString>("summary");   // what the outcome changes in mine

    // A row's base set to `none` has no base files at all.
    const QStringList none{u"none"_s, {}};
    // Days, against a base.
    QTest::newRow("day the same on both")
        << QStringList{u"1=a"_s, {}} << QStringList{u"1=b"_s, {}} << QStringList{u"1=b"_s, {}} << u"1=b"_s
        << QString() << QString() << QString();
    QTest::newRow("day changed here only")
        << QStringList{u"1=a,2=c"_s, {}} << QStringList{u"1=A,2=c"_s, {}} << QStringList{u"1=a,2=c"_s, {}}
        << u"1=A,2=c"_s << QString() << QString() << QString();
    // Theirs adds day 5 and changes day 1; the summary still lists the addition first, because
    // summaryText lists additions before changes.
    QTest::newRow("day changed there only, another added there")
        << QStringList{u"1=a"_s, {}} << QStringList{u"1=a"_s, {}} << QStringList{u"1=A,5=new"_s, {}}
        << u"1=A,5=new"_s << QString() << QString() << u"day+5 day~1"_s;
    // Theirs lists day 2 before day 1, yet the outcome is in day order, as wellFormed requires.
    QTest::newRow("days added on both sides")
        << QStringList{u"1=a"_s, {}} << QStringList{u"1=a,3=mine"_s, {}} << QStringList{u"2=theirs,1=a"_s, {}}
        << u"1=a,2=theirs,3=mine"_s << QString() << QString() << u"day+2"_s;
    QTest::newRow("day changed on both to different texts")
        << QStringList{u"1=a"_s, {}} << QStringList{u"1=mine"_s, {}} << QStringList{u"1=theirs"_s, {}}
        << u"1=mine"_s << QString() << u"day1"_s << QString();
    // With a base, theirs emptying a day that mine left alone is still a conflict, and mine's "a"
    // stays.
    QTest::newRow("day emptied there")
        << QStringList{u"1=a"_s, {}} << QStringList{u"1=a"_s, {}} << QStringList{u"1="_s, {}} << u"1=a"_s
        << QString() << u"day1"_s << QString();
    // Mine's empty record leaves no note in the outcome, and the day is still reported as a
    // conflict.
    QTest::newRow("day emptied here")
        << QStringList{u"1=a"_s, {}} << QStringList{u"1="_s, {}} << QStringList{u"1=a"_s, {}} << QString()
        << QString() << u"day1"_s << QString();
    // Mine empties day 1 and theirs no longer has it, so both agree it is gone. Only theirs' day 2
    // arrives.
    QTest::newRow("day emptied on both")
        << QStringList{u"1=a"_s, {}} << QStringList{u"1="_s, {}} << QStringList{u"2=b"_s, {}} << u"2=b"_s
        << QString() << QString() << u"day+2"_s;
    // Days without a base.
    QTest::newRow("no base: a day only there")
        << none << QStringList{u"1=a"_s, {}} << QStringList{u"1=a,2=b"_s, {}} << u"1=a,2=b"_s << QString()
        << QString() << u"day+2"_s;
    // Without a base, a note beats an empty record from either side. Only the note coming from
    // theirs counts as a change to mine.
    QTest::newRow("no base: an empty record here, a note there")
        << none << QStringList{u"2="_s, {}} << QStringList{u"2=b"_s, {}} << u"2=b"_s << QString() << QString()
        << u"day+2"_s;
    QTest::newRow("no base: a note here, an empty record there")
        << none << QStringList{u"2=b"_s, {}} << QStringList{u"2="_s, {}} << u"2=b"_s << QString() << QString()
        << QString();
    // Two different notes for one day with no base cannot be settled, so mine's stays and day 1 is
    // a conflict.
    QTest::newRow("no base: two notes for a day")
        << none << QStringList{u"1=a"_s, {}} << QStringList{u"1=b"_s, {}} << u"1=a"_s << QString()
        << u"day1"_s << QString();
    // Values 1, 1 and 1.75 all floor to day 1. Only theirs' first record, "a", counts, and it
    // equals mine, so nothing changes.
    QTest::newRow("the first record of a day is its note")
        << none << QStringList{u"1=a"_s, {}} << QStringList{u"1=a,1=hidden,1.75=later"_s, {}} << u"1=a"_s
        << QString() << QString() << QString();
    QTest::newRow("a time of day is the same day")
        << none << QStringList{u"7.25=a"_s, {}} << QStringList{u"7=a"_s, {}} << u"7=a"_s << QString()
        << QString() << QString();

    // Tasks, against a base.
    const QString base3 = u"1:x,2:y,3:z"_s;
    // A rename and a tick on different sides combine into "X*". From mine's view, only the rename
    // is new.
    QTest::newRow("task renamed there, ticked here")
        << QStringList{{}, base3} << QStringList{{}, u"1:x*,2:y,3:z"_s} << QStringList{{}, u"1:X,2:y,3:z"_s}
        << QString() << u"1:X*,2:y,3:z"_s << QString() << u"rename x>X"_s;
    // The mirror case: the summary names the ticked task by its merged name "X".
    QTest::newRow("task ticked there, renamed here")
        << QStringList{{}, base3} << QStringList{{}, u"1:X,2:y,3:z"_s} << QStringList{{}, u"1:x*,2:y,3:z"_s}
        << QString() << u"1:X*,2:y,3:z"_s << QString() << u"tick X"_s;
    QTest::newRow("task unticked there")
        << QStringList{{}, u"1:x*"_s} << QStringList{{}, u"1:x*"_s} << QStringList{{}, u"1:x"_s} << QString()
        << u"1:x"_s << QString() << u"untick x"_s;
    QTest::newRow("task renamed on both to one name")
        << QStringList{{}, base3} << QStringList{{}, u"1:x,2:Y,3:z"_s} << QStringList{{}, u"1:x,2:Y,3:z"_s}
        << QString() << u"1:x,2:Y,3:z"_s << QString() << QString();
    // The names conflict and mine's name stays, but theirs' tick does not conflict and is taken.
    // This gives "mine*" and the summary "tick mine".
    QTest::newRow("task renamed on both to two names")
        << QStringList{{}, base3} << QStringList{{}, u"1:x,2:mine,3:z"_s}
        << QStringList{{}, u"1:x,2:theirs*,3:z"_s} << QString() << u"1:x,2:mine*,3:z"_s << u"task2"_s
        << u"tick mine"_s;
    // Mine's deletion stands against an unchanged task, and mine itself does not change.
    QTest::newRow("task deleted here, unchanged there")
        << QStringList{{}, base3} << QStringList{{}, u"1:x,3:z"_s} << QStringList{{}, base3} << QString()
        << u"1:x,3:z"_s << QString() << QString();
    // A negative tag in theirs marks y deleted, so y leaves the outcome and the summary shows
    // "task-y".
    QTest::newRow("task deleted there, unchanged here")
        << QStringList{{}, base3} << QStringList{{}, base3} << QStringList{{}, u"1:x,-2:y,3:z"_s} << QString()
        << u"1:x,3:z"_s << QString() << u"task-y"_s;
    // Deleted on one side and ticked on the other conflicts, and the outcome keeps mine's state.
    QTest::newRow("task deleted here, ticked there")
        << QStringList{{}, base3} << QStringList{{}, u"1:x,3:z"_s} << QStringList{{}, u"1:x,2:y*,3:z"_s}
        << QString() << u"1:x,3:z"_s << u"task2"_s << QString();
    QTest::newRow("task ticked here, deleted there")
        << QStringList{{}, base3} << QStringList{{}, u"1:x,2:y*,3:z"_s} << QStringList{{}, u"1:x,3:z"_s}
        << QString() << u"1:x,2:y*,3:z"_s << u"task2"_s << QString();
    // Both sides added under tag 2 after the base. Mine's tasks keep tags 2 and 3, and theirs'
    // task goes under the next tag, 4.
    QTest::newRow("tasks added on both after the base: one tag, two tasks")
        << QStringList{{}, u"1:x"_s} << QStringList{{}, u"1:x,2:mine,3:more"_s}
        << QStringList{{}, u"1:x,2:theirs"_s} << QString() << u"1:x,2:mine,3:more,4:theirs"_s << QString()
        << u"task+theirs"_s;
    // With the sides swapped, the expected records are the same as in the row above. rules()
    // requires exactly this of every conflict-free row.
    QTest::newRow("tasks added on both after the base: the other order")
        << QStringList{{}, u"1:x"_s} << QStringList{{}, u"1:x,2:theirs"_s}
        << QStringList{{}, u"1:x,2:mine,3:more"_s} << QString() << u"1:x,2:mine,3:more,4:theirs"_s
        << QString() << u"task+mine task+more"_s;
    // The same name added on both sides under different tags is kept once, under mine's tag 3.
    QTest::newRow("one task added on both, under two tags")
        << QStringList{{}, u"1:x"_s} << QStringList{{}, u"1:x,2:a,3:same"_s}
        << QStringList{{}, u"1:x,2:same"_s} << QString() << u"1:x,2:a,3:same"_s << QString() << QString();
    // One name with different done marks counts as two tasks, so theirs' "same*" is added under
    // tag 3.
    QTest::newRow("one name added on both with two marks")
        << QStringList{{}, u"1:x"_s} << QStringList{{}, u"1:x,2:same"_s} << QStringList{{}, u"1:x,2:same*"_s}
        << QString() << u"1:x,2:same,3:same*"_s << QString() << u"task+same"_s;
    // "gone" was never in the base or mine, so its deletion leaves no trace in the summary. Only
    // y's deletion is reported.
    QTest::newRow("a task marked deleted is not there")
        << QStringList{{}, u"1:x,2:y"_s} << QStringList{{}, u"1:x,2:y"_s}
        << QStringList{{}, u"1:x,-2:y,-3:gone"_s} << QString() << u"1:x"_s << QString() << u"task-y"_s;

    // Tasks without a base.
    QTest::newRow("no base: a task only there")
        << none << QStringList{{}, u"1:x"_s} << QStringList{{}, u"1:x,2:y"_s} << QString() << u"1:x,2:y"_s
        << QString() << u"task+y"_s;
    // With no base, a task missing from theirs is not taken as deleted.
    QTest::newRow("no base: a task only here is kept")
        << none << QStringList{{}, u"1:x,2:y"_s} << QStringList{{}, u"1:x"_s} << QString() << u"1:x,2:y"_s
        << QString() << QString();
    QTest::newRow("no base: marks differ") << none << QStringList{{}, u"1:x"_s} << QStringList{{}, u"1:x*"_s}
                                           << QString() << u"1:x"_s << u"task1"_s << QString();
    QTest::newRow("no base: one tag, two names")
        << none << QStringList{{}, u"1:x,2:b"_s} << QStringList{{}, u"1:x,2:c"_s} << QString() << u"1:x,2:b"_s
        << u"task2"_s << QString();
    // Theirs' untagged tasks pair by name and mark in order: dup with 5:dup, dup* with 6:dup* and
    // x with 4:x. "new" has no partner and gets mine's next tag, 7, since mine's tasksOf gave 6+1.
    QTest::newRow("no base: tasks without tags pair by name in order")
        << none << QStringList{{}, u"4:x,5:dup,6:dup*"_s} << QStringList{{}, u"0:dup,0:new,0:x,0:dup*"_s}
        << QString() << u"4:x,5:dup,6:dup*,7:new"_s << QString() << u"task+new"_s;
    // One name under two tags with no base resolves to theirs' tag 9, with no conflict and no
    // summary.
    QTest::newRow("no base: one name under two tags")
        << none << QStringList{{}, u"3:x"_s} << QStringList{{}, u"9:x"_s} << QString() << u"9:x"_s
        << QString() << QString();
    // Mine's second record under tag 1 moves to tag 2, so the outcome keeps distinct tags.
    QTest::newRow("no base: a tag seen twice in one file")
        << none << QStringList{{}, u"1:x,1:y"_s} << QStringList{{}, u"1:x"_s} << QString() << u"1:x,2:y"_s
        << QString() << QString();
}

// Checks a merge in two steps. First, the plan's conflicts must match the row. Then ResolveAll,
// with every choice left undecided, must give the expected records, leave exactly those conflicts
// undecided and report the expected summary.
void TestMerge::rules()
{
    QFETCH(QStringList, base);
    QFETCH(QStringList, mine);
    QFETCH(QStringList, theirs);
    QFETCH(QString, notes);
    QFETCH(QString, tasks);
    QFETCH(QString, conflicts);
    QFETCH(QString, summary);

    const std::optional<Three> three = readThree(QString::fromLatin1(QTest::currentDataTag()), mine, theirs,
                                                 base);
    QVERIFY(three);
    const merge::Plan plan = merge::Merge(three->mine, three->theirs, three->basePtr(), dayOf);
    QCOMPARE(conflictsText(plan.conflicts), conflicts);
    const merge::Outcome outcome = merge::ResolveAll(plan, merge::Choice::Undecided);
    QCOMPARE(notesText(outcome.merged), notes);
    QCOMPARE(tasksText(outcome.merged), tasks);
    QCOMPARE(conflictsText(outcome.undecided), conflicts);
    QCOMPARE(summaryText(outcome.summary), summary);
    QVERIFY(wellFormed(outcome.merged));

    // Undecided conflicts keep whichever copy is mine, so only conflict-free rows are checked for
    // symmetry and for repeating.
    if (!conflicts.isEmpty())
        return;
    // Either machine merges the pair into the same records...
    const merge::Plan swappedPlan = merge::Merge(three->theirs, three->mine, three->basePtr(), dayOf);
    const merge::Outcome swapped = merge::ResolveAll(swappedPlan, merge::Choice::Undecided);
    QCOMPARE(notesText(swapped.merged), notesText(outcome.merged));
    QCOMPARE(tasksText(swapped.merged), tasksText(outcome.merged));
    // The next tags must also agree, or the two machines would give later records different tags.
    QCOMPARE(swapped.merged.notesNextTag, outcome.merged.notesNextTag);
    QCOMPARE(swapped.merged.tasksNextTag, outcome.merged.tasksNextTag);
    // Task numbers are compared by index. This relies on the task text above having matched, so
    // both lists have the same length.
    for (size_t i = 0; i < outcome.merged.tasks.size(); ++i)
        QCOMPARE(swapped.merged.tasks[i].number, outcome.merged.tasks[i].number);
    // ...and merging the same copy into the outcome again changes nothing.
    const merge::Plan againPlan = merge::Merge(outcome.merged, three->theirs, three->basePtr(), dayOf);
    const merge::Outcome again = merge::ResolveAll(againPlan, merge::Choice::Undecided);
    // The message prints whatever a repeated merge would still change or leave open.
    QVERIFY2(again.undecided.empty() && !again.summary.notesChanged() && !again.summary.tasksChanged(),
             qPrintable(summaryText(again.summary) + conflictsText(again.undecided)));
}

// Each row has exactly one conflict. The choice column says how it is resolved, and `undecided`
// lists what the choice could not settle.
void TestMerge::choices_data()
{
    QTest::addColumn<QStringList>("base");
    QTest::addColumn<QStringList>("mine");
    QTest::addColumn<QStringList>("theirs");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("tasks");
    QTest::addColumn<QString>("undecided");

    // The choices go into an int column and are cast back to merge::Choice in choices().
    const int mineChoice = int(merge::Choice::Mine);
    const int theirsChoice = int(merge::Choice::Theirs);
    const int both = int(merge::Choice::Both);
    const QStringList none{u"none"_s, {}};
    const QStringList day{u"1=a"_s, {}};
    QTest::newRow("day: mine") << day << QStringList{u"1=m"_s, {}} << QStringList{u"1=t"_s, {}} << mineChoice
                               << u"1=m"_s << QString() << QString();
    QTest::newRow("day: theirs") << day << QStringList{u"1=m"_s, {}} << QStringList{u"1=t"_s, {}}
                                 << theirsChoice << u"1=t"_s << QString() << QString();
    // Choosing both joins the two notes with a "--------" line, using "\r\n" breaks when neither
    // note has breaks of its own.
    QTest::newRow("day: both, joined") << day << QStringList{u"1=m"_s, {}} << QStringList{u"1=t"_s, {}}
                                       << both << u"1=m\r\n--------\r\nt"_s << QString() << QString();
    // Here mine breaks lines with "\n", and the join uses "\n" too. Theirs' "\r\n" stays inside
    // its own text.
    QTest::newRow("day: both, in the notes' own line breaks")
        << none << QStringList{u"1=m\nm"_s, {}} << QStringList{u"1=t\r\nt"_s, {}} << both
        << u"1=m\nm\n--------\nt\r\nt"_s << QString() << QString();
    // Choosing theirs takes its empty text, so the day has no note left.
    QTest::newRow("day: theirs empties it") << day << QStringList{u"1=a"_s, {}} << QStringList{u"1="_s, {}}
                                            << theirsChoice << QString() << QString() << QString();
    // Joining with an empty side gives the other side alone, with no separator line.
    QTest::newRow("day: both with an empty side")
        << day << QStringList{u"1=a"_s, {}} << QStringList{u"1="_s, {}} << both << u"1=a"_s << QString()
        << QString();
    // 250 + 12 + 250 bytes fit the note's 512; one byte more does not.
    QTest::newRow("day: both, fitting exactly")
        << none << QStringList{u"1="_s + u"m"_s.repeated(250), {}}
        << QStringList{u"1="_s + u"t"_s.repeated(250), {}} << both
        << u"1="_s + u"m"_s.repeated(250) + u"\r\n--------\r\n"_s + u"t"_s.repeated(250) << QString()
        << QString();
    // 251 + 12 + 250 = 513 bytes, one past the 512 limit, so the join is refused. Mine's text
    // stays and day 1 remains undecided.
    QTest::newRow("day: both, too long together") << none << QStringList{u"1="_s + u"m"_s.repeated(251), {}}
                                                  << QStringList{u"1="_s + u"t"_s.repeated(250), {}} << both
                                                  << u"1="_s + u"m"_s.repeated(251) << QString() << u"day1"_s;

    // Two tasks in the base, used by the task rows below.
    const QStringList tasks{{}, u"1:x,2:y"_s};
    // Theirs' tick on x merges without a conflict; the choice only decides task 2's name, "t".
    QTest::newRow("task renamed on both: theirs")
        << tasks << QStringList{{}, u"1:x,2:m"_s} << QStringList{{}, u"1:x*,2:t"_s} << theirsChoice
        << QString() << u"1:x*,2:t"_s << QString();
    // Choosing both keeps mine's name under tag 2 and adds theirs' under the next tag, 3. Both
    // carry theirs' tick.
    QTest::newRow("task renamed on both: both")
        << tasks << QStringList{{}, u"1:x,2:m"_s} << QStringList{{}, u"1:x,2:t*"_s} << both << QString()
        << u"1:x,2:m*,3:t*"_s << QString();
    QTest::newRow("task deleted here, ticked there: theirs")
        << tasks << QStringList{{}, u"1:x"_s} << QStringList{{}, u"1:x,2:y*"_s} << theirsChoice << QString()
        << u"1:x,2:y*"_s << QString();
    // Choosing both keeps the ticked task rather than the deletion.
    QTest::newRow("task deleted here, ticked there: both keeps it")
        << tasks << QStringList{{}, u"1:x"_s} << QStringList{{}, u"1:x,2:y*"_s} << both << QString()
        << u"1:x,2:y*"_s << QString();
    QTest::newRow("task ticked here, deleted there: theirs")
        << tasks << QStringList{{}, u"1:x,2:y*"_s} << QStringList{{}, u"1:x"_s} << theirsChoice << QString()
        << u"1:x"_s << QString();
    // With no base, choosing both keeps one task, marked as not done.
    QTest::newRow("no base, marks differ: both keeps it once, to do")
        << none << QStringList{{}, u"1:x*"_s} << QStringList{{}, u"1:x"_s} << both << QString() << u"1:x"_s
        << QString();
    // Theirs' untagged tasks pair with mine by name. Choosing theirs clears x's done mark but
    // keeps x under mine's tag 1, ahead of a.
    QTest::newRow("no base, marks differ: theirs keeps the task's place")
        << none << QStringList{{}, u"1:x*,2:a"_s} << QStringList{{}, u"0:a,0:x"_s} << theirsChoice
        << QString() << u"1:x,2:a"_s << QString();
    QTest::newRow("no base, one tag, two names: theirs")
        << none << QStringList{{}, u"1:x,2:b"_s} << QStringList{{}, u"1:x,2:c"_s} << theirsChoice << QString()
        << u"1:x,2:c"_s << QString();
}

// Resolve gets one choice per conflict; the single-element vector works because the plan is
// checked to hold exactly one.
void TestMerge::choices()
{
    QFETCH(QStringList, base);
    QFETCH(QStringList, mine);
    QFETCH(QStringList, theirs);
    QFETCH(int, choice);
    QFETCH(QString, notes);
    QFETCH(QString, tasks);
    QFETCH(QString, undecided);

    const std::optional<Three> three = readThree(u"choice-"_s + QString::fromLatin1(QTest::currentDataTag()),
                                                 mine, theirs, base);
    QVERIFY(three);
    const merge::Plan plan = merge::Merge(three->mine, three->theirs, three->basePtr(), dayOf);
    QCOMPARE(plan.conflicts.size(), size_t(1));
    const merge::Outcome outcome = merge::Resolve(plan, std::vector<merge::Choice>{merge::Choice(choice)});
    QCOMPARE(notesText(outcome.merged), notes);
    QCOMPARE(tasksText(outcome.merged), tasks);
    QCOMPARE(conflictsText(outcome.undecided), undecided);
    QVERIFY(wellFormed(outcome.merged));
    // No note may exceed core::kNoteWidth, which the "too long together" row depends on.
    for (const NoteEntry &n : outcome.merged.notes)
        QVERIFY(n.text.size() <= core::kNoteWidth);
}

// The merge of B's files ("mine") with A's copy ("theirs") from what the
// computers' histories say, on real history files.
void TestMerge::byHistory_data()
{
    // Rows give the changes replayed by writeHistories and the computer kept `unsent`. Mine is B's
    // files and theirs is A's copy, always without a base. `historyMissing` is the expected flag
    // from the plan.
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("unsent");
    QTest::addColumn<QStringList>("mine");
    QTest::addColumn<QStringList>("theirs");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("tasks");
    QTest::addColumn<QString>("conflicts");
    QTest::addColumn<bool>("historyMissing");

    // A's history shows day 1 going from a to b, and B wrote day 2 itself. So 1=b is taken without
    // a base and without a conflict.
    QTest::newRow("one side changed a day, the other wrote another")
        << QStringList{u"A d1 a>b"_s, u"B d2 >c"_s} << QString() << QStringList{u"1=a,2=c"_s, {}}
        << QStringList{u"1=b"_s, {}} << u"1=b,2=c"_s << QString() << QString() << false;
    QTest::newRow("each changed a day of its own")
        << QStringList{u"A d1 a>b"_s, u"B d2 x>y"_s} << QString() << QStringList{u"1=a,2=y"_s, {}}
        << QStringList{u"1=b,2=x"_s, {}} << u"1=b,2=y"_s << QString() << QString() << false;
    QTest::newRow("both changed one day")
        << QStringList{u"A d1 a>b"_s, u"B d1 a>c"_s} << QString() << QStringList{u"1=c"_s, {}}
        << QStringList{u"1=b"_s, {}} << u"1=c"_s << QString() << u"day1"_s << false;
    // A's history records the emptying, so day 1 drops out here. Without histories, the rules row
    // "day emptied there" gives a conflict instead.
    QTest::newRow("emptied on one side, unchanged on the other")
        << QStringList{u"A d1 a>"_s} << QString() << QStringList{u"1=a,2=k"_s, {}}
        << QStringList{u"1=,2=k"_s, {}} << u"2=k"_s << QString() << QString() << false;
    QTest::newRow("emptied on one side, changed on the other")
        << QStringList{u"A d1 a>"_s, u"B d1 a>c"_s} << QString() << QStringList{u"1=c"_s, {}}
        << QStringList{u"1="_s, {}} << u"1=c"_s << QString() << u"day1"_s << false;
    // A changed day 1 back to a after B had moved on from b to c, so the day still conflicts.
    QTest::newRow("undone on one side, changed on the other")
        << QStringList{u"A d1 a>b"_s, u"A d1 b>a"_s, u"B d1 b>c"_s} << QString() << QStringList{u"1=c"_s, {}}
        << QStringList{u"1=a"_s, {}} << u"1=c"_s << QString() << u"day1"_s << false;
    // A's recorded answer replaces both b and c with j, so B's merge takes j without asking again.
    QTest::newRow("answered on another computer")
        << QStringList{u"A d1 a>b"_s, u"B d1 a>c"_s, u"A d1 ?b|c>j"_s} << QString()
        << QStringList{u"1=c"_s, {}} << QStringList{u"1=j"_s, {}} << u"1=j"_s << QString() << QString()
        << false;
    // Mine already holds A's change, so only B's own day 2 is kept beside it.
    QTest::newRow("a copy already in the file")
        << QStringList{u"A d1 a>b"_s, u"B d2 >c"_s} << QString() << QStringList{u"1=b,2=c"_s, {}}
        << QStringList{u"1=b"_s, {}} << u"1=b,2=c"_s << QString() << QString() << false;

    QTest::newRow("ticked on one side, a task added on the other")
        << QStringList{u"A t1 x>x*"_s, u"B t2 +y"_s} << QString() << QStringList{{}, u"1:x,2:y"_s}
        << QStringList{{}, u"1:x*"_s} << QString() << u"1:x*,2:y"_s << QString() << false;
    QTest::newRow("deleted on one side, a task added on the other")
        << QStringList{u"A t1 x>-"_s, u"B t2 +y"_s} << QString() << QStringList{{}, u"1:x,2:y"_s}
        << QStringList{{}, {}} << QString() << u"2:y"_s << QString() << false;
    // A deleted task 1 while B ticked it: a conflict, with mine's ticked task kept.
    QTest::newRow("deleted on one side, ticked on the other")
        << QStringList{u"A t1 x>-"_s, u"B t1 x>x*"_s} << QString() << QStringList{{}, u"1:x*"_s}
        << QStringList{{}, {}} << QString() << u"1:x*"_s << u"task1"_s << false;
    // The rename and the tick combine into "y*" without a conflict.
    QTest::newRow("renamed on one side, ticked on the other")
        << QStringList{u"A t1 x>y"_s, u"B t1 x>x*"_s} << QString() << QStringList{{}, u"1:x*"_s}
        << QStringList{{}, u"1:y"_s} << QString() << u"1:y*"_s << QString() << false;
    QTest::newRow("renamed on both sides")
        << QStringList{u"A t1 x>y"_s, u"B t1 x>z"_s} << QString() << QStringList{{}, u"1:z"_s}
        << QStringList{{}, u"1:y"_s} << QString() << u"1:z"_s << u"task1"_s << false;
    // Both computers added a task under tag 2. p keeps tag 2 and q moves to tag 3, whichever side
    // is mine.
    QTest::newRow("two new tasks under one tag")
        << QStringList{u"A t2 +p"_s, u"B t2 +q"_s} << QString() << QStringList{{}, u"1:x,2:q"_s}
        << QStringList{{}, u"1:x,2:p"_s} << QString() << u"1:x,2:p,3:q"_s << QString() << false;

    // A never sends its file, so B's folder has only its own history. The plan flags the history
    // as missing, and both of A's changes come out as conflicts.
    QTest::newRow("a history not arrived")
        << QStringList{u"A d1 a>b"_s, u"B d2 >c"_s, u"A t1 x>x*"_s} << u"A"_s
        << QStringList{u"1=a,2=c"_s, u"1:x"_s} << QStringList{u"1=b"_s, u"1:x*"_s} << u"1=a,2=c"_s << u"1:x"_s
        << u"day1,task1"_s << true;
    // With no changes, no history is started, and the merge runs with an empty Knowledge. That
    // gives the same conflicts as having no base, and the history is not flagged as missing.
    QTest::newRow("copies from before histories")
        << QStringList{} << QString() << QStringList{u"1=a"_s, u"1:x"_s} << QStringList{u"1=b"_s, u"1:x*"_s}
        << u"1=a"_s << u"1:x"_s << u"day1,task1"_s << false;
}

// Replays the histories, reads the copies, and merges B's copy with A's using what B's folder
// knows. It then checks the conflicts, the missing-history flag and the outcome, and for
// conflict-free rows also the swap and the repeat.
void TestMerge::byHistory()
{
    QFETCH(QStringList, changes);
    QFETCH(QString, unsent);
    QFETCH(QStringList, mine);
    QFETCH(QStringList, theirs);
    QFETCH(QString, notes);
    QFETCH(QString, tasks);
    QFETCH(QString, conflicts);
    QFETCH(bool, historyMissing);

    // readThree uses the same name under `m_dir`, so the mine and theirs folders sit beside the
    // computer-* folders.
    const QString at = m_dir.filePath(u"history-"_s + QString::fromLatin1(QTest::currentDataTag()));
    const QString merging = writeHistories(at, changes, unsent);
    QVERIFY(!merging.isEmpty());
    const std::optional<Three> three = readThree(u"history-"_s + QString::fromLatin1(QTest::currentDataTag()),
                                                 mine, theirs, {u"none"_s, {}});
    QVERIFY(three);
    // A folder before histories has none at all.
    history::Knowledge known;
    // Known() is copied out while B's history is started, so `known` holds what B's folder held at
    // that moment.
    if (!changes.isEmpty()) {
        QVERIFY(history::Start(merging).ok());
        known = history::Known();
        history::Stop();
    }

    // This overload takes the histories' knowledge in place of a base copy.
    const merge::Plan plan = merge::Merge(three->mine, three->theirs, known, dayOf);
    QCOMPARE(conflictsText(plan.conflicts), conflicts);
    QCOMPARE(plan.historyMissing, historyMissing);
    const merge::Outcome outcome = merge::ResolveAll(plan, merge::Choice::Undecided);
    QCOMPARE(notesText(outcome.merged), notes);
    QCOMPARE(tasksText(outcome.merged), tasks);
    QVERIFY(wellFormed(outcome.merged));
    // A task conflict carries a task identity only when histories exist and none is missing. Day
    // conflicts never carry one.
    for (const merge::Conflict &c : plan.conflicts)
        QCOMPARE(c.task.has_value(),
                 c.kind == merge::Conflict::Kind::Task && !historyMissing && !changes.isEmpty());

    if (!conflicts.isEmpty())
        return;
    // The other computer merges the pair into the same bytes...
    const merge::Outcome swapped = merge::ResolveAll(merge::Merge(three->theirs, three->mine, known, dayOf),
                                                     merge::Choice::Undecided);
    QCOMPARE(notesText(swapped.merged), notesText(outcome.merged));
    QCOMPARE(tasksText(swapped.merged), tasksText(outcome.merged));
    QCOMPARE(swapped.merged.tasksNextTag, outcome.merged.tasksNextTag);
    // ...and either copy merged into the outcome again is settled already.
    for (const ScheduleContents *copy : {&three->mine, &three->theirs}) {
        const merge::Outcome again = merge::ResolveAll(merge::Merge(outcome.merged, *copy, known, dayOf),
                                                       merge::Choice::Undecided);
        QVERIFY2(again.undecided.empty() && !again.summary.notesChanged() && !again.summary.tasksChanged(),
                 qPrintable(summaryText(again.summary) + conflictsText(again.undecided)));
    }
}

// The reader the merge starts from: tags, numbers and next tags as stored,
// records marked deleted among them.
void TestMerge::readsRecordsWithTheirTags()
{
    // Writes raw files directly, with non-sequential tags and a negative tag each, and checks that
    // the reader keeps them as stored and in file order.
    const QString folder = m_dir.filePath(u"tags"_s);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(raw::WriteBytes(folder + u"/shiwu.edb"_s, raw::NotesFile({{7, 3.5, "a"}, {-2, 1.0, "b"}}, 12)));
    QVERIFY(raw::WriteBytes(folder + u"/renwu.edb"_s,
                            raw::TasksFile({{5, 3, "x", true}, {-9, 4, "y", false}}, 10)));
    ScheduleContents c;
    QVERIFY(ReadSchedule(folder, c).ok());
    QCOMPARE(c.notes.size(), size_t(2));
    QCOMPARE(c.notes[0].tag, 7);
    QCOMPARE(c.notes[1].tag, -2);
    QCOMPARE(c.notesNextTag, 12);
    QCOMPARE(c.tasks.size(), size_t(2));
    QCOMPARE(c.tasks[0].tag, 5);
    QCOMPARE(c.tasks[0].number, 3);
    QVERIFY(c.tasks[0].done);
    QCOMPARE(c.tasks[1].tag, -9);
    QCOMPARE(c.tasksNextTag, 10);

    // A copy read alone fills its own half only.
    ScheduleContents one;
    // The note placed here beforehand must survive reading a tasks file into the same contents.
    one.notes.push_back({1.0, "kept", 1});
    QVERIFY(ReadCopy(folder + u"/renwu.edb"_s, ScheduleFile::Tasks, one).ok());
    QCOMPARE(one.notes.size(), size_t(1));
    QCOMPARE(one.tasks.size(), size_t(2));
}

void TestMerge::refusesACopyOfTheWrongFile()
{
    // A notes file read as a tasks file is refused, and nothing is added to either half.
    const QString folder = m_dir.filePath(u"wrong"_s);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(raw::WriteBytes(folder + u"/notes.edb"_s, raw::NotesFile({{1, 1.0, "a"}}, 2)));
    ScheduleContents c;
    const FileLook wrong = ReadCopy(folder + u"/notes.edb"_s, ScheduleFile::Tasks, c);
    QCOMPARE(wrong.outcome, FileLook::Outcome::Refused);
    QVERIFY(c.tasks.empty() && c.notes.empty());
    // Bytes after the last counted record: not a whole copy.
    QVERIFY(raw::WriteBytes(folder + u"/cut.edb"_s, raw::NotesFile({{1, 1.0, "a"}}, 2) + "xy"));
    // The refusal also leaves the notes half empty, as the check below shows.
    QCOMPARE(ReadCopy(folder + u"/cut.edb"_s, ScheduleFile::Notes, c).outcome, FileLook::Outcome::Refused);
    QVERIFY(c.notes.empty());
}

// Qt Test entry point without a GUI; the .moc include supplies the Q_OBJECT code for this file's
// class.
QTEST_GUILESS_MAIN(TestMerge)
#include "tst_merge.moc"
