// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// quillmere_importexport_bench: --export and --import at a hundred years of
// notes and ten thousand tasks, as the command line runs them (in this
// process, its messages sent to /dev/null). Reported per line: the median
// of the runs, and the fastest and slowest. Each result is checked: the
// export's size, the imported files read back and exported again to the
// same bytes, an import of what is already there leaving the files as they
// were. Syncs are on, as in the program.
//
// Option: --runs=N (default 5).

#include "benchdata.h"

#include "app/export.h"
#include "app/mergecommand.h"
#include "diary/schedule.h"
#include "sys/fileio.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

// Runs `work` with standard output and error sent to /dev/null; gives
// what it gave.
int quietly(const std::function<int()> &work)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = ::dup(STDOUT_FILENO);
    const int err = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0
        || ::dup2(null, STDERR_FILENO) < 0) {
        std::fprintf(stderr, "cannot silence the command\n");
        std::exit(1);
    }
    const int code = work();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::close(out);
    ::close(err);
    ::close(null);
    return code;
}

double processorMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Wall time, and the processor's time of this process beside it: on a busy
// disk the syncs make the difference.
struct Timing {
    std::vector<double> ms;
    std::vector<double> cpu;
    QElapsedTimer clock;
    double cpuStart = 0;
    void start()
    {
        cpuStart = processorMs();
        clock.start();
    }
    void stop()
    {
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        cpu.push_back(processorMs() - cpuStart);
    }
    void report(const char *what) const
    {
        std::printf("%-34s median %7.1f ms (%.1f to %.1f), processor %7.1f ms, %zu runs\n", what,
                    bench::Median(ms), *std::min_element(ms.begin(), ms.end()),
                    *std::max_element(ms.begin(), ms.end()), bench::Median(cpu), ms.size());
    }
};

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "quillmere_importexport_bench: %s\n", qUtf8Printable(why));
    std::exit(1);
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    return file.readAll();
}

}   // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
    }
    QTemporaryDir work;
    if (!work.isValid())
        fail(QStringLiteral("no temporary folder"));
    const QString diary = work.filePath(QStringLiteral("diary"));
    if (!QDir().mkpath(diary))
        fail(QStringLiteral("cannot make %1").arg(diary));
    // The data is built without syncs, which would only make the build slow.
    store::SetSyncEnabled(false);
    if (const QString why = bench::WriteScheduleFiles(diary); !why.isEmpty())
        fail(why);
    store::SetSyncEnabled(true);
    ::sync();
    std::printf("quillmere_importexport_bench: %d notes, %d tasks, %d runs\n", bench::kNoteCount,
                bench::kTaskCount, runs);

    const QString exported = work.filePath(QStringLiteral("diary.md"));
    Timing exportTime;
    for (int run = 0; run < runs; ++run) {
        exportTime.start();
        const int code = quietly([&] { return app::ExportSchedule(diary, QString(), exported); });
        exportTime.stop();
        if (code != 0)
            fail(QStringLiteral("the export failed"));
    }
    const QByteArray markdown = bytesOf(exported);
    if (markdown.count("\n## ") != bench::kNoteCount + 1 || markdown.count("\n- [") != bench::kTaskCount)
        fail(QStringLiteral("the export does not hold every note and task"));
    exportTime.report("export to a file");
    std::printf("%-34s %7.1f MB\n", "  its size", double(markdown.size()) / 1e6);

    Timing importTime;
    Timing againTime;
    for (int run = 0; run < runs; ++run) {
        const QString into = work.filePath(QStringLiteral("into%1").arg(run));
        if (!QDir().mkpath(into))
            fail(QStringLiteral("cannot make %1").arg(into));
        importTime.start();
        int code = quietly([&] { return app::ImportExport(into, exported, {}); });
        importTime.stop();
        if (code != 0)
            fail(QStringLiteral("the import failed"));
        const QByteArray notes = bytesOf(into + QStringLiteral("/shiwu.edb"));
        const QByteArray tasks = bytesOf(into + QStringLiteral("/renwu.edb"));
        againTime.start();
        code = quietly([&] { return app::ImportExport(into, exported, {}); });
        againTime.stop();
        if (code != 0 || bytesOf(into + QStringLiteral("/shiwu.edb")) != notes
            || bytesOf(into + QStringLiteral("/renwu.edb")) != tasks)
            fail(QStringLiteral("a second import changed the files"));
        if (run == 0) {
            const QString again = work.filePath(QStringLiteral("again.md"));
            if (quietly([&] { return app::ExportSchedule(into, QString(), again); }) != 0
                || bytesOf(again) != markdown)
                fail(QStringLiteral("the imported diary does not export to the same bytes"));
        }
        QDir(into).removeRecursively();
    }
    importTime.report("import into an empty folder");
    againTime.report("import again: nothing to change");
    return 0;
}
