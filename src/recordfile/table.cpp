// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "recordfile/table.h"

#include "core/cp936.h"
#include "recordfile/layout.h"
#include "sys/changewatch.h"
#include "sys/fileio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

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

namespace {

bool sameFields(const std::vector<format::Field> &a, const std::vector<format::Field> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const format::Field &x, const format::Field &y) {
                          return format::SameName(x.name, y.name) && x.type == y.type && x.width == y.width;
                      });
}

// 日期（日期时间）、事务（文本 512 字节）
QString describeFields(const std::vector<format::Field> &fields)
{
    QStringList out;
    for (const format::Field &f : fields) {
        QString type;
        switch (FieldType(f.type)) {
        case FieldType::Integer:
            type = QStringLiteral("整数");
            break;
        case FieldType::Logical:
            type = QStringLiteral("逻辑");
            break;
        case FieldType::DateTime:
            type = QStringLiteral("日期时间");
            break;
        case FieldType::Text:
            type = QStringLiteral("文本 %1 字节").arg(f.width);
            break;
        default:
            type = QStringLiteral("类型 %1").arg(f.type);
            break;
        }
        out.append(QStringLiteral("%1（%2）").arg(core::FromCp936(f.name), type));
    }
    return out.isEmpty() ? QStringLiteral("没有字段") : out.join(u'、');
}

}   // namespace

// --- opening -----------------------------------------------------------------------------

Status Table::openFile()
{
    // Never waits: a FIFO or a device at the path is refused below.
    m_fd.reset(io::Open(m_path, O_RDWR | O_NONBLOCK));
    if (m_fd.get() < 0)
        return io::Failure(m_path, errno);
    struct stat st {};
    if (!io::StatOpen(m_fd.get(), st))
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
    const int shared = io::Duplicate(open.m_fd.get());
    if (shared < 0)
        return io::Failure(m_path, errno);
    m_fd.reset(shared);
    return Status::success();
}

Status Table::load()
{
    if (Status locked = io::LockExclusive(m_fd.get(), m_path); !locked)
        return locked;
    const QString directory = QFileInfo(m_path).absolutePath();
    // Told of from now on: what the file holds below is read after this.
    m_watched = watch::Watch(m_nativePath, QFile::encodeName(directory), m_fd.get(), m_fileWatch);
    const std::uint64_t moment = watch::Moment();
    m_dirFd.reset(io::Open(directory, O_RDONLY | O_DIRECTORY));
    if (m_dirFd.get() < 0)
        return io::Failure(directory, errno);
    // Every change needs its journal beside the file; better to know now.
    if (!io::MayAccess(directory, W_OK | X_OK))
        return io::Failure(directory, errno);

    if (Status recovered = journal::Recover(m_path, m_fd.get(), m_dirFd.get(), m_id); !recovered)
        return recovered;
    struct stat st {};
    if (!io::StatOpen(m_fd.get(), st))
        return io::Failure(m_path, errno);
    if (Status layoutOk = readLayout(st.st_size); !layoutOk)
        return layoutOk;
    if (m_expected && !sameFields(*m_expected, m_layout.fields))
        return Status::failure(Status::Code::NotThisLayout,
                               QStringLiteral("字段与原来的不同：原来是%1，现在是%2")
                                   .arg(describeFields(*m_expected), describeFields(m_layout.fields)));
    m_cache.attach(m_fd.get(), m_path, m_layout.recordsStart, m_layout.recordLength, &m_pendingOriginals);
    if (Status loaded = repairAndLoad(st.st_size); !loaded)
        return loaded;
    m_current = 0;
    noteFileState();
    m_checked = Status::success();
    m_checkedAt = moment;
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
    // The system tells of our own writes as of anyone's. When the file had
    // been found as we left it at the last notice read, whatever is told
    // from then to now is taken for ours, as the times read next are: the
    // next look then needs no read of the head. Read before the times, so
    // that a write told after this is looked for. Otherwise (a change made
    // on a file not looked at since a notice) the notice stands.
    const bool asFound = untoldSince(watch::Last());
    const std::uint64_t moment = asFound ? watch::MomentOfOwnWrites(m_fileWatch) : 0;
    struct stat st {};
    if (!io::StatOpen(m_fd.get(), st)) {
        m_known = FileState();   // unknown: the next check finds the file changed
        return;
    }
    m_known = {st.st_size, st.st_mtim, st.st_ctim};
    if (asFound)
        m_checkedAt = moment;
}

Status Table::finish(Status s)
{
    noteFileState();
    assertState();
    return s;
}

// As SQLite's pager asserts its state at each transition: the whole of it,
// after every change, whether it was made or not.
void Table::assertState() const
{
    Q_ASSERT_X(!m_pending || m_journal.get() >= 0, "store::Table", "a change left pending has no journal");
    Q_ASSERT_X(m_pending || m_pendingOriginals.regions.empty(), "store::Table",
               "originals of a change no longer pending");
    Q_ASSERT_X(!m_journalled, "store::Table", "a change still under way");
    Q_ASSERT_X(m_current >= 0 && m_current <= count() + 1, "store::Table", "the current record out of range");
    Q_ASSERT_X(m_cache.holdsCountedOnly(count()), "store::Table", "the cache holds records not counted");
    Q_ASSERT_X(m_dayIndex.coversExactly(count()), "store::Table",
               "the index by day does not cover exactly the counted records in order");
}

// A sync tool renames a copy over the path; an editor or a copy put back
// writes the file in place, and may give it back an older modification time,
// never an older change time. One stat of the path: when it names the file
// open, its size and times are that file's. And a read of the head where
// times are coarse (a file system that keeps seconds only, say).
bool Table::fileUnchanged(bool readHead) const
{
    struct stat atPath {};
    if (!io::Stat(m_nativePath, atPath))
        return false;
    const auto same = [](const struct timespec &a, const struct timespec &b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (atPath.st_dev != static_cast<dev_t>(m_id.device) || atPath.st_ino != static_cast<ino_t>(m_id.inode)
        || atPath.st_size != m_known.size || !same(atPath.st_mtim, m_known.modified)
        || !same(atPath.st_ctim, m_known.changed))
        return false;
    // A change left pending may hold part of its head in the file.
    if (m_pending || !readHead)
        return true;
    QByteArray head(m_head.size(), Qt::Uninitialized);
    return io::ReadAt(m_fd.get(), head.data(), head.size(), 0) && head == m_head;
}

bool Table::contentsAsLeft() const
{
    struct stat open {};
    if (!io::StatOpen(m_fd.get(), open) || open.st_size != m_known.size
        || open.st_mtim.tv_sec != m_known.modified.tv_sec || open.st_mtim.tv_nsec != m_known.modified.tv_nsec)
        return false;
    if (m_pending)
        return true;
    QByteArray head(m_head.size(), Qt::Uninitialized);
    return io::ReadAt(m_fd.get(), head.data(), head.size(), 0) && head == m_head;
}

Status Table::contents(QByteArray &out, bool asRead)
{
    out.clear();
    std::int64_t length = size();
    if (asRead) {
        if (Status settled = finish(settlePending()); !settled)
            return settled;
    } else {
        struct stat st {};
        if (!io::StatOpen(m_fd.get(), st))
            return io::Failure(m_path, errno);
        length = st.st_size;
    }
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (!io::ReadAt(m_fd.get(), bytes.data(), bytes.size(), 0))
        return io::Failure(m_path, errno);
    out = std::move(bytes);
    return Status::success();
}

unsigned Table::mode(unsigned fallback) const
{
    struct stat st {};
    return io::StatOpen(m_fd.get(), st) ? unsigned(st.st_mode & 07777) : fallback;
}

// --- reading ---------------------------------------------------------------------------------

std::int32_t Table::findDay(const format::Field &f, double day, DayOf dayOf, std::int32_t from) const
{
    if (readFailed())
        return -1;
    // The file is read once, in long runs, and none of it is held after.
    RecordCache::Pass pass;
    if (!m_dayIndex.covers(f, dayOf) && !m_dayIndex.build(f, dayOf, count(), [&](std::int32_t k) {
            return m_cache.passRecord(pass, k, count());
        }))
        return -1;
    return m_dayIndex.find(day, from);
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
        const Status s = change({{kCountOffset, m_head.constData() + kCountOffset, 4,
                                  journal::WideChecksum(lowered, 4)}},
                                fileSize, {}, [&]() { return writeAt(lowered, 4, kCountOffset); });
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
    // Its zeroes are made durable before the table lets go of the file: once
    // it has, another program may change the file in place, and the last
    // change's journal must not come back after a power loss and be rolled
    // back over that program's bytes. A failure leaves a journal that the
    // next open tells from another by its checksums.
    if (m_journalUnsynced)
        static_cast<void>(io::SyncData(m_journal.get(), io::SyncSite::JournalClosed));
    // Only our own: a sync tool may have put another machine's journal at its name.
    struct stat atPath {};
    struct stat ours {};
    const QString path = journal::PathFor(m_path);
    if (io::StatNoFollow(path, atPath) && io::StatOpen(m_journal.get(), ours) && atPath.st_dev == ours.st_dev
        && atPath.st_ino == ours.st_ino)
        io::RemoveIfPossible(path);   // one left behind is invalidated, and ignored
    m_journal.reset();
    m_journalUnsynced = false;
}

// Puts back what a failed change began, from its journal; on failure keeps
// the change pending, reading the records as they were before it.
bool Table::rollBack()
{
    // Whatever the blocks hold, the file may now hold something else.
    m_cache.drop();
    struct stat st {};
    journal::Found found;
    if (!io::StatOpen(m_fd.get(), st) || !journal::Read(m_journal.get(), m_id, st.st_size, found)) {
        m_pending = true;
        return false;
    }
    if (!found.thisFile || found.damaged)   // the file was not touched under it
        return true;
    m_journalUnsynced = true;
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
    m_cache.drop();
    return Status::success();
}

// Overwrites bytes of the file under the journal (see README.md). The
// original bytes are borrowed: they must stay as they are until the journal
// is written. On failure the file is rolled back at once when it can be, else
// as soon as the next change or open comes.
Status Table::change(const std::vector<journal::Piece> &originals, std::int64_t originalSize,
                     journal::Grown grown, const std::function<bool()> &writes)
{
    if (Status pending = settlePending(); !pending)
        return pending;
    if (++m_salt == 0)
        m_salt = 1;
    if (Status opened = openJournal(); !opened)
        return opened;
    // Zeroed over once the change is complete: kept as long as the longest.
    std::int64_t written = 0;
    const bool journalled = journal::Write(m_journal.get(), m_id, m_salt, originalSize, grown, originals,
                                           written);
    m_journalLength = std::max(m_journalLength, written);
    if (!journalled)
        // Nothing in the file was touched; a journal cut short is incomplete.
        return io::Failure(journal::PathFor(m_path), errno);
    m_journalled = &originals;
    const bool done = writes();
    m_journalled = nullptr;
    if (done && io::SyncData(m_fd.get(), io::SyncSite::FileChanged)) {
        // The change is complete and durable. The journal's original bytes
        // are zeroed so that no text stays in it, and so that a process
        // killed now leaves nothing to roll back; should that write fail,
        // the journal still tells by its checksums that its change completed.
        static_cast<void>(journal::Invalidate(m_journal.get(), written));
        m_journalUnsynced = true;
        return Status::success();
    }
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

}   // namespace store
