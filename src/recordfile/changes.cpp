// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The record store's changes, as the open table makes them: each through
// the journal protocol of table.cpp (see README.md).

#include "recordfile/table.h"

#include "recordfile/layout.h"
#include "sys/fileio.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/uio.h>

namespace store {

using namespace store::layout;
using format::GetI32;
using format::PutI32;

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
    char header[8];
    PutI32(header, count() + 1);
    PutI32(header + 4, nextTag() + 1);
    // The record goes past the counted ones, where it belongs to no record
    // until the count covers it, under the same journal as the count: the
    // journal's checksum of it tells a record that reached the disk whole
    // from one a power loss cut, so it needs no sync of its own.
    const Status s = change(
        {{kCountOffset, m_head.constData() + kCountOffset, 8, journal::WideChecksum(header, 8)}}, oldSize,
        {oldSize + rec.size(), journal::WideChecksum(rec.constData(), rec.size())},
        [&]() { return writeAt(rec.constData(), rec.size(), oldSize) && writeAt(header, 8, kCountOffset); });
    if (!s) {
        // Rolled back: the record past the count belongs to nothing. A change
        // left pending is cut back to its size by its own roll-back.
        if (!m_pending)
            io::TruncateIfPossible(m_fd.get(), oldSize);
        return finish(s);
    }
    std::memcpy(m_head.data() + kCountOffset, header, 8);
    m_current = count();
    m_cache.wrote(m_current, rec.constData(), count());
    m_dayIndex.wrote(m_current, rec.constData());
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
        return readFailure();
    // The journal borrows the original, which a later read could move out of the blocks.
    const QByteArray original(old, m_layout.recordLength);
    QByteArray rec = original;
    format::EncodeValues(m_layout.fields, values, rec.data());
    const std::int64_t offset = recordOffset(m_current);
    const Status s = change({{offset, original.constData(), m_layout.recordLength,
                              journal::WideChecksum(rec.constData(), rec.size())}},
                            size(), {}, [&]() { return writeAt(rec.constData(), rec.size(), offset); });
    if (s) {
        m_cache.wrote(m_current, rec.constData(), count());
        m_dayIndex.wrote(m_current, rec.constData());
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
        return readFailure();
    char original[4];
    std::memcpy(original, rec, 4);
    const std::int32_t tag = GetI32(original);
    if (tag <= 0)
        return Status::success();
    char marked[4];
    PutI32(marked, -tag);
    const std::int64_t offset = recordOffset(m_current);
    const Status s = change({{offset, original, 4, journal::WideChecksum(marked, 4)}}, size(), {},
                            [&]() { return writeAt(marked, 4, offset); });
    if (s)
        m_cache.wroteTag(m_current, -tag);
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
            return readFailure();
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
    std::vector<journal::Piece> originals{
        {kCountOffset, m_head.constData() + kCountOffset, 4, journal::WideChecksum(newCount, 4)}};
    if (movedBytes > 0) {
        journal::WideHasher landed;
        for (const struct iovec &run : runs)
            landed.add(static_cast<const char *>(run.iov_base), static_cast<std::int64_t>(run.iov_len));
        originals.push_back({from, tail.constData(), movedBytes, landed.finish()});
    }
    const Status s = change(originals, size(), {}, [&]() {
        return (runs.empty() || writeVecAt(runs, from)) && writeAt(newCount, 4, kCountOffset);
    });
    if (!s)
        return finish(s);
    std::memcpy(m_head.data() + kCountOffset, newCount, 4);
    m_current = 1;
    m_cache.drop();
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
            return readFailure();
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

Status Table::readBytes(QByteArray &out) const
{
    out.clear();
    if (readFailed())
        return readFailure();
    QByteArray bytes(static_cast<qsizetype>(size()), Qt::Uninitialized);
    if (!io::ReadAt(m_fd.get(), bytes.data(), bytes.size(), 0))
        return io::Failure(m_path, errno);
    std::memcpy(bytes.data(), m_head.constData(), static_cast<size_t>(m_head.size()));
    // A change left pending is read as it was before it, as the records are.
    for (const journal::Region &r : m_pendingOriginals.regions) {
        if (r.offset >= m_head.size() && r.offset < bytes.size())
            std::memcpy(bytes.data() + r.offset, r.bytes.constData(),
                        static_cast<size_t>(std::min<std::int64_t>(r.bytes.size(), bytes.size() - r.offset)));
    }
    out = std::move(bytes);
    return Status::success();
}

namespace {

Status badRewrite(const QString &why)
{
    return Status::failure(Status::Code::BadValue, why);
}

Status checkRewrite(const std::vector<format::Field> &fields, const std::vector<StoredRecord> &records,
                    std::int32_t nextTag)
{
    if (records.size() >= size_t(INT32_MAX))
        return badRewrite(QStringLiteral("记录太多"));
    if (nextTag < 1)
        return badRewrite(QStringLiteral("下一个标记 %1 无效").arg(nextTag));
    for (size_t i = 0; i < records.size(); ++i) {
        const std::int32_t tag = records[i].tag;
        if (tag == 0 || tag == INT32_MIN || std::abs(tag) >= nextTag)
            return badRewrite(QStringLiteral("第 %1 条记录的标记 %2 无效").arg(i + 1).arg(tag));
        if (Status s = format::CheckValues(fields, records[i].values); !s)
            return badRewrite(QStringLiteral("第 %1 条记录：%2").arg(i + 1).arg(s.reason));
    }
    return Status::success();
}

// The tags of a rewrite's records, in record order: each valid below
// `nextTag`, and no two alike, marked or not.
Status checkTags(std::vector<std::int32_t> &tags, std::int32_t nextTag)
{
    if (nextTag < 1)
        return badRewrite(QStringLiteral("下一个标记 %1 无效").arg(nextTag));
    for (size_t i = 0; i < tags.size(); ++i) {
        const std::int32_t tag = tags[i];
        if (tag == 0 || tag == INT32_MIN || std::abs(tag) >= nextTag)
            return badRewrite(QStringLiteral("第 %1 条记录的标记 %2 无效").arg(i + 1).arg(tag));
        tags[i] = std::abs(tag);
    }
    std::sort(tags.begin(), tags.end());
    if (const auto twice = std::adjacent_find(tags.begin(), tags.end()); twice != tags.end())
        return badRewrite(QStringLiteral("标记 %1 重复").arg(*twice));
    return Status::success();
}

// Records compared with the file's this many at a time: a read of the
// file's records in runs of about a mebibyte, rather than a copy of the
// whole file and of the whole new state beside it.
constexpr std::int64_t kCompareBytes = std::int64_t(1) << 20;

}   // namespace

Status Table::rewrite(const std::vector<StoredRecord> &records, std::int32_t newNextTag)
{
    if (Status s = checkRewrite(m_layout.fields, records, newNextTag); !s)
        return s;
    return rewrite(
        static_cast<std::int32_t>(records.size()),
        [&](std::int32_t k, char *rec) {
            PutI32(rec, records[size_t(k)].tag);
            format::EncodeValues(m_layout.fields, records[size_t(k)].values, rec);
        },
        newNextTag);
}

// The new records are laid over the old ones in place. Those past the old
// count are written first and synced, as an append's record is: they belong
// to no record until the count covers them, and the journal then gives the
// lengthened file as the size to return to, so that the file keeps one size
// while the journal is in force. Only the records that change, and the
// count and next tag, are journalled and written; records past the new
// count are cut off once the change is complete, as a purge's are.
Status Table::rewrite(std::int32_t n, const RecordEncoder &encode, std::int32_t newNextTag)
{
    if (n < 0 || n == INT32_MAX)
        return badRewrite(QStringLiteral("记录太多"));
    if (Status pending = settlePending(); !pending)
        return finish(pending);

    const std::int64_t length = m_layout.recordLength;
    const std::int32_t old = count();
    const std::int32_t kept = std::min(n, old);
    std::vector<std::int32_t> tags(static_cast<size_t>(n));
    // The records that change, in runs of neighbours: what the file holds
    // there now (journalled) and what they become.
    struct Run {
        std::int64_t offset;
        std::int64_t at;   // in `before` and `after`
        std::int64_t size;
    };
    std::vector<Run> runs;
    QByteArray before;
    QByteArray after;
    QByteArray rec(static_cast<qsizetype>(length), Qt::Uninitialized);
    const std::int32_t perRead = static_cast<std::int32_t>(std::max<std::int64_t>(1, kCompareBytes / length));
    QByteArray now(static_cast<qsizetype>(std::int64_t(std::min(kept, perRead)) * length), Qt::Uninitialized);
    for (std::int32_t first = 0; first < kept; first += perRead) {
        const std::int32_t m = std::min(perRead, kept - first);
        if (!io::ReadAt(m_fd.get(), now.data(), std::int64_t(m) * length, recordOffset(first + 1)))
            return finish(io::Failure(m_path, errno));
        for (std::int32_t i = 0; i < m; ++i) {
            const std::int32_t k = first + i;
            std::memset(rec.data(), 0, static_cast<size_t>(length));
            encode(k, rec.data());
            tags[size_t(k)] = GetI32(rec.constData());
            const char *was = now.constData() + std::int64_t(i) * length;
            if (std::memcmp(was, rec.constData(), static_cast<size_t>(length)) == 0)
                continue;
            const std::int64_t offset = recordOffset(k + 1);
            if (!runs.empty() && runs.back().offset + runs.back().size == offset)
                runs.back().size += length;
            else
                runs.push_back({offset, before.size(), length});
            before.append(was, static_cast<qsizetype>(length));
            after.append(rec);
        }
    }
    // The records past the old count, whole.
    QByteArray tail(static_cast<qsizetype>(std::int64_t(n - kept) * length), 0);
    for (std::int32_t k = kept; k < n; ++k) {
        char *r = tail.data() + std::int64_t(k - kept) * length;
        encode(k, r);
        tags[size_t(k)] = GetI32(r);
    }
    if (Status s = checkTags(tags, newNextTag); !s)
        return finish(s);

    const std::int64_t oldSize = size();
    std::int64_t journalledSize = oldSize;
    if (n > old) {
        if (!writeAt(tail.constData(), tail.size(), oldSize)
            || !io::SyncData(m_fd.get(), io::SyncSite::RewriteTailWritten)) {
            const int error = errno;
            io::TruncateIfPossible(m_fd.get(), oldSize);
            return finish(io::Failure(m_path, error));
        }
        journalledSize = oldSize + tail.size();
    }

    char header[8];
    PutI32(header, n);
    PutI32(header + 4, newNextTag);
    std::vector<journal::Piece> originals;
    std::vector<const char *> changed;
    if (std::memcmp(header, m_head.constData() + kCountOffset, 8) != 0) {
        originals.push_back(
            {kCountOffset, m_head.constData() + kCountOffset, 8, journal::WideChecksum(header, 8)});
        changed.push_back(header);
    }
    for (const Run &r : runs) {
        originals.push_back({r.offset, before.constData() + r.at, r.size,
                             journal::WideChecksum(after.constData() + r.at, r.size)});
        changed.push_back(after.constData() + r.at);
    }
    Status s = Status::success();
    if (!originals.empty()) {
        s = change(originals, journalledSize, {}, [&]() {
            for (size_t i = 0; i < originals.size(); ++i) {
                if (!writeAt(changed[i], originals[i].size, originals[i].offset))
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
    m_cache.drop();
    m_dayIndex.reset();
    // Past the new count they belong to no record; a cut that fails leaves them to the next open.
    if (n < old)
        io::TruncateIfPossible(m_fd.get(), size());
    return finish(s);
}

}   // namespace store
