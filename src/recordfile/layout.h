// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Every size, offset and magic of a record file, and of the rollback journal
// kept beside it while its table is open. Integers are little-endian.

#include "recordfile/values.h"

#include <cstdint>

namespace store::layout {

// --- record file: header -------------------------------------------------------
inline constexpr char kMagic[4] = {'W', 'E', 'D', 'B'};
constexpr std::int32_t kVersion = 0x00010000;
constexpr std::int64_t kVersionOffset = 4;
constexpr std::int64_t kCreatedOffset = 8;   // date-time, whole seconds
constexpr std::int64_t kCountOffset = 16;    // records, marked ones included
constexpr std::int64_t kNextTagOffset = 20;
constexpr std::int64_t kRecordLengthOffset = 24;
constexpr std::int64_t kHeaderSize = 112;
constexpr std::int64_t kFieldCountOffset = 112;
constexpr std::int64_t kDescriptorsOffset = 116;

// --- field descriptor ------------------------------------------------------------
constexpr std::int64_t kDescriptorSize = 72;
constexpr std::int64_t kNameOffset = 0;
constexpr std::int64_t kNameSize = 20;
constexpr std::int64_t kMaxNameLength = 16;   // its zero byte within the first 17
constexpr std::int64_t kTypeOffset = 20;
constexpr std::int64_t kFieldOffsetOffset = 24;
constexpr std::int64_t kWidthOffset = 28;
constexpr std::int32_t kMinTypeCode = 1;
constexpr std::int32_t kMaxTypeCode = 12;
constexpr std::int32_t kMaxTextWidth = 1024;

// --- record --------------------------------------------------------------------
constexpr std::int64_t kTagSize = 4;   // positive: live; negated: marked deleted

constexpr std::int64_t RecordsStart(std::int64_t fieldCount)
{
    return kDescriptorsOffset + kDescriptorSize * fieldCount;
}

// Bytes a field takes in a record. Type codes this store does not know take
// none: they can be described and read (as an empty value of their own type),
// never stored into.
constexpr std::int32_t FieldSize(std::int32_t type, std::int32_t width)
{
    switch (static_cast<FieldType>(type)) {
    case FieldType::Integer:
        return 4;
    case FieldType::Logical:
        return 1;
    case FieldType::DateTime:
        return 8;
    case FieldType::Text:
        return width;
    case FieldType::None:
        break;
    }
    return 0;
}

// --- rollback journal ("<file>-journal") ----------------------------------------
// The store's own file: its layout may change between versions. Its head:
// magic, the identity of the machine that wrote it, the device and inode of
// the file it belongs to, the file's size before the change, the size the
// change's appended records reach (the size before when it appends none) and
// journal::WideChecksum of those appended bytes, the number of regions, a salt
// that differs from the previous change's. Then per region its offset, its
// length, journal::WideChecksum of what it holds once the change is made, and
// its original bytes; then journal::WideChecksum of everything before it. The
// checksums of the changed bytes let a journal that comes back after a power
// loss tell a change that completed (every region holds them) from one torn
// on its way. Once the change is complete every byte after the machine's
// identity is zeroed; the magic and the identity stay, so that a journal
// another machine left (carried here by a sync tool) still says whose it is.
inline constexpr char kJournalMagic[8] = {'W', 'E', 'D', 'B', 'J', 'R', 'N', '3'};
// The journal of the version before: the same layout, every checksum in it
// journal::Checksum. Still read, so that a change a crash cut short before
// an upgrade is rolled back (or known complete), and so that one another
// machine's older program left is known for that machine's.
inline constexpr char kPreviousJournalMagic[8] = {'W', 'E', 'D', 'B', 'J', 'R', 'N', '2'};
constexpr std::int64_t kJournalMachineOffset = 8;
constexpr std::int64_t kJournalMachineSize = 32;   // the text of machine-id, zero-padded
constexpr std::int64_t kJournalDeviceOffset = 40;
constexpr std::int64_t kJournalInodeOffset = 48;
constexpr std::int64_t kJournalSizeOffset = 56;
constexpr std::int64_t kJournalGrownSizeOffset = 64;
constexpr std::int64_t kJournalGrownChecksumOffset = 72;
constexpr std::int64_t kJournalRegionCountOffset = 80;
constexpr std::int64_t kJournalSaltOffset = 84;
constexpr std::int64_t kJournalHeaderSize = 88;
constexpr std::int64_t kJournalRegionHeaderSize = 20;   // offset (8), length (4), checksum after (8)
constexpr std::int64_t kJournalChecksumSize = 8;

// The journal of earlier versions, read so that a change a crash cut short
// before an upgrade is still rolled back: magic, device, inode, size before,
// region count, salt; per region offset, length and original bytes; the
// checksum (journal::Checksum). It names no machine.
inline constexpr char kOldJournalMagic[8] = {'W', 'E', 'D', 'B', 'J', 'R', 'N', 'L'};
constexpr std::int64_t kOldJournalDeviceOffset = 8;
constexpr std::int64_t kOldJournalInodeOffset = 16;
constexpr std::int64_t kOldJournalSizeOffset = 24;
constexpr std::int64_t kOldJournalRegionCountOffset = 32;
constexpr std::int64_t kOldJournalHeaderSize = 40;
constexpr std::int64_t kOldJournalRegionHeaderSize = 12;
// A journal that was not applied is kept beside its file under this suffix,
// followed by the moment it was set aside ("-YYYYMMDD-HHMMSS").
inline constexpr char kUnusedJournalSuffix[] = ".unused-";

}   // namespace store::layout
