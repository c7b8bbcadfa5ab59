// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "app/importformat.h"

#include "app/export.h"
#include "core/calendar.h"
#include "core/cp936.h"
#include "core/facts.h"
#include "diary/schedule.h"

#include <QDate>
#include <QHash>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace app {

namespace {

using namespace Qt::StringLiterals;

const QString kTasksHeading = u"## 任务"_s;

// A byte order mark an editor may put before the first line.
constexpr QByteArrayView kByteOrderMark = "\xEF\xBB\xBF";
// The most an export spends on one byte of a stored text: "\xHH".
constexpr qint64 kLongestEscape = 4;
// The days of a hundred years: 365 each, and a leap day in at most 25.
constexpr qint64 kCenturyDays = 100 * 365 + 25;
// The longest line an export holds: a note of one line, every byte escaped.
// (A line of the first version, which wrote a byte as "�", is shorter.)
constexpr qsizetype kLongestLine = kLongestEscape * core::kNoteWidth;

// A store cuts a text at its first zero byte: a note or a name holding one
// would lose what follows without a word.
const QString kNulCut = u"事务和任务名存到它就截止，后面的字会丢失"_s;
const QString kNulReason = u"有一个空字符（NUL）：%1"_s.arg(kNulCut);

bool fail(ExportError &error, int line, const QString &reason)
{
    error = {line, reason};
    return false;
}

// The day of a heading's date, as the notes store it: days since 1899-12-30.
bool dayOf(QStringView text, int line, double &day, ExportError &error)
{
    bool shaped = text.size() == 10 && text[4] == u'-' && text[7] == u'-';
    int digits[10] = {};
    for (int i = 0; shaped && i < 10; ++i) {
        if (i == 4 || i == 7)
            continue;
        digits[i] = text[i].unicode() - u'0';
        shaped = text[i] >= u'0' && text[i] <= u'9';
    }
    const auto number = [&](int from, int to) {
        int n = 0;
        for (int i = from; i < to; ++i)
            n = n * 10 + digits[i];
        return n;
    };
    const QDate date = shaped ? QDate(number(0, 4), number(5, 7), number(8, 10)) : QDate();
    if (!date.isValid())
        return fail(error, line, u"“%1”不是日期"_s.arg(text));
    day = double(core::Epoch().daysTo(date));
    if (day < core::kFirstDay || day > core::kLastDay)
        return fail(error, line, u"%1 不在 0100-01-01 到 9999-12-31 之间"_s.arg(text));
    return true;
}

int hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    return -1;
}

// Turns the export's text back into code page 936 bytes.
class Unescaper
{
public:
    Unescaper(int format, bool note, QByteArray &out, int &replaced, ExportError &error)
        : m_format(format), m_note(note), m_out(out), m_replaced(replaced), m_error(error)
    {
    }

    // One line of the export; `last` says whether it is the text's last.
    bool line(QStringView text, int number, bool last)
    {
        m_number = number;
        bool brokeLine = false;   // the line ends in an escaped line break
        if (m_format == 2 && m_note && text.startsWith(u'#'))
            return fail(m_error, number, u"行首的 # 应写作 \\#"_s);
        // Characters taken as they are go over in runs, not one by one.
        qsizetype plain = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == u'\r')
                return fail(m_error, number,
                            u"有一个回车符（CR）：导出文件只用 LF 换行，这个文件可能被别的程序改过"_s);
            if (c.isNull())
                return fail(m_error, number, kNulReason);
            const bool replaced = m_format == 1 && c == QChar::ReplacementCharacter;
            if (!replaced && (c != u'\\' || m_format == 1))
                continue;
            m_run += text.sliced(plain, i - plain);
            plain = i + 1;
            if (replaced) {
                m_run += u'?';
                ++m_replaced;
                continue;
            }
            if (++i == text.size())
                return fail(m_error, number, u"行尾的 \\ 后面缺少转义的字符"_s);
            const QChar e = text[i];
            if (e == u'\\' || e == u'#') {
                m_run += e;
            } else if (e == u'x') {
                const int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
                if (high < 0 || low < 0)
                    return fail(m_error, number, u"\\x 后面应是两位十六进制数"_s);
                const int byte = high * 16 + low;
                if (byte == 0)
                    return fail(m_error, number, u"“\\x00”是空字符（NUL）：%1"_s.arg(kNulCut));
                if (!flush())
                    return false;
                m_out += char(byte);
                i += 2;
            } else if (e == u'n' || e == u'r') {
                if (!flush())
                    return false;
                m_out += e == u'n' ? '\n' : '\r';
                if (m_note) {
                    // In a note the export's own line break follows it.
                    if (i + 1 != text.size() || last)
                        return fail(m_error, number, u"\\%1 后面应换行"_s.arg(e));
                    brokeLine = true;
                }
            } else {
                return fail(m_error, number, u"“\\%1”不是转义"_s.arg(e));
            }
            plain = i + 1;
        }
        m_run += text.sliced(plain);
        if (!flush())
            return false;
        if (!last && !brokeLine)
            m_out += "\r\n";
        return true;
    }

private:
    bool flush()
    {
        if (m_run.isEmpty())
            return true;
        // Stored as given only where the bytes read back as these very
        // characters: one that code page 936 lacks (or keeps only as
        // another) would change the note without a word.
        const QByteArray bytes = core::ToCp936(m_run);
        if (core::FromCp936(bytes) != m_run) {
            for (qsizetype i = 0; i < m_run.size(); ++i) {
                const qsizetype length = m_run[i].isHighSurrogate() && i + 1 < m_run.size() ? 2 : 1;
                const QStringView c = QStringView(m_run).sliced(i, length);
                if (core::FromCp936(core::ToCp936(c)) != c)
                    return fail(m_error, m_number,
                                u"“%1”无法存入日程文件（它只能保存 GBK 编码的字符）"_s.arg(c));
                i += length - 1;
            }
            return fail(m_error, m_number, u"这一行的文字无法原样存入日程文件"_s);
        }
        m_out += bytes;
        m_run.clear();
        return true;
    }

    int m_format;
    bool m_note;
    QByteArray &m_out;
    int &m_replaced;
    ExportError &m_error;
    QString m_run;
    int m_number = 0;
};

class Parser
{
public:
    Parser(const QStringList &lines, int format, ReadExport &out, ExportError &error)
        : m_lines(lines), m_format(format), m_out(out), m_error(error)
    {
    }

    bool parse()
    {
        m_out.format = m_format;
        // The lines, without the final line break's empty rest and any
        // empty lines an editor left at the end.
        m_end = m_lines.size();
        while (m_end > 0 && m_lines[m_end - 1].isEmpty())
            --m_end;
        qsizetype at = m_format == 2 ? 2 : 0;
        if (m_format == 2 && (m_lines.size() < 2 || !m_lines[1].isEmpty()))
            return fail(m_error, 2, u"标题后面应是一个空行"_s);
        m_tasksAt = tasksHeading();
        if (m_tasksAt < 0)
            return fail(m_error, int(m_end) + 1, u"导出不完整：缺少“%1”一节"_s.arg(kTasksHeading));
        while (at < m_tasksAt) {
            if (!day(at))
                return false;
        }
        return tasks();
    }

private:
    bool isHeading(qsizetype i) const
    {
        const QString &line = m_lines[i];
        if (m_format == 2)
            return line.startsWith(u"## "_s);
        // The first version escaped nothing: a note's own line is taken for
        // a heading only where it has a heading's shape and place.
        if (i > 0 && !m_lines[i - 1].isEmpty())
            return false;
        if (line == kTasksHeading)
            return true;
        double day = 0;
        ExportError ignored;
        return line.startsWith(u"## "_s) && i + 1 < m_lines.size() && m_lines[i + 1].isEmpty()
            && dayOf(line.mid(3), 0, day, ignored);
    }

    qsizetype tasksHeading() const
    {
        if (m_format == 2) {
            for (qsizetype i = 2; i < m_end; ++i) {
                if (m_lines[i] == kTasksHeading)
                    return i;
            }
            return -1;
        }
        // The last one: a note of the first version may hold the line.
        for (qsizetype i = m_end - 1; i >= 0; --i) {
            if (m_lines[i] == kTasksHeading && isHeading(i))
                return i;
        }
        return -1;
    }

    // A day's section from its heading at `at`; `at` moves past it.
    bool day(qsizetype &at)
    {
        const int number = int(at) + 1;
        const QString &heading = m_lines[at];
        if (!heading.startsWith(u"## "_s))
            return fail(m_error, number,
                        m_format == 2 || at > 0 ? u"这里应是“## 日期”或“%1”"_s.arg(kTasksHeading)
                                                : u"这不是 Quillmere 导出的日程"_s);
        double dayValue = 0;
        if (!dayOf(heading.mid(3), number, dayValue, m_error))
            return false;
        if (const auto seen = m_seen.constFind(dayValue); seen != m_seen.cend())
            return fail(m_error, number, u"%1 在第 %2 行已经出现过"_s.arg(heading.mid(3)).arg(*seen));
        m_seen.insert(dayValue, number);
        if (at + 1 >= m_tasksAt || !m_lines[at + 1].isEmpty())
            return fail(m_error, number + 1, u"日期标题后面应是一个空行"_s);
        qsizetype next = at + 2;
        while (next < m_tasksAt && !isHeading(next))
            ++next;
        // The note, then one empty line before the next heading.
        const qsizetype last = next - 2;
        if (last < at + 2 || !m_lines[next - 1].isEmpty())
            return fail(m_error, int(next), u"事务后面、下一个标题前面应是一个空行"_s);
        QByteArray text;
        Unescaper unescape(m_format, true, text, m_out.replaced, m_error);
        for (qsizetype i = at + 2; i <= last; ++i) {
            if (!unescape.line(m_lines[i], int(i) + 1, i == last))
                return false;
        }
        if (text.size() > core::kNoteWidth)
            return fail(m_error, number,
                        u"%1 的事务有 %2 字节，超过 %3 字节"_s.arg(heading.mid(3))
                            .arg(text.size())
                            .arg(core::kNoteWidth));
        if (!text.isEmpty())
            m_out.contents.notes.push_back({dayValue, text, 0});
        at = next;
        return true;
    }

    bool tasks()
    {
        qsizetype at = m_tasksAt + 1;
        if (at < m_end) {
            if (!m_lines[at].isEmpty())
                return fail(m_error, int(at) + 1, u"“%1”后面应是一个空行"_s.arg(kTasksHeading));
            ++at;
        }
        for (; at < m_end; ++at) {
            const QString &line = m_lines[at];
            const bool open = line.startsWith(u"- [ ] "_s);
            if (!open && !line.startsWith(u"- [x] "_s))
                return fail(m_error, int(at) + 1, u"这一行不是“- [ ] 任务”或“- [x] 任务”"_s);
            QByteArray name;
            Unescaper unescape(m_format, false, name, m_out.replaced, m_error);
            if (!unescape.line(QStringView(line).sliced(6), int(at) + 1, true))
                return false;
            if (name.size() > core::kTaskNameWidth)
                return fail(m_error, int(at) + 1,
                            u"任务名有 %1 字节，超过 %2 字节"_s.arg(name.size()).arg(core::kTaskNameWidth));
            m_out.contents.tasks.push_back({name, !open, 0, 0});
        }
        return true;
    }

    const QStringList &m_lines;
    int m_format;
    ReadExport &m_out;
    ExportError &m_error;
    qsizetype m_end = 0;
    qsizetype m_tasksAt = -1;
    QHash<double, int> m_seen;   // day -> the line of its heading
};

}   // namespace

bool ParseExport(const QByteArray &bytes, ReadExport &out, ExportError &error)
{
    out = {};
    QByteArrayView view(bytes);
    if (view.startsWith(kByteOrderMark))
        view = view.sliced(kByteOrderMark.size());
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(view);
    if (utf8.hasError()) {
        // The line of the first byte that is no UTF-8.
        int line = 1;
        for (qsizetype i = 0, start = 0; i <= view.size(); ++i) {
            if (i == view.size() || view[i] == '\n') {
                QStringDecoder check(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
                const QString decoded = check.decode(view.sliced(start, i - start));
                if (check.hasError())
                    break;
                ++line;
                start = i + 1;
            }
        }
        return fail(error, line, u"不是 UTF-8 文本"_s);
    }
    if (text.isEmpty() || !text.endsWith(u'\n'))
        return fail(error, int(text.count(u'\n')) + 1,
                    text.isEmpty() ? u"文件是空的"_s : u"导出不完整：最后一行没有换行"_s);
    const QStringList lines = text.split(u'\n');
    if (lines[0].endsWith(u'\r'))
        return fail(error, 1, u"有一个回车符（CR）：导出文件只用 LF 换行，这个文件可能被别的程序改过"_s);
    int format = 0;
    if (lines[0] == kExportTitle)
        format = 2;
    else if (lines[0].startsWith(u"## "_s))
        format = 1;
    else
        return fail(error, 1, u"这不是 Quillmere 导出的日程"_s);
    return Parser(lines, format, out, error).parse();
}

qint64 LargestExport()
{
    const qint64 title = kByteOrderMark.size() + kExportTitle.toString().toUtf8().size() + 2;
    // "## yyyy-MM-dd", a blank line, the note, a blank line.
    const qint64 day = qint64(sizeof "## yyyy-MM-dd\n\n") - 1 + kLongestEscape * core::kNoteWidth + 2;
    const qint64 task = qint64(sizeof "- [ ] \n") - 1 + kLongestEscape * core::kTaskNameWidth;
    return title + kCenturyDays * day + kTasksHeading.toUtf8().size() + 2 + kCenturyDays * task;
}

bool ExportWatch::take(QByteArrayView piece, ExportError &error)
{
    static const qint64 largest = LargestExport();
    for (qsizetype at = 0; at < piece.size();) {
        const char *begin = piece.data() + at;
        const auto *lineEnd = static_cast<const char *>(std::memchr(begin, '\n', size_t(piece.size() - at)));
        const qsizetype length = lineEnd ? lineEnd - begin : piece.size() - at;
        if (std::memchr(begin, '\0', size_t(length)) != nullptr)
            return fail(error, m_line, kNulReason);
        m_lineLength += length;
        m_size += length + (lineEnd ? 1 : 0);
        if (m_size > largest)
            return fail(error, m_line,
                        u"读到这里已超过 %1 字节，没有一份导出会这么大"
                        u"（一百年里每天一则写满的事务，加上同样多的任务，导出也到不了这么大）"_s.arg(
                            largest));
        if (m_line == 1) {
            m_firstLine.append(begin, std::min(length, kLongestLine - m_firstLine.size()));
            if (!checkFirstLine(lineEnd != nullptr, error))
                return false;
        } else if (m_lineLength > kLongestLine) {
            return fail(error, m_line, u"这一行超过 %1 字节，导出文件里没有这么长的行"_s.arg(kLongestLine));
        }
        if (lineEnd) {
            ++m_line;
            m_lineLength = 0;
        }
        at += length + (lineEnd ? 1 : 0);
    }
    return true;
}

bool ExportWatch::checkFirstLine(bool whole, ExportError &error) const
{
    // The title of an export, or a heading of the first version's; a CR
    // before the line break is for the reading to name.
    static const QByteArray title = kExportTitle.toString().toUtf8();
    static constexpr QByteArrayView heading = "## ";
    QByteArrayView line(m_firstLine);
    if (line.startsWith(kByteOrderMark))
        line = line.sliced(kByteOrderMark.size());
    if (whole && line.endsWith('\r'))
        line.chop(1);
    // Read in part: a beginning of either (or of the byte order mark).
    const bool begins = QByteArrayView(title).startsWith(line) || line.startsWith(heading)
        || heading.startsWith(line) || kByteOrderMark.startsWith(line);
    const bool fits = whole ? line == title || line.startsWith(heading) : begins;
    if (fits && line.size() <= title.size())
        return true;
    return fail(error, 1, u"这不是 Quillmere 导出的日程"_s);
}

}   // namespace app
