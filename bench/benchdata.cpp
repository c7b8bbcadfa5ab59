// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#include "benchdata.h"

#include "core/cp936.h"
#include "diary/schedule.h"
#include "recordfile/recordstore.h"

#include <QDate>
#include <QFile>

#include <algorithm>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace bench {
namespace {

// Notes run from 1926-01-01 to 2025-12-31, as day counts from 1899-12-30.
const double kFirstDay = double(QDate(1899, 12, 30).daysTo(QDate(1926, 1, 1)));

// Converts to code page 936 bytes; the assert checks that every character fits only in builds
// where Q_ASSERT is active.
QByteArray toGbk(const QString &s)
{
    Q_ASSERT(core::FitsCp936(s));
    return core::ToCp936(s);
}

// A handful of distinct texts is enough: the store's records have a fixed
// length whatever the text, and SQLite's pages see the spread of lengths.
std::vector<QByteArray> makeNotes()
{
    const QString line = u"今天的事务：上午开会，下午写周报，给客户回电话，晚上买菜做饭。"_s;
    std::vector<QByteArray> notes;
    for (int repeat = 1; repeat <= 6; ++repeat) {
        QByteArray note = toGbk(line.repeated(repeat));
        // Each cut is 50 bytes times the repeat count, so the six texts run 50, 100 and so on up
        // to 300 bytes, each as long as the repeated line reaches; the spread of lengths is what
        // SQLite's pages see.
        notes.push_back(note.left(50 * repeat));
    }
    return notes;
}

std::vector<QByteArray> makeTaskNames()
{
    std::vector<QByteArray> names;
    for (const QString &s :
         {u"整理会议记录"_s, u"给张经理回电话"_s, u"交水电费"_s, u"准备下周的项目汇报材料"_s, u"买牛奶"_s})
        names.push_back(toGbk(s));
    return names;
}

}   // namespace

double NoteDay(int i)
{
    // Whole days added to a whole day count stay midnights: note 0 is 1926-01-01, the last is note
    // kNoteCount - 1, and DayAfterLastNote(0) is the day right after it.
    return kFirstDay + i;
}
double LastNoteDay()
{
    return NoteDay(kNoteCount - 1);
}
double DayAfterLastNote(int k)
{
    return NoteDay(kNoteCount + k);
}

const QByteArray &NoteText(int i)
{
    static const std::vector<QByteArray> notes = makeNotes();
    // Built once on the first call; texts cycle by index, so note 7 takes the same text as note 1.
    return notes[std::size_t(i) % notes.size()];
}

const QByteArray &TaskName(int i)
{
    static const std::vector<QByteArray> names = makeTaskNames();
    return names[std::size_t(i) % names.size()];
}

bool TaskDone(int i)
{
    // Task 0 and every third after it are done, 3334 of the 10000.
    return i % 3 == 0;
}

Settings &settings()
{
    static Settings s;
    return s;
}

QString WriteEmptyScheduleFiles(const QString &dataFolder)
{
    // Old files go first so the creates start from nothing; a file that is not there is simply not
    // removed.
    for (const char *file : {"/shiwu.edb", "/renwu.edb"})
        QFile::remove(dataFolder + QLatin1String(file));
    if (store::Status s = store::CreateNotesTable(dataFolder); !s)
        return s.reason;
    if (store::Status s = store::CreateTasksTable(dataFolder); !s)
        return s.reason;
    return {};
}

QString WriteScheduleFiles(const QString &dataFolder)
{
    // Each table is opened, filled in index order and closed before the next; the first failing
    // step's reason is returned, leaving the files part-written.
    if (QString error = WriteEmptyScheduleFiles(dataFolder); !error.isEmpty())
        return error;
    const QString notes = dataFolder + u"/shiwu.edb"_s;
    const QString tasks = dataFolder + u"/renwu.edb"_s;
    if (store::Status s = store::OpenTable(notes, store::NotesTable()); !s)
        return s.reason;
    for (int i = 0; i < kNoteCount; ++i) {
        const store::Status s = store::AddRecord(
            {store::Value::ofDateTime(NoteDay(i)), store::Value::ofText(NoteText(i))});
        if (!s)
            return s.reason;
    }
    store::CloseTable(store::NotesTable());
    if (store::Status s = store::OpenTable(tasks, store::TasksTable()); !s)
        return s.reason;
    for (int i = 0; i < kTaskCount; ++i) {
        // Task i is stored with the number i + 1, so the numbers start at 1.
        const store::Status s = store::AddRecord({store::Value::ofInteger(i + 1),
                                                  store::Value::ofText(TaskName(i)),
                                                  store::Value::ofLogical(TaskDone(i))});
        if (!s)
            return s.reason;
    }
    store::CloseTable(store::TasksTable());
    return {};
}

std::string BenchName(Op op, const char *side)
{
    // An op missing from kOps gives an empty name.
    for (const OpInfo &info : kOps)
        if (info.op == op)
            return std::string(info.name) + '/' + side;
    return {};
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Sorting a copy leaves the caller's order as it was; for 1, 2, 3, 4 the count is even, giving
    // (2 + 3) / 2 = 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}   // namespace bench
