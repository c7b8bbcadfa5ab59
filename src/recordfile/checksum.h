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

// The checksum of the journal of this version, and of what each of its
// changes writes: eight lanes of 64 bits take 64 bytes a step, each word
// folded in by one 32-bit by 32-bit multiply and one add, which vector
// units do two or four lanes at a time (Hasher's four lanes of 64-bit
// multiplies cannot go faster than the multiplier's latency). Each word of
// a step meets a key of its own, which moves on from step to step, and the
// lanes are stirred every 16 steps, so that no two blocks of a journal
// cancel out. The journals of the earlier versions, and the histories, keep
// Checksum.
class WideHasher
{
public:
    WideHasher();
    void add(const char *data, std::int64_t size);
    std::uint64_t finish() const;

private:
    void steps(const char *p, std::int64_t count);   // `count` steps of 64 bytes
    std::uint64_t m_lanes[8];
    char m_buffer[64];
    std::int64_t m_buffered = 0;
    std::uint64_t m_total = 0;
    int m_steps = 0;   // in the present block of 16
};

std::uint64_t WideChecksum(const char *data, std::int64_t size);

}   // namespace store::journal
