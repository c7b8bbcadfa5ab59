// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "app/export.h"

#include "app/terminal.h"

#include "core/calendar.h"
#include "core/cp936.h"
#include "core/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

using namespace Qt::StringLiterals;

// The export's text of code page 936 bytes (see ScheduleMarkdown). A note's
// lines may be taken for headings, so a "#" that begins one is escaped.
class Escaper
{
public:
    Escaper(QString &out, bool note) : m_out(out), m_note(note), m_lineStart(note) {}

    void append(QByteArrayView bytes)
    {
        // Nearly every text is whole characters: converted once, escaped by
        // character. Any other is taken apart byte by byte.
        const QString text = core::FromCp936(bytes);
        if (core::ToCp936(text) == bytes) {
            // Characters written as they are go over in runs, not one by one.
            qsizetype plain = 0;
            const auto takePlain = [&](qsizetype end) {
                if (end > plain) {
                    m_out += QStringView(text).sliced(plain, end - plain);
                    m_lineStart = false;
                }
            };
            for (qsizetype i = 0; i < text.size(); ++i) {
                const char16_t c = text[i].unicode();
                // A "#" begins a line only where nothing of the run went before it.
                const bool asIs = c >= 0x80 || c == u'\t'
                    || (c >= 0x20 && c != 0x7f && c != u'\\' && !(c == u'#' && i == plain && m_lineStart));
                if (asIs)
                    continue;
                takePlain(i);
                if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                    lineBreak("\r\n");
                    ++i;
                } else {
                    ascii(char(c));
                }
                plain = i + 1;
            }
            takePlain(text.size());
            return;
        }
        for (qsizetype i = 0; i < bytes.size();) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                lineBreak("\r\n");
                i += 2;
            } else if (b < 0x80) {
                ascii(char(b));
                ++i;
            } else if (i + 1 < bytes.size() && character(bytes.sliced(i, 2))) {
                i += 2;
            } else if (!character(bytes.sliced(i, 1))) {
                hex(b);
                ++i;
            } else {
                ++i;
            }
        }
    }

private:
    void lineBreak(QByteArrayView which)
    {
        if (!m_note)
            m_out += which == "\r\n" ? u"\\r\\n"_s : which == "\n" ? u"\\n"_s : u"\\r"_s;
        else if (which == "\r\n")
            m_out += u'\n';
        else
            m_out += which == "\n" ? u"\\n\n"_s : u"\\r\n"_s;
        m_lineStart = m_note;
    }

    void ascii(char c)
    {
        if (c == '\n' || c == '\r') {
            lineBreak(c == '\n' ? "\n" : "\r");
            return;
        }
        if (c == '#' && m_lineStart)
            m_out += u"\\#"_s;
        else if (c == '\\')
            m_out += u"\\\\"_s;
        else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
            hex(static_cast<unsigned char>(c));
        else
            m_out += QLatin1Char(c);
        m_lineStart = false;
    }

    void hex(unsigned char b)
    {
        m_out += u"\\x"_s + QString::number(b, 16).toUpper().rightJustified(2, u'0');
        m_lineStart = false;
    }

    // One character of these bytes exactly, which converts back to them.
    bool character(QByteArrayView bytes)
    {
        const QString c = core::FromCp936(bytes);
        if (c.size() != 1 || c[0] == QChar::ReplacementCharacter || core::ToCp936(c) != bytes)
            return false;
        m_out += c;
        m_lineStart = false;
        return true;
    }

    QString &m_out;
    bool m_note;
    bool m_lineStart;
};

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
};

std::optional<FileId> idOf(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

bool sameFile(const std::optional<FileId> &a, const std::optional<FileId> &b)
{
    return a && b && a->device == b->device && a->inode == b->inode;
}

// Writing the export over one of the schedule's own files, or over the
// program, would replace it: by its name, by a link to it, or by another
// name of the same file.
QString ownFileAt(const QString &dataFolder, const QString &programFile, const QString &target)
{
    const QFileInfo info(target);
    const QString where = QDir::cleanPath(info.exists() ? info.canonicalFilePath() : info.absoluteFilePath());
    const std::optional<FileId> id = idOf(target);
    const QDir directory(dataFolder);
    for (store::ScheduleFile file : {store::ScheduleFile::Notes, store::ScheduleFile::Tasks}) {
        const QString path = directory.absoluteFilePath(store::ScheduleFileName(file));
        const QString canonical = QFileInfo(path).canonicalFilePath();
        for (const QString &own :
             {path, canonical, store::ScheduleJournalPath(path), store::ScheduleJournalPath(canonical)}) {
            if (!own.isEmpty() && (QDir::cleanPath(own) == where || sameFile(id, idOf(own))))
                return u"那是日程文件本身"_s;
        }
    }
    if (!programFile.isEmpty()
        && (QDir::cleanPath(QFileInfo(programFile).absoluteFilePath()) == where
            || sameFile(id, idOf(programFile))))
        return u"那是 Quillmere 程序本身"_s;
    return {};
}

bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

}   // namespace

QByteArray ScheduleMarkdown(const store::ScheduleContents &contents)
{
    // The window shows, for a day, the first record that falls on it.
    std::map<double, const store::Text *> days;
    for (const store::NoteEntry &note : contents.notes)
        days.emplace(core::DayOf(note.date), &note.text);

    QString out = kExportTitle.toString() + u"\n\n"_s;
    for (const auto &[day, text] : days) {
        if (text->isEmpty())
            continue;
        // The day by day arithmetic: a conversion to local time would ask
        // the time zone (a look at /etc/localtime) for every note.
        out += u"## "_s + core::DateOf(day).toString(Qt::ISODate) + u"\n\n"_s;
        Escaper(out, true).append(*text);
        out += u"\n\n"_s;
    }
    out += u"## 任务\n"_s;
    bool first = true;
    for (const store::TaskEntry &task : contents.tasks) {
        // The open purges a record marked deleted: the window never shows it.
        if (task.tag < 0)
            continue;
        if (std::exchange(first, false))
            out += u'\n';
        out += task.done ? u"- [x] "_s : u"- [ ] "_s;
        Escaper(out, false).append(task.name);
        out += u'\n';
    }
    return out.toUtf8();
}

QString Refusal(const store::FileLook &look, const QString &action)
{
    using Outcome = store::FileLook::Outcome;
    switch (look.outcome) {
    case Outcome::Locked:
        return u"不能%1：%2。请先关闭 Quillmere 再%1。"_s.arg(action, look.reason);
    case Outcome::Unfinished:
        return u"不能%1：%2。请先启动一次 Quillmere，让它把文件恢复完整，关闭后再%1。"_s.arg(action,
                                                                                             look.reason);
    case Outcome::Refused:
        return u"不能%1：日程文件通不过检查：%2。文件未作改动。"_s.arg(action, look.reason);
    case Outcome::Missing:
    case Outcome::Failed:
    case Outcome::Good:
        break;
    }
    return u"不能%1：%2"_s.arg(action, look.reason);
}

int ExportSchedule(const QString &dataFolder, const QString &programFile, const QString &target)
{
    const bool toStandardOutput = target == u"-"_s;
    const QString shown = QDir::toNativeSeparators(target);
    const QByteArray name = QFile::encodeName(target);
    struct stat st {};
    const bool exists = !toStandardOutput && ::stat(name.constData(), &st) == 0;
    if (!toStandardOutput) {
        if (const QString own = ownFileAt(dataFolder, programFile, target); !own.isEmpty()) {
            Say(u"不能导出到“%1”：%2。"_s.arg(shown, own));
            return 1;
        }
        struct stat link {};
        if (!exists && ::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
            Say(u"不能导出到“%1”：那是一个指向不存在位置的链接。"_s.arg(shown));
            return 1;
        }
        if (exists && S_ISDIR(st.st_mode)) {
            Say(u"不能导出到“%1”：那是一个文件夹。"_s.arg(shown));
            return 1;
        }
        if (exists && S_ISBLK(st.st_mode)) {
            Say(u"不能导出到“%1”：那是一个磁盘设备，写入会毁掉上面的数据。"_s.arg(shown));
            return 1;
        }
        if (exists && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
            Say(u"不能导出到“%1”：只能写入普通文件、管道或终端。"_s.arg(shown));
            return 1;
        }
    }

    store::ScheduleContents contents;
    if (const store::FileLook look = store::ReadSchedule(dataFolder, contents); !look.ok()) {
        Say(Refusal(look, u"导出"_s));
        return 1;
    }
    const QByteArray markdown = ScheduleMarkdown(contents);

    // Standard output, or standard error, named by a path (/dev/stdout, or a
    // file the shell opened for it): written where the shell's descriptor
    // stands, never opened again from its start nor replaced.
    int into = toStandardOutput ? STDOUT_FILENO : -1;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat standard {};
        if (exists && into < 0 && ::fstat(fd, &standard) == 0 && standard.st_dev == st.st_dev
            && standard.st_ino == st.st_ino)
            into = fd;
    }
    if (into >= 0) {
        std::fflush(stdout);
        if (!writeAll(into, markdown)) {
            Say(u"写入“%1”失败：%2"_s.arg(toStandardOutput ? u"标准输出"_s : shown,
                                          core::SystemErrorText(errno)));
            return 1;
        }
        return 0;
    }
    // A FIFO or a terminal is written into as it is; it can be neither
    // replaced nor cut short.
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        struct stat opened {};
        // What was checked is what is written: a name turned into a disk
        // device meanwhile is not.
        const bool same = fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev
            && opened.st_ino == st.st_ino;
        const bool written = same && writeAll(fd, markdown);
        const int error = errno;
        if (fd >= 0 && ::close(fd) != 0 && written) {
            Say(u"写入“%1”失败：%2"_s.arg(shown, core::SystemErrorText(errno)));
            return 1;
        }
        if (!written) {
            Say(u"写入“%1”失败：%2"_s.arg(shown, core::SystemErrorText(error)));
            return 1;
        }
        return 0;
    }
    // Written whole under a temporary name, then put in place: an export cut
    // short never leaves half a file under the name asked for.
    // A new file holds a diary's text: its owner's alone. One written over
    // keeps the mode it had.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)
        || (!exists && !out.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        || out.write(markdown) != markdown.size() || !out.commit()) {
        Say(u"写入“%1”失败：%2"_s.arg(shown, FileErrorText(out)));
        return 1;
    }
    return 0;
}

}   // namespace app
