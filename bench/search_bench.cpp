// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// quillmere_search_bench: finding a day again at a hundred years of notes.
// The real main window (offscreen) opens the benchmark's notes; then, each
// run timed on its own and reported as the median of the runs, wall clock
// and this thread's processor time (the machine may be shared):
//   - reading the days that have a note, as the calendar's first drop-down does;
//   - reading the notes into memory, as opening the search window and Ctrl+F do;
//   - the search alone, in memory;
//   - a keystroke in the real search window: the search, the list's rows
//     replaced and the window drawn again.
// The one-character query "饭" matches five days in six (the benchmark's
// shortest note ends before it); "事" matches every day, so the list holds
// 36,525 rows; "猫" matches none, so every byte of every note is compared.
//
// Option: --runs=N (default 21).

#include "benchdata.h"

#include "core/calendar.h"
#include "core/cp936.h"
#include "diary/schedule.h"
#include "diary/search.h"
#include "mainwin/mainwin.h"
#include "platform/facility.h"
#include "platform/widgets.h"
#include "sys/fileio.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

namespace {

const QDateTime kNow(QDate(2026, 12, 11), QTime(9, 0));

QString buildNotes(const QString &directory)
{
    if (store::ScheduleOpen opened = store::OpenScheduleTables(directory);
        opened.outcome != store::ScheduleOpen::Outcome::Opened)
        return opened.message;
    store::SelectTable(store::NotesTable());
    for (int i = 0; i < bench::kNoteCount; ++i) {
        if (store::Status s = store::AddRecord(
                {store::Value::ofDateTime(bench::NoteDay(i)), store::Value::ofText(bench::NoteText(i))});
            !s)
            return s.reason;
    }
    store::CloseAllTables();
    return {};
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Figure {
    double wallMs;
    double cpuMs;
};

// Runs `setUp` untimed, then `work` timed, `runs` times.
Figure measure(int runs, const std::function<void()> &setUp, const std::function<void()> &work)
{
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int run = 0; run < runs; ++run) {
        setUp();
        QElapsedTimer wall;
        const double cpu = threadCpuMs();
        wall.start();
        work();
        walls.push_back(double(wall.nsecsElapsed()) / 1e6);
        cpus.push_back(threadCpuMs() - cpu);
    }
    return {bench::Median(walls), bench::Median(cpus)};
}

void report(const char *what, Figure figure, const char *extra = "")
{
    std::printf("%-58s %9.2f %9.2f  %s\n", what, figure.wallMs, figure.cpuMs, extra);
}

double dayOfRecord(double dateTime)
{
    return core::DayOf(dateTime);
}

}   // namespace

int main(int argc, char **argv)
{
    int runs = 21;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::InitFacility(argc, argv);

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    store::SetSyncEnabled(false);   // the data is built, not measured
    if (const QString failed = buildNotes(work.path()); !failed.isEmpty()) {
        std::fprintf(stderr, "building the notes failed: %s\n", qPrintable(failed));
        return 1;
    }
    platform::SetDataFolder(work.path());
    platform::SetClock([] { return kNow; });
    mainwin::LoadMainWindow();
    if (!platform::IsLoaded(platform::Window::Main)) {
        std::fprintf(stderr, "the main window did not open\n");
        return 1;
    }
    platform::FinishBackground();   // the day's backup, if any, is not measured
    QCoreApplication::processEvents();

    std::printf("finding a day again, %d days of notes, %d runs: median milliseconds\n", bench::kNoteCount,
                runs);
    std::printf("%-58s %9s %9s\n", "", "wall", "cpu");

    std::vector<double> marked;
    bool read = true;
    const Figure marking = measure(
        runs, [] {}, [&] { read = store::ReadNotedDays(&dayOfRecord, marked) && read; });
    if (!read || marked.size() != std::size_t(bench::kNoteCount)) {
        std::fprintf(stderr, "the days with a note were not read: %zu of %d\n", marked.size(),
                     bench::kNoteCount);
        return 1;
    }
    // The calendar keeps them as Julian day numbers, 8 bytes a day.
    report("days with a note (the calendar's first drop-down)", marking,
           qPrintable(QStringLiteral("%1 days, %2 KiB kept")
                          .arg(marked.size())
                          .arg(marked.size() * sizeof(qint64) / 1024)));

    store::DayNoteIndex index;
    report("notes read into memory (the search window opens, Ctrl+F)",
           measure(
               runs, [&] { index.clear(); }, [&] { index.load(&dayOfRecord); }));
    qint64 noteBytes = 0;
    for (const store::NoteHit &hit : index.search(store::NoteQuery(core::ToCp936(u"事"))))
        noteBytes += hit.note.size();
    std::printf("%-58s %s\n", "  held in memory",
                qPrintable(QStringLiteral("%1 notes, %2 MiB of text")
                               .arg(index.size())
                               .arg(double(noteBytes) / 1048576.0, 0, 'f', 1)));

    platform::LoadWindow(platform::Window::Search, false);
    auto *box = qobject_cast<QLineEdit *>(platform::Control(platform::Window::Search, "编辑框_查找"));
    auto *list = qobject_cast<QAbstractItemView *>(platform::Control(platform::Window::Search, "列表_结果"));
    QWidget *searchWindow = platform::WindowWidget(platform::Window::Search);
    if (!box || !list || !searchWindow) {
        std::fprintf(stderr, "the search window did not open\n");
        return 1;
    }
    QCoreApplication::processEvents();

    for (const char16_t *query : {u"饭", u"事", u"猫"}) {
        const QString text = QString::fromUtf16(query);
        std::vector<store::NoteHit> hits;
        const store::NoteQuery q(core::ToCp936(text));
        const Figure alone = measure(
            runs, [] {}, [&] { hits = index.search(q); });
        const QString found = QStringLiteral("%1 days found").arg(hits.size());
        report(qPrintable(QStringLiteral("search for \"%1\", in memory").arg(text)), alone,
               qPrintable(found));

        const auto type = [&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
            QApplication::sendEvent(box, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
            QApplication::sendEvent(box, &release);
        };
        const auto clearBox = [&] {
            box->clear();
            QCoreApplication::processEvents();
        };
        const Figure typed = measure(runs, clearBox, type);
        report(qPrintable(QStringLiteral("\"%1\" typed in the search window, list filled").arg(text)), typed,
               qPrintable(QStringLiteral("%1 rows").arg(list->model()->rowCount())));
        const Figure drawn = measure(runs, clearBox, [&] {
            type();
            searchWindow->repaint();
        });
        report(qPrintable(QStringLiteral("\"%1\" typed, list filled and drawn").arg(text)), drawn);
    }
    std::printf("one frame at 60 Hz: 16.7 ms\n");

    platform::RequestClose(platform::Window::Main);
    platform::RunEventLoop();
    return 0;
}
