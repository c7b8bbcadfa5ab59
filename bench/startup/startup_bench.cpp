// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// quillmere_startup_bench: how long the program takes to show its window and
// how much memory it holds then, against a floor program that shows the same
// window and does nothing else (quillmere_floor), side by side in one run on
// a private Xvfb display.
//
// Three cases, each in a program folder of its own: the floor; Quillmere on
// empty files; Quillmere on a hundred years of notes and ten thousand tasks.
// Each run starts the program with exec and waits, on the X connection, for
// the map notice of a window whose _NET_WM_PID is the program's: the start-up
// time runs from just before the fork to that notice. At that notice the
// processor time the program has used (all its threads, from
// /proc/PID/task/*/schedstat) is read too; the machine's load stretches wall
// time but hardly this. Half a second later the resident memory is read
// (VmRSS of /proc/PID/status), then the window is asked to close (as by its
// close box) and the program must end with exit code 0.
//
// One round of the three is run first and not counted (it also makes the
// day's backups, which later starts of the day skip); then rounds of the
// three, each round in another order. Medians and their ratios to the floor
// are printed.
//
// Options: --runs=N (counted rounds, default 9), --program=PATH,
// --floor=PATH (default: the ones built beside this benchmark).

#include "benchdata.h"

#include "sys/fileio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kStartGoal = 1.10;    // start-up, big data, against the floor
constexpr double kMemoryGoal = 1.05;   // resident memory, big data, against the floor

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Processor time of every thread of `pid`, in milliseconds; -1 when unknown.
double CpuMs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = ::opendir(tasks.c_str());
    if (!dir)
        return -1;
    double ns = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = tasks + '/' + entry->d_name + "/schedstat";
        if (FILE *f = std::fopen(path.c_str(), "r")) {
            unsigned long long onCpu = 0;
            if (std::fscanf(f, "%llu", &onCpu) == 1)
                ns += double(onCpu);
            std::fclose(f);
        }
    }
    ::closedir(dir);
    return ns / 1e6;
}

// VmRSS of `pid` in MiB; -1 when unknown.
double ResidentMiB(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    double kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::strtod(line + 6, nullptr);
            break;
        }
    }
    std::fclose(f);
    return kib < 0 ? -1 : kib / 1024.0;
}

// A private X server for the run.
class PrivateDisplay
{
public:
    ~PrivateDisplay()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            ::waitpid(m_server, nullptr, 0);
        }
    }

    bool start()
    {
        // Xvfb picks a free display itself and writes its number to the
        // pipe: two runs at once never meet on one display.
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return false;
        m_server = ::fork();
        if (m_server == 0) {
            ::close(pipeFds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(pipeFds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-noreset",
                     "-nolisten", "tcp", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        if (m_server < 0) {
            ::close(pipeFds[0]);
            return false;
        }
        std::string number;
        char digit = 0;
        while (::read(pipeFds[0], &digit, 1) == 1 && digit != '\n')
            number += digit;
        ::close(pipeFds[0]);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        m_name = ":" + number;
        for (int tries = 0; tries < 200; ++tries) {
            int status = 0;
            if (::waitpid(m_server, &status, WNOHANG) == m_server) {
                m_server = -1;
                return false;
            }
            xcb_connection_t *c = xcb_connect(m_name.c_str(), nullptr);
            if (!xcb_connection_has_error(c)) {
                m_connection = c;
                break;
            }
            xcb_disconnect(c);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!m_connection)
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        m_pidAtom = atom("_NET_WM_PID");
        m_protocols = atom("WM_PROTOCOLS");
        m_deleteWindow = atom("WM_DELETE_WINDOW");
        xcb_flush(m_connection);
        return true;
    }

    const std::string &name() const { return m_name; }

    // Waits until a window of `pid` is mapped; gives the moment of the notice.
    std::optional<Clock::time_point> waitForWindow(pid_t pid, xcb_window_t &window, int timeoutMs)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const Clock::time_point seen = Clock::now();
                const bool mapped = (event->response_type & ~0x80) == XCB_MAP_NOTIFY;
                const xcb_window_t which = mapped ? reinterpret_cast<xcb_map_notify_event_t *>(event)->window
                                                  : xcb_window_t(XCB_WINDOW_NONE);
                std::free(event);
                if (mapped && pidOf(which) == pid) {
                    window = which;
                    return seen;
                }
            }
            if (xcb_connection_has_error(m_connection))
                return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            ::poll(&fd, 1, int(std::max<long long>(1, left.count())));
        }
        return std::nullopt;
    }

    // What the window's close box sends.
    void askToClose(xcb_window_t window)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = m_protocols;
        message.data.data32[0] = m_deleteWindow;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, false, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(m_connection);
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    pid_t pidOf(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
        pid_t pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = pid_t(*static_cast<uint32_t *>(xcb_get_property_value(reply)));
        std::free(reply);
        return pid;
    }

    std::string m_name;
    pid_t m_server = -1;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_deleteWindow = XCB_ATOM_NONE;
};

struct Case {
    const char *label;
    QString program;   // the copy in its own folder
    std::vector<double> startMs;
    std::vector<double> cpuMs;
    std::vector<double> residentMiB;
};

// One start of `c`: false, with the reason on stderr, when it went wrong.
bool RunOnce(PrivateDisplay &display, Case &c, bool counted)
{
    const QByteArray program = QFile::encodeName(c.program);
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", display.name().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("SESSION_MANAGER");
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(program.constData(), program.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    if (pid < 0)
        return false;
    xcb_window_t window = 0;
    const std::optional<Clock::time_point> mapped = display.waitForWindow(pid, window, 60000);
    const double cpu = mapped ? CpuMs(pid) : -1;
    bool ok = mapped.has_value();
    if (!ok)
        std::fprintf(stderr, "%s: no window within a minute\n", c.label);
    double resident = -1;
    if (ok) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        resident = ResidentMiB(pid);
        display.askToClose(window);
    }
    int status = -1;
    for (int tries = 0; tries < 200; ++tries) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            break;
        status = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        std::fprintf(stderr, "%s: did not end when its window was closed\n", c.label);
        ok = false;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: ended with status %d\n", c.label, status);
        ok = false;
    }
    if (ok && counted) {
        c.startMs.push_back(Ms(*mapped - start));
        c.cpuMs.push_back(cpu);
        c.residentMiB.push_back(resident);
    }
    return ok;
}

// A folder holding a copy of `program`, for it keeps its files beside itself.
QString Install(const QString &folder, const QString &program)
{
    if (!QDir().mkpath(folder))
        return {};
    const QString copy = folder + QLatin1Char('/') + QFileInfo(program).fileName();
    if (!QFile::copy(program, copy))
        return {};
    QFile::setPermissions(copy, QFile::permissions(program));
    return copy;
}

}   // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 9;
    QString program = QStringLiteral(QUILLMERE_PROGRAM);
    QString floor = QStringLiteral(QUILLMERE_FLOOR);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::max(1, std::atoi(argv[i] + 7));
        } else if (std::strncmp(argv[i], "--program=", 10) == 0) {
            program = QString::fromLocal8Bit(argv[i] + 10);
        } else if (std::strncmp(argv[i], "--floor=", 8) == 0) {
            floor = QString::fromLocal8Bit(argv[i] + 8);
        } else {
            std::fprintf(stderr, "usage: %s [--runs=N] [--program=PATH] [--floor=PATH]\n", argv[0]);
            return 2;
        }
    }

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a temporary directory\n");
        return 1;
    }
    std::vector<Case> cases{{"floor window", {}, {}, {}, {}},
                            {"Quillmere, empty files", {}, {}, {}, {}},
                            {"Quillmere, 100 years + 10,000 tasks", {}, {}, {}, {}}};
    cases[0].program = Install(work.filePath(QStringLiteral("floor")), floor);
    cases[1].program = Install(work.filePath(QStringLiteral("empty")), program);
    cases[2].program = Install(work.filePath(QStringLiteral("full")), program);
    for (const Case &c : cases) {
        if (c.program.isEmpty()) {
            std::fprintf(stderr, "cannot copy the programs into %s\n", qPrintable(work.path()));
            return 1;
        }
    }
    store::SetSyncEnabled(false);
    QString error = bench::WriteEmptyScheduleFiles(QFileInfo(cases[1].program).absolutePath());
    if (error.isEmpty())
        error = bench::WriteScheduleFiles(QFileInfo(cases[2].program).absolutePath());
    if (!error.isEmpty()) {
        std::fprintf(stderr, "cannot write the data files: %s\n", qPrintable(error));
        return 1;
    }
    // The files now sit in the page cache, as they do for a program used every day.

    PrivateDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "cannot start Xvfb (the xvfb package)\n");
        return 1;
    }

    for (int round = 0; round <= runs; ++round) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            Case &c = cases[(k + std::size_t(round)) % cases.size()];
            if (!RunOnce(display, c, round > 0))
                return 1;
        }
    }

    const Case &base = cases[0];
    const double baseStart = bench::Median(base.startMs);
    const double baseCpu = bench::Median(base.cpuMs);
    const double baseResident = bench::Median(base.residentMiB);
    std::printf("\nStart-up under Xvfb, exec to window mapped, medians of %d runs each\n", runs);
    std::printf("%-38s %10s %7s %10s %7s %10s %7s\n", "", "start ms", "ratio", "cpu ms", "ratio", "RSS MiB",
                "ratio");
    for (const Case &c : cases) {
        std::printf("%-38s %10.1f %7.3f %10.1f %7.3f %10.2f %7.3f\n", c.label, bench::Median(c.startMs),
                    bench::Median(c.startMs) / baseStart, bench::Median(c.cpuMs),
                    bench::Median(c.cpuMs) / baseCpu, bench::Median(c.residentMiB),
                    bench::Median(c.residentMiB) / baseResident);
    }
    const Case &full = cases[2];
    const double startRatio = bench::Median(full.startMs) / baseStart;
    const double cpuRatio = bench::Median(full.cpuMs) / baseCpu;
    const double memoryRatio = bench::Median(full.residentMiB) / baseResident;
    std::printf("goal: start-up at most %.2fx the floor with the big data: %s (wall %.3f, cpu %.3f)\n",
                kStartGoal, startRatio <= kStartGoal && cpuRatio <= kStartGoal ? "met" : "not met",
                startRatio, cpuRatio);
    std::printf("goal: resident memory at most %.2fx the floor with the big data: %s (%.3f)\n", kMemoryGoal,
                memoryRatio <= kMemoryGoal ? "met" : "not met", memoryRatio);
    std::fflush(stdout);
    return 0;
}
