// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "recordfile/format.h"

#include "core/calendar.h"
#include "core/clock.h"
#include "core/cp936.h"
#include "sys/posixio.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace store::format {

namespace {

using namespace store::layout;

// Faults in the file's own bytes take NotThisLayout; faults in a caller's values take BadValue,
// through badValue below.
Status notThisLayout(const QString &why)
{
    return Status::failure(Status::Code::NotThisLayout, why);
}

Status badValue(const QString &why)
{
    return Status::failure(Status::Code::BadValue, why);
}

// The local time, in whole seconds.
double creationTime()
{
    // Days since core::Epoch plus the fraction of the day. msecs / 1000 is integer division, so
    // milliseconds are dropped first; 18:00:00.750, for example, gives 64800 / 86400 = 0.75.
    const QDateTime now = core::Now();
    return static_cast<double>(core::Epoch().daysTo(now.date()))
        + now.time().msecsSinceStartOfDay() / 1000 / 86400.0;
}

}   // namespace

// --- reading and checking ------------------------------------------------------------

Status CheckHeader(QByteArrayView header, std::int64_t fileSize, std::int64_t &headLength)
{
    // Both sizes are checked before any value is read from the header.
    if (fileSize < kDescriptorsOffset || header.size() < kDescriptorsOffset)
        return notThisLayout(QStringLiteral("文件太短，放不下文件头"));
    const char *data = header.data();
    if (std::memcmp(data, kMagic, sizeof kMagic) != 0)
        return notThisLayout(QStringLiteral("不是记录文件（开头不是 WEDB）"));
    const std::int32_t version = GetI32(data + kVersionOffset);
    const std::int32_t count = GetI32(data + kCountOffset);
    const std::int32_t nextTag = GetI32(data + kNextTagOffset);
    const std::int32_t recordLength = GetI32(data + kRecordLengthOffset);
    const std::int32_t fieldCount = GetI32(data + kFieldCountOffset);
    // Only a newer version is refused; any version up to kVersion passes. The message shows the
    // version in hex.
    if (version > kVersion)
        return notThisLayout(QStringLiteral("格式版本 %1 比本程序新").arg(version, 0, 16));
    if (count < 0)
        return notThisLayout(QStringLiteral("记录数为负"));
    if (nextTag <= 0)
        return notThisLayout(QStringLiteral("下一记录标记不是正数"));
    if (recordLength <= 0)
        return notThisLayout(QStringLiteral("记录长度不是正数"));
    if (fieldCount <= 0)
        return notThisLayout(QStringLiteral("字段数不是正数"));
    const std::int64_t recordsStart = RecordsStart(fieldCount);
    if (recordsStart > fileSize)
        return notThisLayout(QStringLiteral("字段描述超出文件末尾"));
    headLength = recordsStart;
    return Status::success();
}

// Expects a head that CheckHeader accepted, at least RecordsStart(fieldCount) bytes long. out is
// written only when every field passes, so a failure leaves it as it was.
Status ReadHead(QByteArrayView head, Layout &out)
{
    const std::int32_t recordLength = GetI32(head.data() + kRecordLengthOffset);
    const std::int32_t fieldCount = GetI32(head.data() + kFieldCountOffset);
    Q_ASSERT(head.size() >= RecordsStart(fieldCount));

    std::vector<Field> fields;
    fields.reserve(static_cast<size_t>(fieldCount));
    // Fields must follow each other without gaps from just after the record tag. Example: fields
    // of sizes 4 and 8 sit at kTagSize and kTagSize + 4, and the record length must then be
    // kTagSize + 12.
    std::int64_t expectedOffset = kTagSize;
    for (std::int32_t i = 0; i < fieldCount; ++i) {
        const char *d = head.data() + kDescriptorsOffset + i * kDescriptorSize;
        // A name is its bytes up to a zero within the first kMaxNameLength + 1 bytes of its slot;
        // a slot with no zero there is refused.
        const char *zero = static_cast<const char *>(std::memchr(d + kNameOffset, 0, kMaxNameLength + 1));
        if (!zero)
            return notThisLayout(QStringLiteral("第 %1 个字段的名字超过 16 字节").arg(i + 1));
        Field f;
        f.name = Text(d + kNameOffset, zero - (d + kNameOffset));
        f.type = GetI32(d + kTypeOffset);
        f.offset = GetI32(d + kFieldOffsetOffset);
        f.width = GetI32(d + kWidthOffset);
        if (f.type < kMinTypeCode || f.type > kMaxTypeCode)
            return notThisLayout(QStringLiteral("第 %1 个字段的类型代码 %2 无效").arg(i + 1).arg(f.type));
        if (f.type == std::int32_t(FieldType::Text) && (f.width <= 0 || f.width > kMaxTextWidth))
            return notThisLayout(QStringLiteral("第 %1 个字段的文本宽度 %2 无效").arg(i + 1).arg(f.width));
        f.size = FieldSize(f.type, f.width);
        // The sum is taken in 64 bits, so a large offset plus size cannot wrap before it is
        // compared with the record length.
        if (f.offset < 0 || std::int64_t(f.offset) + f.size > recordLength)
            return notThisLayout(QStringLiteral("第 %1 个字段超出记录长度").arg(i + 1));
        if (f.offset != expectedOffset)
            return notThisLayout(QStringLiteral("第 %1 个字段的位置与前面的字段不相接").arg(i + 1));
        for (const Field &before : fields) {
            if (SameName(before.name, f.name))
                return notThisLayout(QStringLiteral("字段名重复：%1").arg(core::FromCp936(f.name)));
        }
        expectedOffset += f.size;
        fields.push_back(std::move(f));
    }
    if (expectedOffset != recordLength)
        return notThisLayout(
            QStringLiteral("记录长度 %1 与字段不符（应为 %2）").arg(recordLength).arg(expectedOffset));

    out.fields = std::move(fields);
    out.recordLength = recordLength;
    out.recordsStart = RecordsStart(fieldCount);
    return Status::success();
}

Status ReadHeadOf(int fd, const QString &path, std::int64_t fileSize, QByteArray &head, Layout &out)
{
    // When the file is shorter than the fixed header, nothing is read and fixed stays empty;
    // CheckHeader then refuses the file by its size.
    char header[kDescriptorsOffset];
    QByteArrayView fixed;
    if (fileSize >= kDescriptorsOffset) {
        if (!io::ReadAt(fd, header, kDescriptorsOffset, 0))
            return io::Failure(path, errno);
        fixed = QByteArrayView(header, kDescriptorsOffset);
    }
    std::int64_t headLength = 0;
    if (Status s = CheckHeader(fixed, fileSize, headLength); !s)
        return s;
    // The whole head, fixed header included, is read again from offset 0, so head holds exactly
    // the bytes ReadHead checks, for the caller to keep.
    head = QByteArray(static_cast<qsizetype>(headLength), Qt::Uninitialized);
    if (!io::ReadAt(fd, head.data(), headLength, 0))
        return io::Failure(path, errno);
    return ReadHead(head, out);
}

// The in-memory counterpart of ReadHeadOf, with the same checks over a whole file's bytes. out may
// be null to check only; it is written only on success.
Status Check(QByteArrayView file, Layout *out)
{
    std::int64_t headLength = 0;
    // At most the fixed header's bytes; a shorter file passes a shorter view, which CheckHeader
    // refuses.
    const QByteArrayView header = file.first(std::min<qsizetype>(file.size(), kDescriptorsOffset));
    if (Status s = CheckHeader(header, file.size(), headLength); !s)
        return s;
    Layout layout;
    if (Status s = ReadHead(file.first(static_cast<qsizetype>(headLength)), layout); !s)
        return s;
    if (out)
        *out = std::move(layout);
    return Status::success();
}

// --- values -------------------------------------------------------------------------------

Value Decode(const Field &f, const char *record)
{
    return DecodeAt(f, record + f.offset);
}

Value DecodeAt(const Field &f, const char *p)
{
    Value v = EmptyValue(f.type);
    switch (static_cast<FieldType>(f.type)) {
    case FieldType::Integer:
        v.integer = GetI32(p);
        break;
    case FieldType::Logical:
        // Any non-zero byte reads as true, while Encode writes only 0 or 1.
        v.logical = *p != 0;
        break;
    case FieldType::DateTime: {
        const double d = GetDouble(p);
        // A NaN has no place in the range; day 0 stands in for it.
        v.dateTime = core::ClampDate(d);
        break;
    }
    case FieldType::Text: {
        // Text ends at the first zero within the width; a text that fills the whole width has no
        // zero and is read whole.
        const char *zero = static_cast<const char *>(std::memchr(p, 0, static_cast<size_t>(f.width)));
        v.text = Text(p, zero ? zero - p : f.width);
        break;
    }
    case FieldType::None:
        break;
    }
    return v;
}

void Encode(const Field &f, const Value &v, char *record)
{
    char *p = record + f.offset;
    switch (static_cast<FieldType>(f.type)) {
    case FieldType::Integer:
        PutI32(p, v.integer);
        break;
    case FieldType::Logical:
        *p = v.logical ? 1 : 0;
        break;
    case FieldType::DateTime:
        PutDouble(p, v.dateTime);
        break;
    case FieldType::Text: {
        // The text as far as the width goes and as far as a reader reads it
        // (its first zero byte); zeros over the rest of the field, so that no
        // byte of a longer text written there before stays in the file.
        const qsizetype n = std::min<qsizetype>(f.width, v.text.size());
        const char *zero = static_cast<const char *>(
            std::memchr(v.text.constData(), 0, static_cast<size_t>(n)));
        // Example: a width of 8 and a text of "ab", a zero byte and "cd" keep 2 bytes and zero the
        // other 6; a 12-byte text keeps its first 8 bytes and zeroes none.
        const qsizetype kept = zero ? zero - v.text.constData() : n;
        std::memcpy(p, v.text.constData(), static_cast<size_t>(kept));
        std::memset(p + kept, 0, static_cast<size_t>(f.width - kept));
        break;
    }
    case FieldType::None:
        break;
    }
}

Status CheckValues(const std::vector<Field> &fields, const Values &values)
{
    // values may be shorter than fields; the fields past its end are left as they are.
    if (values.size() > fields.size())
        return badValue(
            QStringLiteral("给出 %1 个值，表只有 %2 个字段").arg(values.size()).arg(fields.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        // A null entry means no value for that field and passes every check; a set entry must
        // match the field's type code exactly.
        if (values[i] && std::int32_t(values[i]->type) != fields[i].type)
            return badValue(QStringLiteral("第 %1 个值的类型与字段不符").arg(i + 1));
        // A field that takes no bytes cannot hold a value, not even one of its own type.
        if (values[i] && fields[i].size == 0)
            return badValue(QStringLiteral("第 %1 个字段的类型不能写入").arg(i + 1));
    }
    return Status::success();
}

// Expects values that CheckValues accepted; a field whose entry is null keeps whatever bytes
// record already holds.
void EncodeValues(const std::vector<Field> &fields, const Values &values, char *record)
{
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i])
            Encode(fields[i], *values[i], record);
    }
}

// --- a new file ------------------------------------------------------------------------------

Status BuildFile(const std::vector<FieldDescriptor> &descriptors, QByteArray &out)
{
    if (descriptors.empty())
        return badValue(QStringLiteral("没有字段"));
    std::int64_t recordLength = kTagSize;
    // The buffer is zero-filled, so each name's unused bytes are zeros and a reader finds where it
    // ends; out is replaced only at the end, once every descriptor has passed.
    QByteArray bytes(static_cast<qsizetype>(RecordsStart(std::int64_t(descriptors.size()))), 0);
    char *data = bytes.data();
    for (size_t i = 0; i < descriptors.size(); ++i) {
        const FieldDescriptor &d = descriptors[i];
        const auto type = static_cast<FieldType>(d.type);
        // The name must be 1 to kMaxNameLength bytes with no zero inside, so on reading, the zero
        // that ends it is the first padding byte.
        if (d.name.isEmpty() || d.name.size() > kMaxNameLength || d.name.contains('\0'))
            return badValue(QStringLiteral("第 %1 个字段的名字须为 1 到 16 字节").arg(i + 1));
        for (size_t j = 0; j < i; ++j) {
            if (SameName(descriptors[j].name, d.name))
                return badValue(QStringLiteral("字段名重复：%1").arg(core::FromCp936(d.name)));
        }
        if (type != FieldType::Integer && type != FieldType::Logical && type != FieldType::DateTime
            && type != FieldType::Text)
            return badValue(QStringLiteral("第 %1 个字段的类型代码 %2 无效").arg(i + 1).arg(d.type));
        if (type == FieldType::Text && (d.width < 1 || d.width > kMaxTextWidth))
            return badValue(
                QStringLiteral("第 %1 个字段的文本宽度须为 1 到 %2").arg(i + 1).arg(kMaxTextWidth));
        const std::int32_t width = type == FieldType::Text ? d.width : 0;
        char *desc = data + kDescriptorsOffset + std::int64_t(i) * kDescriptorSize;
        std::memcpy(desc + kNameOffset, d.name.constData(), static_cast<size_t>(d.name.size()));
        PutI32(desc + kTypeOffset, d.type);
        PutI32(desc + kFieldOffsetOffset, static_cast<std::int32_t>(recordLength));
        PutI32(desc + kWidthOffset, width);
        // The length is summed in 64 bits and checked after each field, so it cannot overflow
        // before the cast to 32 bits below.
        recordLength += FieldSize(d.type, width);
        if (recordLength > INT32_MAX)
            return badValue(QStringLiteral("记录太长"));
    }
    std::memcpy(data, kMagic, sizeof kMagic);
    PutI32(data + kVersionOffset, kVersion);
    PutDouble(data + kCreatedOffset, creationTime());
    PutI32(data + kCountOffset, 0);
    // A new file has no records, and its tags start at 1; CheckHeader refuses a next tag that is
    // not positive.
    PutI32(data + kNextTagOffset, 1);
    PutI32(data + kRecordLengthOffset, static_cast<std::int32_t>(recordLength));
    PutI32(data + kFieldCountOffset, static_cast<std::int32_t>(descriptors.size()));
    out = std::move(bytes);
    return Status::success();
}

}   // namespace store::format
