// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The tests' own reader of the record files, written from the byte layout
// and not from the store, so that a test sees what is really on disk. It is
// strict: a file that is missing, unreadable or malformed in any way is an
// error that names what is wrong, never an empty file. Each read gives a
// Checked value; READ_OR_FAIL takes it apart inside a test function.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ondisk {

// Why a read failed.
struct Failure {
    QString why;
};

// A value read from disk, or why there is none. Reaching for the value of a
// failed read ends the test program, so a forgotten check cannot pass.
template<typename T>
class [[nodiscard]] Checked
{
public:
    // Implicit, so that a reader returns either a value or a Failure as it is.
    Checked(T value) : m_value(std::move(value)) {}   // NOLINT(google-explicit-constructor)
    Checked(const Failure &failure)                   // NOLINT(google-explicit-constructor)
        : m_error(failure.why.isEmpty() ? QByteArray("failed") : failure.why.toUtf8())
    {
    }

    explicit operator bool() const { return m_error.isEmpty(); }
    const char *error() const { return m_error.constData(); }
    Failure failure() const { return {QString::fromUtf8(m_error)}; }

    const T &operator*() const
    {
        if (!m_error.isEmpty())
            qFatal("the value of a failed read was used: %s", m_error.constData());
        return m_value;
    }
    const T *operator->() const { return &**this; }

private:
    T m_value{};
    QByteArray m_error;
};

// Declares `name` as the value of `read`, or fails the test with the reason.
#define READ_OR_FAIL(name, read)                                                                             \
    const auto name##Read = (read);                                                                          \
    QVERIFY2(name##Read, name##Read.error());                                                                \
    const auto &name = *name##Read

// --- bytes ----------------------------------------------------------------------

inline Checked<QByteArray> ReadBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{path + QStringLiteral(": cannot be read: ") + file.errorString()};
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.size() != file.size())
        return Failure{path + QStringLiteral(": read short: ") + file.errorString()};
    return bytes;
}

// What a path holds, for a test that checks nothing changed there: nothing,
// a folder, or a file and its bytes. Only a file that cannot be read fails.
struct Entry {
    enum class Kind { None, Folder, File };
    Kind kind = Kind::None;
    QByteArray bytes;
    bool operator==(const Entry &) const = default;
};

inline Checked<Entry> ReadEntry(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Entry{};
    if (info.isDir())
        return Entry{Entry::Kind::Folder, {}};
    Checked<QByteArray> bytes = ReadBytes(path);
    if (!bytes)
        return bytes.failure();
    return Entry{Entry::Kind::File, *bytes};
}

// Integers and date-times at a place in a file's bytes; a place past the end
// is a fault in the test itself.
inline qint32 I32(const QByteArray &bytes, qsizetype at)
{
    if (at < 0 || at + 4 > bytes.size())
        qFatal("I32 at %lld of %lld bytes", qint64(at), qint64(bytes.size()));
    return qFromLittleEndian<qint32>(bytes.constData() + at);
}

inline double Double(const QByteArray &bytes, qsizetype at)
{
    if (at < 0 || at + 8 > bytes.size())
        qFatal("Double at %lld of %lld bytes", qint64(at), qint64(bytes.size()));
    const quint64 bits = qFromLittleEndian<quint64>(bytes.constData() + at);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// --- the layout, written out again ------------------------------------------------

constexpr qint32 kVersion = 0x00010000;
constexpr qsizetype kVersionAt = 4;
constexpr qsizetype kCreatedAt = 8;
constexpr qsizetype kCountAt = 16;
constexpr qsizetype kNextTagAt = 20;
constexpr qsizetype kRecordLengthAt = 24;
constexpr qsizetype kFieldCountAt = 112;
constexpr qsizetype kDescriptorsAt = 116;
constexpr qsizetype kDescriptorSize = 72;
// Within a descriptor, after the field's name:
constexpr qsizetype kFieldTypeAt = 20;
constexpr qsizetype kFieldOffsetAt = 24;
constexpr qsizetype kFieldWidthAt = 28;
constexpr qint32 kInteger = 3;
constexpr qint32 kLogical = 7;
constexpr qint32 kDateTime = 8;
constexpr qint32 kText = 10;

struct Field {
    QByteArray name;
    qint32 type = 0;
    qint32 offset = 0;
    qint32 width = 0;
    bool operator==(const Field &) const = default;
};

struct RecordFile {
    QString name;   // for messages
    qint32 version = 0;
    double created = 0.0;
    qint32 count = 0;
    qint32 nextTag = 0;
    qint32 recordLength = 0;
    QList<Field> fields;
    QList<QByteArray> records;   // each whole, its tag first
};

// Names in ASCII match regardless of case, others only as they are.
inline bool SameName(const QByteArray &a, const QByteArray &b)
{
    const auto ascii = [](const QByteArray &n) {
        return std::all_of(n.begin(), n.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    return ascii(a) && ascii(b) ? a.compare(b, Qt::CaseInsensitive) == 0 : a == b;
}

// The whole file, checked from its header to its last byte: the header, every
// descriptor, fields that follow one another and fill the record exactly, and
// a count of records that the file holds exactly, each with a tag that was
// handed out.
inline Checked<RecordFile> Parse(const QByteArray &bytes, const QString &name)
{
    const auto bad = [&name](const QString &why) {
        return Failure{name + QStringLiteral(": ") + why};
    };
    if (bytes.size() < kDescriptorsAt)
        return bad(QStringLiteral("%1 bytes, shorter than the header").arg(bytes.size()));
    if (!bytes.startsWith("WEDB"))
        return bad(QStringLiteral("does not start with WEDB"));
    RecordFile file;
    file.name = name;
    file.version = I32(bytes, kVersionAt);
    file.created = Double(bytes, kCreatedAt);
    file.count = I32(bytes, kCountAt);
    file.nextTag = I32(bytes, kNextTagAt);
    file.recordLength = I32(bytes, kRecordLengthAt);
    const qint32 fieldCount = I32(bytes, kFieldCountAt);
    if (file.version != kVersion)
        return bad(QStringLiteral("version %1").arg(file.version, 0, 16));
    if (file.count < 0)
        return bad(QStringLiteral("record count %1").arg(file.count));
    if (file.nextTag < 1)
        return bad(QStringLiteral("next tag %1").arg(file.nextTag));
    if (file.recordLength <= 0)
        return bad(QStringLiteral("record length %1").arg(file.recordLength));
    if (fieldCount <= 0 || kDescriptorsAt + qint64(fieldCount) * kDescriptorSize > bytes.size())
        return bad(QStringLiteral("%1 fields do not fit in %2 bytes").arg(fieldCount).arg(bytes.size()));

    qint64 end = 4;   // the tag
    for (qint32 i = 0; i < fieldCount; ++i) {
        const qsizetype at = kDescriptorsAt + i * kDescriptorSize;
        const qsizetype zero = bytes.indexOf('\0', at);
        if (zero < 0 || zero == at || zero > at + 16)
            return bad(QStringLiteral("field %1 has no name of 1 to 16 bytes").arg(i + 1));
        Field f{bytes.mid(at, zero - at), I32(bytes, at + kFieldTypeAt), I32(bytes, at + kFieldOffsetAt),
                I32(bytes, at + kFieldWidthAt)};
        qint64 size = 0;
        switch (f.type) {
        case kInteger:
            size = 4;
            break;
        case kLogical:
            size = 1;
            break;
        case kDateTime:
            size = 8;
            break;
        case kText:
            size = f.width;
            break;
        default:
            return bad(QStringLiteral("field %1 has type code %2").arg(i + 1).arg(f.type));
        }
        if (f.type == kText ? f.width < 1 || f.width > 1024 : f.width != 0)
            return bad(QStringLiteral("field %1 has width %2").arg(i + 1).arg(f.width));
        if (f.offset != end)
            return bad(QStringLiteral("field %1 at %2, where the one before ends at %3")
                           .arg(i + 1)
                           .arg(f.offset)
                           .arg(end));
        end += size;
        if (end > file.recordLength)
            return bad(QStringLiteral("field %1 runs past the record of %2 bytes")
                           .arg(i + 1)
                           .arg(file.recordLength));
        for (const Field &other : file.fields) {
            if (SameName(other.name, f.name))
                return bad(QStringLiteral("two fields named %1").arg(QString::fromLatin1(f.name.toHex())));
        }
        file.fields.append(f);
    }
    if (end != file.recordLength)
        return bad(
            QStringLiteral("fields end at %1 in a record of %2 bytes").arg(end).arg(file.recordLength));

    const qint64 start = kDescriptorsAt + qint64(fieldCount) * kDescriptorSize;
    const qint64 room = (bytes.size() - start) / file.recordLength;
    if (file.count > room)
        return bad(QStringLiteral("count %1, room for %2 records").arg(file.count).arg(room));
    if (start + qint64(file.count) * file.recordLength != bytes.size())
        return bad(QStringLiteral("%1 bytes after the last record")
                       .arg(bytes.size() - start - qint64(file.count) * file.recordLength));
    for (qint32 k = 0; k < file.count; ++k) {
        const QByteArray record = bytes.mid(start + qint64(k) * file.recordLength, file.recordLength);
        const qint32 tag = I32(record, 0);
        if (tag == 0 || std::abs(qint64(tag)) >= file.nextTag)
            return bad(
                QStringLiteral("record %1 has tag %2, next tag %3").arg(k + 1).arg(tag).arg(file.nextTag));
        file.records.append(record);
    }
    return file;
}

inline Checked<RecordFile> ReadFile(const QString &path)
{
    Checked<QByteArray> bytes = ReadBytes(path);
    if (!bytes)
        return bytes.failure();
    return Parse(*bytes, path);
}

// --- the two files of the schedule ------------------------------------------------

// A text field as a reader sees it: up to its first zero byte.
inline QByteArray Text(const QByteArray &record, qsizetype at, qsizetype width)
{
    const QByteArray field = record.mid(at, width);
    const qsizetype zero = field.indexOf('\0');
    return zero < 0 ? field : field.left(zero);
}

struct Note {
    qint32 tag = 0;
    double date = 0.0;
    QByteArray text;
    bool operator==(const Note &) const = default;
};

struct Task {
    qint32 tag = 0;
    qint32 number = 0;
    QByteArray name;
    bool done = false;
    bool operator==(const Task &) const = default;
};

// 日期 and 事务 in code page 936.
inline const QList<Field> &NotesLayout()
{
    static const QList<Field> fields{{QByteArray("\xC8\xD5\xC6\xDA"), kDateTime, 4, 0},
                                     {QByteArray("\xCA\xC2\xCE\xF1"), kText, 12, 512}};
    return fields;
}

// 序号, 任务 and 完成 in code page 936.
inline const QList<Field> &TasksLayout()
{
    static const QList<Field> fields{{QByteArray("\xD0\xF2\xBA\xC5"), kInteger, 4, 0},
                                     {QByteArray("\xC8\xCE\xCE\xF1"), kText, 8, 50},
                                     {QByteArray("\xCD\xEA\xB3\xC9"), kLogical, 58, 0}};
    return fields;
}

// The diary's two files: the header with its field descriptors, which is
// all of a file without records, and one record, its tag first.
constexpr qsizetype kNotesHeaderSize = kDescriptorsAt + 2 * kDescriptorSize;   // 260
constexpr qsizetype kNoteSize = 4 + 8 + 512;                                   // 524
constexpr qsizetype kNoteTextAt = 12;
constexpr qsizetype kTasksHeaderSize = kDescriptorsAt + 3 * kDescriptorSize;   // 332
constexpr qsizetype kTaskSize = 4 + 4 + 50 + 1;                                // 59
constexpr qsizetype kTaskNameAt = 8;

inline Checked<QList<Note>> NotesOf(const RecordFile &file)
{
    if (file.fields != NotesLayout())
        return Failure{file.name + QStringLiteral(": not the fields of shiwu.edb")};
    QList<Note> notes;
    for (const QByteArray &r : file.records)
        notes.append({I32(r, 0), Double(r, 4), Text(r, 12, 512)});
    return notes;
}

inline Checked<QList<Task>> TasksOf(const RecordFile &file)
{
    if (file.fields != TasksLayout())
        return Failure{file.name + QStringLiteral(": not the fields of renwu.edb")};
    QList<Task> tasks;
    for (const QByteArray &r : file.records) {
        if (r[58] != 0 && r[58] != 1)
            return Failure{
                file.name
                + QStringLiteral(": task %1 marked done with byte %2").arg(tasks.size() + 1).arg(int(r[58]))};
        tasks.append({I32(r, 0), I32(r, 4), Text(r, 8, 50), r[58] == 1});
    }
    return tasks;
}

inline Checked<QList<Note>> ReadNotes(const QString &path)
{
    Checked<RecordFile> file = ReadFile(path);
    if (!file)
        return file.failure();
    return NotesOf(*file);
}

inline Checked<QList<Task>> ReadTasks(const QString &path)
{
    Checked<RecordFile> file = ReadFile(path);
    if (!file)
        return file.failure();
    return TasksOf(*file);
}

}   // namespace ondisk

namespace QTest {

// QCOMPARE of a read against what it should give: a failed read fails the
// comparison with the reason.
template<typename T>
bool qCompare(const ondisk::Checked<T> &actual, const T &expected, const char *actualText,
              const char *expectedText, const char *file, int line)
{
    if (!actual)
        return qVerify(false, actualText, actual.error(), file, line);
    return qCompare(*actual, expected, actualText, expectedText, file, line);
}

}   // namespace QTest
