// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The journal's checksum: of the journal itself, and of what each change
// writes.

#include "recordfile/checksum.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace store::journal {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;

constexpr std::uint64_t rotl(std::uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

constexpr std::uint64_t mix(std::uint64_t lane, std::uint64_t w)
{
    return rotl(lane + w * kPrime2, 31) * kPrime1;
}

std::uint64_t word(const char *p)
{
    return qFromLittleEndian<quint64>(p);
}

}   // namespace

// Four lanes take 32 bytes a step, so the multiplications of one step do not
// wait for each other; a byte-at-a-time hash made checksumming the bulk of a
// purge's cost.
Hasher::Hasher() : m_lanes{kPrime1 + kPrime2, kPrime2, 0, 0ull - kPrime1}
{
}

void Hasher::stripe(const char *p)
{
    for (int i = 0; i < 4; ++i)
        m_lanes[i] = mix(m_lanes[i], word(p + 8 * i));
}

void Hasher::add(const char *data, std::int64_t size)
{
    m_total += static_cast<std::uint64_t>(size);
    if (m_buffered > 0) {
        const std::int64_t take = std::min<std::int64_t>(size, 32 - m_buffered);
        std::memcpy(m_buffer + m_buffered, data, static_cast<size_t>(take));
        m_buffered += take;
        data += take;
        size -= take;
        if (m_buffered < 32)
            return;
        stripe(m_buffer);
        m_buffered = 0;
    }
    for (; size >= 32; data += 32, size -= 32)
        stripe(data);
    if (size > 0) {
        std::memcpy(m_buffer, data, static_cast<size_t>(size));
        m_buffered = size;
    }
}

std::uint64_t Hasher::finish() const
{
    std::uint64_t h = rotl(m_lanes[0], 1) + rotl(m_lanes[1], 7) + rotl(m_lanes[2], 12) + rotl(m_lanes[3], 18);
    for (const std::uint64_t lane : m_lanes)
        h = (h ^ mix(0, lane)) * kPrime1 + kPrime4;
    h += m_total;
    const char *p = m_buffer;
    std::int64_t left = m_buffered;
    for (; left >= 8; p += 8, left -= 8)
        h = rotl(h ^ mix(0, word(p)), 27) * kPrime1 + kPrime4;
    for (; left > 0; ++p, --left)
        h = rotl(h ^ (static_cast<unsigned char>(*p) * kPrime3), 11) * kPrime1;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

std::uint64_t Checksum(const char *data, std::int64_t size)
{
    Hasher hasher;
    hasher.add(data, size);
    return hasher.finish();
}

}   // namespace store::journal
