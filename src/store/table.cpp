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
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

using namespace store::layout;
using format::GetI32;
using format::PutI32;

Table::Table(Text name, QString path)
    : m_name(std::move(name)), m_path(std::move(path)), m_salt(QRandomGenerator::system()->generate())
{
}

Table::~Table()
{
    if (m_map)
        ::munmap(m_map, static_cast<size_t>(m_mapLength));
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
    m_fd.reset(io::Open(m_path, O_RDWR));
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
    if (Status settled = open.settlePending(); !settled)
        return settled;
    open.closeJournal();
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
            return Status::failure(Status::Code::Locked,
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
    m_current = 0;
    return Status::success();
}

// Reads no more of the file than its checked header says is there.
Status Table::readLayout(std::int64_t fileSize)
{
    char header[kDescriptorsOffset];
    QByteArrayView fixed;
    if (fileSize >= kDescriptorsOffset) {
        if (!io::ReadAt(m_fd.get(), header, kDescriptorsOffset, 0))
            return io::Failure(m_path, errno);
        fixed = QByteArrayView(header, kDescriptorsOffset);
    }
    std::int64_t headLength = 0;
    if (Status s = format::CheckHeader(fixed, fileSize, headLength); !s)
        return s;
    QByteArray head(static_cast<qsizetype>(headLength), Qt::Uninitialized);
    if (!io::ReadAt(m_fd.get(), head.data(), headLength, 0))
        return io::Failure(m_path, errno);
    format::Layout layout;
    if (Status s = format::ReadHead(head, layout); !s)
        return s;
    m_layout = std::move(layout);
    m_head = std::move(head);
    return Status::success();
}

// Lowers a record count that covers more than the whole records present,
// cuts off whatever follows the last counted record, and maps the file.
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
    if (fileSize > end && !(io::Truncate(m_fd.get(), end) && io::SyncData(m_fd.get())))
        return io::Failure(m_path, errno);
    if (!mapAtLeast(end))
        return io::Failure(m_path, errno);
    return Status::success();
}

bool Table::mapAtLeast(std::int64_t bytes)
{
    if (bytes <= m_mapLength)
        return true;
    const std::int64_t page = ::sysconf(_SC_PAGESIZE);
    const std::int64_t wanted = bytes + bytes / 2 + (std::int64_t(1) << 16);
    const std::int64_t length = (wanted + page - 1) / page * page;
    void *map = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, m_fd.get(), 0);
    if (map == MAP_FAILED)
        return false;
    if (m_map)
        ::munmap(m_map, static_cast<size_t>(m_mapLength));
    m_map = map;
    m_mapLength = length;
    if (!m_pending)
        m_records = static_cast<const char *>(m_map) + m_layout.recordsStart;
    return true;
}

// --- the journal ---------------------------------------------------------------------------

bool Table::openJournal()
{
    if (m_journal.get() >= 0)
        return true;
    // Its directory entry is made durable once, before any change relies on it.
    m_journal.reset(io::Create(journal::PathFor(m_path), O_RDWR | O_TRUNC, 0644));
    return m_journal.get() >= 0 && io::SyncFile(m_dirFd.get());
}

void Table::closeJournal()
{
    // A journal still to be rolled back stays for the next open.
    if (m_journal.get() < 0 || m_pending)
        return;
    io::Remove(journal::PathFor(m_path));   // one left behind is invalidated, and ignored
    m_journal.reset();
}

// Puts back what a failed change began, from its journal; on failure keeps
// the change pending, reading the records as they were before it.
bool Table::rollBack()
{
    struct stat st {};
    bool complete = false;
    bool damaged = false;
    journal::Contents contents;
    if (::fstat(m_fd.get(), &st) != 0
        || !journal::Read(m_journal.get(), m_id, st.st_size, complete, damaged, contents)) {
        m_pending = true;
        return false;
    }
    if (!complete || damaged)   // the file was not touched under it
        return true;
    if (journal::Apply(m_fd.get(), contents) && journal::Invalidate(m_journal.get()))
        return true;
    if (!m_pending && m_records) {   // not yet mapped at open: the table is dropped
        const std::int64_t start = m_layout.recordsStart;
        const std::int64_t length = std::int64_t(count()) * m_layout.recordLength;
        const std::int64_t present = std::clamp<std::int64_t>(st.st_size - start, 0, length);
        m_shadow = QByteArray(static_cast<qsizetype>(length), '\0');
        std::memcpy(m_shadow.data(), m_records, static_cast<size_t>(present));
        for (const journal::Region &r : contents.regions) {
            const std::int64_t from = std::max<std::int64_t>(r.offset, start);
            const std::int64_t to = std::min<std::int64_t>(r.offset + r.bytes.size(), start + length);
            if (from < to)
                std::memcpy(m_shadow.data() + (from - start), r.bytes.constData() + (from - r.offset),
                            static_cast<size_t>(to - from));
        }
        m_records = m_shadow.constData();
    }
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
    m_shadow = QByteArray();
    m_records = static_cast<const char *>(m_map) + m_layout.recordsStart;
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
    if (!openJournal() || !journal::Write(m_journal.get(), m_id, m_salt, originalSize, originals))
        // Nothing in the file was touched; a journal cut short is incomplete.
        return io::Failure(journal::PathFor(m_path), errno);
    m_journalled = &originals;
    const bool written = writes();
    m_journalled = nullptr;
    if (written && io::SyncData(m_fd.get()) && journal::Invalidate(m_journal.get()))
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
        return pending;

    const std::int64_t oldSize = size();
    // Mapped first, so that nothing is left to undo when it cannot be.
    if (!mapAtLeast(oldSize + m_layout.recordLength))
        return io::Failure(m_path, errno);
    QByteArray rec(m_layout.recordLength, 0);
    PutI32(rec.data(), nextTag());
    format::EncodeValues(m_layout.fields, values, rec.data());
    // Past the counted records, it belongs to no record until the count covers it.
    if (!writeAt(rec.constData(), rec.size(), oldSize) || !io::SyncData(m_fd.get())) {
        const int error = errno;
        io::Truncate(m_fd.get(), oldSize);
        return io::Failure(m_path, error);
    }
    char header[8];
    PutI32(header, count() + 1);
    PutI32(header + 4, nextTag() + 1);
    const Status s = change({{kCountOffset, m_head.constData() + kCountOffset, 8}}, oldSize,
                            [&]() { return writeAt(header, 8, kCountOffset); });
    if (!s)
        return s;
    std::memcpy(m_head.data() + kCountOffset, header, 8);
    m_current = count();
    return s;
}

Status Table::modify(const Values &values)
{
    if (Status s = format::CheckValues(m_layout.fields, values); !s)
        return s;
    if (m_current < 1 || m_current > count())
        return Status::success();
    if (Status pending = settlePending(); !pending)
        return pending;
    const char *old = record(m_current);
    QByteArray rec(old, m_layout.recordLength);
    format::EncodeValues(m_layout.fields, values, rec.data());
    const std::int64_t offset = recordOffset(m_current);
    return change({{offset, old, m_layout.recordLength}}, size(),
                  [&]() { return writeAt(rec.constData(), rec.size(), offset); });
}

Status Table::deleteCurrent()
{
    if (m_current < 1 || m_current > count())
        return Status::success();
    if (Status pending = settlePending(); !pending)
        return pending;
    const std::int32_t tag = GetI32(record(m_current));
    if (tag <= 0)
        return Status::success();
    char marked[4];
    PutI32(marked, -tag);
    const std::int64_t offset = recordOffset(m_current);
    return change({{offset, record(m_current), 4}}, size(), [&]() { return writeAt(marked, 4, offset); });
}

Status Table::purge()
{
    if (Status pending = settlePending(); !pending)
        return pending;
    const std::int32_t n = count();
    std::int32_t first = 1;
    while (first <= n && GetI32(record(first)) > 0)
        ++first;
    if (first > n) {
        m_current = 1;
        return Status::success();
    }
    // The live records after the first marked one, in runs, moved down to it.
    std::vector<char> &moved = m_scratch;
    moved.clear();
    for (std::int32_t k = first; k <= n;) {
        if (GetI32(record(k)) <= 0) {
            ++k;
            continue;
        }
        std::int32_t end = k + 1;
        while (end <= n && GetI32(record(end)) > 0)
            ++end;
        moved.insert(moved.end(), record(k), record(end));
        k = end;
    }
    const std::int32_t remaining =
        first - 1 + static_cast<std::int32_t>(moved.size() / size_t(m_layout.recordLength));
    const std::int64_t from = recordOffset(first);
    char newCount[4];
    PutI32(newCount, remaining);
    // Only the bytes the moved records land on are journalled; the records
    // past the new count are cut off once the change is complete.
    std::vector<journal::Piece> originals{{kCountOffset, m_head.constData() + kCountOffset, 4}};
    if (!moved.empty())
        originals.push_back({from, record(first), std::int64_t(moved.size())});
    const Status s = change(originals, size(), [&]() {
        return (moved.empty() || writeAt(moved.data(), std::int64_t(moved.size()), from))
            && writeAt(newCount, 4, kCountOffset);
    });
    if (!s)
        return s;
    std::memcpy(m_head.data() + kCountOffset, newCount, 4);
    m_current = 1;
    // They belong to no record now; a cut that fails leaves them to the next open.
    io::Truncate(m_fd.get(), size());
    return s;
}

} // namespace store
