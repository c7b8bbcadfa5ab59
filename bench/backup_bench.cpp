// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// quillmere_backup_bench: what the day's backup costs at a hundred years of
// notes. The real main window (offscreen) opens the benchmark's files; the
// backup then runs as at the first start of a day, while a timer on the
// user-interface thread ticks every millisecond. Reported per run: the time
// until the backup folder is complete and the longest gap between two ticks
// while it was made; beside it, the longest gap of a stretch as long with a
// thread that only burns the processor at the backup's priority (what any
// busy thread costs the window on this machine), and of an idle stretch as
// long (the machine's own jitter). Syncs are on, as in the program.
//
// Option: --runs=N (default 5).

#include "benchdata.h"

#include "backups/backup.h"
#include "diary/schedule.h"
#include "mainwin/backups.h"
#include "mainwin/mainwin.h"
#include "platform/facility.h"
#include "sys/fileio.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

const QDateTime kNow(QDate(2026, 12, 11), QTime(9, 0));

// Runs the event loop until `done` holds, ticking every millisecond; gives the
// longest gap between two ticks, in milliseconds.
double longestGapUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (done())
            loop.quit();
    });
    tick.start(1);
    loop.exec();
    return double(longest) / 1e6;
}

}   // namespace

int main(int argc, char **argv)
{
    int runs = 5;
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
    // The data is built without syncs, which would only make the build slow;
    // the backup is measured with them, as the program makes it.
    store::SetSyncEnabled(false);
    const QString failed = bench::WriteScheduleFiles(work.path());
    store::SetSyncEnabled(true);
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "building the files failed: %s\n", qPrintable(failed));
        return 1;
    }
    // As at a real start, the files were written long before: nothing of
    // them is left for the system to write back while the copy runs.
    ::sync();
    const qint64 notesSize = QFileInfo(QDir(work.path()).filePath(QStringLiteral("shiwu.edb"))).size();
    const qint64 tasksSize = QFileInfo(QDir(work.path()).filePath(QStringLiteral("renwu.edb"))).size();

    platform::SetDataFolder(work.path());
    platform::SetClock([] { return kNow; });
    QElapsedTimer started;
    started.start();
    mainwin::LoadMainWindow();
    if (!platform::IsLoaded(platform::Window::Main)) {
        std::fprintf(stderr, "the main window did not open\n");
        return 1;
    }
    const double startMs = double(started.nsecsElapsed()) / 1e6;
    const QString folder = store::BackupFolder(work.path(), kNow.date());

    std::printf("notes file %.1f MB (%d notes), tasks file %.1f MB (%d tasks); window up in %.1f ms\n",
                double(notesSize) / 1e6, bench::kNoteCount, double(tasksSize) / 1e6, bench::kTaskCount,
                startMs);
    // The window's first events (showing, painting) are handled before the
    // runs, so that they are not counted as the backup's.
    QElapsedTimer settling;
    settling.start();
    const double firstEvents = longestGapUntil([&] { return settling.elapsed() >= 1000; });
    std::printf("longest gap while the window's first events were handled: %.1f ms\n", firstEvents);
    std::printf("%-5s %22s %20s %20s %20s\n", "run", "backup complete (ms)", "longest stall (ms)",
                "busy thread (ms)", "idle (ms)");
    std::vector<double> totals, stalls, busies, idles;
    for (int run = 1; run <= runs; ++run) {
        QDir(store::BackupsDirectory(work.path())).removeRecursively();

        QElapsedTimer timer;
        timer.start();
        mainwin::ScheduleDailyBackup();
        // Watched from another thread, so that the window's thread does
        // nothing but what the program does.
        std::atomic<bool> complete{false};
        std::thread watcher([&] {
            while (!QFileInfo(folder).isDir())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            complete = true;
        });
        const double stall = longestGapUntil([&] { return complete.load(); });
        watcher.join();
        const double totalMs = double(timer.nsecsElapsed()) / 1e6;
        mainwin::FinishDailyBackup();
        if (!store::BackupExists(work.path(), kNow.date())) {
            std::fprintf(stderr, "no backup was made\n");
            return 1;
        }
        // The same stretch with a thread that only burns the processor at
        // the backup's priority: what any busy thread costs the window here.
        std::atomic<bool> burnt{false};
        std::thread burner([&] {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
            QElapsedTimer burning;
            burning.start();
            std::uint64_t spins = 0;
            while (double(burning.nsecsElapsed()) / 1e6 < totalMs)
                spins = spins + 1;
            burnt = spins > 0;
        });
        const double busy = longestGapUntil([&] { return burnt.load(); });
        burner.join();
        QElapsedTimer idleClock;
        idleClock.start();
        const double idle = longestGapUntil(
            [&] { return double(idleClock.nsecsElapsed()) / 1e6 >= totalMs; });

        std::printf("%-5d %22.1f %20.2f %20.2f %20.2f\n", run, totalMs, stall, busy, idle);
        busies.push_back(busy);
        totals.push_back(totalMs);
        stalls.push_back(stall);
        idles.push_back(idle);
    }
    std::printf("%-5s %22.1f %20.2f %20.2f %20.2f\n", "median", bench::Median(totals), bench::Median(stalls),
                bench::Median(busies), bench::Median(idles));

    platform::RequestClose(platform::Window::Main);
    platform::RunEventLoop();
    store::CloseAllTables();
    return 0;
}
