// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Builds and damages record files straight from their bytes, with the offsets
// written out here again, for the tests that give the store files it did not
// write. Reading them back is support/recordreader.h's.

#include "support/recordreader.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtEndian>

#include <cstring>

namespace raw {

constexpr int kRecordsStartNotes = 260;
constexpr int kRecordLengthNotes = 524;
constexpr int kRecordsStartTasks = 332;
constexpr int kRecordLengthTasks = 59;

using Note = ondisk::Note;
using Task = ondisk::Task;
using ondisk::Double;
using ondisk::I32;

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

// A notes file built by hand: header, two descriptors, then the records.
inline QByteArray NotesFile(const QList<Note> &notes, qint32 nextTag)
{
    QByteArray bytes(kRecordsStartNotes, '\0');
    std::memcpy(bytes.data(), "WEDB", 4);
    SetI32(bytes, 4, 0x00010000);
    SetDouble(bytes, 8, 46000.5);
    SetI32(bytes, 16, qint32(notes.size()));
    SetI32(bytes, 20, nextTag);
    SetI32(bytes, 24, kRecordLengthNotes);
    SetI32(bytes, 112, 2);
    std::memcpy(bytes.data() + 116, "\xC8\xD5\xC6\xDA", 4);   // 日期
    SetI32(bytes, 116 + 20, 8);
    SetI32(bytes, 116 + 24, 4);
    std::memcpy(bytes.data() + 188, "\xCA\xC2\xCE\xF1", 4);   // 事务
    SetI32(bytes, 188 + 20, 10);
    SetI32(bytes, 188 + 24, 12);
    SetI32(bytes, 188 + 28, 512);
    for (const Note &n : notes) {
        QByteArray rec(kRecordLengthNotes, '\0');
        SetI32(rec, 0, n.tag);
        SetDouble(rec, 4, n.date);
        std::memcpy(rec.data() + 12, n.text.constData(), size_t(qMin<qsizetype>(n.text.size(), 512)));
        bytes.append(rec);
    }
    return bytes;
}

// A tasks file built by hand, each record with the tag it is given (a
// negative one marked deleted): header, three descriptors, then the records.
inline QByteArray TasksFile(const QList<Task> &tasks, qint32 nextTag)
{
    QByteArray bytes(kRecordsStartTasks, '\0');
    std::memcpy(bytes.data(), "WEDB", 4);
    SetI32(bytes, 4, 0x00010000);
    SetDouble(bytes, 8, 46000.5);
    SetI32(bytes, 16, qint32(tasks.size()));
    SetI32(bytes, 20, nextTag);
    SetI32(bytes, 24, kRecordLengthTasks);
    SetI32(bytes, 112, 3);
    const QList<ondisk::Field> &fields = ondisk::TasksLayout();
    for (int i = 0; i < 3; ++i) {
        const qsizetype at = 116 + 72 * i;
        std::memcpy(bytes.data() + at, fields[i].name.constData(), size_t(fields[i].name.size()));
        SetI32(bytes, at + 20, fields[i].type);
        SetI32(bytes, at + 24, fields[i].offset);
        SetI32(bytes, at + 28, fields[i].width);
    }
    for (const Task &t : tasks) {
        QByteArray rec(kRecordLengthTasks, '\0');
        SetI32(rec, 0, t.tag);
        SetI32(rec, 4, t.number);
        std::memcpy(rec.data() + 8, t.name.constData(), size_t(qMin<qsizetype>(t.name.size(), 50)));
        rec[58] = t.done ? 1 : 0;
        bytes.append(rec);
    }
    return bytes;
}

}   // namespace raw
