// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// powerloss.h's model of a disk that loses power, for a tree of folders, as
// the backups make one: each folder's names are durable as they stood at its
// last sync, each file's bytes as they stood at its last sync; every change
// since is pending and, when the power goes, kept or lost independently of
// every other (no order between folders either), a write kept whole, lost,
// or torn by 512-byte sectors. Entries are followed by inode, so a folder
// renamed keeps what it holds.
//
// Where a point leaves few choices, every combination is tried; beyond that a
// fixed number are drawn, from a fixed seed.

#include "sys/fileio.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace powerlosstree {

constexpr std::int64_t kSector = 512;
using Inode = std::uint64_t;

struct Tree {
    Inode root = 0;
    std::map<Inode, std::map<QString, Inode>> folders;
    std::map<Inode, QByteArray> files;
};

struct Op {
    enum class Kind { Write, Truncate, SyncFile, SyncFolder, Name, Unname };
    Kind kind = Kind::Write;
    Inode inode = 0;    // the file written or synced, the folder synced, the entry (un)named
    Inode folder = 0;   // the folder whose names change
    QByteArray bytes;
    std::int64_t offset = 0;
    QString name;
    bool isFolder = false;   // a Name that makes a folder
    bool fresh = false;      // a Name that makes the file or folder (whose inode may be an old one's)
    bool joined = false;     // an Unname that shares the fate of the Name after it (a rename)
};

// Reads a tree of plain files and folders; false (with `why`) on anything else.
inline bool ReadTree(const QString &root, Tree &out, QString &why)
{
    out = Tree{};
    struct stat st {};
    if (::lstat(QFile::encodeName(root).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = root + QStringLiteral(" is not a folder");
        return false;
    }
    out.root = st.st_ino;
    const std::function<bool(const QString &, Inode)> walk = [&](const QString &path, Inode inode) {
        auto &names = out.folders[inode];
        const QDir dir(path);
        for (const QString &name :
             dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            struct stat e {};
            if (::lstat(QFile::encodeName(dir.filePath(name)).constData(), &e) != 0) {
                why = dir.filePath(name) + QStringLiteral(" vanished");
                return false;
            }
            names[name] = e.st_ino;
            if (S_ISDIR(e.st_mode)) {
                if (!walk(dir.filePath(name), e.st_ino))
                    return false;
            } else if (S_ISREG(e.st_mode)) {
                QFile file(dir.filePath(name));
                if (!file.open(QIODevice::ReadOnly)) {
                    why = dir.filePath(name) + QStringLiteral(" cannot be read");
                    return false;
                }
                out.files[e.st_ino] = file.readAll();
            } else {
                why = dir.filePath(name) + QStringLiteral(" is neither a file nor a folder");
                return false;
            }
        }
        return true;
    };
    return walk(root, st.st_ino);
}

// Records what the seam does under one folder.
class Recorder : public store::io::Witness
{
public:
    bool begin(const QString &root, QString &why)
    {
        m_ops.clear();
        m_error.clear();
        if (!ReadTree(root, m_initial, why))
            return false;
        m_live = m_initial.folders;
        m_ids.clear();
        m_next = Inode(1) << 62;
        store::io::SetWitness(this);
        return true;
    }
    void end() { store::io::SetWitness(nullptr); }
    const Tree &initial() const { return m_initial; }
    const std::vector<Op> &ops() const { return m_ops; }
    const QString &error() const { return m_error; }

    void written(int fd, const QByteArray &bytes, std::int64_t offset) override
    {
        m_ops.push_back({Op::Kind::Write, inodeOf(fd), 0, bytes, offset, {}, false, false, false});
    }
    void truncated(int fd, std::int64_t size) override
    {
        m_ops.push_back({Op::Kind::Truncate, inodeOf(fd), 0, {}, size, {}, false, false, false});
    }
    void synced(int fd) override
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return fail(QStringLiteral("sync of an unknown descriptor"));
        m_ops.push_back({S_ISDIR(st.st_mode) ? Op::Kind::SyncFolder : Op::Kind::SyncFile,
                         idOf(st.st_ino),
                         0,
                         {},
                         0,
                         {},
                         false,
                         false,
                         false});
    }
    void created(const QString &path, int fd) override
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return fail(QStringLiteral("create without a file"));
        const auto &names = m_live[folderOf(path)];
        const auto existing = names.find(QFileInfo(path).fileName());
        if (existing != names.end() && existing->second == idOf(st.st_ino)) {
            // An existing file opened again; O_TRUNC is a truncation of it.
            m_ops.push_back(
                {Op::Kind::Truncate, idOf(st.st_ino), 0, {}, st.st_size, {}, false, false, false});
            return;
        }
        name(path, freshId(st.st_ino), false, true);
    }
    void linked(const QString &from, const QString &to) override
    {
        static_cast<void>(from);
        struct stat st {};
        if (::lstat(QFile::encodeName(to).constData(), &st) != 0)
            return fail(QStringLiteral("link without a file"));
        name(to, idOf(st.st_ino), false, false);
    }
    void renamed(const QString &from, const QString &to) override
    {
        struct stat st {};
        if (::lstat(QFile::encodeName(to).constData(), &st) != 0)
            return fail(QStringLiteral("rename without an entry"));
        if (QFileInfo(from).absolutePath() != QFileInfo(to).absolutePath())
            return fail(QStringLiteral("a rename between folders"));
        // One change of one folder: the new name or the old one, never both
        // nor neither.
        unname(from, true);
        name(to, idOf(st.st_ino), S_ISDIR(st.st_mode), false);
    }
    void removed(const QString &path) override { unname(path, false); }
    void folderMade(const QString &path) override
    {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return fail(QStringLiteral("folder made without a folder"));
        const Inode id = freshId(st.st_ino);
        m_live[id] = {};
        name(path, id, true, true);
    }
    void folderRemoved(const QString &path) override { unname(path, false); }

private:
    void fail(const QString &why)
    {
        if (m_error.isEmpty())
            m_error = why;
    }
    Inode inodeOf(int fd)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            fail(QStringLiteral("write to an unknown descriptor"));
        return idOf(st.st_ino);
    }
    Inode folderOf(const QString &path)
    {
        struct stat st {};
        if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st) != 0)
            fail(QStringLiteral("%1 has no folder").arg(path));
        return idOf(st.st_ino);
    }
    void name(const QString &path, Inode inode, bool isFolder, bool fresh)
    {
        const Inode folder = folderOf(path);
        m_live[folder][QFileInfo(path).fileName()] = inode;
        m_ops.push_back(
            {Op::Kind::Name, inode, folder, {}, 0, QFileInfo(path).fileName(), isFolder, fresh, false});
    }
    void unname(const QString &path, bool joined)
    {
        const Inode folder = folderOf(path);
        const QString name = QFileInfo(path).fileName();
        const Inode inode = m_live[folder][name];
        m_live[folder].erase(name);
        m_ops.push_back({Op::Kind::Unname, inode, folder, {}, 0, name, false, false, joined});
    }

    // The model's own number for the file or folder behind a real inode: a
    // new one at each creation, since the system gives a removed one's inode
    // to the next file made.
    Inode idOf(ino_t real) const
    {
        const auto it = m_ids.find(real);
        return it == m_ids.end() ? Inode(real) : it->second;
    }
    Inode freshId(ino_t real)
    {
        m_ids[real] = m_next;
        return m_next++;
    }

    Tree m_initial;
    std::map<ino_t, Inode> m_ids;
    Inode m_next = 0;
    std::map<Inode, std::map<QString, Inode>> m_live;
    std::vector<Op> m_ops;
    QString m_error;
};

// Picks one of `n` alternatives at each pending change, in a fixed order.
class Chooser
{
public:
    virtual ~Chooser() = default;
    virtual int pick(int n) = 0;
};

// What the disk holds when the power goes after the first `stop` operations.
inline Tree AfterPowerLoss(const Tree &initial, const std::vector<Op> &ops, size_t stop, Chooser &choose)
{
    struct File {
        QByteArray durable;
        std::vector<const Op *> pending;
    };
    struct Folder {
        std::map<QString, Inode> durable;
        std::vector<const Op *> pending;
    };
    std::map<Inode, File> files;
    std::map<Inode, Folder> folders;
    for (const auto &[inode, bytes] : initial.files)
        files[inode] = File{bytes, {}};
    for (const auto &[inode, names] : initial.folders)
        folders[inode] = Folder{names, {}};

    for (size_t i = 0; i < stop && i < ops.size(); ++i) {
        const Op &op = ops[i];
        switch (op.kind) {
        case Op::Kind::Write:
        case Op::Kind::Truncate:
            files[op.inode].pending.push_back(&op);
            break;
        case Op::Kind::SyncFile: {
            File &file = files[op.inode];
            for (const Op *w : file.pending) {
                if (w->kind == Op::Kind::Truncate) {
                    file.durable.resize(w->offset, '\0');
                } else {
                    if (file.durable.size() < w->offset + w->bytes.size())
                        file.durable.resize(w->offset + w->bytes.size(), '\0');
                    std::copy(w->bytes.begin(), w->bytes.end(), file.durable.begin() + w->offset);
                }
            }
            file.pending.clear();
            break;
        }
        case Op::Kind::SyncFolder: {
            Folder &folder = folders[op.inode];
            for (const Op *n : folder.pending) {
                if (n->kind == Op::Kind::Name)
                    folder.durable[n->name] = n->inode;
                else
                    folder.durable.erase(n->name);
            }
            folder.pending.clear();
            break;
        }
        case Op::Kind::Name:
            if (op.fresh && op.isFolder)
                folders[op.inode] = Folder{};
            else if (op.fresh)
                files[op.inode] = File{};
            folders[op.folder].pending.push_back(&op);
            break;
        case Op::Kind::Unname:
            folders[op.folder].pending.push_back(&op);
            break;
        }
    }

    Tree out;
    out.root = initial.root;
    for (auto &[inode, folder] : folders) {
        std::map<QString, Inode> names = folder.durable;
        for (size_t i = 0; i < folder.pending.size(); ++i) {
            const Op *op = folder.pending[i];
            const bool joined = op->joined && i + 1 < folder.pending.size();
            const bool kept = choose.pick(2) == 1;
            if (joined) {
                if (kept) {
                    names.erase(op->name);
                    names[folder.pending[i + 1]->name] = folder.pending[i + 1]->inode;
                }
                ++i;
                continue;
            }
            if (!kept)
                continue;
            if (op->kind == Op::Kind::Name)
                names[op->name] = op->inode;
            else
                names.erase(op->name);
        }
        out.folders[inode] = names;
    }
    for (auto &[inode, file] : files) {
        QByteArray bytes = file.durable;
        for (const Op *op : file.pending) {
            if (op->kind == Op::Kind::Truncate) {
                if (choose.pick(2) == 1)
                    bytes.resize(op->offset, '\0');
                continue;
            }
            const std::int64_t end = op->offset + op->bytes.size();
            const auto sectors = int((end - 1) / kSector - op->offset / kSector + 1);
            // Each sector kept or not: all of them is the whole write, none is
            // the write lost. Past 10 sectors, whole, lost or one cut.
            const int kept = sectors <= 10 ? choose.pick(1 << sectors) : choose.pick(2 + sectors) - 2;
            int sector = 0;
            for (std::int64_t at = op->offset; at < end; ++sector) {
                const std::int64_t sectorEnd = std::min(end, (at / kSector + 1) * kSector);
                const bool keep = sectors <= 10 ? (kept >> sector & 1) != 0
                                                : kept == -1 || (kept >= 0 && sector < kept);
                if (keep) {
                    if (bytes.size() < sectorEnd)
                        bytes.resize(sectorEnd, '\0');
                    std::copy(op->bytes.begin() + (at - op->offset),
                              op->bytes.begin() + (sectorEnd - op->offset), bytes.begin() + at);
                }
                at = sectorEnd;
            }
        }
        out.files[inode] = bytes;
    }
    return out;
}

// Every combination where there are at most `most`, else `draws` drawn from `seed`.
inline void ForEachPowerLoss(const Tree &initial, const std::vector<Op> &ops, size_t stop,
                             const std::function<bool(const Tree &)> &check, std::int64_t most = 1 << 14,
                             int draws = 512, std::uint32_t seed = 1)
{
    struct Counting : Chooser {
        std::vector<int> radices;
        int pick(int n) override
        {
            radices.push_back(n);
            return 0;
        }
    } counting;
    static_cast<void>(AfterPowerLoss(initial, ops, stop, counting));
    std::int64_t combinations = 1;
    for (int r : counting.radices) {
        combinations *= r;
        if (combinations > most)
            break;
    }
    if (combinations <= most) {
        struct Mixed : Chooser {
            std::int64_t index = 0;
            int pick(int n) override
            {
                const int digit = int(index % n);
                index /= n;
                return digit;
            }
        };
        for (std::int64_t i = 0; i < combinations; ++i) {
            Mixed mixed;
            mixed.index = i;
            if (!check(AfterPowerLoss(initial, ops, stop, mixed)))
                return;
        }
        return;
    }
    struct Drawn : Chooser {
        std::mt19937 rng;
        int pick(int n) override { return int(rng() % std::uint32_t(n)); }
    };
    Drawn drawn;
    drawn.rng.seed(seed);
    for (int i = 0; i < draws; ++i) {
        if (!check(AfterPowerLoss(initial, ops, stop, drawn)))
            return;
    }
}

// Puts the tree into the empty folder `root`: folders 0700, files 0600, a
// file named twice linked. Only what the root reaches.
inline bool Materialize(const QString &root, const Tree &tree, QString &why)
{
    std::map<Inode, QString> placed;
    const std::function<bool(const QString &, Inode, int)> place = [&](const QString &path, Inode inode,
                                                                       int depth) {
        if (depth > 32) {
            why = QStringLiteral("a folder inside itself");
            return false;
        }
        for (const auto &[name, child] : tree.folders.at(inode)) {
            const QString at = path + u'/' + name;
            const QByteArray native = QFile::encodeName(at);
            if (tree.folders.count(child)) {
                if (::mkdir(native.constData(), 0700) != 0 || !place(at, child, depth + 1)) {
                    if (why.isEmpty())
                        why = QStringLiteral("cannot make %1").arg(at);
                    return false;
                }
                continue;
            }
            if (placed.count(child)) {
                if (::link(QFile::encodeName(placed[child]).constData(), native.constData()) != 0) {
                    why = QStringLiteral("cannot link %1").arg(at);
                    return false;
                }
                continue;
            }
            QFile file(at);
            const QByteArray bytes = tree.files.count(child) ? tree.files.at(child) : QByteArray();
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size()) {
                why = QStringLiteral("cannot write %1").arg(at);
                return false;
            }
            placed[child] = at;
        }
        return true;
    };
    return place(root, tree.root, 0);
}

}   // namespace powerlosstree
