// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Files the program reads or makes for its user that are not the diary's
// records: the words kept in a file of their own when no store can take
// them, an export read in from a file or a pipe, and an earlier install's
// diary moved into the data folder. They go through the store's seam like
// every other call for a file, so a test can fail any of them.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace store {

// Whether `folder` is a folder this process may make a new file in.
bool MayMakeFilesIn(const QString &folder);

// Writes `bytes` as a new file at `path`, made only where nothing is (never
// over an entry, nor through a link), owner-only, and synced with its name.
// The system's reason on failure, which leaves nothing at `path`.
QString WriteNewFile(const QString &path, const QByteArray &bytes);

// Reads `file` ("-": standard input) from where it stands into `bytes`, in
// pieces: each piece read is appended and handed to `more`, which stops the
// read by returning false. A plain file is read into room made for it at
// once, as far as `largest` bytes; a pipe in what it gives. The system's
// reason when it cannot be opened or read.
QString ReadInput(const QString &file, std::int64_t largest, QByteArray &bytes,
                  const std::function<bool(QByteArrayView piece)> &more);

// The lock a running program holds on each of its files, taken without
// waiting on those of `paths` that exist and held while this lives.
class HeldFiles
{
public:
    explicit HeldFiles(const QStringList &paths);
    ~HeldFiles();
    HeldFiles(const HeldFiles &) = delete;
    HeldFiles &operator=(const HeldFiles &) = delete;
    // False when another program holds one of them.
    bool taken() const { return m_taken; }

private:
    std::vector<int> m_fds;
    bool m_taken = true;
};

// Renames each of `names` from the folder `from` into the folder `to`, in
// the order given. The first that cannot be moved stops the move, and puts
// back everything moved before it.
struct MovedEntries {
    QString failed;        // the name that could not be moved; empty when every one was
    QString reason;        // the system's reason for it
    bool putBack = true;   // all moved before it is back where it was
    bool ok() const { return failed.isEmpty(); }
};
MovedEntries MoveEntries(const QString &from, const QString &to, const QStringList &names);

}   // namespace store
