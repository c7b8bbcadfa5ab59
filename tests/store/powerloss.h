// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// A model of what a machine that loses power leaves on its disk. It watches
// every change the store makes in one folder through the seam's witness:
// what a file held at its last sync is durable, and so is the set of names
// the folder held at its last sync; everything since is pending. When the
// power goes, each pending write reaches the disk whole, not at all, or in
// part (any subset of its 512-byte sectors), each pending truncation is
// kept or lost, and each pending create, link, rename or remove is kept or
// lost, independently of the others (every combination in turn where they
// are few, drawn where they are many): no ordering between them is assumed,
// which is harsher than an ext4-like journal that commits them in order. A
// rename is atomic (the new name or the old one), a write that is kept
// extends the file only as far as its kept sectors go.
//
// The store's changes are deterministic up to the moment the machine stops,
// so one run of a change records every operation; the state after a power
// loss at each point is then built from the first k of them, put into the
// folder, and opened with the real store.

#include "sys/fileio.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace powerloss {

constexpr std::int64_t kSector = 512;

// The names in the folder and what each file (by inode) holds.
struct Folder {
    std::map<QString, std::uint64_t> entries;
    std::map<std::uint64_t, QByteArray> files;

    // By name, for comparing with the real folder.
    std::map<QString, QByteArray> byName() const
    {
        std::map<QString, QByteArray> out;
        for (const auto &[name, inode] : entries)
            out[name] = files.at(inode);
        return out;
    }
};

struct Op {
    enum class Kind { Write, Truncate, SyncFile, SyncFolder, Create, Link, Rename, Remove };
    Kind kind = Kind::Write;
    std::uint64_t inode = 0;   // the file written, truncated, synced, created, or named
    QByteArray bytes;
    std::int64_t offset = 0;   // a write's offset, a truncation's size
    QString name;              // a create's, link's or rename's new name; a remove's name
    QString from;              // a link's or rename's old name
};

inline bool PlainFiles(const QString &folder, Folder &out, QString &why)
{
    out = Folder{};
    const QDir dir(folder);
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        struct stat st {};
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            why = QStringLiteral("%1 is not a plain file").arg(name);
            return false;
        }
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            why = QStringLiteral("%1 cannot be read").arg(name);
            return false;
        }
        out.entries[name] = st.st_ino;
        out.files[st.st_ino] = file.readAll();
    }
    return true;
}

// Records the operations of one run; the folder must hold plain files only.
class Recorder : public store::io::Witness
{
public:
    bool begin(const QString &folder, QString &why)
    {
        m_folder = QDir(folder).absolutePath();
        m_ops.clear();
        m_error.clear();
        if (!PlainFiles(m_folder, m_initial, why))
            return false;
        m_live = m_initial;
        store::io::SetWitness(this);
        return true;
    }
    void end() { store::io::SetWitness(nullptr); }

    const Folder &initial() const { return m_initial; }
    const Folder &live() const { return m_live; }
    const std::vector<Op> &ops() const { return m_ops; }
    // Something the model could not follow (a change outside the folder, an unknown descriptor).
    const QString &error() const { return m_error; }

    void written(int fd, const QByteArray &bytes, std::int64_t offset) override
    {
        const std::uint64_t inode = inodeOf(fd);
        QByteArray &file = m_live.files[inode];
        if (file.size() < offset + bytes.size())
            file.resize(offset + bytes.size(), '\0');
        std::copy(bytes.begin(), bytes.end(), file.begin() + offset);
        m_ops.push_back({Op::Kind::Write, inode, bytes, offset, {}, {}});
    }
    void truncated(int fd, std::int64_t size) override
    {
        const std::uint64_t inode = inodeOf(fd);
        m_live.files[inode].resize(size, '\0');
        m_ops.push_back({Op::Kind::Truncate, inode, {}, size, {}, {}});
    }
    void synced(int fd) override
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            fail(QStringLiteral("sync of an unknown descriptor"));
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            struct stat folder {};
            if (::stat(QFile::encodeName(m_folder).constData(), &folder) != 0 || folder.st_ino != st.st_ino)
                fail(QStringLiteral("sync of another folder"));
            m_ops.push_back({Op::Kind::SyncFolder, 0, {}, 0, {}, {}});
        } else {
            m_ops.push_back({Op::Kind::SyncFile, st.st_ino, {}, 0, {}, {}});
        }
    }
    void created(const QString &path, int fd) override
    {
        const QString name = nameIn(path);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            fail(QStringLiteral("create without a file"));
            return;
        }
        const auto existing = m_live.entries.find(name);
        if (existing != m_live.entries.end() && existing->second == st.st_ino) {
            // An existing file opened again; O_TRUNC is a truncation of it.
            if (m_live.files[st.st_ino].size() != st.st_size) {
                m_live.files[st.st_ino].resize(st.st_size);
                m_ops.push_back({Op::Kind::Truncate, st.st_ino, {}, st.st_size, {}, {}});
            }
            return;
        }
        if (m_live.files.count(st.st_ino))
            retire(st.st_ino);
        m_live.entries[name] = st.st_ino;
        m_live.files[st.st_ino] = QByteArray();
        m_ops.push_back({Op::Kind::Create, st.st_ino, {}, 0, name, {}});
    }
    void linked(const QString &from, const QString &to) override
    {
        const QString source = nameIn(from);
        const QString target = nameIn(to);
        const std::uint64_t inode = m_live.entries[source];
        m_live.entries[target] = inode;
        m_ops.push_back({Op::Kind::Link, inode, {}, 0, target, source});
    }
    void renamed(const QString &from, const QString &to) override
    {
        const QString source = nameIn(from);
        const QString target = nameIn(to);
        const std::uint64_t inode = m_live.entries[source];
        m_live.entries.erase(source);
        m_live.entries[target] = inode;
        m_ops.push_back({Op::Kind::Rename, inode, {}, 0, target, source});
    }
    void removed(const QString &path) override
    {
        const QString name = nameIn(path);
        const std::uint64_t inode = m_live.entries[name];
        m_live.entries.erase(name);
        m_ops.push_back({Op::Kind::Remove, inode, {}, 0, name, {}});
    }

private:
    // A file's inode goes to a new file once the file is gone (a removed
    // temporary's to the next file made, on ext4); a power loss may still
    // bring back the old file's name with its own bytes. The file gone takes
    // a number no inode has, the new one keeps the inode (see Keep).
    void retire(std::uint64_t inode)
    {
        const std::uint64_t id = (std::uint64_t(1) << 63) + m_retired++;
        for (Op &op : m_ops) {
            if (op.inode == inode)
                op.inode = id;
        }
        for (Folder *folder : {&m_initial, &m_live}) {
            if (auto file = folder->files.extract(inode))
                folder->files[id] = std::move(file.mapped());
            for (auto &[name, named] : folder->entries) {
                if (named == inode)
                    named = id;
            }
        }
    }
    void fail(const QString &why)
    {
        if (m_error.isEmpty())
            m_error = why;
    }
    std::uint64_t inodeOf(int fd)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            fail(QStringLiteral("write to an unknown descriptor"));
        if (!m_live.files.count(st.st_ino))
            fail(QStringLiteral("write to a file outside the folder"));
        return st.st_ino;
    }
    QString nameIn(const QString &path)
    {
        const QFileInfo info(path);
        if (info.absolutePath() != m_folder)
            fail(QStringLiteral("%1 is outside the folder").arg(path));
        return info.fileName();
    }

    QString m_folder;
    Folder m_initial;
    Folder m_live;
    std::vector<Op> m_ops;
    QString m_error;
    std::uint64_t m_retired = 0;
};

// What is durable and what is pending when the power goes after the first
// `stop` operations.
struct Pending {
    struct File {
        QByteArray durable;
        std::vector<const Op *> pending;
    };
    std::map<std::uint64_t, File> files;
    std::map<QString, std::uint64_t> names;   // as of the folder's last sync
    std::vector<const Op *> folder;

    // The independent yes-or-no fates a power loss decides: each pending
    // folder change and truncation kept or lost, each sector of each pending
    // write kept or lost (a write whole or lost is all its sectors or none).
    int choices() const
    {
        std::int64_t n = std::int64_t(folder.size());
        for (const auto &[inode, file] : files) {
            for (const Op *op : file.pending)
                n += op->kind == Op::Kind::Truncate
                    ? 1
                    : (op->offset + op->bytes.size() + kSector - 1) / kSector - op->offset / kSector;
        }
        return int(std::min<std::int64_t>(n, 1 << 20));
    }
};

inline Pending PendingAt(const Folder &initial, const std::vector<Op> &ops, size_t stop)
{
    Pending out;
    for (const auto &[inode, bytes] : initial.files)
        out.files[inode].durable = bytes;
    out.names = initial.entries;
    std::map<std::uint64_t, QByteArray> live = initial.files;
    std::map<QString, std::uint64_t> liveNames = initial.entries;

    const auto applyWrite = [](QByteArray &file, const QByteArray &bytes, std::int64_t offset) {
        if (file.size() < offset + bytes.size())
            file.resize(offset + bytes.size(), '\0');
        std::copy(bytes.begin(), bytes.end(), file.begin() + offset);
    };
    for (size_t i = 0; i < stop && i < ops.size(); ++i) {
        const Op &op = ops[i];
        switch (op.kind) {
        case Op::Kind::Write:
            applyWrite(live[op.inode], op.bytes, op.offset);
            out.files[op.inode].pending.push_back(&op);
            break;
        case Op::Kind::Truncate:
            live[op.inode].resize(op.offset, '\0');
            out.files[op.inode].pending.push_back(&op);
            break;
        case Op::Kind::SyncFile:
            out.files[op.inode].durable = live[op.inode];
            out.files[op.inode].pending.clear();
            break;
        case Op::Kind::SyncFolder:
            out.names = liveNames;
            out.folder.clear();
            break;
        case Op::Kind::Create:
            live[op.inode] = QByteArray();
            out.files[op.inode] = Pending::File{};
            liveNames[op.name] = op.inode;
            out.folder.push_back(&op);
            break;
        case Op::Kind::Link:
            liveNames[op.name] = op.inode;
            out.folder.push_back(&op);
            break;
        case Op::Kind::Rename:
            liveNames.erase(op.from);
            liveNames[op.name] = op.inode;
            out.folder.push_back(&op);
            break;
        case Op::Kind::Remove:
            liveNames.erase(op.name);
            out.folder.push_back(&op);
            break;
        }
    }
    return out;
}

// Decides the fates: drawn from a seed, or, to try every one in turn, the
// bits of a number, one bit for each of Pending::choices() in order.
class Fates
{
public:
    explicit Fates(std::uint32_t seed) : m_rng(seed), m_drawn(true) {}
    static Fates every(std::uint64_t bits) { return Fates(bits); }

    bool drawn() const { return m_drawn; }
    // A folder change or a truncation: lost or kept.
    bool lost()
    {
        if (m_drawn)
            return m_rng() % 2 != 0;
        return bit();
    }
    bool truncationLost()
    {
        if (m_drawn)
            return m_rng() % 3 == 1;
        return bit();
    }
    // A write: 0 whole, 1 lost, 2 in part (then one sectorKept() for each sector).
    int writeFate() { return m_drawn ? int(m_rng() % 3) : 2; }
    bool sectorKept() { return m_drawn ? m_rng() % 2 != 0 : bit(); }

private:
    explicit Fates(std::uint64_t bits) : m_bits(bits), m_drawn(false) {}
    bool bit() { return (m_bits >> m_used++) & 1U; }

    std::mt19937 m_rng;
    std::uint64_t m_bits = 0;
    int m_used = 0;
    bool m_drawn;
};

// What the disk holds when the power goes with `pending` undecided.
inline Folder AfterPowerLoss(const Pending &pending, Fates &fates)
{
    const auto applyWrite = [](QByteArray &file, const QByteArray &bytes, std::int64_t offset) {
        if (file.size() < offset + bytes.size())
            file.resize(offset + bytes.size(), '\0');
        std::copy(bytes.begin(), bytes.end(), file.begin() + offset);
    };
    std::map<QString, std::uint64_t> names = pending.names;
    Folder out;
    for (const Op *op : pending.folder) {
        if (fates.lost())
            continue;
        switch (op->kind) {
        case Op::Kind::Create:
        case Op::Kind::Link:
            names[op->name] = op->inode;
            break;
        case Op::Kind::Rename: {
            const auto source = names.find(op->from);
            if (source != names.end() && source->second == op->inode)
                names.erase(source);
            names[op->name] = op->inode;
            break;
        }
        case Op::Kind::Remove: {
            const auto entry = names.find(op->name);
            if (entry != names.end() && entry->second == op->inode)
                names.erase(entry);
            break;
        }
        default:
            break;
        }
    }
    out.entries = names;
    const auto decide = [&](const Pending::File &file) {
        QByteArray bytes = file.durable;
        for (const Op *op : file.pending) {
            if (op->kind == Op::Kind::Truncate) {
                if (!fates.truncationLost())
                    bytes.resize(op->offset, '\0');
                continue;
            }
            const int fate = fates.writeFate();
            if (fate == 1)
                continue;
            if (fate == 0) {
                applyWrite(bytes, op->bytes, op->offset);
                continue;
            }
            const std::int64_t end = op->offset + op->bytes.size();
            for (std::int64_t at = op->offset; at < end;) {
                const std::int64_t sectorEnd = std::min(end, (at / kSector + 1) * kSector);
                if (fates.sectorKept())
                    applyWrite(bytes, op->bytes.mid(at - op->offset, sectorEnd - at), at);
                at = sectorEnd;
            }
        }
        return bytes;
    };
    if (fates.drawn()) {
        // Only the files the folder names, as the draws have always gone.
        for (const auto &[name, inode] : names) {
            if (!out.files.count(inode))
                out.files[inode] = decide(pending.files.at(inode));
        }
        return out;
    }
    // Every file's fates, named or not, so that each bit always means the same.
    for (const auto &[inode, file] : pending.files) {
        QByteArray bytes = decide(file);
        for (const auto &[name, named] : names) {
            if (named == inode) {
                out.files[inode] = bytes;
                break;
            }
        }
    }
    return out;
}

inline Folder AfterPowerLoss(const Folder &initial, const std::vector<Op> &ops, size_t stop,
                             std::uint32_t seed)
{
    Fates fates(seed);
    return AfterPowerLoss(PendingAt(initial, ops, stop), fates);
}

// A second name, in `kept` (a folder of its own on the same file system),
// for each file the folder holds now, named by its inode. A journal names
// its file by inode, and a file the folder has lost (a state before it was
// made) and then gets back must come back under the inode it had when the
// journal was written: while this name holds it, the file system gives that
// inode to no other file, and Materialize puts the file back by it.
inline bool Keep(const QString &folder, const QString &kept, QString &why)
{
    Folder now;
    if (!PlainFiles(folder, now, why))
        return false;
    for (const auto &[name, inode] : now.entries) {
        const QByteArray from = QFile::encodeName(QDir(folder).filePath(name));
        const QByteArray to = QFile::encodeName(QDir(kept).filePath(QString::number(inode)));
        if (::link(from.constData(), to.constData()) != 0 && errno != EEXIST) {
            why = QStringLiteral("cannot keep %1: %2").arg(name).arg(errno);
            return false;
        }
    }
    return true;
}

// Puts the folder in the given state. Files whose inode is still in the
// folder, or kept (see Keep), keep it (a journal names its file by inode);
// the others are made anew.
inline bool Materialize(const QString &folder, const QString &kept, const Folder &state, QString &why)
{
    const QDir dir(folder);
    const auto path = [&](const QString &name) {
        return QFile::encodeName(dir.filePath(name));
    };
    const auto keptPath = [&](std::uint64_t inode) {
        return QFile::encodeName(QDir(kept).filePath(QString::number(inode)));
    };
    Folder now;
    if (!PlainFiles(folder, now, why))
        return false;
    std::map<std::uint64_t, QString> held;
    for (const auto &[name, inode] : now.entries) {
        const QString hold = QStringLiteral(".held-%1").arg(inode);
        if (state.files.count(inode) && !held.count(inode)) {
            if (::rename(path(name).constData(), path(hold).constData()) != 0) {
                why = QStringLiteral("cannot hold %1: %2").arg(name).arg(errno);
                return false;
            }
            held[inode] = hold;
        } else if (::unlink(path(name).constData()) != 0) {
            why = QStringLiteral("cannot remove %1: %2").arg(name).arg(errno);
            return false;
        }
    }
    std::map<std::uint64_t, QString> placed;
    for (const auto &[name, inode] : state.entries) {
        int rc = 0;
        if (placed.count(inode)) {
            rc = ::link(path(placed[inode]).constData(), path(name).constData());
        } else if (held.count(inode)) {
            rc = ::rename(path(held[inode]).constData(), path(name).constData());
            held.erase(inode);
        } else if (QFileInfo::exists(QFile::decodeName(keptPath(inode)))) {
            rc = ::link(keptPath(inode).constData(), path(name).constData());
        } else {
            const int fd = ::open(path(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            rc = fd < 0 ? -1 : ::close(fd);
        }
        if (rc != 0) {
            why = QStringLiteral("cannot place %1: %2").arg(name).arg(errno);
            return false;
        }
        if (!placed.count(inode)) {
            placed[inode] = name;
            QFile file(dir.filePath(name));
            const QByteArray &bytes = state.files.at(inode);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
                why = QStringLiteral("cannot write %1").arg(name);
                return false;
            }
        }
    }
    for (const auto &[inode, hold] : held) {
        if (::unlink(path(hold).constData()) != 0) {
            why = QStringLiteral("cannot remove %1: %2").arg(hold).arg(errno);
            return false;
        }
    }
    return true;
}

}   // namespace powerloss
