// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "store/table.h"

#include "store/fileio.h"
#include "store/layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

using namespace store::layout;
using format::GetI32;
using format::PutI32;

Table::Table(Text name, QString path)
    : m_name(std::move(name)), m_path(std::move(path)), m_nativePath(QFile::encodeName(m_path)),
      m_salt(QRandomGenerator::system()->generate())
{
}

Table::~Table()
{
    closeJournal();
}

const format::Field *Table::findField(const Text &fieldName) const
{
    for (const format::Field &f : m_layout.fields) {
        if (format::SameName(f.name, fieldName)) {
            m_lastFields[1] = m_lastFields[0];
            return m_lastFields[0] = &f;
        }
    }
    return nullptr;
}

// --- opening -----------------------------------------------------------------------------

Status Table::openFile()
{
    // Never waits: a FIFO or a device at the path is refused below.
    m_fd.reset(io::Open(m_path, O_RDWR | O_NONBLOCK));
    if (m_fd.get() < 0)
        return io::Failure(m_path, errno);
    struct stat st {};
    if (::fstat(m_fd.get(), &st) != 0)
        return io::Failure(m_path, errno);
    if (!S_ISREG(st.st_mode))
        return Status::failure(Status::Code::NotThisLayout,
                               QStringLiteral("%1 不是普通文件").arg(QDir::toNativeSeparators(m_path)));
    m_id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return Status::success();
}

// The lock belongs to the open file description, so a descriptor duplicated
// from the open table's holds it too, and goes on holding it once that table
// is closed. The open table leaves no journal of its own beside the file for
// this one to find, nor one that this one's open would remove under it.
Status Table::shareLockOf(Table &open)
{
    if (Status released = open.releaseJournal(); !released)
        return released;
    const int shared = ::fcntl(open.m_fd.get(), F_DUPFD_CLOEXEC, 0);
    if (shared < 0)
        return io::Failure(m_path, errno);
    m_fd.reset(shared);
    return Status::success();
}

Status Table::load()
{
    if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Status::failure(
                Status::Code::Locked,
                QStringLiteral("%1 已被另一个程序打开").arg(QDir::toNativeSeparators(m_path)));
        return io::Failure(m_path, errno);
    }
    const QString directory = QFileInfo(m_path).absolutePath();
    m_dirFd.reset(io::Open(directory, O_RDONLY | O_DIRECTORY));
    if (m_dirFd.get() < 0)
        return io::Failure(directory, errno);
    // Every change needs its journal beside the file; better to know now.
    if (::access(QFile::encodeName(directory).constData(), W_OK | X_OK) != 0)
        return io::Failure(directory, errno);

    if (Status recovered = journal::Recover(m_path, m_fd.get(), m_dirFd.get(), m_id); !recovered)
        return recovered;
    struct stat st {};
    if (::fstat(m_fd.get(), &st) != 0)
        return io::Failure(m_path, errno);
    if (Status layoutOk = readLayout(st.st_size); !layoutOk)
        return layoutOk;
    if (Status loaded = repairAndLoad(st.st_size); !loaded)
        return loaded;
    m_blockRecords = static_cast<std::int32_t>(
        std::max<std::int64_t>(1, kBlockBytes / m_layout.recordLength));
    m_current = 0;
    noteFileState();
    m_checked = Status::success();
    return Status::success();
}

Status Table::releaseJournal()
{
    // A roll-back writes to the file: this table knows the file as it leaves it.
    if (Status settled = finish(settlePending()); !settled)
        return settled;
    closeJournal();
    return Status::success();
}

// --- another program's changes ----------------------------------------------------------

void Table::noteFileState()
{
    struct stat st {};
    if (::fstat(m_fd.get(), &st) != 0) {
        m_known = FileState();   // unknown: the next check finds the file changed
        return;
    }
    m_known = {st.st_size, st.st_mtim, st.st_ctim};
}

Status Table::finish(Status s)
{
    noteFileState();
    return s;
}

// A sync tool renames a copy over the path; an editor or a copy put back
// writes the file in place, and may give it back an older modification time,
// never an older change time. Two stats, and a read of the head where times
// are coarse (a file system that keeps seconds only, say).
bool Table::fileUnchanged(bool readHead) const
{
    struct stat atPath {};
    struct stat open {};
    if (::stat(m_nativePath.constData(), &atPath) != 0 || ::fstat(m_fd.get(), &open) != 0)
        return false;
    const auto same = [](const struct timespec &a, const struct timespec &b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (atPath.st_dev != static_cast<dev_t>(m_id.device) || atPath.st_ino != static_cast<ino_t>(m_id.inode)
        || open.st_size != m_known.size || !same(open.st_mtim, m_known.modified)
        || !same(open.st_ctim, m_known.changed))
        return false;
    // A change left pending may hold part of its head in the file.
    if (m_pending || !readHead)
        return true;
    QByteArray head(m_head.size(), Qt::Uninitialized);
    return io::ReadAt(m_fd.get(), head.data(), head.size(), 0) && head == m_head;
}

// --- reading ---------------------------------------------------------------------------------

const char *Table::loadRecord(std::int32_t number) const
{
    for (int i = 0; i < kBlocks; ++i) {
        const Block &b = m_blocks[size_t(i)];
        if (number >= b.first && number < b.first + b.count) {
            m_lastBlock = i;
            return b.bytes.constData() + std::int64_t(number - b.first) * m_layout.recordLength;
        }
    }
    // Until the next check, a failed read is not tried again record by record.
    if (readFailed())
        return nullptr;
    int victim = 0;
    for (int i = 1; i < kBlocks; ++i) {
        if (m_blocks[size_t(i)].used < m_blocks[size_t(victim)].used)
            victim = i;
    }
    Block &b = m_blocks[size_t(victim)];
    const std::int32_t first = (number - 1) / m_blockRecords * m_blockRecords + 1;
    const std::int32_t records = std::min(m_blockRecords, count() - first + 1);
    const std::int64_t length = std::int64_t(records) * m_layout.recordLength;
    b.count = 0;
    b.bytes.resize(static_cast<qsizetype>(length));
    if (!io::ReadAt(m_fd.get(), b.bytes.data(), length, recordOffset(first))) {
        m_readFailure = Status::failure(Status::Code::Io,
                                        QStringLiteral("读取 %1 失败：%2")
                                            .arg(QDir::toNativeSeparators(m_path), io::SystemReason(errno)));
        return nullptr;
    }
    // What a change left pending overwrote is read as it was before it.
    const std::int64_t from = recordOffset(first);
    for (const journal::Region &r : m_pendingOriginals.regions) {
        const std::int64_t lo = std::max<std::int64_t>(r.offset, from);
        const std::int64_t hi = std::min<std::int64_t>(r.offset + r.bytes.size(), from + length);
        if (lo < hi)
            std::memcpy(b.bytes.data() + (lo - from), r.bytes.constData() + (lo - r.offset), size_t(hi - lo));
    }
    b.first = first;
    b.count = records;
    b.used = ++m_uses;
    m_lastBlock = victim;
    return b.bytes.constData() + std::int64_t(number - first) * m_layout.recordLength;
}

Value Table::readThroughBlocks(const format::Field &f) const
{
    const char *rec = record(m_current);
    if (!rec)
        return format::EmptyValue(f.type);
    if (f.size > 0 && f.size <= 8) {
        Column *column = nullptr;
        for (Column &c : m_columns) {
            if (c.field == &f)
                column = &c;
        }
        for (Column &c : m_columns) {
            if (!column && !c.field) {
                column = &c;
                c.field = &f;
            }
        }
        // Only a run from the first record on: a column has no holes.
        if (column && m_current == column->filled + 1) {
            column->bytes.insert(column->bytes.end(), rec + f.offset, rec + f.offset + f.size);
            ++column->filled;
        }
    }
    return format::Decode(f, rec);
}

void Table::cacheRecord(std::int32_t number, const char *bytes)
{
    for (Column &c : m_columns) {
        if (!c.field)
            continue;
        const std::int64_t size = c.field->size;
        const char *field = bytes + c.field->offset;
        if (number <= c.filled)
            std::memcpy(c.bytes.data() + std::int64_t(number - 1) * size, field, size_t(size));
        else if (number == c.filled + 1 && c.filled == count() - 1) {
            c.bytes.insert(c.bytes.end(), field, field + size);
            ++c.filled;
        }
    }
    const std::int64_t length = m_layout.recordLength;
    for (Block &b : m_blocks) {
        if (b.count > 0 && number >= b.first && number < b.first + b.count) {
            std::memcpy(b.bytes.data() + std::int64_t(number - b.first) * length, bytes, size_t(length));
            return;
        }
        // An append lands at the end of the block it belongs to, when that is held.
        if (b.count > 0 && number == b.first + b.count && b.count < m_blockRecords) {
            b.bytes.append(bytes, static_cast<qsizetype>(length));
            ++b.count;
            return;
        }
    }
}

void Table::cacheTag(std::int32_t number, std::int32_t tag)
{
    for (Block &b : m_blocks) {
        if (b.count > 0 && number >= b.first && number < b.first + b.count)
            PutI32(b.bytes.data() + std::int64_t(number - b.first) * m_layout.recordLength, tag);
    }
}

void Table::dropCache()
{
    for (Block &b : m_blocks) {
        b.count = 0;
        b.first = 0;
    }
    for (Column &c : m_columns) {
        c.filled = 0;
        c.bytes.clear();
    }
}

// --- the index by day --------------------------------------------------------------------

namespace {

// Days compare as numbers, then records by number.
struct ByDay {
    const std::vector<double> &days;
    bool operator()(std::int32_t record, std::pair<double, std::int32_t> key) const
    {
        const double d = days[size_t(record - 1)];
        return d < key.first || (d == key.first && record < key.second);
    }
};

}   // namespace

bool Table::buildDayIndex(const format::Field &f, DayOf dayOf) const
{
    m_dayIndex.reset();
    auto index = std::make_unique<DayIndex>();
    index->field = &f;
    index->dayOf = dayOf;
    const std::int32_t n = count();
    index->days.reserve(size_t(n));
    index->order.reserve(size_t(n));
    // Through the blocks: the file is read once, in long runs, and no more
    // of it is held than the blocks hold.
    for (std::int32_t k = 1; k <= n; ++k) {
        const char *rec = record(k);
        if (!rec)
            return false;
        const double day = dayOf(format::Decode(f, rec).dateTime);
        index->days.push_back(day);
        if (!std::isnan(day))   // equal to no day, not even itself
            index->order.push_back(k);
    }
    // Notes are mostly added a day after the day before: usually sorted already.
    const auto earlier = [&days = index->days](std::int32_t a, std::int32_t b) {
        return days[size_t(a - 1)] < days[size_t(b - 1)];
    };
    if (!std::is_sorted(index->order.begin(), index->order.end(), earlier))
        std::stable_sort(index->order.begin(), index->order.end(), earlier);
    m_dayIndex = std::move(index);
    return true;
}

std::int32_t Table::findDay(const format::Field &f, double day, DayOf dayOf, std::int32_t from) const
{
    if (readFailed())
        return -1;
    if ((!m_dayIndex || m_dayIndex->field != &f || m_dayIndex->dayOf != dayOf) && !buildDayIndex(f, dayOf))
        return -1;
    if (std::isnan(day))
        return 0;
    const DayIndex &index = *m_dayIndex;
    const auto at = std::lower_bound(index.order.begin(), index.order.end(), std::pair(day, from),
                                     ByDay{index.days});
    return at != index.order.end() && index.days[size_t(*at - 1)] == day ? *at : 0;
}

void Table::indexRecord(std::int32_t number, const char *rec)
{
    if (!m_dayIndex)
        return;
    DayIndex &index = *m_dayIndex;
    const double day = index.dayOf(format::Decode(*index.field, rec).dateTime);
    const auto n = static_cast<std::int32_t>(index.days.size());
    if (number == n + 1) {
        index.days.push_back(day);
    } else if (number >= 1 && number <= n) {
        double &was = index.days[size_t(number - 1)];
        if (was == day || (std::isnan(was) && std::isnan(day)))
            return;
        if (!std::isnan(was)) {
            const auto at = std::lower_bound(index.order.begin(), index.order.end(), std::pair(was, number),
                                             ByDay{index.days});
            index.order.erase(at);
        }
        was = day;
    } else {
        m_dayIndex.reset();   // not a record it knows: read again when next asked
        return;
    }
    if (!std::isnan(day)) {
        const auto at = std::lower_bound(index.order.begin(), index.order.end(), std::pair(day, number),
                                         ByDay{index.days});
        index.order.insert(at, number);
    }
}

// Reads no more of the file than its checked header says is there.
Status Table::readLayout(std::int64_t fileSize)
{
    QByteArray head;
    format::Layout layout;
    if (Status s = format::ReadHeadOf(m_fd.get(), m_path, fileSize, head, layout); !s)
        return s;
    m_layout = std::move(layout);
    m_head = std::move(head);
    return Status::success();
}

// Lowers a record count that covers more than the whole records present, and
// cuts off whatever follows the last counted record.
Status Table::repairAndLoad(std::int64_t fileSize)
{
    const std::int64_t whole = (fileSize - m_layout.recordsStart) / m_layout.recordLength;
    if (count() > whole) {
        char lowered[4];
        PutI32(lowered, static_cast<std::int32_t>(whole));
        const Status s = change({{kCountOffset, m_head.constData() + kCountOffset, 4}}, fileSize,
                                [&]() { return writeAt(lowered, 4, kCountOffset); });
        // A file opened without a repair has no journal beside it until its
        // first change; this one should not keep one either.
        closeJournal();
        if (!s)
            return s;
        PutI32(m_head.data() + kCountOffset, static_cast<std::int32_t>(whole));
    }
    const std::int64_t end = size();
    // Bytes past the last counted record belong to no record: an append cut
    // short, or anything else; dropping them needs no journal.
    if (fileSize > end && !(io::Truncate(m_fd.get(), end) && io::SyncData(m_fd.get(), io::SyncSite::TailCut)))
        return io::Failure(m_path, errno);
    return Status::success();
}

// --- the journal ---------------------------------------------------------------------------

Status Table::openJournal()
{
    if (m_journal.get() >= 0)
        return Status::success();
    int fd = -1;
    if (Status opened = journal::OpenForChanges(m_path, fd); !opened)
        return opened;
    m_journal.reset(fd);
    m_journalLength = 0;
    // Its directory entry is made durable once, before any change relies on it.
    if (!io::SyncFile(m_dirFd.get(), io::SyncSite::JournalCreated))
        return io::Failure(journal::PathFor(m_path), errno);
    return Status::success();
}

void Table::closeJournal()
{
    // A journal still to be rolled back stays for the next open.
    if (m_journal.get() < 0 || m_pending)
        return;
    io::RemoveIfPossible(journal::PathFor(m_path));   // one left behind is invalidated, and ignored
    m_journal.reset();
}

// Puts back what a failed change began, from its journal; on failure keeps
// the change pending, reading the records as they were before it.
bool Table::rollBack()
{
    // Whatever the blocks hold, the file may now hold something else.
    dropCache();
    struct stat st {};
    journal::Found found;
    if (::fstat(m_fd.get(), &st) != 0 || !journal::Read(m_journal.get(), m_id, st.st_size, found)) {
        m_pending = true;
        return false;
    }
    if (!found.thisFile || found.damaged)   // the file was not touched under it
        return true;
    if (journal::Apply(m_fd.get(), found.contents) && journal::Invalidate(m_journal.get(), m_journalLength))
        return true;
    m_pendingOriginals = std::move(found.contents);
    m_pending = true;
    return false;
}

Status Table::settlePending()
{
    if (!m_pending)
        return Status::success();
    if (!rollBack())
        return io::Failure(m_path, errno);
    m_pending = false;
    m_pendingOriginals = journal::Contents();
    dropCache();
    return Status::success();
}

// Overwrites bytes of the file under the journal (see README.md). The
// original bytes are borrowed: they must stay as they are until the journal
// is written. On failure the file is rolled back at once when it can be, else
// as soon as the next change or open comes.
Status Table::change(const std::vector<journal::Piece> &originals, std::int64_t originalSize,
                     const std::function<bool()> &writes)
{
    if (Status pending = settlePending(); !pending)
        return pending;
    if (++m_salt == 0)
        m_salt = 1;
    if (Status opened = openJournal(); !opened)
        return opened;
    // Zeroed over once the change is complete: kept as long as the longest.
    std::int64_t written = 0;
    const bool journalled = journal::Write(m_journal.get(), m_id, m_salt, originalSize, originals, written);
    m_journalLength = std::max(m_journalLength, written);
    if (!journalled)
        // Nothing in the file was touched; a journal cut short is incomplete.
        return io::Failure(journal::PathFor(m_path), errno);
    m_journalled = &originals;
    const bool done = writes();
    m_journalled = nullptr;
    if (done && io::SyncData(m_fd.get(), io::SyncSite::FileChanged)
        && journal::Invalidate(m_journal.get(), written))
        return Status::success();
    const int error = errno;
    rollBack();
    return io::Failure(m_path, error);
}

// Every byte the table writes into its file goes through here.
bool Table::writeAt(const char *data, std::int64_t size, std::int64_t offset)
{
    Q_ASSERT_X(journalledOrPastEnd(offset, size), "store::Table::writeAt",
               "a change overwrites counted bytes it has not journalled");
    return io::WriteAt(m_fd.get(), data, size, offset);
}

bool Table::writeVecAt(const std::vector<struct iovec> &pieces, std::int64_t offset)
{
    std::int64_t size = 0;
    for (const struct iovec &p : pieces)
        size += static_cast<std::int64_t>(p.iov_len);
    Q_ASSERT_X(journalledOrPastEnd(offset, size), "store::Table::writeVecAt",
               "a change overwrites counted bytes it has not journalled");
    return io::WriteVecAt(m_fd.get(), pieces.data(), static_cast<int>(pieces.size()), offset);
}

// The rule the crash safety rests on: a byte inside the counted records is
// overwritten only under a journal that holds its original. The count is
// raised only after a change, so size() is the counted size before it.
bool Table::journalledOrPastEnd(std::int64_t offset, std::int64_t size) const
{
    const std::int64_t end = std::min(offset + size, this->size());
    std::int64_t at = offset;
    while (at < end) {
        const journal::Piece *covering = nullptr;
        if (m_journalled) {
            for (const journal::Piece &p : *m_journalled) {
                if (p.offset <= at && at < p.offset + p.size) {
                    covering = &p;
                    break;
                }
            }
        }
        if (!covering)
            return false;
        at = covering->offset + covering->size;
    }
    return true;
}

// --- changes ---------------------------------------------------------------------------------

Status Table::add(const Values &values)
{
    if (Status s = format::CheckValues(m_layout.fields, values); !s)
        return s;
    if (count() == INT32_MAX || nextTag() == INT32_MAX)
        return Status::failure(Status::Code::BadValue, QStringLiteral("表已满"));
    if (Status pending = settlePending(); !pending)
        return finish(pending);

    const std::int64_t oldSize = size();
    QByteArray rec(m_layout.recordLength, 0);
    PutI32(rec.data(), nextTag());
    format::EncodeValues(m_layout.fields, values, rec.data());
    // Past the counted records, it belongs to no record until the count covers it.
    if (!writeAt(rec.constData(), rec.size(), oldSize)
        || !io::SyncData(m_fd.get(), io::SyncSite::RecordAppended)) {
        const int error = errno;
        io::TruncateIfPossible(m_fd.get(), oldSize);
        return finish(io::Failure(m_path, error));
    }
    char header[8];
    PutI32(header, count() + 1);
    PutI32(header + 4, nextTag() + 1);
    const Status s = change({{kCountOffset, m_head.constData() + kCountOffset, 8}}, oldSize,
                            [&]() { return writeAt(header, 8, kCountOffset); });
    if (!s) {
        // Rolled back: the record past the count belongs to nothing. A change
        // left pending is cut back to its size by its own roll-back.
        if (!m_pending)
            io::TruncateIfPossible(m_fd.get(), oldSize);
        return finish(s);
    }
    std::memcpy(m_head.data() + kCountOffset, header, 8);
    m_current = count();
    cacheRecord(m_current, rec.constData());
    indexRecord(m_current, rec.constData());
    return finish(s);
}

Status Table::modify(const Values &values)
{
    if (Status s = format::CheckValues(m_layout.fields, values); !s)
        return s;
    if (m_current < 1 || m_current > count())
        return Status::success();
    if (Status pending = settlePending(); !pending)
        return finish(pending);
    const char *old = record(m_current);
    if (!old)
        return m_readFailure;
    // The journal borrows the original, which a later read could move out of the blocks.
    const QByteArray original(old, m_layout.recordLength);
    QByteArray rec = original;
    format::EncodeValues(m_layout.fields, values, rec.data());
    const std::int64_t offset = recordOffset(m_current);
    const Status s = change({{offset, original.constData(), m_layout.recordLength}}, size(),
                            [&]() { return writeAt(rec.constData(), rec.size(), offset); });
    if (s) {
        cacheRecord(m_current, rec.constData());
        indexRecord(m_current, rec.constData());
    }
    return finish(s);
}

Status Table::deleteCurrent()
{
    if (m_current < 1 || m_current > count())
        return Status::success();
    if (Status pending = settlePending(); !pending)
        return finish(pending);
    const char *rec = record(m_current);
    if (!rec)
        return m_readFailure;
    char original[4];
    std::memcpy(original, rec, 4);
    const std::int32_t tag = GetI32(original);
    if (tag <= 0)
        return Status::success();
    char marked[4];
    PutI32(marked, -tag);
    const std::int64_t offset = recordOffset(m_current);
    const Status s = change({{offset, original, 4}}, size(), [&]() { return writeAt(marked, 4, offset); });
    if (s)
        cacheTag(m_current, -tag);
    return finish(s);
}

Status Table::purge(std::vector<std::int32_t> *removed)
{
    if (removed)
        removed->clear();
    if (Status pending = settlePending(); !pending)
        return finish(pending);
    const std::int32_t n = count();
    std::int32_t first = 0;
    for (std::int32_t k = 1; k <= n && !first; ++k) {
        const char *rec = record(k);
        if (!rec)
            return m_readFailure;
        if (GetI32(rec) <= 0)
            first = k;
    }
    if (!first) {
        m_current = 1;
        return Status::success();
    }
    // The records from the first marked one on, read in one go: the runs of
    // live ones among them are written down to it straight from there, and
    // the journal keeps the bytes they land on, the start of the same read.
    const std::int64_t length = m_layout.recordLength;
    const std::int64_t from = recordOffset(first);
    QByteArray tail(static_cast<qsizetype>(std::int64_t(n - first + 1) * length), Qt::Uninitialized);
    if (!io::ReadAt(m_fd.get(), tail.data(), tail.size(), from))
        return io::Failure(m_path, errno);
    std::vector<struct iovec> &runs = m_runs;
    runs.clear();
    std::int64_t movedBytes = 0;
    std::vector<std::int32_t> gone;
    for (std::int32_t k = first; k <= n; ++k) {
        char *rec = tail.data() + std::int64_t(k - first) * length;
        if (GetI32(rec) <= 0) {
            gone.push_back(k);
            continue;
        }
        movedBytes += length;
        if (!runs.empty() && static_cast<char *>(runs.back().iov_base) + runs.back().iov_len == rec)
            runs.back().iov_len += static_cast<size_t>(length);
        else
            runs.push_back({rec, static_cast<size_t>(length)});
    }
    const std::int32_t remaining = n - static_cast<std::int32_t>(gone.size());
    char newCount[4];
    PutI32(newCount, remaining);
    // Only the bytes the moved records land on are journalled; the records
    // past the new count are cut off once the change is complete.
    std::vector<journal::Piece> originals{{kCountOffset, m_head.constData() + kCountOffset, 4}};
    if (movedBytes > 0)
        originals.push_back({from, tail.constData(), movedBytes});
    const Status s = change(originals, size(), [&]() {
        return (runs.empty() || writeVecAt(runs, from)) && writeAt(newCount, 4, kCountOffset);
    });
    if (!s)
        return finish(s);
    std::memcpy(m_head.data() + kCountOffset, newCount, 4);
    m_current = 1;
    dropCache();
    m_dayIndex.reset();   // the records after the first purged one are renumbered
    // They belong to no record now; a cut that fails leaves them to the next open.
    io::TruncateIfPossible(m_fd.get(), size());
    if (removed)
        *removed = std::move(gone);
    return finish(s);
}

Status Table::readAll(std::vector<StoredRecord> &records) const
{
    records.clear();
    const std::int32_t n = count();
    records.reserve(size_t(n));
    for (std::int32_t k = 1; k <= n; ++k) {
        const char *rec = record(k);
        if (!rec) {
            records.clear();
            return m_readFailure;
        }
        StoredRecord r;
        r.tag = GetI32(rec);
        r.values.reserve(m_layout.fields.size());
        for (const format::Field &f : m_layout.fields) {
            if (f.size > 0)
                r.values.emplace_back(format::Decode(f, rec));
            else
                r.values.emplace_back(std::nullopt);
        }
        records.push_back(std::move(r));
    }
    return Status::success();
}

namespace {

Status checkRewrite(const std::vector<format::Field> &fields, const std::vector<StoredRecord> &records,
                    std::int32_t nextTag)
{
    const auto bad = [](const QString &why) {
        return Status::failure(Status::Code::BadValue, why);
    };
    if (records.size() >= size_t(INT32_MAX))
        return bad(QStringLiteral("记录太多"));
    if (nextTag < 1)
        return bad(QStringLiteral("下一个标记 %1 无效").arg(nextTag));
    std::vector<std::int32_t> tags;
    tags.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const std::int32_t tag = records[i].tag;
        if (tag == 0 || tag == INT32_MIN || std::abs(tag) >= nextTag)
            return bad(QStringLiteral("第 %1 条记录的标记 %2 无效").arg(i + 1).arg(tag));
        if (Status s = format::CheckValues(fields, records[i].values); !s)
            return bad(QStringLiteral("第 %1 条记录：%2").arg(i + 1).arg(s.reason));
        tags.push_back(std::abs(tag));
    }
    std::sort(tags.begin(), tags.end());
    if (const auto twice = std::adjacent_find(tags.begin(), tags.end()); twice != tags.end())
        return bad(QStringLiteral("标记 %1 重复").arg(*twice));
    return Status::success();
}

}   // namespace

// The new records are laid over the old ones in place. Those past the old
// count are written first and synced, as an append's record is: they belong
// to no record until the count covers them, and the journal then gives the
// lengthened file as the size to return to, so that the file keeps one size
// while the journal is in force. Only the records that change, and the
// count and next tag, are journalled and written; records past the new
// count are cut off once the change is complete, as a purge's are.
Status Table::rewrite(const std::vector<StoredRecord> &records, std::int32_t newNextTag)
{
    if (Status s = checkRewrite(m_layout.fields, records, newNextTag); !s)
        return s;
    if (Status pending = settlePending(); !pending)
        return finish(pending);

    const std::int64_t length = m_layout.recordLength;
    const auto n = static_cast<std::int32_t>(records.size());
    const std::int32_t old = count();
    const std::int32_t kept = std::min(n, old);
    QByteArray bytes(static_cast<qsizetype>(std::int64_t(n) * length), 0);
    for (std::int32_t k = 0; k < n; ++k) {
        char *rec = bytes.data() + std::int64_t(k) * length;
        PutI32(rec, records[size_t(k)].tag);
        format::EncodeValues(m_layout.fields, records[size_t(k)].values, rec);
    }
    // What the records that stay in place hold now, to journal what changes.
    QByteArray before(static_cast<qsizetype>(std::int64_t(kept) * length), Qt::Uninitialized);
    if (kept > 0 && !io::ReadAt(m_fd.get(), before.data(), before.size(), recordOffset(1)))
        return finish(io::Failure(m_path, errno));

    const std::int64_t oldSize = size();
    std::int64_t journalledSize = oldSize;
    if (n > old) {
        const qsizetype from = static_cast<qsizetype>(std::int64_t(old) * length);
        if (!writeAt(bytes.constData() + from, bytes.size() - from, oldSize)
            || !io::SyncData(m_fd.get(), io::SyncSite::RecordAppended)) {
            const int error = errno;
            io::TruncateIfPossible(m_fd.get(), oldSize);
            return finish(io::Failure(m_path, error));
        }
        journalledSize = oldSize + std::int64_t(n - old) * length;
    }

    char header[8];
    PutI32(header, n);
    PutI32(header + 4, newNextTag);
    std::vector<journal::Piece> originals;
    if (std::memcmp(header, m_head.constData() + kCountOffset, 8) != 0)
        originals.push_back({kCountOffset, m_head.constData() + kCountOffset, 8});
    for (std::int32_t k = 0; k < kept;) {
        const std::int64_t at = std::int64_t(k) * length;
        if (std::memcmp(before.constData() + at, bytes.constData() + at, size_t(length)) == 0) {
            ++k;
            continue;
        }
        std::int32_t end = k + 1;
        while (end < kept
               && std::memcmp(before.constData() + std::int64_t(end) * length,
                              bytes.constData() + std::int64_t(end) * length, size_t(length))
                   != 0)
            ++end;
        originals.push_back({recordOffset(k + 1), before.constData() + at, std::int64_t(end - k) * length});
        k = end;
    }
    Status s = Status::success();
    if (!originals.empty()) {
        s = change(originals, journalledSize, [&]() {
            for (const journal::Piece &p : originals) {
                const char *now = p.offset == kCountOffset
                    ? header
                    : bytes.constData() + (p.offset - m_layout.recordsStart);
                if (!writeAt(now, p.size, p.offset))
                    return false;
            }
            return true;
        });
    }
    if (!s) {
        // Rolled back: records past the old count belong to nothing. A change
        // left pending is cut back by its own roll-back and the next open.
        if (!m_pending)
            io::TruncateIfPossible(m_fd.get(), oldSize);
        return finish(s);
    }
    std::memcpy(m_head.data() + kCountOffset, header, 8);
    m_current = 1;
    dropCache();
    m_dayIndex.reset();
    // Past the new count they belong to no record; a cut that fails leaves them to the next open.
    if (n < old)
        io::TruncateIfPossible(m_fd.get(), size());
    return finish(s);
}

}   // namespace store
