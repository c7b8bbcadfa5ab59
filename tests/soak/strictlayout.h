// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Reads a record file straight from its bytes, apart from the store, and
// refuses anything that is not exactly the layout the program writes: the
// header and descriptors byte for byte, the size exactly the counted
// records, every tag in order and below the next tag.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <optional>

namespace soak {

using namespace Qt::StringLiterals;

struct FieldLayout {
    QByteArray name;   // code page 936
    qint32 type = 0;
    qint32 offset = 0;
    qint32 width = 0;
};

struct FileLayout {
    QList<FieldLayout> fields;
    qint32 recordLength = 0;
};

struct RawRecord {
    qint32 tag = 0;   // negative: marked deleted
    QByteArray bytes;   // the whole record, tag included
};

struct RecordFile {
    qint32 nextTag = 0;
    QList<RawRecord> records;
};

inline qint32 Int32At(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<qint32>(bytes.constData() + at);
}

inline double DoubleAt(const QByteArray &bytes, qsizetype at)
{
    const quint64 bits = qFromLittleEndian<quint64>(bytes.constData() + at);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The text of a field: its bytes before the first zero byte, or all of them.
inline QByteArray TextAt(const QByteArray &bytes, qsizetype at, qint32 width)
{
    const QByteArray field = bytes.mid(at, width);
    const qsizetype zero = field.indexOf('\0');
    return zero < 0 ? field : field.left(zero);
}

inline std::optional<RecordFile> ReadStrict(const QString &path, const FileLayout &layout, QString *error)
{
    const auto refuse = [error, &path](const QString &why) {
        *error = path + u": "_s + why;
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(u"cannot be read: "_s + file.errorString());
    const QByteArray bytes = file.readAll();
    const qsizetype descriptorsEnd = 116 + 72 * layout.fields.size();
    if (bytes.size() < descriptorsEnd)
        return refuse(u"shorter than its header and descriptors: %1 bytes"_s.arg(bytes.size()));
    if (!bytes.startsWith("WEDB"))
        return refuse(u"no magic"_s);
    if (quint32(Int32At(bytes, 4)) != 0x00010000u)
        return refuse(u"version %1"_s.arg(Int32At(bytes, 4), 0, 16));
    const qint32 count = Int32At(bytes, 16);
    const qint32 nextTag = Int32At(bytes, 20);
    if (count < 0 || nextTag < 1)
        return refuse(u"record count %1, next tag %2"_s.arg(count).arg(nextTag));
    if (Int32At(bytes, 24) != layout.recordLength)
        return refuse(u"record length %1"_s.arg(Int32At(bytes, 24)));
    if (bytes.mid(28, 84) != QByteArray(84, '\0'))
        return refuse(u"reserved header bytes are not zero"_s);
    if (Int32At(bytes, 112) != layout.fields.size())
        return refuse(u"field count %1"_s.arg(Int32At(bytes, 112)));
    for (qsizetype i = 0; i < layout.fields.size(); ++i) {
        const FieldLayout &field = layout.fields.at(i);
        QByteArray expected = field.name.leftJustified(20, '\0');
        for (qint32 value : {field.type, field.offset, field.width}) {
            char le[4];
            qToLittleEndian(value, le);
            expected.append(le, 4);
        }
        expected += QByteArray(40, '\0');
        if (bytes.mid(116 + 72 * i, 72) != expected)
            return refuse(u"descriptor %1 differs"_s.arg(i + 1));
    }
    const qint64 size = descriptorsEnd + qint64(count) * layout.recordLength;
    if (bytes.size() != size)
        return refuse(u"%1 bytes for %2 records, not %3"_s.arg(bytes.size()).arg(count).arg(size));

    RecordFile read;
    read.nextTag = nextTag;
    qint32 lastTag = 0;
    for (qint32 n = 0; n < count; ++n) {
        RawRecord record;
        record.bytes = bytes.mid(descriptorsEnd + qsizetype(n) * layout.recordLength, layout.recordLength);
        record.tag = Int32At(record.bytes, 0);
        const qint32 tag = std::abs(record.tag);
        if (record.tag == 0 || tag <= lastTag || tag >= nextTag)
            return refuse(u"record %1 has tag %2 after %3, next tag %4"_s.arg(n + 1).arg(record.tag).arg(lastTag).arg(nextTag));
        lastTag = tag;
        read.records.append(record);
    }
    return read;
}

} // namespace soak
