// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "mainwin/keptwords.h"

#include "core/calendar.h"
#include "diary/userfiles.h"

#include <QDir>
#include <QFileInfo>

namespace mainwin {

using namespace Qt::StringLiterals;

namespace {

QString dayText(double day)
{
    return core::ToLocalDateTime(core::DayOf(day)).date().toString(Qt::ISODate);
}

bool taken(const QString &path)
{
    const QFileInfo entry(path);
    return entry.exists() || entry.isSymLink();
}

}   // namespace

QString KeptWordsPath(double day)
{
    const QString data = platform::DataFolder();
    // Beside the data folder, where its user finds it; not in it: what is in
    // it now may be another program's. A folder that is gone has nothing
    // beside it to go by.
    QStringList folders;
    if (QFileInfo(data).isDir())
        folders << QFileInfo(data).absolutePath();
    folders << QFileInfo(platform::UserDataFolder()).absolutePath() << QDir::homePath();
    const QString stem = u"quillmere-未保存的事务-"_s + dayText(day);
    for (const QString &folder : std::as_const(folders)) {
        if (!store::MayMakeFilesIn(folder))
            continue;
        const QDir dir(folder);
        for (int n = 1; n < 1000; ++n) {
            const QString path = dir.filePath(stem + (n == 1 ? QString() : u"-%1"_s.arg(n)) + u".txt"_s);
            if (!taken(path))
                return path;
        }
    }
    return {};
}

QString KeepWords(const QString &path, double day, const platform::Text &words, const QString &notesFile,
                  const QString &why)
{
    QString text = u"Quillmere 没能存进日程的事务\n日期：%1\n应存入：%2\n原因：%3\n\n"_s.arg(
        dayText(day), QDir::toNativeSeparators(notesFile), why);
    text += platform::FromCp936(words);
    if (!text.endsWith(u'\n'))
        text += u'\n';
    return store::WriteNewFile(path, text.toUtf8());
}

}   // namespace mainwin
