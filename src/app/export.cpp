// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "app/export.h"

#include "core/calendar.h"
#include "store/journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <cstdio>
#include <map>

namespace app {

namespace {

using namespace Qt::StringLiterals;

void say(const QString &line)
{
    std::fputs(qUtf8Printable(u"quillmere："_s + line + u'\n'), stderr);
}

QString withLineFeeds(QString text)
{
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    return text;
}

// A name is one list item: a line break in it (only a file made elsewhere
// can hold one) would end the item.
QString oneLine(QString text)
{
    text.replace(u"\r\n"_s, u" "_s);
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// Writing the export over one of the schedule's own files would replace it.
bool isScheduleFile(const QString &programDirectory, const QString &target)
{
    const QFileInfo info(target);
    const QString where = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QDir directory(programDirectory);
    for (store::ScheduleFile file : {store::ScheduleFile::Notes, store::ScheduleFile::Tasks}) {
        const QString path = directory.absoluteFilePath(store::ScheduleFileName(file));
        const QString canonical = QFileInfo(path).canonicalFilePath();
        for (const QString &own :
             {path, canonical, store::journal::PathFor(path), store::journal::PathFor(canonical)}) {
            if (!own.isEmpty() && QDir::cleanPath(own) == QDir::cleanPath(where))
                return true;
        }
    }
    return false;
}

QString refusal(const store::FileLook &look)
{
    using Outcome = store::FileLook::Outcome;
    switch (look.outcome) {
    case Outcome::Locked:
        return u"不能导出：%1。请先关闭 Quillmere 再导出。"_s.arg(look.reason);
    case Outcome::Unfinished:
        return u"不能导出：%1。请先启动一次 Quillmere，让它把文件恢复完整，关闭后再导出。"_s.arg(look.reason);
    case Outcome::Refused:
        return u"不能导出：日程文件通不过检查：%1。文件未作改动。"_s.arg(look.reason);
    case Outcome::Missing:
    case Outcome::Failed:
    case Outcome::Good:
        break;
    }
    return u"不能导出：%1"_s.arg(look.reason);
}

}   // namespace

QByteArray ScheduleMarkdown(const store::ScheduleContents &contents)
{
    // One decoder for every text; stateless, so that a character cut in half
    // at the end of a field is dropped, as the window drops it, and never
    // joins the next text.
    QStringDecoder gbk("GBK", QStringConverter::Flag::Stateless);

    // The window shows, for a day, the first record that falls on it.
    std::map<double, const store::Text *> days;
    for (const store::NoteEntry &note : contents.notes)
        days.emplace(core::DayOf(note.date), &note.text);

    QString out;
    for (const auto &[day, text] : days) {
        if (text->isEmpty())
            continue;
        out += u"## "_s + core::ToLocalDateTime(day).date().toString(Qt::ISODate) + u"\n\n"_s;
        out += withLineFeeds(gbk(*text)) + u"\n\n"_s;
    }
    out += u"## 任务\n"_s;
    if (!contents.tasks.empty())
        out += u'\n';
    for (const store::TaskEntry &task : contents.tasks)
        out += (task.done ? u"- [x] "_s : u"- [ ] "_s) + oneLine(gbk(task.name)) + u'\n';
    return out.toUtf8();
}

int ExportSchedule(const QString &programDirectory, const QString &target)
{
    const bool toStandardOutput = target == u"-"_s;
    if (!toStandardOutput && isScheduleFile(programDirectory, target)) {
        say(u"不能导出到“%1”：那是日程文件本身。"_s.arg(QDir::toNativeSeparators(target)));
        return 1;
    }

    store::ScheduleContents contents;
    if (const store::FileLook look = store::ReadSchedule(programDirectory, contents); !look.ok()) {
        say(refusal(look));
        return 1;
    }
    const QByteArray markdown = ScheduleMarkdown(contents);

    if (toStandardOutput) {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly) || out.write(markdown) != markdown.size()
            || !out.flush()) {
            say(u"写入标准输出失败：%1"_s.arg(out.errorString()));
            return 1;
        }
        return 0;
    }
    // Written whole under a temporary name, then put in place: an export cut
    // short never leaves half a file under the name asked for.
    // A new file holds a diary's text: its owner's alone. One written over
    // keeps the mode it had.
    QSaveFile out(target);
    const bool isNew = !QFileInfo::exists(target);
    if (!out.open(QIODevice::WriteOnly)
        || (isNew && !out.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        || out.write(markdown) != markdown.size() || !out.commit()) {
        say(u"写入“%1”失败：%2"_s.arg(QDir::toNativeSeparators(target), out.errorString()));
        return 1;
    }
    return 0;
}

}   // namespace app
