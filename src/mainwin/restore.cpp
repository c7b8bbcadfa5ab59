// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "mainwin/backups.h"

#include "backups/backup.h"
#include "platform/facility.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace mainwin {

// Offers the newest good backup of a data file that failed the layout checks. It returns true only
// once that backup was put back, so the caller opens the tables again. A "no" from the user goes
// to EndAfterError instead.
bool RestoreRefusedFile(const store::ScheduleOpen &failure)
{
    // Only a file that fails the checks; one the system cannot read is not
    // helped by a copy.
    if (failure.outcome != store::ScheduleOpen::Outcome::Failed
        || failure.code != store::Status::Code::NotThisLayout)
        return false;
    // A file put back once this start is not offered again.
    static QSet<QString> restored;
    // The absolute path, so one file reached by two spellings counts once in `restored`.
    const QString path = QFileInfo(failure.path).absoluteFilePath();
    if (restored.contains(path))
        return false;

    const QString directory = QFileInfo(path).absolutePath();
    const QString name = QFileInfo(path).fileName();
    store::ScheduleFile which;
    // Only the notes or tasks file, matched by exact name, is offered a backup. Any other refused
    // file returns false.
    if (name == store::ScheduleFileName(store::ScheduleFile::Notes))
        which = store::ScheduleFile::Notes;
    else if (name == store::ScheduleFileName(store::ScheduleFile::Tasks))
        which = store::ScheduleFile::Tasks;
    else
        return false;

    const std::optional<store::FoundBackup> backup = store::NewestGoodBackup(directory, which);
    if (!backup)
        return false;
    const QString day = backup->day.toString(Qt::ISODate);
    const platform::Text question = platform::FatalErrorText(0, platform::ToCp936(failure.message)) + "\r\n"
        + platform::ToCp936(QStringLiteral("是否用 %1 的备份恢复？").arg(day));
    if (!platform::AskYesNo(question, platform::ToCp936(u"错误")))
        platform::EndAfterError();

    const store::Status put = store::RestoreBackup(directory, which, backup->path, platform::Now());
    if (!put)
        platform::FatalRuntimeError(0,
                                    platform::ToCp936(
                                        QStringLiteral("用 %1 的备份恢复“%2”失败：%3")
                                            .arg(day, QDir::toNativeSeparators(path), put.reason)));
    // Marked after the restore, so if the same file is refused again on reopening, this returns
    // false and the caller's reopen loop stops.
    restored.insert(path);
    return true;
}

}   // namespace mainwin
