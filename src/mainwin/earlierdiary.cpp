// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "mainwin/earlierdiary.h"

#include "core/facts.h"
#include "diary/userfiles.h"
#include "platform/facility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace mainwin {

using namespace Qt::StringLiterals;

namespace {

// What belongs to a diary in its folder: the two files, their journals and
// what was set aside or left by a sync tool beside them, and the backups.
bool BelongsToDiary(const QString &name)
{
    return name == u"backups"_s || name.startsWith(u"shiwu."_s) || name.startsWith(u"renwu."_s);
}

QStringList DiaryEntries(const QString &folder)
{
    QStringList entries;
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                     | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (BelongsToDiary(name))
            entries.append(name);
    }
    return entries;
}

bool HoldsDiary(const QString &folder)
{
    for (const char16_t *name : {core::kNotesFileName, core::kTasksFileName}) {
        if (QFileInfo(folder + u'/' + QString::fromUtf16(name)).exists())
            return true;
    }
    return false;
}

// The two files, whose locks a running copy holds.
QStringList DiaryFiles(const QString &folder)
{
    return {folder + u'/' + QString::fromUtf16(core::kNotesFileName),
            folder + u'/' + QString::fromUtf16(core::kTasksFileName)};
}

platform::Text Cp936(const QString &text)
{
    return platform::ToCp936(text);
}

QString Shown(const QString &folder)
{
    const QString home = QDir::homePath();
    return folder.startsWith(home + u'/') ? u"~"_s + folder.mid(home.size()) : folder;
}

}   // namespace

QString EarlierDiaryFolder()
{
    return QDir::cleanPath(QDir::homePath() + u"/.local/opt/quillmere"_s);
}

bool OfferEarlierDiary()
{
    const QString here = platform::DataFolder();
    const QString earlier = EarlierDiaryFolder();
    if (QDir(here).canonicalPath() == QDir(earlier).canonicalPath() || !DiaryEntries(here).isEmpty()
        || !HoldsDiary(earlier))
        return true;

    const QString title = u"找到以前的日程"_s;
    if (!platform::AskYesNo(Cp936(u"%1 里有以前安装的 Quillmere（make run）的日程。\r\n\r\n"
                                  u"把它移到 %2，以后就用这一份吗？\r\n"
                                  u"选“否”则从一份新的空日程开始，以前的日程原样留着。"_s.arg(Shown(earlier),
                                                                                              Shown(here))),
                            Cp936(title), false))
        return true;

    // Held for the time of the move.
    const store::HeldFiles locks(DiaryFiles(earlier));
    if (!locks.taken()) {
        platform::ShowMessage(Cp936(u"以前的 Quillmere 正开着 %1 里的日程，日程没有移动。\r\n\r\n"
                                    u"请先关闭它，再启动 Quillmere。"_s.arg(Shown(earlier))),
                              Cp936(title));
        return false;
    }
    // The two files go last, so that until they have moved the diary is
    // whole where it was; a failure puts back what had moved.
    QStringList entries = DiaryEntries(earlier);
    for (const char16_t *name : {core::kTasksFileName, core::kNotesFileName}) {
        if (entries.removeAll(QString::fromUtf16(name)) > 0)
            entries.append(QString::fromUtf16(name));
    }
    if (const store::MovedEntries move = store::MoveEntries(earlier, here, entries); !move.ok()) {
        platform::ShowMessage(
            Cp936(u"没能把 %1 移到 %2：%3。\r\n\r\n%4"_s.arg(
                Shown(earlier + u'/' + move.failed), Shown(here), move.reason,
                move.putBack ? u"以前的日程原样留在 %1。README 里写着怎样手动移动。"_s.arg(Shown(earlier))
                             : u"日程的一部分已在 %1，其余仍在 %2：请先按 README 把它们放到一处。"_s.arg(
                                 Shown(here), Shown(earlier)))),
            Cp936(title));
        return false;
    }
    // Where the diary went, for the earlier program: it opens it there.
    QFile note(earlier + u'/' + QString::fromUtf16(platform::kMovedDiaryNote));
    if (note.open(QIODevice::WriteOnly | QIODevice::Truncate))
        note.write(QFile::encodeName(here) + '\n');
    return true;
}

}   // namespace mainwin
