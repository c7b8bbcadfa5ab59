// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "store/mergecopies.h"

#include "store/fileio.h"
#include "store/journal.h"
#include "store/layout.h"
#include "store/posixio.h"
#include "store/schedule.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace store {

namespace {

// The most a spent journal is read to see that it holds nothing: a journal
// is the regions one change overwrote, which for these two small files is
// far less; a larger copy is left alone rather than read whole.
constexpr qint64 kLargestSpentJournal = qint64(1) << 24;

// Whether the journal copy at `path` holds no change: every byte zero, as an
// older version's journal is once its change is complete, or, as this
// version's is, nothing after the magic and the machine's identity.
bool holdsNoChange(const QString &path)
{
    const io::Fd fd(io::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)
        || st.st_size > kLargestSpentJournal)
        return false;
    QByteArray bytes;
    if (!io::ReadAll(fd.get(), bytes))
        return false;
    const auto zeroFrom = [&](qsizetype from) {
        return std::all_of(bytes.cbegin() + std::min(from, bytes.size()), bytes.cend(),
                           [](char c) { return c == '\0'; });
    };
    const QByteArray magic(layout::kJournalMagic, sizeof layout::kJournalMagic);
    return zeroFrom(0) || (bytes.startsWith(magic) && zeroFrom(qsizetype(layout::kJournalDeviceOffset)));
}

}   // namespace

bool IsConflictCopyOf(const QString &name, const QString &fileName)
{
    // The tools put their mark between the name and its extension
    // ("shiwu" and ".edb-journal"); the program's files have one dot.
    const qsizetype dot = fileName.indexOf(u'.');
    const QString stem = QRegularExpression::escape(dot < 0 ? fileName : fileName.left(dot));
    const QString extension = dot < 0 ? QString() : QRegularExpression::escape(fileName.mid(dot));
    static const QString kinds = QStringLiteral(R"(^%1(\.sync-conflict-\d{8}-\d{6}-[A-Z0-9]{7})"
                                                R"(| \([^()/]*conflicted copy[^()/]*\))"
                                                R"(|_conflict-\d{8}-\d{6})%2$)");
    const QRegularExpression pattern(kinds.arg(stem, extension), QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

bool IsConflictCopyName(const QString &name, ScheduleFile which)
{
    return IsConflictCopyOf(name, ScheduleFileName(which));
}

bool IsSyncTemporaryOf(const QString &name, const QString &fileName)
{
    return name == QStringLiteral(".syncthing.%1.tmp").arg(fileName)
        || name == QStringLiteral("~syncthing~%1.tmp").arg(fileName);
}

QString KeptCopyName(const QString &conflictName)
{
    return conflictName + QStringLiteral(".merged");
}

std::vector<QString> ConflictCopies(const QString &folder, ScheduleFile which)
{
    std::vector<QString> found;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (IsConflictCopyName(name, which))
            found.push_back(dir.filePath(name));
    return found;
}

int RemoveSpentJournalCopies(const QString &folder)
{
    int removed = 0;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const ScheduleFile which : {ScheduleFile::Notes, ScheduleFile::Tasks}) {
        const QString journalName = QFileInfo(journal::PathFor(ScheduleFileName(which))).fileName();
        for (const QString &name : names) {
            if (IsConflictCopyOf(name, journalName) && holdsNoChange(dir.filePath(name))
                && io::Remove(dir.filePath(name)))
                ++removed;
        }
    }
    return removed;
}

}   // namespace store
