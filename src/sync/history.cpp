// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The histories: their bytes, what they tell the merge, and this
// computer's own, kept through the store's I/O seam as every other file.

#include "sync/history.h"

#include "recordfile/checksum.h"
#include "recordfile/journal.h"
#include "sys/fileio.h"
#include "sys/posixio.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>

namespace store::history {

namespace {

constexpr char kMagic[8] = {'Q', 'M', 'H', 'I', 'S', 'T', '\r', '\n'};
constexpr std::int64_t kHeadSize = 32;        // magic, version, 0, writer, checksum of the 24 before
constexpr std::int64_t kFrameSize = 12;       // payload size, checksum of the payload
constexpr std::uint32_t kMaxPayload = 4096;   // two texts of 512 bytes and their framing fit easily
constexpr unsigned kMode = 0600;

const QString kPrefix = QStringLiteral("quillmere-history-");
const QString kSuffix = QStringLiteral(".qmh");

// Where a history is made smaller at the start (see README.md).
std::int64_t compactAbove = 512 * 1024;
std::uint64_t textAge = std::uint64_t(90) * 24 * 3600 * 1000;

std::uint64_t hashOf(char kind, bool done, const Text &text)
{
    journal::Hasher h;
    const char head[2] = {kind, done ? '\1' : '\0'};
    h.add(head, 2);
    h.add(text.constData(), text.size());
    const std::uint64_t v = h.finish();
    return v == 0 ? 1 : v;   // 0 is the absent version's
}

// --- bytes ---------------------------------------------------------------------------

class Writer
{
public:
    template<typename T>
    void put(T v)
    {
        char b[sizeof(T)];
        qToLittleEndian(v, b);
        m_bytes.append(b, sizeof(T));
    }
    void putDouble(double v)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        put(bits);
    }
    void putText(const Text &text)
    {
        const auto size = std::uint16_t(std::min<qsizetype>(text.size(), 0xffff));
        put(size);
        m_bytes.append(text.constData(), size);
    }
    void putVersion(const Version &v)
    {
        put(std::uint8_t((v.present ? 1 : 0) | (v.done ? 2 : 0) | (v.hasText && v.present ? 4 : 0)));
        put(v.hash);
        if (v.hasText && v.present)
            putText(v.text);
    }
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

class Reader
{
public:
    Reader(const char *data, std::int64_t size) : m_p(data), m_end(data + size) {}
    bool ok() const { return m_ok; }
    template<typename T>
    T get()
    {
        if (m_end - m_p < std::int64_t(sizeof(T))) {
            m_ok = false;
            return T();
        }
        const T v = qFromLittleEndian<T>(m_p);
        m_p += sizeof(T);
        return v;
    }
    double getDouble()
    {
        const auto bits = get<std::uint64_t>();
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    Text getText()
    {
        const auto size = get<std::uint16_t>();
        if (!m_ok || m_end - m_p < size) {
            m_ok = false;
            return {};
        }
        Text t(m_p, size);
        m_p += size;
        return t;
    }
    Version getVersion()
    {
        const auto flags = get<std::uint8_t>();
        Version v;
        v.present = flags & 1;
        v.done = flags & 2;
        v.hasText = flags & 4;
        v.hash = get<std::uint64_t>();
        if (v.hasText)
            v.text = getText();
        if (!v.present)
            v.hasText = true;   // nothing to keep
        return v;
    }

private:
    const char *m_p;
    const char *m_end;
    bool m_ok = true;
};

QByteArray machineId()
{
    QByteArray id = journal::MachineId();
    while (id.endsWith('\0'))
        id.chop(1);
    // Only what a file name can hold: the id is hexadecimal.
    id.replace('/', '_');
    return id;
}

std::uint64_t nowMs()
{
    return std::uint64_t(std::max<qint64>(QDateTime::currentMSecsSinceEpoch(), 0));
}

}   // namespace

Version Version::note(const Text &text)
{
    if (text.isEmpty())
        return absent();
    Version v;
    v.present = true;
    v.text = text;
    v.hash = hashOf('n', false, text);
    return v;
}

Version Version::task(const Text &name, bool done)
{
    Version v;
    v.present = true;
    v.done = done;
    v.text = name;
    v.hash = hashOf('t', done, name);
    return v;
}

Version Version::absent()
{
    return {};
}

QString IdentityFileName()
{
    const QByteArray machine = machineId().left(16);
    return QStringLiteral("quillmere-identity-%1.id")
        .arg(machine.isEmpty() ? QStringLiteral("0") : QString::fromLatin1(machine));
}

QString FileName(std::uint64_t writer)
{
    return kPrefix + QStringLiteral("%1").arg(writer, 16, 16, QLatin1Char('0')) + kSuffix;
}

bool IsHistoryName(const QString &name)
{
    return name.startsWith(kPrefix) && name.endsWith(kSuffix);
}

QByteArray EncodeHead(std::uint64_t writer)
{
    Writer w;
    QByteArray head(kMagic, sizeof kMagic);
    w.put(kFormatVersion);
    w.put(std::uint32_t(0));
    w.put(writer);
    head += w.take();
    Writer sum;
    sum.put(journal::Checksum(head.constData(), head.size()));
    return head + sum.take();
}

QByteArray EncodeEntry(const Entry &e)
{
    Writer w;
    w.put(std::uint8_t(e.kind));
    w.put(std::uint8_t(e.choice ? 1 : 0));
    w.put(e.serial);
    w.put(e.clock);
    switch (e.kind) {
    case Entry::Kind::Computer:
        w.putText(e.host);
        break;
    case Entry::Kind::Day:
        w.putDouble(e.day);
        w.putVersion(e.old);
        w.putVersion(e.now);
        break;
    case Entry::Kind::Task:
        w.put(e.task.writer);
        w.put(e.task.serial);
        w.put(e.tag);
        w.putVersion(e.old);
        w.putVersion(e.now);
        break;
    }
    const QByteArray payload = w.take();
    Writer frame;
    frame.put(std::uint32_t(payload.size()));
    frame.put(journal::Checksum(payload.constData(), payload.size()));
    return frame.take() + payload;
}

bool DecodeFile(const QByteArray &bytes, std::uint64_t &writer, std::vector<Entry> &entries,
                std::int64_t &goodSize)
{
    entries.clear();
    goodSize = 0;
    if (bytes.size() < kHeadSize || std::memcmp(bytes.constData(), kMagic, sizeof kMagic) != 0)
        return false;
    Reader head(bytes.constData() + sizeof kMagic, kHeadSize - std::int64_t(sizeof kMagic));
    const auto version = head.get<std::uint32_t>();
    head.get<std::uint32_t>();
    writer = head.get<std::uint64_t>();
    const auto sum = head.get<std::uint64_t>();
    // A later format is a later program's: nothing of it is guessed at.
    if (sum != journal::Checksum(bytes.constData(), kHeadSize - 8) || version != kFormatVersion
        || writer == 0)
        return false;
    std::int64_t at = kHeadSize;
    goodSize = at;
    while (bytes.size() - at >= kFrameSize) {
        Reader frame(bytes.constData() + at, kFrameSize);
        const auto size = frame.get<std::uint32_t>();
        const auto check = frame.get<std::uint64_t>();
        if (size > kMaxPayload || bytes.size() - at - kFrameSize < size)
            break;
        const char *payload = bytes.constData() + at + kFrameSize;
        if (journal::Checksum(payload, size) != check)
            break;   // torn by a power loss: nothing after it is trusted
        Reader r(payload, size);
        Entry e;
        e.writer = writer;
        const auto kind = r.get<std::uint8_t>();
        e.choice = r.get<std::uint8_t>() & 1;
        e.serial = r.get<std::uint32_t>();
        e.clock = r.get<std::uint64_t>();
        bool use = true;
        switch (kind) {
        case std::uint8_t(Entry::Kind::Computer):
            e.kind = Entry::Kind::Computer;
            e.host = r.getText();
            break;
        case std::uint8_t(Entry::Kind::Day):
            e.kind = Entry::Kind::Day;
            e.day = r.getDouble();
            e.old = r.getVersion();
            e.now = r.getVersion();
            break;
        case std::uint8_t(Entry::Kind::Task):
            e.kind = Entry::Kind::Task;
            e.task.writer = r.get<std::uint64_t>();
            e.task.serial = r.get<std::uint32_t>();
            e.tag = r.get<std::int32_t>();
            e.old = r.getVersion();
            e.now = r.getVersion();
            break;
        default:
            use = false;   // a kind of a later version of this format: skipped whole
        }
        if (!r.ok())
            break;
        if (use)
            entries.push_back(std::move(e));
        at += kFrameSize + size;
        goodSize = at;
    }
    return true;
}

// --- what the histories tell ------------------------------------------------------

namespace {

std::uint64_t markNode(const Version &v)
{
    return v.present ? (v.done ? 2 : 1) : 0;
}

std::uint64_t nameNode(const Version &v)
{
    return v.present ? hashOf('n', false, v.text) : 0;
}

}   // namespace

Knowledge::Knowledge(std::vector<Entry> entries) : m_entries(std::move(entries))
{
    std::sort(m_entries.begin(), m_entries.end(),
              [](const Entry &a, const Entry &b) { return a.order() < b.order(); });
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        index(i);
}

void Knowledge::add(Entry entry)
{
    if (!m_entries.empty() && !(m_entries.back().order() < entry.order())) {
        std::vector<Entry> all = std::move(m_entries);
        all.push_back(std::move(entry));
        *this = Knowledge(std::move(all));
        return;
    }
    m_entries.push_back(std::move(entry));
    index(m_entries.size() - 1);
}

void Knowledge::index(std::size_t i)
{
    const Entry &e = m_entries[i];
    m_latest = std::max(m_latest, e.clock);
    switch (e.kind) {
    case Entry::Kind::Computer:
        m_hosts[e.writer] = e.host;
        m_startedAt = m_startedAt == 0 ? e.clock : std::min(m_startedAt, e.clock);
        break;
    case Entry::Kind::Day:
        if (e.old.hash != e.now.hash)
            m_days[e.day].push_back({e.old.hash, e.now.hash, i});
        break;
    case Entry::Kind::Task:
        if (e.old.hash != e.now.hash) {
            m_tasks[e.task].push_back({e.old.hash, e.now.hash, i});
            for (const std::uint64_t v : {e.old.hash, e.now.hash}) {
                std::vector<TaskId> &holders = m_taskByVersion[v];
                if (v != 0 && std::find(holders.begin(), holders.end(), e.task) == holders.end())
                    holders.push_back(e.task);
            }
        }
        if (nameNode(e.old) != nameNode(e.now))
            m_taskNames[e.task].push_back({nameNode(e.old), nameNode(e.now), i});
        if (markNode(e.old) != markNode(e.now))
            m_taskMarks[e.task].push_back({markNode(e.old), markNode(e.now), i});
        for (const Version *v : {&e.old, &e.now}) {
            std::vector<TaskId> &holders = m_taskByName[nameNode(*v)];
            if (v->present && std::find(holders.begin(), holders.end(), e.task) == holders.end())
                holders.push_back(e.task);
        }
        break;
    }
}

bool Knowledge::known(const Lane &lane, std::uint64_t node)
{
    return std::any_of(lane.begin(), lane.end(),
                       [&](const Step &s) { return s.from == node || s.to == node; });
}

// Whether a chain of changes leads from `from` to `to`, each change made on
// what the one before it wrote and after it. It starts after the last change
// that wrote `from`: a text written again later (a change undone) is that
// later version, not the one an older change replaced.
bool Knowledge::supersedes(const Lane &lane, std::uint64_t from, std::uint64_t to) const
{
    std::ptrdiff_t start = -1;
    for (std::size_t i = 0; i < lane.size(); ++i) {
        if (lane[i].to == from)
            start = std::ptrdiff_t(i);
    }
    std::unordered_map<std::uint64_t, std::ptrdiff_t> best{{from, start}};
    std::vector<std::pair<std::uint64_t, std::ptrdiff_t>> queue{{from, start}};
    while (!queue.empty()) {
        const auto [node, after] = queue.back();
        queue.pop_back();
        for (auto i = std::size_t(after + 1); i < lane.size(); ++i) {
            const Step &s = lane[i];
            if (s.from != node)
                continue;
            if (s.to == to)
                return true;
            const auto it = best.find(s.to);
            if (it == best.end() || it->second > std::ptrdiff_t(i)) {
                best[s.to] = std::ptrdiff_t(i);
                queue.emplace_back(s.to, std::ptrdiff_t(i));
            }
        }
    }
    return false;
}

Knowledge::Verdict Knowledge::decide(const Lane *lane, std::uint64_t mine, std::uint64_t theirs) const
{
    if (mine == theirs)
        return Verdict::Same;
    if (!lane)
        return Verdict::Unknown;
    const bool mineOlder = supersedes(*lane, mine, theirs);
    const bool theirsOlder = supersedes(*lane, theirs, mine);
    if (mineOlder != theirsOlder)
        return mineOlder ? Verdict::Theirs : Verdict::Mine;
    if (mineOlder || (known(*lane, mine) && known(*lane, theirs)))
        return Verdict::Conflict;
    return Verdict::Unknown;
}

const Knowledge::Lane *Knowledge::dayLane(double day) const
{
    const auto it = m_days.find(day);
    return it == m_days.end() ? nullptr : &it->second;
}

const Knowledge::Lane *Knowledge::taskLane(const std::map<TaskId, Lane> &lanes, TaskId task) const
{
    const auto it = lanes.find(task);
    return it == lanes.end() ? nullptr : &it->second;
}

Knowledge::Verdict Knowledge::day(double d, const Text &mine, const Text &theirs) const
{
    return decide(dayLane(d), Version::note(mine).hash, Version::note(theirs).hash);
}

Knowledge::Verdict Knowledge::taskName(TaskId task, const Text &mine, const Text &theirs) const
{
    return decide(taskLane(m_taskNames, task), nameNode(Version::task(mine, false)),
                  nameNode(Version::task(theirs, false)));
}

Knowledge::Verdict Knowledge::taskDone(TaskId task, bool mine, bool theirs) const
{
    return decide(taskLane(m_taskMarks, task), mine ? 2 : 1, theirs ? 2 : 1);
}

Knowledge::Verdict Knowledge::taskPresence(TaskId task, const Version &present) const
{
    const Lane *lane = taskLane(m_tasks, task);
    if (!lane)
        return Verdict::Mine;
    if (supersedes(*lane, present.hash, 0) && !supersedes(*lane, 0, present.hash))
        return Verdict::Theirs;
    const bool deletedThere = std::any_of(lane->begin(), lane->end(),
                                          [](const Step &s) { return s.to == 0; });
    return deletedThere && !supersedes(*lane, 0, present.hash) ? Verdict::Conflict : Verdict::Mine;
}

std::optional<TaskId> Knowledge::taskOf(std::int32_t tag, const Text &name, bool done) const
{
    const std::uint64_t version = Version::task(name, done).hash;
    const auto tagged = [&](TaskId task) {
        const auto lane = m_tasks.find(task);
        return lane != m_tasks.end()
            && std::any_of(lane->second.begin(), lane->second.end(),
                           [&](const Step &s) { return m_entries[s.entry].tag == tag; });
    };
    std::optional<TaskId> found;
    int bestScore = 0;
    if (const auto holders = m_taskByVersion.find(version); holders != m_taskByVersion.end()) {
        for (const TaskId task : holders->second) {
            const Lane &lane = m_tasks.at(task);
            // A task whose latest version this is, before one that held it once.
            const int score = (lane.back().to == version ? 4 : 2) + (tagged(task) ? 1 : 0);
            if (score > bestScore) {
                bestScore = score;
                found = task;
            }
        }
    }
    if (found)
        return found;
    // A version no computer wrote whole: a rename here and a tick there, as
    // a merge puts them together. Known by its name.
    if (const auto holders = m_taskByName.find(nameNode(Version::task(name, done)));
        holders != m_taskByName.end()) {
        for (const TaskId task : holders->second) {
            const int score = 1 + (tagged(task) ? 1 : 0);
            if (score > bestScore) {
                bestScore = score;
                found = task;
            }
        }
    }
    return found;
}

std::uint64_t Knowledge::lastWriter(const Lane *lane, std::uint64_t node) const
{
    if (!lane)
        return 0;
    std::uint64_t writer = 0;
    bool byChoice = true;
    // A version the user only chose here was written elsewhere first.
    for (const Step &s : *lane) {
        const Entry &e = m_entries[s.entry];
        if (s.to == node && (!e.choice || byChoice)) {
            writer = e.writer;
            byChoice = e.choice;
        }
    }
    return writer;
}

std::uint64_t Knowledge::writerOfDay(double d, const Text &text) const
{
    return lastWriter(dayLane(d), Version::note(text).hash);
}

std::uint64_t Knowledge::writerOfTask(TaskId task, const Version &version) const
{
    return lastWriter(taskLane(m_tasks, task), version.hash);
}

Text Knowledge::hostOf(std::uint64_t writer) const
{
    const auto it = m_hosts.find(writer);
    return it == m_hosts.end() ? Text() : it->second;
}

// --- this computer's history -------------------------------------------------------

namespace {

struct Cached {
    std::int64_t size = -1;
    std::int64_t mtime = -1;
    std::vector<Entry> entries;
};

struct HistoryState {
    QString folder;
    std::uint64_t self = 0;
    std::int64_t size = 0;      // the good end of our file
    std::uint32_t serial = 0;   // the last serial used
    std::uint64_t clock = 0;    // the latest clock seen anywhere
    std::map<QString, Cached> files;
    Knowledge knowledge;
    bool stale = true;
};

HistoryState &historyState()
{
    static HistoryState s;
    return s;
}

QString ownPath()
{
    return QDir(historyState().folder).filePath(FileName(historyState().self));
}

bool statOf(const QString &path, std::int64_t &size, std::int64_t &mtime)
{
    struct stat st {};
    if (!io::Stat(path, st) || !S_ISREG(st.st_mode))
        return false;
    size = st.st_size;
    mtime = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool readHistoryFile(const QString &path, QByteArray &bytes)
{
    const io::Fd fd(io::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    return fd.get() >= 0 && io::ReadAll(fd.get(), bytes);
}

bool syncHistoryFolder(const QString &folder)
{
    const io::Fd dir(io::Open(folder, O_RDONLY | O_DIRECTORY));
    return dir.get() >= 0 && io::SyncFile(dir.get(), io::SyncSite::HistoryNamed);
}

// Writes `bytes` as `name` in the folder: under a temporary name first,
// synced, then renamed over (or, with `replace` false, linked in beside
// nothing), so that the name holds the old bytes or the new, never a part.
Status writeWhole(const QString &name, const QByteArray &bytes, bool replace)
{
    const QDir dir(historyState().folder);
    const QString path = dir.filePath(name);
    const QString temporary = dir.filePath(QStringLiteral(".") + name + QStringLiteral(".tmp"));
    io::RemoveIfPossible(temporary);
    io::Fd fd(io::Create(temporary, O_WRONLY | O_EXCL | O_NOFOLLOW | O_NONBLOCK, kMode));
    if (fd.get() < 0)
        return io::Failure(temporary, errno);
    if (!io::WriteAt(fd.get(), bytes.constData(), bytes.size(), 0)
        || !io::SyncData(fd.get(), io::SyncSite::HistoryWritten) || !fd.close()) {
        const int error = errno;
        io::RemoveIfPossible(temporary);
        return io::Failure(path, error);
    }
    const bool named = replace ? io::Rename(temporary, path) : io::Link(temporary, path);
    const int error = errno;
    if (!replace || !named)
        io::RemoveIfPossible(temporary);
    if (!named)
        return io::Failure(path, error);
    if (!syncHistoryFolder(historyState().folder))
        return io::Failure(historyState().folder, errno);
    return Status::success();
}

// This computer's identity in `folder`: kept in a file of its own that no
// sync tool should carry, together with the machine it was made on. A
// folder copied to another machine (or the same machine under a new
// identity) makes a new one: two computers never write one history. The
// file is named by the machine too, so that one carried by a sync tool told
// to carry everything is never taken for another machine's own.
std::uint64_t identity(Status &status)
{
    const QString name = IdentityFileName();
    const QString path = QDir(historyState().folder).filePath(name);
    QByteArray bytes;
    if (readHistoryFile(path, bytes)) {
        const QList<QByteArray> lines = bytes.split('\n');
        bool ok = false;
        const std::uint64_t id = lines.size() >= 3 ? lines[1].toULongLong(&ok, 16) : 0;
        if (ok && id != 0 && lines[0] == "quillmere-history 1" && lines[2] == machineId())
            return id;
    }
    std::uint64_t id = 0;
    while (id == 0)
        id = QRandomGenerator::system()->generate64();
    const QByteArray text = "quillmere-history 1\n"
        + QByteArray::number(qulonglong(id), 16).rightJustified(16, '0') + '\n' + machineId() + '\n';
    status = writeWhole(name, text, true);
    return status.ok() ? id : 0;
}

std::uint64_t nextClock()
{
    HistoryState &s = historyState();
    s.clock = std::max(s.clock + 1, nowMs());
    return s.clock;
}

// A smaller file of the same knowledge: each item's run of changes made
// here one after another is one change (from the first one's old version to
// the last one's new), the old versions' texts go, and so do the new ones'
// once they are older than `textAge`. Serials, clocks and task identities
// stay, so what it tells the merge is the same.
QByteArray compacted(const std::vector<Entry> &entries, std::uint64_t now)
{
    QByteArray out = EncodeHead(historyState().self);
    std::vector<Entry> kept;
    // Where each item's last change stands in `kept`.
    std::map<double, std::size_t> lastDay;
    std::map<TaskId, std::size_t> lastTask;
    for (const Entry &e : entries) {
        if (e.kind == Entry::Kind::Computer) {
            if (std::none_of(kept.begin(), kept.end(),
                             [](const Entry &k) { return k.kind == Entry::Kind::Computer; }))
                kept.push_back(e);
            continue;
        }
        const auto found = [&](auto &last, const auto &key) -> Entry * {
            const auto it = last.find(key);
            return it == last.end() ? nullptr : &kept[it->second];
        };
        Entry *previous = e.kind == Entry::Kind::Day ? found(lastDay, e.day) : found(lastTask, e.task);
        // A task's add stays an entry of its own: it names the task, and
        // the version it added is the one a copy made soon after holds.
        const bool added = e.kind == Entry::Kind::Task && previous && !previous->old.present;
        if (previous && previous->now == e.old && !previous->choice && !e.choice && !added) {
            const Version old = previous->old;
            *previous = e;
            previous->old = old;
            continue;
        }
        if (e.kind == Entry::Kind::Day)
            lastDay[e.day] = kept.size();
        else
            lastTask[e.task] = kept.size();
        kept.push_back(e);
    }
    for (Entry &e : kept) {
        // A task's name is compared by itself as well as with its mark, so
        // its text stays (tasks are few, their names short).
        if (e.kind == Entry::Kind::Day && e.old.present)
            e.old.hasText = false;
        if (e.kind == Entry::Kind::Day && e.now.present && e.clock + textAge <= now)
            e.now.hasText = false;
        out += EncodeEntry(e);
    }
    return out;
}

// Reads our own file (making it when missing), and makes it smaller when
// that frees enough.
Status openOwn()
{
    HistoryState &s = historyState();
    const QString path = ownPath();
    QByteArray bytes;
    std::vector<Entry> entries;
    std::uint64_t writer = 0;
    std::int64_t good = 0;
    const bool exists = QFileInfo::exists(path);
    if (exists
        && (!readHistoryFile(path, bytes) || !DecodeFile(bytes, writer, entries, good) || writer != s.self)) {
        // Not ours to append to (another format, or damaged at its head):
        // kept aside for what it still tells a reader, and begun anew.
        const QString aside = path + QStringLiteral(".unusable-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (!io::Rename(path, aside))
            return io::Failure(path, errno);
    }
    if (!exists || writer != s.self) {
        s.serial = 1;
        Entry computer;
        computer.kind = Entry::Kind::Computer;
        computer.serial = s.serial;
        computer.clock = nextClock();
        computer.host = QSysInfo::machineHostName().toUtf8();
        const QByteArray fresh = EncodeHead(s.self) + EncodeEntry(computer);
        if (Status made = writeWhole(FileName(s.self), fresh, false); !made.ok())
            return made;
        s.size = fresh.size();
        return Status::success();
    }
    s.size = good;
    for (const Entry &e : entries) {
        s.serial = std::max(s.serial, e.serial);
        s.clock = std::max(s.clock, e.clock);
    }
    if (bytes.size() > compactAbove) {
        const QByteArray smaller = compacted(entries, std::max(nowMs(), s.clock));
        if (smaller.size() <= bytes.size() * 3 / 4) {
            if (Status written = writeWhole(FileName(s.self), smaller, true); !written.ok())
                return written;
            s.size = smaller.size();
        }
    }
    return Status::success();
}

Status append(Entry e)
{
    HistoryState &s = historyState();
    if (s.self == 0)
        return Status::failure(Status::Code::NoTable, QStringLiteral("这台电脑的改动记录没有打开。"));
    e.writer = s.self;
    const QString path = ownPath();
    io::Fd fd(io::Create(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK, kMode));
    if (fd.get() < 0)
        return io::Failure(path, errno);
    struct stat st {};
    if (!io::StatOpen(fd.get(), st))
        return io::Failure(path, errno);
    if (st.st_size != s.size)
        s.files.erase(FileName(s.self));   // read again by the next Known()
    if (st.st_size == 0) {
        // Removed meanwhile (and made again by this open): begun anew, the
        // serials going on.
        const QByteArray head = EncodeHead(s.self);
        if (!io::WriteAt(fd.get(), head.constData(), head.size(), 0))
            return io::Failure(path, errno);
        s.size = head.size();
    } else if (st.st_size != s.size) {
        // Not as we left it: a tail torn by a power loss, or the file put
        // back from elsewhere. Its good entries stay; we go on after them.
        QByteArray bytes;
        std::vector<Entry> entries;
        std::uint64_t writer = 0;
        std::int64_t good = 0;
        if (!io::ReadAll(fd.get(), bytes) || !DecodeFile(bytes, writer, entries, good) || writer != s.self)
            good = 0;
        if (good == 0)
            return Status::failure(Status::Code::NotThisLayout,
                                   QStringLiteral("这台电脑的改动记录“%1”不能再接着写。").arg(path));
        for (const Entry &old : entries)
            s.serial = std::max(s.serial, old.serial);
        s.size = good;
    }
    e.serial = ++s.serial;
    e.clock = nextClock();
    if (e.kind == Entry::Kind::Task && e.task.writer == 0 && e.task.serial == 0)
        e.task = {s.self, e.serial};
    const QByteArray bytes = EncodeEntry(e);
    if (!io::Truncate(fd.get(), s.size) || !io::WriteAt(fd.get(), bytes.constData(), bytes.size(), s.size)
        || !io::SyncData(fd.get(), io::SyncSite::HistoryAppended)) {
        const int error = errno;
        io::TruncateIfPossible(fd.get(), s.size);
        return io::Failure(path, error);
    }
    s.size += bytes.size();
    // What Known() would read back: kept without reading the file again.
    Cached &own = s.files[FileName(s.self)];
    if (own.size >= 0 && statOf(path, own.size, own.mtime)) {
        own.entries.push_back(e);
        s.knowledge.add(std::move(e));
    } else {
        s.stale = true;
    }
    return Status::success();
}

// The task a record of our tasks file is: as the histories know it, else a
// task from before them, known by its tag.
TaskId taskFor(std::int32_t tag, const Version &old)
{
    if (const auto known = Known().taskOf(tag, old.text, old.done))
        return *known;
    return {0, std::uint32_t(std::max(tag, 0))};
}

}   // namespace

Status Start(const QString &folder)
{
    Stop();
    HistoryState &s = historyState();
    s.folder = folder;
    Status status;
    s.self = identity(status);
    if (s.self == 0)
        return status;
    // Every clock seen so far, so that ours comes after them.
    static_cast<void>(Known());
    if (Status own = openOwn(); !own.ok()) {
        s.self = 0;
        return own;
    }
    s.stale = true;
    return Status::success();
}

void Stop()
{
    historyState() = HistoryState();
}

bool Started()
{
    return historyState().self != 0;
}

std::uint64_t Self()
{
    return historyState().self;
}

const Knowledge &Known()
{
    HistoryState &s = historyState();
    if (s.folder.isEmpty())
        return s.knowledge;
    const QDir dir(s.folder);
    std::set<QString> present;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (!IsHistoryName(name))
            continue;
        const QString path = dir.filePath(name);
        std::int64_t size = 0;
        std::int64_t mtime = 0;
        if (!statOf(path, size, mtime))
            continue;
        present.insert(name);
        Cached &c = s.files[name];
        if (c.size == size && c.mtime == mtime)
            continue;
        c.size = size;
        c.mtime = mtime;
        c.entries.clear();
        QByteArray bytes;
        std::uint64_t writer = 0;
        std::int64_t good = 0;
        if (size <= 64LL * 1024 * 1024 && readHistoryFile(path, bytes))
            static_cast<void>(DecodeFile(bytes, writer, c.entries, good));
        s.stale = true;
    }
    for (auto it = s.files.begin(); it != s.files.end();) {
        if (present.count(it->first)) {
            ++it;
        } else {
            it = s.files.erase(it);
            s.stale = true;
        }
    }
    if (s.stale) {
        std::vector<Entry> all;
        std::set<std::tuple<std::uint64_t, std::uint32_t>> seen;   // a file and its copy tell it once
        for (const auto &[name, c] : s.files) {
            for (const Entry &e : c.entries) {
                if (seen.emplace(e.writer, e.serial).second)
                    all.push_back(e);
            }
        }
        s.knowledge = Knowledge(std::move(all));
        s.clock = std::max(s.clock, s.knowledge.latestClock());
        s.stale = false;
    }
    return s.knowledge;
}

Knowledge ReadFolder(const QString &folder)
{
    const QDir dir(folder);
    std::vector<Entry> all;
    std::set<std::tuple<std::uint64_t, std::uint32_t>> seen;   // a file and its copy tell it once
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        const QString path = dir.filePath(name);
        std::int64_t size = 0;
        std::int64_t mtime = 0;
        QByteArray bytes;
        std::vector<Entry> entries;
        std::uint64_t writer = 0;
        std::int64_t good = 0;
        if (!IsHistoryName(name) || !statOf(path, size, mtime) || size > 64LL * 1024 * 1024
            || !readHistoryFile(path, bytes) || !DecodeFile(bytes, writer, entries, good))
            continue;
        for (Entry &e : entries) {
            if (seen.emplace(e.writer, e.serial).second)
                all.push_back(std::move(e));
        }
    }
    return Knowledge(std::move(all));
}

Status RecordDay(double day, const Text &old, const Text &now)
{
    if (old == now)
        return Status::success();
    Entry e;
    e.kind = Entry::Kind::Day;
    e.day = day;
    e.old = Version::note(old);
    e.now = Version::note(now);
    return append(std::move(e));
}

Status RecordTaskAdded(std::int32_t tag, const Text &name)
{
    Entry e;
    e.kind = Entry::Kind::Task;
    e.tag = tag;
    e.old = Version::absent();
    e.now = Version::task(name, false);
    return append(std::move(e));   // its own serial names the task
}

Status RecordTaskChanged(std::int32_t tag, const Version &old, const Version &now)
{
    if (old == now)
        return Status::success();
    Entry e;
    e.kind = Entry::Kind::Task;
    e.task = taskFor(tag, old);
    e.tag = tag;
    e.old = old;
    e.now = now;
    return append(std::move(e));
}

Status RecordDayChoice(double day, const std::vector<Text> &replaced, const Text &now)
{
    for (const Text &old : replaced) {
        if (old == now)
            continue;
        Entry e;
        e.kind = Entry::Kind::Day;
        e.choice = true;
        e.day = day;
        e.old = Version::note(old);
        e.now = Version::note(now);
        if (Status s = append(std::move(e)); !s.ok())
            return s;
    }
    return Status::success();
}

Status RecordTaskChoice(TaskId task, const std::vector<Version> &replaced, const Version &now)
{
    for (const Version &old : replaced) {
        if (old == now)
            continue;
        Entry e;
        e.kind = Entry::Kind::Task;
        e.choice = true;
        e.task = task;
        e.old = old;
        e.now = now;
        if (Status s = append(std::move(e)); !s.ok())
            return s;
    }
    return Status::success();
}

Status RecordTaskSplit(const Version &version)
{
    Entry e;
    e.kind = Entry::Kind::Task;
    e.choice = true;
    e.old = Version::absent();
    e.now = version;
    return append(std::move(e));
}

void SetCompaction(std::int64_t size, std::uint64_t age)
{
    compactAbove = size;
    textAge = age;
}

}   // namespace store::history
