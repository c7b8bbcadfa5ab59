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
#include "core/calendar.h"
#include "core/cp936.h"
#include "core/facts.h"
#include "diary/schedule.h"
#include "recordfile/layout.h"
#include "sys/fileio.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <tuple>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Runs `work` with standard output and error sent to /dev/null; gives
// what it gave.
int quietly(const std::function<int()> &work)
{
    // Flushing first makes output already buffered go to the real terminal rather than be lost in
    // /dev/null.
    std::fflush(stdout);
    std::fflush(stderr);
    // Duplicates of the original descriptors are kept so that standard output and error can be put
    // back after the work.
    const int out = ::dup(STDOUT_FILENO);
    const int err = ::dup(STDERR_FILENO);
    // If anything here fails, the benchmark exits, because it cannot time the command without its
    // messages.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0
        || ::dup2(null, STDERR_FILENO) < 0) {
        std::fprintf(stderr, "cannot silence the command\n");
        std::exit(1);
    }
    const int code = work();
    // A second flush sends whatever the command left in the stdio buffers to /dev/null before the
    // descriptors are restored.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::close(out);
    ::close(err);
    ::close(null);
    return code;
}

// Processor time of the whole process in milliseconds, counting all its threads; for example, 2 s
// and 500000000 ns give 2500 ms.
double processorMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Wall time, and the processor's time of this process beside it: on a busy
// disk the syncs make the difference.
struct Timing {
    // Each stop appends one wall time and one processor time, so entry k of both vectors belongs
    // to run k.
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
        // Nanoseconds divided by 1e6 give milliseconds with sub-millisecond precision.
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        cpu.push_back(processorMs() - cpuStart);
    }
    double cpuMedian() const { return bench::Median(cpu); }
    double wallMedian() const { return bench::Median(ms); }
    // There must be at least one run, since the minimum and maximum of an empty vector would
    // dereference its end; main keeps runs at 1 or more.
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

// Unlike readWhole, this reads through QFile and ends the benchmark on an unreadable file; it is
// used only for checks, outside the timed parts.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    return file.readAll();
}

// Reads the file with one fstat and one pread; a missing file, a failed stat or a short read gives
// an empty array, and the caller's size check has to catch it.
QByteArray readWhole(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    QByteArray bytes;
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        bytes = QByteArray(qsizetype(st.st_size), Qt::Uninitialized);
        if (::pread(fd, bytes.data(), size_t(bytes.size()), 0) != st.st_size)
            bytes.clear();
    }
    if (fd >= 0)
        ::close(fd);
    return bytes;
}

// Creates or truncates the file with mode 0600 and writes it in one call; a partial write counts
// as failure, and nothing is synced.
bool writeWhole(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          0600);
    const bool ok = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Where the records of a schedule file begin, and their length.
std::pair<std::int64_t, std::int64_t> recordsOf(const QByteArray &file)
{
    using namespace store::layout;
    // Both header fields are little-endian 32-bit values, and the file must be at least as long as
    // its header; callers check this first.
    return {RecordsStart(qFromLittleEndian<qint32>(file.constData() + kFieldCountOffset)),
            qFromLittleEndian<qint32>(file.constData() + kRecordLengthOffset)};
}

// Where the fields lie in a record of each file.
const std::int64_t kNoteDateAt = store::ScheduleFieldAt(store::ScheduleFile::Notes, 0);
// The field offsets are computed once, when the program starts, from the same layout the store
// uses.
const std::int64_t kNoteTextAt = store::ScheduleFieldAt(store::ScheduleFile::Notes, 1);
const std::int64_t kTaskNumberAt = store::ScheduleFieldAt(store::ScheduleFile::Tasks, 0);
const std::int64_t kTaskNameAt = store::ScheduleFieldAt(store::ScheduleFile::Tasks, 1);
const std::int64_t kTaskDoneAt = store::ScheduleFieldAt(store::ScheduleFile::Tasks, 2);

// A fixed-width text field ends at its first zero byte, or at its full width if it has none; for
// example, width 8 holding "ab" and six zeros gives a view of length 2.
QByteArrayView textAt(const char *p, qsizetype width)
{
    const char *zero = static_cast<const char *>(std::memchr(p, 0, size_t(width)));
    return {p, zero ? zero - p : width};
}

// The floor of an export: both files read whole, each note's date written
// by day arithmetic and its text converted from code page 936 by Qt's
// converter, each task likewise, the Markdown written with one write. No
// escapes, no checks, no sync.
bool exportFloor(const QString &diary, const QString &target)
{
    // A failed read gives an empty array, and the size check below turns that into a false result.
    const QByteArray notes = readWhole(diary + u"/shiwu.edb"_s);
    const QByteArray tasks = readWhole(diary + u"/renwu.edb"_s);
    if (notes.size() < store::layout::kDescriptorsOffset || tasks.size() < store::layout::kDescriptorsOffset)
        return false;
    // Note dates are stored as a double counting days since core::Epoch, so adding the epoch's
    // Julian day gives the calendar date.
    const qint64 epoch = core::Epoch().toJulianDay();
    QString out = app::kExportTitle.toString() + u"\n\n"_s;
    out.reserve(notes.size() / 2);
    auto [start, length] = recordsOf(notes);
    // The loop stops at the last whole record, so trailing bytes shorter than a record are
    // ignored.
    for (std::int64_t at = start; at + length <= notes.size(); at += length) {
        double date;
        // The date is copied out with memcpy because the field's offset need not be aligned for a
        // double.
        std::memcpy(&date, notes.constData() + at + kNoteDateAt, sizeof date);
        int y = 0;
        int m = 0;
        int d = 0;
        // Converting the double to qint64 truncates toward zero, so a stored 3.75 counts as day 3.
        QDate::fromJulianDay(epoch + qint64(date)).getDate(&y, &m, &d);
        char heading[32];
        // Gives a heading such as "## 1976-06-15" followed by a blank line, the form importFloor
        // parses at fixed columns.
        const int n = std::snprintf(heading, sizeof heading, "## %04d-%02d-%02d\n\n", y, m, d);
        out += QLatin1StringView(heading, n);
        out += core::FromCp936(textAt(notes.constData() + at + kNoteTextAt, core::kNoteWidth));
        out += u"\n\n";
    }
    // This heading is the one importFloor checks for to switch into task lines.
    out += u"## 任务\n\n"_s;
    std::tie(start, length) = recordsOf(tasks);
    for (std::int64_t at = start; at + length <= tasks.size(); at += length) {
        // Any nonzero done byte gives a checked box.
        out += tasks.constData()[at + kTaskDoneAt] ? u"- [x] " : u"- [ ] ";
        out += core::FromCp936(textAt(tasks.constData() + at + kTaskNameAt, core::kTaskNameWidth));
        out += u'\n';
    }
    return writeWhole(target, out.toUtf8());
}

// The floor of an import into an empty folder: the Markdown read whole, its
// lines taken apart, each heading's date by day arithmetic and each text
// converted to code page 936 by Qt's converter, the records laid out after
// the heads of empty files (`notesHead`, `tasksHead`) and each file written
// with one write. No escapes, no checks, no sync.
bool importFloor(const QString &markdownPath, const QByteArray &notesHead, const QByteArray &tasksHead,
                 const QString &into)
{
    using namespace store::layout;
    // An unreadable file gives empty text; the loop then sees a single empty line, no note is
    // counted, and the function returns false.
    const QString text = QString::fromUtf8(readWhole(markdownPath));
    const qint64 epoch = core::Epoch().toJulianDay();
    QByteArray notes = notesHead;
    QByteArray tasks = tasksHead;
    // Record lengths come from the heads of empty files, so the records laid out here match the
    // layout the program writes.
    const qsizetype noteLength = recordsOf(notesHead).second;
    const qsizetype taskLength = recordsOf(tasksHead).second;
    qint32 noteCount = 0;
    qint32 taskCount = 0;
    bool inTasks = false;
    QString note;
    double day = 0;
    // Appends the note being collected as one record: a running index starting at 1, the day, and
    // the text cut to kNoteWidth bytes. Trailing CRLFs are dropped, because the blank line after
    // each note was joined on as one; for example, "hello" followed by an empty line becomes
    // "hello\r\n", which is chopped back to "hello".
    const auto endNote = [&] {
        if (note.isEmpty())
            return;
        while (note.endsWith(u"\r\n"_s))
            note.chop(2);
        const qsizetype at = notes.size();
        // The new record is zero-filled, so a text shorter than its field ends in zeros, as textAt
        // expects.
        notes.resize(at + noteLength, '\0');
        qToLittleEndian<qint32>(++noteCount, notes.data() + at);
        std::memcpy(notes.data() + at + kNoteDateAt, &day, sizeof day);
        const QByteArray bytes = core::ToCp936(note);
        std::memcpy(notes.data() + at + kNoteTextAt, bytes.constData(),
                    size_t(std::min<qsizetype>(bytes.size(), core::kNoteWidth)));
        note.clear();
    };
    // Using <= lets a last line without a newline be handled; text ending in a newline gives one
    // extra empty line at the end.
    for (qsizetype from = 0; from <= text.size();) {
        qsizetype end = text.indexOf(u'\n', from);
        if (end < 0)
            end = text.size();
        const QStringView line = QStringView(text).sliced(from, end - from);
        from = end + 1;
        if (line.startsWith(u"## ")) {
            endNote();
            inTasks = line == u"## 任务";
            if (!inTasks) {
                // Reads digits at fixed columns of "## YYYY-MM-DD": the year at 3, the month at 8,
                // the day at 11. Nothing checks that they are digits.
                const auto number = [&](qsizetype at, qsizetype digits) {
                    int v = 0;
                    for (qsizetype i = at; i < at + digits && i < line.size(); ++i)
                        v = v * 10 + (line[i].unicode() - u'0');
                    return v;
                };
                // Undoes the export's arithmetic: the Julian day minus the epoch's gives the
                // stored day count.
                day = double(QDate(number(3, 4), number(8, 2), number(11, 2)).toJulianDay() - epoch);
            }
        } else if (inTasks && line.startsWith(u"- [")) {
            const qsizetype at = tasks.size();
            tasks.resize(at + taskLength, '\0');
            qToLittleEndian<qint32>(++taskCount, tasks.data() + at);
            qToLittleEndian<qint32>(taskCount, tasks.data() + at + kTaskNumberAt);
            const QByteArray bytes = core::ToCp936(line.sliced(6));
            std::memcpy(tasks.data() + at + kTaskNameAt, bytes.constData(),
                        size_t(std::min<qsizetype>(bytes.size(), core::kTaskNameWidth)));
            tasks.data()[at + kTaskDoneAt] = line[3] == u'x' ? 1 : 0;
        } else if (!inTasks && day != 0 && !(note.isEmpty() && line.isEmpty())) {
            if (!note.isEmpty())
                note += u"\r\n"_s;
            note += line;
        }
    }
    endNote();
    // Both file heads get the record count, and a next tag of count plus one.
    for (auto [file, count] : {std::pair{&notes, noteCount}, std::pair{&tasks, taskCount}}) {
        qToLittleEndian<qint32>(count, file->data() + kCountOffset);
        qToLittleEndian<qint32>(count + 1, file->data() + kNextTagOffset);
    }
    // Short-circuiting means neither file is written when no note was parsed.
    return noteCount > 0 && writeWhole(into + u"/shiwu.edb"_s, notes)
        && writeWhole(into + u"/renwu.edb"_s, tasks);
}

}   // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int runs = 5;
    // Only --runs= is read and any other argument is ignored; a value that is not a number gives
    // 0, which is raised to 1.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
    }
    // The temporary folder and everything written under it are removed when main returns.
    QTemporaryDir work;
    if (!work.isValid())
        fail(QStringLiteral("no temporary folder"));
    const QString diary = work.filePath(QStringLiteral("diary"));
    if (!QDir().mkpath(diary))
        fail(QStringLiteral("cannot make %1").arg(diary));
    // The data is built without syncs, which would only make the build slow.
    store::SetSyncEnabled(false);
    // WriteScheduleFiles returns an empty string on success and a message on failure.
    if (const QString why = bench::WriteScheduleFiles(diary); !why.isEmpty())
        fail(why);
    // Syncs are turned back on for the measured commands, and sync() writes out the build's pages
    // so they do not fall into the first timed run.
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
    // There is one "\n## " per note plus the task heading, and one "\n- [" per task.
    if (markdown.count("\n## ") != bench::kNoteCount + 1 || markdown.count("\n- [") != bench::kTaskCount)
        fail(QStringLiteral("the export does not hold every note and task"));
    exportTime.report("export to a file");
    Timing exportFloorTime;
    const QString floorExport = work.filePath(QStringLiteral("floor.md"));
    for (int run = 0; run < runs; ++run) {
        exportFloorTime.start();
        const bool ok = exportFloor(diary, floorExport);
        exportFloorTime.stop();
        // The floor's output must reach at least 90% of the real export's size; for a 10 MB
        // export, that means at least 9 MB.
        if (!ok || bytesOf(floorExport).size() < markdown.size() * 9 / 10)
            fail(QStringLiteral("the floor's export failed"));
    }
    exportFloorTime.report("  floor: the same records to Markdown");
    // A ratio above 1 means the command costs more than its floor.
    std::printf("%-34s %7.2fx processor, %.2fx wall\n", "  export/floor",
                exportTime.cpuMedian() / exportFloorTime.cpuMedian(),
                exportTime.wallMedian() / exportFloorTime.wallMedian());
    std::printf("%-34s %7.1f MB\n", "  its size", double(markdown.size()) / 1e6);

    Timing importTime;
    Timing againTime;
    for (int run = 0; run < runs; ++run) {
        // Each run imports into a fresh folder (into0, into1 and so on), which is removed when the
        // run ends.
        const QString into = work.filePath(QStringLiteral("into%1").arg(run));
        if (!QDir().mkpath(into))
            fail(QStringLiteral("cannot make %1").arg(into));
        importTime.start();
        int code = quietly([&] { return app::ImportExport(into, exported, {}); });
        importTime.stop();
        if (code != 0)
            fail(QStringLiteral("the import failed"));
        // The files written by the first import are kept here to compare with what the second
        // import leaves.
        const QByteArray notes = bytesOf(into + QStringLiteral("/shiwu.edb"));
        const QByteArray tasks = bytesOf(into + QStringLiteral("/renwu.edb"));
        againTime.start();
        code = quietly([&] { return app::ImportExport(into, exported, {}); });
        againTime.stop();
        if (code != 0 || bytesOf(into + QStringLiteral("/shiwu.edb")) != notes
            || bytesOf(into + QStringLiteral("/renwu.edb")) != tasks)
            fail(QStringLiteral("a second import changed the files"));
        // The round trip is checked only once, on the first run, and outside the timed parts.
        if (run == 0) {
            const QString again = work.filePath(QStringLiteral("again.md"));
            if (quietly([&] { return app::ExportSchedule(into, QString(), again); }) != 0
                || bytesOf(again) != markdown)
                fail(QStringLiteral("the imported diary does not export to the same bytes"));
        }
        QDir(into).removeRecursively();
    }
    importTime.report("import into an empty folder");
    // Empty schedule files give the heads that the floor's import lays its records after.
    const QString empty = work.filePath(QStringLiteral("empty"));
    if (!QDir().mkpath(empty))
        fail(QStringLiteral("cannot make %1").arg(empty));
    if (const QString why = bench::WriteEmptyScheduleFiles(empty); !why.isEmpty())
        fail(why);
    const QByteArray notesHead = bytesOf(empty + QStringLiteral("/shiwu.edb"));
    const QByteArray tasksHead = bytesOf(empty + QStringLiteral("/renwu.edb"));
    Timing importFloorTime;
    for (int run = 0; run < runs; ++run) {
        const QString into = work.filePath(QStringLiteral("floor%1").arg(run));
        if (!QDir().mkpath(into))
            fail(QStringLiteral("cannot make %1").arg(into));
        importFloorTime.start();
        const bool ok = importFloor(exported, notesHead, tasksHead, into);
        importFloorTime.stop();
        // The floor's notes file must be exactly as large as the generated diary's, which means it
        // holds the same number of records.
        if (!ok
            || QFileInfo(into + QStringLiteral("/shiwu.edb")).size()
                != QFileInfo(diary + QStringLiteral("/shiwu.edb")).size())
            fail(QStringLiteral("the floor's import failed"));
        QDir(into).removeRecursively();
    }
    importFloorTime.report("  floor: the Markdown to records");
    std::printf("%-34s %7.2fx processor, %.2fx wall\n", "  import/floor",
                importTime.cpuMedian() / importFloorTime.cpuMedian(),
                importTime.wallMedian() / importFloorTime.wallMedian());
    // The second imports were timed inside the import loop above; only their report comes last.
    againTime.report("import again: nothing to change");
    return 0;
}
