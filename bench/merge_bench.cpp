// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// quillmere_merge_bench: a sync tool's conflict copies merged at a hundred
// years of notes and ten thousand tasks, each against its floor in the same
// run. Another computer added ten days and ten tasks: beside each data file
// lies a conflict copy of it that holds them, made anew before every run
// from the file as it is then (a copy merged once is never merged again).
//
// Three lines, each the median of the runs, in processor time and in the
// peak of resident memory above what the process held before the run:
//   floor     both pairs read whole (one read a file), compared record by
//             record, the records that differ and the count written to the
//             data file with their originals to a journal first;
//   --merge   the command line's merge of each copy (app::MergeFile), in
//             this process, its messages sent to /dev/null;
//   window    the main window's merge of the copies it finds (on Qt's
//             offscreen platform), up to its message that tells what it
//             merged.
// Syncs are off on every line: their cost is the disk's.
//
// Option: --runs=N (default 5).

#include "benchdata.h"

#include "app/mergecommand.h"
#include "diary/schedule.h"
#include "mainwin/mainwin.h"
#include "mainwin/sync.h"
#include "platform/facility.h"
#include "recordfile/layout.h"
#include "recordfile/recordstore.h"
#include "sys/fileio.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kDaysAdded = 10;
constexpr int kTasksAdded = 10;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "quillmere_merge_bench: %s\n", qUtf8Printable(why));
    std::exit(1);
}

double processorMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A line of /proc/self/status, in KiB.
double statusKiB(const char *key)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').front().toDouble();
    return 0;
}

// Resident memory now, with the peak set back to it.
double residentMiB()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        fail(u"cannot reset the peak of resident memory"_s);
    clear.close();
    return statusKiB("VmRSS:") / 1024.0;
}

double peakResidentMiB()
{
    return statusKiB("VmHWM:") / 1024.0;
}

struct Line {
    std::vector<double> cpu;
    std::vector<double> peak;
    double memoryAtStart = 0;
    double cpuAtStart = 0;
    void start()
    {
        // What the heap keeps of earlier work would be used again unseen.
        ::malloc_trim(0);
        memoryAtStart = residentMiB();
        cpuAtStart = processorMs();
    }
    void stop()
    {
        cpu.push_back(processorMs() - cpuAtStart);
        peak.push_back(peakResidentMiB() - memoryAtStart);
    }
    double cpuMs() const { return bench::Median(cpu); }
    double peakMiB() const { return bench::Median(peak); }
};

int quietly(const std::function<int()> &work)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = ::dup(STDOUT_FILENO);
    const int err = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0)
        fail(u"cannot silence the command"_s);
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

QString notesIn(const QString &folder)
{
    return QDir(folder).filePath(u"shiwu.edb"_s);
}
QString tasksIn(const QString &folder)
{
    return QDir(folder).filePath(u"renwu.edb"_s);
}

std::int32_t countOf(const QString &path)
{
    QFile file(path);
    char head[store::layout::kDescriptorsOffset];
    if (!file.open(QIODevice::ReadOnly) || file.read(head, sizeof head) != qint64(sizeof head))
        fail(u"cannot read %1"_s.arg(path));
    return qFromLittleEndian<qint32>(head + store::layout::kCountOffset);
}

// The conflict copies of run `run`: each data file of `folder` as it is now,
// with the days after its last one and tasks of its own added, under a
// Syncthing conflict name of its own.
std::pair<QString, QString> makeCopies(const QString &folder, int run)
{
    const QString stamp = u"20261213-%1"_s.arg(100000 + run);
    const QString notes = QDir(folder).filePath(u"shiwu.sync-conflict-%1-BENCHAA.edb"_s.arg(stamp));
    const QString tasks = QDir(folder).filePath(u"renwu.sync-conflict-%1-BENCHAA.edb"_s.arg(stamp));
    QFile::remove(notes);
    QFile::remove(tasks);
    if (!QFile::copy(notesIn(folder), notes) || !QFile::copy(tasksIn(folder), tasks))
        fail(u"cannot copy the data files"_s);
    const int days = countOf(notes);
    const store::Text table("bench-copy");
    bool ok = store::OpenTable(notes, table).ok();
    for (int k = 0; ok && k < kDaysAdded; ++k)
        ok = store::AddRecord({store::Value::ofDateTime(bench::NoteDay(days + k)),
                               store::Value::ofText(bench::NoteText(run * kDaysAdded + k))})
                 .ok();
    store::CloseTable(table);
    const int tasksBefore = countOf(tasks);
    ok = ok && store::OpenTable(tasks, table).ok();
    for (int k = 0; ok && k < kTasksAdded; ++k)
        ok = store::AddRecord({store::Value::ofInteger(tasksBefore + k + 1),
                               store::Value::ofText(bench::TaskName(run * kTasksAdded + k) + "+"),
                               store::Value::ofLogical(false)})
                 .ok();
    store::CloseTable(table);
    if (!ok)
        fail(u"cannot add to the conflict copies"_s);
    return {notes, tasks};
}

QByteArray readWhole(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    if (::pread(fd, bytes.data(), size_t(bytes.size()), 0) != st.st_size)
        return {};
    return bytes;
}

// The floor of merging the copy `copy` into the file `data`: both read whole,
// their records compared, each record of the copy that differs (or is past
// the file's end) written to the file, its original first to a journal,
// then the count and next tag.
bool floorMerge(const QString &data, const QString &copy)
{
    using namespace store::layout;
    const int fd = ::open(QFile::encodeName(data).constData(), O_RDWR | O_CLOEXEC);
    const int cfd = ::open(QFile::encodeName(copy).constData(), O_RDONLY | O_CLOEXEC);
    const int journal = ::open(QFile::encodeName(data + u"-floor"_s).constData(),
                               O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const QByteArray mine = readWhole(fd);
    const QByteArray theirs = readWhole(cfd);
    bool ok = fd >= 0 && cfd >= 0 && journal >= 0 && mine.size() > kDescriptorsOffset
        && theirs.size() > kDescriptorsOffset;
    if (ok) {
        const std::int64_t start = RecordsStart(
            qFromLittleEndian<qint32>(mine.constData() + kFieldCountOffset));
        const std::int64_t length = qFromLittleEndian<qint32>(mine.constData() + kRecordLengthOffset);
        const std::int64_t n = qFromLittleEndian<qint32>(mine.constData() + kCountOffset);
        const std::int64_t m = qFromLittleEndian<qint32>(theirs.constData() + kCountOffset);
        QByteArray originals;
        std::vector<std::int64_t> changed;
        for (std::int64_t k = 0; k < m; ++k) {
            const char *t = theirs.constData() + start + k * length;
            if (k < n && std::memcmp(mine.constData() + start + k * length, t, size_t(length)) == 0)
                continue;
            if (k < n)
                originals.append(mine.constData() + start + k * length, qsizetype(length));
            changed.push_back(k);
        }
        originals.append(mine.constData() + kCountOffset, 8);
        ok = ::pwrite(journal, originals.constData(), size_t(originals.size()), 0) == originals.size();
        for (const std::int64_t k : changed)
            ok = ok
                && ::pwrite(fd, theirs.constData() + start + k * length, size_t(length), start + k * length)
                    == length;
        ok = ok && ::pwrite(fd, theirs.constData() + kCountOffset, 8, kCountOffset) == 8;
    }
    for (const int f : {fd, cfd, journal})
        if (f >= 0)
            ::close(f);
    QFile::remove(data + u"-floor"_s);
    return ok;
}

// Closes the message the window's merge ends with, noting the processor
// time when it shows.
class MessageCloser
{
public:
    explicit MessageCloser(double &shownAt)
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, &shownAt] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            shownAt = processorMs();
            m_text = box->text();
            box->accept();
        });
        m_timer.start(1);
    }
    QString text() const { return m_text; }

private:
    QTimer m_timer;
    QString m_text;
};

void report(const char *what, const Line &line, const Line &floor, double filesMiB)
{
    std::printf("%-30s processor %8.2f ms  %5.2fx floor   peak +%6.1f MiB  %5.2fx the two files\n", what,
                line.cpuMs(), line.cpuMs() / floor.cpuMs(), line.peakMiB(), line.peakMiB() / filesMiB);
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
    QApplication application(argc, argv);
    QTemporaryDir work;
    if (!work.isValid())
        fail(u"no temporary folder"_s);
    const QString diary = work.filePath(u"diary"_s);
    const QString scratch = work.filePath(u"floor"_s);
    if (!QDir().mkpath(diary) || !QDir().mkpath(scratch))
        fail(u"cannot make the folders"_s);
    store::SetSyncEnabled(false);
    if (const QString why = bench::WriteScheduleFiles(diary); !why.isEmpty())
        fail(why);
    const double filesMiB = 2.0 * double(QFileInfo(notesIn(diary)).size() + QFileInfo(tasksIn(diary)).size())
        / (1024.0 * 1024.0);
    std::printf("quillmere_merge_bench: %d notes, %d tasks; copies adding %d days and %d tasks; %d runs;"
                " the files and their copies %.1f MiB\n",
                bench::kNoteCount, bench::kTaskCount, kDaysAdded, kTasksAdded, runs, filesMiB);

    Line floor;
    Line command;
    int run = 0;
    for (int i = 0; i < runs; ++i, ++run) {
        // The floor on copies of the data files, the conflict copies beside them.
        const auto [notesCopy, tasksCopy] = makeCopies(diary, run);
        for (const QString &f : {notesIn(scratch), tasksIn(scratch)})
            QFile::remove(f);
        if (!QFile::copy(notesIn(diary), notesIn(scratch)) || !QFile::copy(tasksIn(diary), tasksIn(scratch)))
            fail(u"cannot copy the data files"_s);
        floor.start();
        const bool floored = floorMerge(notesIn(scratch), notesCopy)
            && floorMerge(tasksIn(scratch), tasksCopy);
        floor.stop();
        if (!floored || countOf(notesIn(scratch)) != countOf(notesCopy))
            fail(u"the floor's merge failed"_s);

        const int days = countOf(notesIn(diary));
        const int tasks = countOf(tasksIn(diary));
        command.start();
        const int code = quietly([&, notesCopy = notesCopy, tasksCopy = tasksCopy] {
            return app::MergeFile(diary, notesCopy, {}) | app::MergeFile(diary, tasksCopy, {});
        });
        command.stop();
        if (code != 0 || countOf(notesIn(diary)) != days + kDaysAdded
            || countOf(tasksIn(diary)) != tasks + kTasksAdded)
            fail(u"--merge did not add the copies' days and tasks"_s);
        if (QFile(notesIn(diary)).size() != QFile(notesIn(scratch)).size())
            fail(u"--merge and the floor left files of different sizes"_s);
    }

    // The window's merge: the window comes up once, on the diary as it is.
    platform::SetDataFolder(diary);
    platform::SetClock([] { return QDateTime(QDate(1976, 6, 15), QTime(9, 0)); });
    mainwin::LoadMainWindow();
    if (!platform::IsLoaded(platform::Window::Main))
        fail(u"the main window did not come up"_s);
    QTest::qWait(50);
    Line window;
    for (int i = 0; i < runs; ++i, ++run) {
        static_cast<void>(makeCopies(diary, run));
        double shownAt = 0;
        MessageCloser closer(shownAt);
        window.start();
        mainwin::MergeConflictCopies();
        window.cpu.push_back(shownAt - window.cpuAtStart);
        window.peak.push_back(peakResidentMiB() - window.memoryAtStart);
        if (shownAt == 0
            || !closer.text().contains(u"%1 天事务和 %2 个任务"_s.arg(kDaysAdded).arg(kTasksAdded)))
            fail(u"the window's merge did not tell of the copies' days and tasks"_s);
    }
    platform::RequestClose(platform::Window::Main);
    if (!QTest::qWaitFor([] { return !platform::IsLoaded(platform::Window::Main); }))
        fail(u"the main window did not close"_s);
    store::CloseAllTables();

    std::printf("%-30s processor %8.2f ms                 peak +%6.1f MiB\n", "floor", floor.cpuMs(),
                floor.peakMiB());
    report("--merge of both copies", command, floor, filesMiB);
    report("the window's merge", window, floor, filesMiB);
    std::printf("goals: processor time within 3x the floor; peak within 2x the two files\n");
    return 0;
}
