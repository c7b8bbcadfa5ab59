// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The checksum the rollback journal closes with, and keeps of what each
// change writes (journal.h). Internal to the store.

#include <cstdint>

namespace store::journal {

// A word-wise 64-bit hash of the journal's bytes, in four independent lanes.
class Hasher
{
public:
    Hasher();
    void add(const char *data, std::int64_t size);
    std::uint64_t finish() const;

private:
    void stripe(const char *p);
    std::uint64_t m_lanes[4];
    char m_buffer[32];
    std::int64_t m_buffered = 0;
    std::uint64_t m_total = 0;
};

std::uint64_t Checksum(const char *data, std::int64_t size);

}   // namespace store::journal
