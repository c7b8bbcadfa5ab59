// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The record file as bytes: reading and checking its header and field
// descriptors, the values in a record, and the bytes of a new file. Nothing
// here touches a file, so the checks run on bytes in memory as well as on
// what an open reads from disk. Internal to the store (and its fuzz target).

#include "recordfile/layout.h"
#include "recordfile/values.h"
#include "sys/status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <vector>

namespace store::format {

inline std::int32_t GetI32(const char *p)
{
    return qFromLittleEndian<qint32>(p);
}

inline void PutI32(char *p, std::int32_t v)
{
    qToLittleEndian<qint32>(v, p);
}

inline double GetDouble(const char *p)
{
    const quint64 bits = qFromLittleEndian<quint64>(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline void PutDouble(char *p, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    qToLittleEndian<quint64>(bits, p);
}

// Names are code page 936 bytes: only ASCII letters fold, never a byte of a
// double-byte character. Inline: a scan compares a name for every record.
inline bool SameName(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    if (std::memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0)
        return true;
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A field as its descriptor gives it, with the bytes it takes in a record.
struct Field {
    Text name;
    std::int32_t type = 0;
    std::int32_t offset = 0;
    std::int32_t size = 0;
    std::int32_t width = 0;
};

// What the head of a file (header, field count, descriptors) says.
struct Layout {
    std::vector<Field> fields;
    std::int32_t recordLength = 0;
    std::int64_t recordsStart = 0;   // the head's length
};

// A file is checked in two steps, so that an open reads no more than the
// first says is there. First the fixed header (its first
// layout::kDescriptorsOffset bytes, or none when the file is shorter) against
// the file's size, giving the head's length; then the whole head. Failures
// give Code::NotThisLayout with the reason. Nothing is allocated before the
// sizes it depends on are known to lie inside the file.
Status CheckHeader(QByteArrayView header, std::int64_t fileSize, std::int64_t &headLength);
Status ReadHead(QByteArrayView head, Layout &out);

// Both steps on the file open at `fd`, `fileSize` bytes long, reading each
// part only once the step before says it is there; `head` is then the head
// as in the file. A failed read gives Code::Io naming `path`.
Status ReadHeadOf(int fd, const QString &path, std::int64_t fileSize, QByteArray &head, Layout &out);

// Both steps on a whole file in memory: what an open would refuse, it
// refuses with the same reason. A count of more records than the bytes hold
// passes: an open lowers it.
Status Check(QByteArrayView file, Layout *out = nullptr);

// Header fields of a head already checked.
inline std::int32_t Count(QByteArrayView head)
{
    return GetI32(head.data() + layout::kCountOffset);
}

inline std::int32_t NextTag(QByteArrayView head)
{
    return GetI32(head.data() + layout::kNextTagOffset);
}

// --- values in a record ---------------------------------------------------------

inline Value EmptyValue(std::int32_t type)
{
    Value v;
    v.type = static_cast<FieldType>(type);
    return v;
}

// Date-times come back inside the supported range, a NaN as day 0.
Value Decode(const Field &f, const char *record);
// The same, from the field's own bytes at `at`.
Value DecodeAt(const Field &f, const char *at);
// Texts are cut to the field's width and at their first zero byte; the
// bytes after it are zeroed.
void Encode(const Field &f, const Value &v, char *record);
// Code::BadValue for more values than fields, a value of another type than
// its field, or a value for a field of a type this store cannot write.
Status CheckValues(const std::vector<Field> &fields, const Values &values);
void EncodeValues(const std::vector<Field> &fields, const Values &values, char *record);

// --- a new file -------------------------------------------------------------------

// The bytes of an empty file with these fields, created now; Code::BadValue
// for descriptors that cannot be stored.
Status BuildFile(const std::vector<FieldDescriptor> &descriptors, QByteArray &out);

}   // namespace store::format
