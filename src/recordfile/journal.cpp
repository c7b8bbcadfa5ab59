// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "recordfile/journal.h"

#include "core/clock.h"
#include "core/facts.h"
#include "recordfile/layout.h"
#include "sys/fileio.h"
#include "sys/posixio.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace store::journal {

namespace {

using namespace store::layout;

template<typename T>
T get(const char *p)
{
    return qFromLittleEndian<T>(p);
}

// A journal's name that holds a link, a FIFO or a device is the user's (or
// another program's): never used, never waited on, never removed.
Status notAJournal(const QString &path)
{
    return Status::failure(
        Status::Code::NotThisLayout,
        QStringLiteral("%1 不是普通文件，不能用作回滚日志；请把它移走").arg(QDir::toNativeSeparators(path)));
}

// Opens without following a link and without waiting (a FIFO would block an
// open for reading until a writer came); then only a regular file is kept.
// -1 with errno set, `special` telling a link or special file from an error.
int openRegular(const QString &path, int flags, bool create, bool &special)
{
    special = false;
    flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = create ? io::Create(path, flags, kPrivateMode) : io::Open(path, flags);
    if (fd < 0) {
        special = errno == ELOOP;
        return -1;
    }
    struct stat st {};
    if (io::StatOpen(fd, st) && S_ISREG(st.st_mode))
        return fd;
    special = st.st_mode != 0;
    io::CloseKeepingError(fd);
    return -1;
}

}   // namespace

// --- writing ---------------------------------------------------------------------------

QString PathFor(const QString &filePath)
{
    return filePath + QStringLiteral("-journal");
}

const QByteArray &MachineId()
{
    static const QByteArray id = [] {
        QByteArray text;
        for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            QFile file(QString::fromLatin1(path));
            if (file.open(QIODevice::ReadOnly))
                text = file.read(kJournalMachineSize + 1).trimmed();
            if (!text.isEmpty())
                break;
        }
        text.truncate(kJournalMachineSize);
        text.resize(kJournalMachineSize, '\0');
        return text;
    }();
    return id;
}

namespace {

// Whether the journal in `fd` has a head that names another machine. The
// magic and the identity stay when a change completes, so a journal between
// two changes on the other machine still says whose it is.
bool writtenElsewhere(const QByteArray &bytes)
{
    return bytes.size() >= kJournalMachineOffset + kJournalMachineSize
        && (std::memcmp(bytes.constData(), kJournalMagic, sizeof kJournalMagic) == 0
            || std::memcmp(bytes.constData(), kPreviousJournalMagic, sizeof kPreviousJournalMagic) == 0)
        && bytes.mid(kJournalMachineOffset, kJournalMachineSize) != MachineId();
}

bool setAside(const QString &path, int jfd);

}   // namespace

Status OpenForChanges(const QString &filePath, int &fd)
{
    const QString path = PathFor(filePath);
    bool special = false;
    // Another machine's journal, carried here by a sync tool, is never
    // written over: it goes aside under a name of its own first.
    if (const int found = openRegular(path, O_RDONLY, false, special); found >= 0) {
        QByteArray head(kJournalMachineOffset + kJournalMachineSize, Qt::Uninitialized);
        const std::int64_t n = io::ReadUpTo(found, head.data(), head.size(), 0);
        head.truncate(n < 0 ? 0 : n);
        const bool kept = !writtenElsewhere(head) || setAside(path, found);
        io::CloseKeepingError(found);
        if (!kept)
            return io::Failure(path, errno);
    } else if (special) {
        return notAJournal(path);
    }
    fd = openRegular(path, O_RDWR | O_TRUNC, true, special);
    if (fd < 0)
        return special ? notAJournal(path) : io::Failure(path, errno);
    // One left by an older program may be readable by others; this one holds
    // the text of every record it is about to change.
    if (!io::ChangeMode(fd, kPrivateMode)) {
        io::CloseKeepingError(fd);
        fd = -1;
        return io::Failure(path, errno);
    }
    return Status::success();
}

bool Write(int fd, FileId id, std::uint32_t salt, std::int64_t originalSize, Grown grown,
           const std::vector<Piece> &originals, std::int64_t &length)
{
    char header[kJournalHeaderSize] = {};
    std::memcpy(header, kJournalMagic, sizeof kJournalMagic);
    std::memcpy(header + kJournalMachineOffset, MachineId().constData(), kJournalMachineSize);
    qToLittleEndian<quint64>(id.device, header + kJournalDeviceOffset);
    qToLittleEndian<quint64>(id.inode, header + kJournalInodeOffset);
    qToLittleEndian<qint64>(originalSize, header + kJournalSizeOffset);
    qToLittleEndian<qint64>(std::max(grown.size, originalSize), header + kJournalGrownSizeOffset);
    qToLittleEndian<quint64>(grown.checksum, header + kJournalGrownChecksumOffset);
    qToLittleEndian<quint32>(static_cast<quint32>(originals.size()), header + kJournalRegionCountOffset);
    qToLittleEndian<quint32>(salt, header + kJournalSaltOffset);

    // The original bytes go to the journal straight from where the caller
    // holds them; only the small heads are made here.
    std::vector<char> regionHeads(originals.size() * kJournalRegionHeaderSize);
    std::vector<struct iovec> pieces;
    pieces.reserve(2 * originals.size() + 2);
    WideHasher hasher;
    const auto add = [&](const char *data, std::int64_t size) {
        hasher.add(data, size);
        pieces.push_back({const_cast<char *>(data), static_cast<size_t>(size)});
    };
    add(header, kJournalHeaderSize);
    for (size_t i = 0; i < originals.size(); ++i) {
        char *head = regionHeads.data() + i * kJournalRegionHeaderSize;
        qToLittleEndian<qint64>(originals[i].offset, head);
        qToLittleEndian<quint32>(static_cast<quint32>(originals[i].size), head + 8);
        qToLittleEndian<quint64>(originals[i].after, head + 12);
        add(head, kJournalRegionHeaderSize);
        add(originals[i].data, originals[i].size);
    }
    char checksum[kJournalChecksumSize];
    qToLittleEndian<quint64>(hasher.finish(), checksum);
    pieces.push_back({checksum, sizeof checksum});
    length = 0;
    for (const struct iovec &piece : pieces)
        length += static_cast<std::int64_t>(piece.iov_len);
    return io::WriteVecAt(fd, pieces.data(), static_cast<int>(pieces.size()), 0)
        && io::SyncData(fd, io::SyncSite::JournalWritten);
}

// Where a spent journal's zeroes begin: its magic and the machine's identity
// stay, so the next change on this machine knows the file as its own.
constexpr std::int64_t kSpentFrom = kJournalMachineOffset + kJournalMachineSize;
static_assert(kSpentFrom == kJournalDeviceOffset);

// Zeroed in place rather than cut off: the journal keeps its blocks, so the
// next change's journal is written over them without growing the file. The
// rest of the head goes with the regions, salt included: a later journal cut
// short after its first bytes can then never be completed by what this one
// left. (Cut to nothing instead, a purge's journal cost more: its blocks
// were given back and taken again by the next purge.) No sync: until the
// next change's journal is made durable over it, this one may come back
// after a power loss, and then says by its checksums that its change is
// complete.
bool Invalidate(int fd, std::int64_t length)
{
    static constexpr char zero[4096] = {};
    length = std::max(length, kJournalHeaderSize) - kSpentFrom;
    std::vector<struct iovec> pieces;
    pieces.reserve(static_cast<size_t>((length + sizeof zero - 1) / sizeof zero));
    for (std::int64_t left = length; left > 0; left -= std::int64_t(sizeof zero))
        pieces.push_back(
            {const_cast<char *>(zero), static_cast<size_t>(std::min<std::int64_t>(left, sizeof zero))});
    return io::WriteVecAt(fd, pieces.data(), static_cast<int>(pieces.size()), kSpentFrom);
}

bool HoldsNoChange(QByteArrayView bytes)
{
    const auto zeroFrom = [&](qsizetype from) {
        return std::all_of(bytes.begin() + std::min(from, bytes.size()), bytes.end(),
                           [](char c) { return c == '\0'; });
    };
    // A spent journal of the previous version (a copy another computer's
    // older program left) is zeroed from the same place.
    const QByteArrayView magic(kJournalMagic, sizeof kJournalMagic);
    const QByteArrayView previous(kPreviousJournalMagic, sizeof kPreviousJournalMagic);
    return zeroFrom(0)
        || ((bytes.startsWith(magic) || bytes.startsWith(previous)) && zeroFrom(qsizetype(kSpentFrom)));
}

// --- reading -----------------------------------------------------------------------------

bool Read(int fd, FileId id, std::int64_t fileSize, Found &out)
{
    out = Found();
    QByteArray bytes;
    if (!io::ReadAll(fd, bytes))
        return false;
    if (writtenElsewhere(bytes)) {
        out.foreign = true;
        return true;
    }

    // A journal is only complete once its checksum is in place after its
    // regions; the file is never touched before that, so anything short of
    // it (or zeroed since) is no journal at all.
    const char *data = bytes.constData();
    const std::int64_t size = bytes.size();
    const auto startsWith = [&](const char(&magic)[8]) {
        return size >= std::int64_t(sizeof magic) && std::memcmp(data, magic, sizeof magic) == 0;
    };
    const bool old = startsWith(kOldJournalMagic);
    const bool previous = startsWith(kPreviousJournalMagic);
    const std::int64_t headerSize = old ? kOldJournalHeaderSize : kJournalHeaderSize;
    const std::int64_t regionHeaderSize = old ? kOldJournalRegionHeaderSize : kJournalRegionHeaderSize;
    if (size < headerSize + kJournalChecksumSize || (!old && !previous && !startsWith(kJournalMagic)))
        return true;
    // The versions before this one closed their journals with Checksum.
    const auto checksum = old || previous ? &Checksum : &WideChecksum;
    const std::uint32_t count = get<quint32>(
        data + (old ? kOldJournalRegionCountOffset : kJournalRegionCountOffset));
    std::vector<Region> regions;
    std::int64_t at = headerSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (size - at < regionHeaderSize)
            return true;
        const std::int64_t offset = get<qint64>(data + at);
        const std::int64_t length = get<quint32>(data + at + 8);
        const std::uint64_t after = old ? 0 : get<quint64>(data + at + 12);
        at += regionHeaderSize;
        if (length > size - at)
            return true;
        regions.push_back({offset, QByteArray(data + at, static_cast<qsizetype>(length)), after});
        at += length;
    }
    if (size - at < kJournalChecksumSize || get<quint64>(data + at) != checksum(data, at))
        return true;
    out.complete = true;
    if (get<quint64>(data + (old ? kOldJournalDeviceOffset : kJournalDeviceOffset)) != id.device
        || get<quint64>(data + (old ? kOldJournalInodeOffset : kJournalInodeOffset)) != id.inode)
        return true;
    out.thisFile = true;

    const std::int64_t originalSize = get<qint64>(data + (old ? kOldJournalSizeOffset : kJournalSizeOffset));
    Grown grown;
    if (!old) {
        grown.size = get<qint64>(data + kJournalGrownSizeOffset);
        grown.checksum = get<quint64>(data + kJournalGrownChecksumOffset);
    }
    if (originalSize < 0 || (!old && grown.size < originalSize)) {
        out.damaged = true;
        return true;
    }
    // A journal can only give back bytes it holds: the file it restores is
    // never longer than the file now or the end of its last region.
    std::int64_t reach = fileSize;
    for (const Region &r : regions) {
        if (r.offset < 0 || r.offset > originalSize || r.bytes.size() > originalSize - r.offset) {
            out.damaged = true;
            return true;
        }
        reach = std::max<std::int64_t>(reach, r.offset + r.bytes.size());
    }
    if (originalSize > reach) {
        out.damaged = true;
        return true;
    }
    out.contents.originalSize = originalSize;
    out.contents.regions = std::move(regions);
    out.contents.grown = grown.size > originalSize ? grown : Grown();
    out.contents.old = old;
    out.contents.previous = previous;
    return true;
}

bool Apply(int fd, const Contents &contents)
{
    for (const Region &r : contents.regions) {
        if (!io::WriteAt(fd, r.bytes.constData(), r.bytes.size(), r.offset))
            return false;
    }
    return io::Truncate(fd, contents.originalSize) && io::SyncData(fd, io::SyncSite::JournalApplied);
}

bool Completed(int fd, std::int64_t fileSize, const Contents &contents, bool &completed)
{
    completed = false;
    if (contents.old)
        return true;
    QByteArray bytes;
    // Bytes the file does not reach are not the change's; one that cannot
    // be read is an error, never taken for a torn change.
    bool failed = false;
    const auto holds = [&](std::int64_t offset, std::int64_t size, std::uint64_t checksum) {
        if (offset + size > fileSize)
            return false;
        bytes.resize(static_cast<qsizetype>(size));
        if (!io::ReadAt(fd, bytes.data(), size, offset)) {
            failed = true;
            return false;
        }
        return (contents.previous ? Checksum : WideChecksum)(bytes.constData(), size) == checksum;
    };
    bool all = true;
    for (const Region &r : contents.regions)
        all = all && holds(r.offset, r.bytes.size(), r.after);
    if (all && contents.grown.size > contents.originalSize)
        all = holds(contents.originalSize, contents.grown.size - contents.originalSize,
                    contents.grown.checksum);
    completed = all;
    return !failed;
}

bool FitsFile(const Contents &contents, std::int64_t fileSize, const QByteArray &header)
{
    const std::int64_t before = contents.originalSize;
    const std::int32_t recordLength = header.size() >= kRecordLengthOffset + 4
        ? get<qint32>(header.constData() + kRecordLengthOffset)
        : 0;
    const Region *counts = nullptr;
    for (const Region &r : contents.regions) {
        if (r.offset == kCountOffset && r.bytes.size() == 8)
            counts = &r;
    }
    if (fileSize == before)
        return true;
    if (!counts || recordLength <= 0 || header.size() < kCountOffset + 8)
        return false;
    // An older version's append synced its record before its journal; ours
    // writes it under the journal, and a power loss may keep part of it.
    const bool lengthFits = contents.old ? fileSize == before + recordLength
                                         : fileSize > before && fileSize <= contents.grown.size
            && contents.grown.size == before + recordLength;
    if (!lengthFits)
        return false;
    // An append: its count and next tag each one more, in one write that a
    // crash may have cut anywhere, so each byte is either the old one or the new.
    char after[8];
    qToLittleEndian<qint32>(get<qint32>(counts->bytes.constData()) + 1, after);
    qToLittleEndian<qint32>(get<qint32>(counts->bytes.constData() + 4) + 1, after + 4);
    for (int i = 0; i < 8; ++i) {
        const char now = header.at(kCountOffset + i);
        if (now != counts->bytes[i] && now != after[i])
            return false;
    }
    return true;
}

namespace {

// Keeps a journal that is not applied beside its file, in case the user
// wants what it holds: a name that no other file has yet.
bool setAside(const QString &path, int jfd)
{
    const QString base = path + QLatin1String(kUnusedJournalSuffix)
        + core::Now().toString(QLatin1StringView(core::kStampFormat));
    // Whatever mode an older program gave it, it holds a diary's text.
    static_cast<void>(io::ChangeMode(jfd, kPrivateMode));
    for (int n = 1; n < 100; ++n) {
        const QString target = n == 1 ? base : base + QStringLiteral("-%1").arg(n);
        struct stat st {};
        if (io::StatNoFollow(target, st))
            continue;
        if (errno != ENOENT)
            return false;
        return io::Rename(path, target);
    }
    errno = EEXIST;
    return false;
}

}   // namespace

Status Recover(const QString &filePath, int fd, int dirFd, FileId id)
{
    const QString path = PathFor(filePath);
    bool special = false;
    const int jfd = openRegular(path, O_RDONLY, false, special);
    if (jfd < 0) {
        if (special)
            return notAJournal(path);
        return errno == ENOENT ? Status::success() : io::Failure(path, errno);
    }
    struct stat st {};
    Found found;
    bool read = io::StatOpen(fd, st) && Read(jfd, id, st.st_size, found);
    if (read && found.foreign) {
        // Another machine's, which a sync tool carried here: its change is
        // that machine's business, and this file opens as it is.
        io::CloseKeepingError(jfd);
        return Status::success();
    }
    const bool ours = read && found.thisFile && !found.damaged;
    bool completed = false;
    if (ours)
        read = Completed(fd, st.st_size, found.contents, completed);
    QByteArray header(kRecordLengthOffset + 4, '\0');
    if (ours && !completed) {
        const std::int64_t n = io::ReadUpTo(fd, header.data(), header.size(), 0);
        read = n >= 0;
        header.truncate(n < 0 ? 0 : n);
    }
    const bool apply = read && ours && !completed && FitsFile(found.contents, st.st_size, header);
    const bool keep = read && found.complete && !apply && !completed;
    const bool kept = keep && setAside(path, jfd);
    io::CloseKeepingError(jfd);
    if (!read || (keep && !kept))
        return io::Failure(path, errno);
    if (apply && !Apply(fd, found.contents))
        return io::Failure(filePath, errno);
    if (!kept && !io::Remove(path) && errno != ENOENT)
        return io::Failure(path, errno);
    if (!io::SyncFile(dirFd, io::SyncSite::JournalRemoved))
        return io::Failure(path, errno);
    return Status::success();
}

}   // namespace store::journal
