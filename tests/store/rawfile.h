// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Builds and damages record files straight from their bytes, on the layout
// the tests' strict reader writes out again (support/recordreader.h), for the
// tests that give the store files it did not write.

#include "support/recordreader.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtEndian>

#include <cstring>

namespace raw {

using Note = ondisk::Note;
using Task = ondisk::Task;
using ondisk::Double;
using ondisk::Field;
using ondisk::I32;

// Where the records start and how long each is, from the layouts themselves.
constexpr qsizetype RecordsStart(qsizetype fieldCount)
{
    return ondisk::kDescriptorsAt + fieldCount * ondisk::kDescriptorSize;
}
constexpr int kRecordsStartNotes = int(RecordsStart(2));
constexpr int kRecordLengthNotes = 4 + 8 + 512;   // the tag, then each field's width
constexpr int kRecordsStartTasks = int(RecordsStart(3));
constexpr int kRecordLengthTasks = 4 + 4 + 50 + 1;

inline bool WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline void SetI32(QByteArray &bytes, qsizetype at, qint32 value)
{
    qToLittleEndian<qint32>(value, bytes.data() + at);
}

inline void SetDouble(QByteArray &bytes, qsizetype at, double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian<quint64>(bits, bytes.data() + at);
}

// The head of a record file with these fields and no records yet.
inline QByteArray Head(const QList<Field> &fields, qsizetype count, qint32 nextTag, qint32 recordLength)
{
    using namespace ondisk;
    QByteArray bytes(RecordsStart(fields.size()), '\0');
    std::memcpy(bytes.data(), "WEDB", 4);
    SetI32(bytes, kVersionAt, kVersion);
    SetDouble(bytes, kCreatedAt, 46000.5);
    SetI32(bytes, kCountAt, qint32(count));
    SetI32(bytes, kNextTagAt, nextTag);
    SetI32(bytes, kRecordLengthAt, recordLength);
    SetI32(bytes, kFieldCountAt, qint32(fields.size()));
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const qsizetype at = kDescriptorsAt + kDescriptorSize * i;
        std::memcpy(bytes.data() + at, fields[i].name.constData(), size_t(fields[i].name.size()));
        SetI32(bytes, at + kFieldTypeAt, fields[i].type);
        SetI32(bytes, at + kFieldOffsetAt, fields[i].offset);
        SetI32(bytes, at + kFieldWidthAt, fields[i].width);
    }
    return bytes;
}

// A text field's bytes, cut to its width; the rest stays zero.
inline void PutText(QByteArray &record, const Field &field, const QByteArray &text)
{
    std::memcpy(record.data() + field.offset, text.constData(),
                size_t(qMin<qsizetype>(text.size(), field.width)));
}

// A notes file built by hand: header, two descriptors, then the records.
inline QByteArray NotesFile(const QList<Note> &notes, qint32 nextTag)
{
    const QList<Field> &fields = ondisk::NotesLayout();
    QByteArray bytes = Head(fields, notes.size(), nextTag, kRecordLengthNotes);
    for (const Note &n : notes) {
        QByteArray rec(kRecordLengthNotes, '\0');
        SetI32(rec, 0, n.tag);
        SetDouble(rec, fields[0].offset, n.date);
        PutText(rec, fields[1], n.text);
        bytes.append(rec);
    }
    return bytes;
}

// A tasks file built by hand, each record with the tag it is given (a
// negative one marked deleted): header, three descriptors, then the records.
inline QByteArray TasksFile(const QList<Task> &tasks, qint32 nextTag)
{
    const QList<Field> &fields = ondisk::TasksLayout();
    QByteArray bytes = Head(fields, tasks.size(), nextTag, kRecordLengthTasks);
    for (const Task &t : tasks) {
        QByteArray rec(kRecordLengthTasks, '\0');
        SetI32(rec, 0, t.tag);
        SetI32(rec, fields[0].offset, t.number);
        PutText(rec, fields[1], t.name);
        rec[fields[2].offset] = t.done ? 1 : 0;
        bytes.append(rec);
    }
    return bytes;
}

}   // namespace raw
