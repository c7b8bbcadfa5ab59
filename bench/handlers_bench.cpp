// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// quillmere_handlers_bench: the handlers of the task list and of the day
// notes, driven through the real widgets of the main window (on Qt's
// offscreen platform) as the user drives them, on a hundred years of notes
// and ten thousand tasks. Each sample runs from the user's input to the
// window painted again: the click is delivered, the handler runs, then the
// event loop lays out and paints what changed, as it would before the next
// frame. An add or a rename runs from the click on the name window's OK.
//
// Every sample is read back after its clock stops, from the widgets and
// from the file: a line whose work went wrong fails the run rather than
// timing it.
//
// It prints, per operation, the median and the slowest sample in wall time
// and in this thread's CPU time. On a machine shared with other work the
// wall time also holds the time the process waited for a core; the CPU time
// does not.
//
// Options:
//   --samples=N     samples per line (default 25)
//   --syncs=on      let the store sync every change (default off, as in the
//                   store benchmark: a sync's cost is the disk's)
//   --only=TEXT     only the lines whose label holds TEXT
//
// Under callgrind (valgrind --tool=callgrind --instr-atstart=no) only the
// timed parts are counted, and the counts are dumped once per line, named by
// its label: instruction counts that do not depend on the machine's load.

#include "benchdata.h"

#include "diary/schedule.h"
#include "mainwin/daynotes.h"
#include "mainwin/mainwin.h"
#include "platform/controls.h"
#include "platform/facility.h"
#include "platform/widgets.h"
#include "recordfile/recordstore.h"
#include "sys/fileio.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS_AT(label)
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

using platform::Window;
using namespace Qt::StringLiterals;

namespace {

constexpr const char *kList = "选择列表框_任务";
using mainwin::kNotesBox;
using mainwin::kPicker;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr double kGoalMs = 2.0;

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double WallMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Counts the paints of the task list, so a sample that painted nothing is seen.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

struct Line {
    std::string label;
    int rows = 0;   // items in the list when it ran
    std::vector<double> wall;
    std::vector<double> cpu;
    int unpainted = 0;
    int wrong = 0;   // samples whose result read back wrong
};

double Max(const std::vector<double> &v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

class Bench
{
public:
    Bench(int samples, QString only) : m_samples(samples), m_only(std::move(only)) {}

    bool start(const QString &dataFolder)
    {
        platform::SetDataFolder(dataFolder);
        // A day in the middle of the hundred years, so both turns find a note.
        platform::SetClock([] { return QDateTime(QDate(1976, 6, 15), QTime(9, 0)); });
        mainwin::LoadMainWindow();
        if (!platform::IsLoaded(Window::Main))
            return false;
        m_window = platform::WindowWidget(Window::Main);
        m_list = qobject_cast<platform::CheckList *>(platform::Control(Window::Main, kList));
        if (!m_list)
            return false;
        m_list->viewport()->installEventFilter(&m_paints);
        m_window->activateWindow();
        settle();
        return true;
    }

    bool stop()
    {
        platform::RequestClose(Window::Main);
        const bool closed = QTest::qWaitFor([] { return !platform::IsLoaded(Window::Main); });
        store::CloseAllTables();
        return closed;
    }

    void run()
    {
        const std::pair<const char *, const char *> filters[] = {{"单选框_全部", "all"},
                                                                 {"单选框_未完成", "not done"},
                                                                 {"单选框_已完成", "done"}};
        for (int filter = 0; filter < 3; ++filter) {
            const char *radio = filters[filter].first;
            sample(
                u"switch the filter to %1"_s.arg(QLatin1String(filters[filter].second)),
                [&] { click(radio); }, {}, [&] { return filterShown(filter); });
        }

        click("单选框_全部");
        settle();
        for (auto [where, pick] : positions()) {
            sample(
                u"tick a task, %1"_s.arg(where), [&] { tickAt(m_row); },
                [&] {
                    remember(pick());
                    m_list->scrollTo(m_list->model()->index(m_row, 0));
                    settle();
                },
                [&] { return ticked(); });
        }
        sample(
            u"add a task, from the name window's OK"_s, [&] { addTask(); }, [&] { remember(-1); },
            [&] { return added(); });
        for (auto [where, pick] : positions()) {
            sample(
                u"rename a task, %1, from OK"_s.arg(where), [&] { renameSelected(); },
                [&] {
                    remember(pick());
                    selectAt(m_row);
                },
                [&] { return renamed(); });
        }
        for (auto [where, pick] : positions()) {
            sample(
                u"delete a task, %1"_s.arg(where), [&] { click("按钮_删除"); },
                [&] {
                    remember(pick());
                    selectAt(m_row);
                },
                [&] { return deleted(); });
        }
        m_listOnly = false;
        sample(
            u"turn to the next day (button)"_s, [&] { click("按钮_后一天"); }, [&] { m_day = shownDay(); },
            [&] { return turned(m_day + 1); });
        sample(
            u"turn to the day before (button)"_s, [&] { click("按钮_前一天"); }, [&] { m_day = shownDay(); },
            [&] { return turned(m_day - 1); });
        sample(
            u"turn a day in the date picker"_s,
            [&] {
                auto *picker = qobject_cast<QDateEdit *>(platform::Control(Window::Main, kPicker));
                picker->setDate(picker->date().addDays(m_flip = -m_flip));
            },
            [&] { m_day = shownDay(); }, [&] { return turned(m_day + m_flip); });
        // The wait the user has for a note: typed, then the box left, which
        // stores it. With --syncs=on this is the synced change as the user
        // waits for it, from the focus leaving the box to the store returning
        // and the window painted again.
        sample(
            u"store a typed note as the notes box loses the focus"_s, [&] { m_list->setFocus(); },
            [&] { typeIntoNote(); }, [&] { return noteStored(); });
    }

    // Our own writes seen again: the processor time of the whole process in
    // the 400 ms after a typed note is stored (the folder watch's quiet time
    // is 250 ms), against the same wait after the same moves of the focus
    // with nothing typed, so nothing stored.
    void ownWrites()
    {
        if (!u"own writes"_s.contains(m_only))
            return;
        constexpr int kWaitMs = 400;
        const auto wait = [] {
            const double cpu0 = ProcessCpuMs();
            QTest::qWait(kWaitMs);
            return ProcessCpuMs() - cpu0;
        };
        for (int i = 0; i < m_samples; ++i) {
            typeIntoNote();
            m_list->setFocus();
            settle();
            if (!noteStored())
                ++m_ownWritesWrong;
            m_afterNote.push_back(wait());
            // The same focus moves, nothing typed: nothing stored.
            platform::Control(Window::Main, kNotesBox)->setFocus();
            settle();
            m_list->setFocus();
            settle();
            m_idle.push_back(wait());
        }
    }

    bool report() const
    {
        std::printf("\nHandlers with the real widgets (offscreen), %d notes and %d tasks; "
                    "%d samples a line, in ms; syncs %s\n",
                    bench::kNoteCount, bench::kTaskCount, m_samples, store::SyncEnabled() ? "on" : "off");
        std::printf("%-46s %6s %9s %9s %9s %9s  %s\n", "operation", "rows", "wall med", "wall max", "cpu med",
                    "cpu max", "goal (2 ms cpu median)");
        bool painted = true;
        for (const Line &line : m_lines) {
            const double cpuMedian = bench::Median(line.cpu);
            const char *verdict = cpuMedian <= kGoalMs ? "met"
                : cpuMedian <= kFrameMs                ? "within a frame, over 2 ms"
                                                       : "over a frame";
            std::printf("%-46s %6d %9.3f %9.3f %9.3f %9.3f  %s%s%s\n", line.label.c_str(), line.rows,
                        bench::Median(line.wall), Max(line.wall), cpuMedian, Max(line.cpu), verdict,
                        line.unpainted ? " (some samples painted nothing)" : "",
                        line.wrong ? " (some samples read back wrong)" : "");
            painted = painted && line.unpainted == 0 && line.wrong == 0;
        }
        if (!m_afterNote.empty()) {
            const double after = bench::Median(m_afterNote);
            const double idle = bench::Median(m_idle);
            std::printf("\nown writes: processor time in the 400 ms after a stored note %.3f ms, "
                        "floor (the same focus moves, nothing stored) %.3f ms: %.3f ms more, goal at most "
                        "0.2 ms: %s%s\n",
                        after, idle, after - idle, after - idle <= 0.2 ? "met" : "not met",
                        m_ownWritesWrong ? " (some notes were not stored)" : "");
            painted = painted && m_ownWritesWrong == 0;
        }
        std::fflush(stdout);
        return painted;
    }

private:
    using Pick = std::function<int()>;

    std::vector<std::pair<QString, Pick>> positions() const
    {
        auto count = [] {
            return platform::ListCount(Window::Main, kList);
        };
        return {{u"first"_s,
                 [] {
                     return 0;
                 }},
                {u"middle"_s,
                 [count] {
                     return count() / 2;
                 }},
                {u"last"_s, [count] {
                     return count() - 1;
                 }}};
    }

    // Lets the event loop do what it would before the next frame: posted
    // events, the list's delayed layout, then the paint of what changed.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // The row a sample works on, and what the list and the file held before it.
    void remember(int row)
    {
        m_row = row;
        m_rows = platform::ListCount(Window::Main, kList);
        m_checked = row >= 0 && platform::ListIsChecked(Window::Main, kList, row);
        store::SelectTable(store::TasksTable());
        m_records = store::RecordCount();
    }

    // The task record `record` as the file holds it now: its name and mark.
    static std::pair<platform::Text, bool> task(std::int32_t record)
    {
        store::SelectTable(store::TasksTable());
        if (record < 1 || record > store::RecordCount())
            return {};
        store::GoTo(record);
        return {store::ReadField(store::TaskNameField()).text,
                store::ReadField(store::TaskDoneField()).logical};
    }

    // Row `row` of the list names its own record, with its name and mark.
    static bool rowMatchesFile(int row)
    {
        const auto [name, done] = task(platform::ListItemValue(Window::Main, kList, row));
        return !name.isEmpty() && name == platform::ListItemText(Window::Main, kList, row)
            && done == platform::ListIsChecked(Window::Main, kList, row);
    }

    // The name the last pass through the name window typed.
    platform::Text typed() const { return platform::ToCp936(m_flip > 0 ? u"parcel"_s : u"bicycle"_s); }

    // 0: all, 1: not done, 2: done, as in run(). The list holds exactly the
    // file's tasks of that filter, in the file's order.
    static bool filterShown(int filter)
    {
        store::SelectTable(store::TasksTable());
        const std::int32_t n = store::RecordCount();
        int row = 0;
        for (std::int32_t record = 1; record <= n; ++record) {
            const bool done = task(record).second;
            if (filter != 0 && done != (filter == 2))
                continue;
            if (platform::ListItemValue(Window::Main, kList, row) != record)
                return false;
            ++row;
        }
        return row == platform::ListCount(Window::Main, kList) && (row == 0 || rowMatchesFile(row - 1));
    }

    bool ticked() const
    {
        return platform::ListIsChecked(Window::Main, kList, m_row) != m_checked && rowMatchesFile(m_row);
    }

    bool added() const
    {
        const int last = platform::ListCount(Window::Main, kList) - 1;
        return last == m_rows && platform::ListItemText(Window::Main, kList, last) == typed()
            && platform::ListItemValue(Window::Main, kList, last) == m_records + 1 && rowMatchesFile(last);
    }

    bool renamed() const
    {
        return platform::ListItemText(Window::Main, kList, m_row) == typed() && rowMatchesFile(m_row);
    }

    // One row and one record fewer, and the rows after the deleted one still
    // name their records.
    bool deleted() const
    {
        store::SelectTable(store::TasksTable());
        const int rows = platform::ListCount(Window::Main, kList);
        return rows == m_rows - 1 && store::RecordCount() == m_records - 1
            && (m_row == rows || rowMatchesFile(m_row)) && rowMatchesFile(rows - 1);
    }

    // Puts the focus in the notes box and changes its text by one character
    // at its end, one added, the next time taken away, so that it never grows.
    void typeIntoNote()
    {
        QWidget *box = platform::Control(Window::Main, kNotesBox);
        box->setFocus();
        settle();
        QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
        if ((m_flip = -m_flip) > 0)
            QTest::keyClicks(box, u"~"_s);
        else
            QTest::keyClick(box, Qt::Key_Backspace);
    }

    // The file holds for the day shown what the notes box shows, and the box
    // no longer has the focus.
    static bool noteStored()
    {
        if (platform::Control(Window::Main, kNotesBox)->hasFocus())
            return false;
        store::SelectTable(store::NotesTable());
        store::GoToFirst();
        const double day = std::floor(platform::PickerValue(Window::Main, kPicker));
        if (store::FindDay(store::NoteDateField(), day, &mainwin::DayOfRecord) != store::DayFound::Found)
            return false;
        return store::ReadField(store::NoteTextField()).text == platform::EditText(Window::Main, kNotesBox);
    }

    // The day the picker shows, as the index of its note in the data.
    static int shownDay()
    {
        return int(std::floor(platform::PickerValue(Window::Main, kPicker) - bench::NoteDay(0)));
    }

    // The picker shows note `day`'s date and the notes box its text.
    static bool turned(int day)
    {
        return shownDay() == day && day >= 0 && day < bench::kNoteCount
            && platform::EditText(Window::Main, kNotesBox) == bench::NoteText(day);
    }

    void sample(const QString &label, const std::function<void()> &action,
                const std::function<void()> &prepare = {}, const std::function<bool()> &check = {})
    {
        if (!label.contains(m_only))
            return;
        Line line;
        line.label = label.toStdString();
        for (int i = 0; i < m_samples; ++i) {
            if (prepare)
                prepare();
            settle();
            line.rows = platform::ListCount(Window::Main, kList);
            m_paints.paints = 0;
            m_started = false;
            const double wall0 = WallMs();
            const double cpu0 = ThreadCpuMs();
            CALLGRIND_START_INSTRUMENTATION;
            action();
            settle();
            CALLGRIND_STOP_INSTRUMENTATION;
            const double cpu1 = ThreadCpuMs();
            const double wall1 = WallMs();
            // An add or a rename starts its clock itself, at the name window's OK.
            line.wall.push_back(wall1 - (m_started ? m_wallStart : wall0));
            line.cpu.push_back(cpu1 - (m_started ? m_cpuStart : cpu0));
            if (m_paints.paints == 0 && m_listOnly)
                ++line.unpainted;
            if (check && !check())
                ++line.wrong;
        }
        CALLGRIND_DUMP_STATS_AT(line.label.c_str());
        std::printf("  %-44s cpu median %.3f ms\n", line.label.c_str(), bench::Median(line.cpu));
        std::fflush(stdout);
        m_lines.push_back(std::move(line));
    }

    void startClock()
    {
        m_started = true;
        m_wallStart = WallMs();
        m_cpuStart = ThreadCpuMs();
    }

    static void click(const char *control)
    {
        QTest::mouseClick(platform::Control(Window::Main, control), Qt::LeftButton);
    }

    void selectAt(int row)
    {
        m_list->scrollTo(m_list->model()->index(row, 0));
        settle();
        const QRect box = m_list->checkBoxRect(row);
        const QRect item = m_list->itemRect(row);
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {},
                          QPoint(box.right() + 12, item.center().y()));
    }

    void tickAt(int row)
    {
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, m_list->checkBoxRect(row).center());
    }

    // Opens the name window with `open`; inside its loop types a name over
    // what the box holds (one of two, so that a rename always changes it),
    // then starts the clock and clicks OK.
    void throughNameWindow(const std::function<void()> &open)
    {
        QTimer::singleShot(0, m_window, [this] {
            auto *box = qobject_cast<QLineEdit *>(platform::Control(Window::TaskName, "编辑框1"));
            if (!box)
                return;
            box->setFocus();
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, (m_flip = -m_flip) > 0 ? u"parcel"_s : u"bicycle"_s);
            startClock();
            QTest::mouseClick(platform::Control(Window::TaskName, "按钮_确定"), Qt::LeftButton);
        });
        open();
    }

    void addTask()
    {
        throughNameWindow([] { click("按钮_添加"); });
    }

    void renameSelected()
    {
        throughNameWindow([] { click("按钮_编辑"); });
    }

    int m_samples;
    QString m_only;
    std::vector<double> m_afterNote;   // own writes: the wait after a stored note
    std::vector<double> m_idle;        // and the same wait after nothing
    int m_ownWritesWrong = 0;
    QWidget *m_window = nullptr;
    platform::CheckList *m_list = nullptr;
    PaintCounter m_paints;
    std::vector<Line> m_lines;
    bool m_started = false;
    double m_wallStart = 0;
    double m_cpuStart = 0;
    int m_flip = 1;
    int m_row = -1;               // the row the sample works on
    int m_rows = 0;               // the list's rows before it
    std::int32_t m_records = 0;   // the file's records before it
    bool m_checked = false;       // the row's mark before it
    int m_day = 0;                // the note shown before a day turn
    bool m_listOnly = true;       // the lines so far all change the task list
};

}   // namespace

int main(int argc, char **argv)
{
    int samples = 25;
    bool syncs = false;
    QString only;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--samples=", 10) == 0) {
            samples = std::max(1, std::atoi(argv[i] + 10));
        } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
            only = QString::fromLocal8Bit(argv[i] + 7);
        } else if (std::strcmp(argv[i], "--syncs=on") == 0) {
            syncs = true;
        } else if (std::strcmp(argv[i], "--syncs=off") != 0) {
            std::fprintf(stderr, "usage: %s [--samples=N] [--syncs=off|on] [--only=TEXT]\n", argv[0]);
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary directory\n");
        return 1;
    }
    store::SetSyncEnabled(false);
    if (const QString error = bench::WriteScheduleFiles(dir.path()); !error.isEmpty()) {
        std::fprintf(stderr, "cannot write the data files: %s\n", qPrintable(error));
        return 1;
    }
    store::SetSyncEnabled(syncs);

    Bench bench(samples, only);
    if (!bench.start(dir.path())) {
        std::fprintf(stderr, "the main window did not come up\n");
        return 1;
    }
    bench.run();
    bench.ownWrites();
    const bool closed = bench.stop();
    const bool painted = bench.report();
    if (!closed)
        std::fprintf(stderr, "the main window did not close\n");
    return closed && painted ? 0 : 1;
}
