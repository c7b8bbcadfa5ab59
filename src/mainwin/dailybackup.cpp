// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "mainwin/backups.h"

#include "backups/backup.h"
#include "platform/facility.h"

#include <memory>

namespace mainwin {

namespace {

void ReportBackupFailed(const QString &reason)
{
    platform::ShowMessage(platform::ToCp936(
                              QString::fromUtf16(u"今天的备份没有做成：") + reason
                              + QString::fromUtf16(u"\r\n\r\n日程照常保存；下次启动时会再试一次。")),
                          platform::ToCp936(u"备份未完成"));
}

void BackUpToday()
{
    const QString directory = platform::DataFolder();
    const QDate today = platform::Now().date();
    // A backup already made for today ends the call here, so only the day's first start writes
    // one.
    if (store::BackupExists(directory, today))
        return;
    // Shared between the job that writes the status and the callback that reads it afterwards, so
    // neither outlives it.
    auto written = std::make_shared<store::Status>();
    platform::RunInBackground([directory, today,
                               written] { *written = store::WriteBackup(directory, today); },
                              [written] {
                                  // A successful backup says nothing; only a failure shows the
                                  // message box.
                                  if (!written->ok())
                                      ReportBackupFailed(written->reason);
                              });
}

}   // namespace

void ScheduleDailyBackup()
{
    // Without a loaded main window nothing is scheduled for this start.
    if (platform::IsLoaded(platform::Window::Main))
        platform::RunSoon(&BackUpToday);
}

void FinishDailyBackup()
{
    // Called before the process ends, so a backup under way finishes first.
    platform::FinishBackground();
}

}   // namespace mainwin
