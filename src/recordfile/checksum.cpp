// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The journal's checksum: of the journal itself, and of what each change
// writes.

#include "recordfile/checksum.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace store::journal {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;

// Rotates x left by r bits; every call here passes an r from 1 to 63, so neither shift reaches 64.
constexpr std::uint64_t rotl(std::uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

// Folds word w into a lane by a multiply, an add, a rotation by 31 and a second multiply; finish
// uses mix(0, x) to scramble a single value on its own.
constexpr std::uint64_t mix(std::uint64_t lane, std::uint64_t w)
{
    return rotl(lane + w * kPrime2, 31) * kPrime1;
}

// Reads eight bytes as a little-endian number at any alignment, so the same bytes give the same
// words whatever the host's byte order.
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

// Takes one 32-byte stripe: word i, bytes 8i to 8i + 7, goes only into lane i, so the four chains
// of multiplies do not depend on each other.
void Hasher::stripe(const char *p)
{
    for (int i = 0; i < 4; ++i)
        m_lanes[i] = mix(m_lanes[i], word(p + 8 * i));
}

// Whole 32-byte stripes fall at the same stream offsets however the input is split, so add("ab")
// then add("c") hashes like add("abc"). Example: with 20 bytes buffered, 50 new bytes put 12 into
// the buffer, which is then striped; the next 32 are striped straight from data, and the last 6
// wait in the buffer.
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

// Const, so add may go on after it. It merges the lanes by rotations and a sum, mixes each lane in
// again and adds the byte count. It then takes the 0 to 31 buffered bytes as 8-byte words and
// single bytes, and ends with shift-xor and multiply rounds; 13 buffered bytes, for example, go in
// as one word and five bytes.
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

// The one-shot form, for bytes that are all in memory at once; it gives the same result as feeding
// them to a Hasher in any pieces.
std::uint64_t Checksum(const char *data, std::int64_t size)
{
    Hasher hasher;
    hasher.add(data, size);
    return hasher.finish();
}

namespace {

constexpr int kStepsPerBlock = 16;
constexpr std::uint64_t kStir = 0x9E3779B1ull;   // a 32-bit prime

// Keys for the words of each step: step s of a block takes words s to s + 7.
constexpr std::uint64_t kKeys[kStepsPerBlock + 8] = {
    0xBE4BA423396CFEB8ull, 0x1CAD21F72C81017Cull, 0xDB979083E96DD4DEull, 0x1F67B3B7A4A44072ull,
    0x78E5C0CC4EE679CBull, 0x2172FFCC7DD05A82ull, 0x8E2443F7744608B8ull, 0x4C263A81E69035E0ull,
    0xCB00C391BB52283Cull, 0xA32E531B8B65D088ull, 0x4EF90DA297486471ull, 0xD8ACDEA946EF1938ull,
    0x3F349CE33F76FAA8ull, 0x1D4F0BC7C7BBDCF9ull, 0x3159B4CD4BE0518Aull, 0x647378D9C97E9FC8ull,
    0xC3EBD33483ACC5EAull, 0xEB6313FAFFA081C5ull, 0x49DAF0B751DD0D17ull, 0x9E68D429265516D3ull,
    0xFCA1477D58BE162Bull, 0xCE31D07AD1B8F88Full, 0x280416958F3ACB45ull, 0x7E404BBBCAFBD7AFull,
};

}   // namespace

// Each lane starts from its own value, built from the constants Hasher uses and, for the last
// lane, from the stir multiplier.
WideHasher::WideHasher()
    : m_lanes{kPrime3, kPrime1,           kPrime2,           kPrime3 ^ kPrime4,
              kPrime4, kPrime2 ^ kPrime1, kPrime1 ^ kPrime3, kStir}
{
}

#if defined(__SSE2__)

// Two lanes to a register: the 32-bit multiply of both halves of each word
// is one instruction for two words.
void WideHasher::steps(const char *p, std::int64_t count)
{
    __m128i lanes[4];
    for (int j = 0; j < 4; ++j)
        lanes[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_lanes + 2 * j));
    const __m128i stir = _mm_set1_epi64x(static_cast<long long>(kStir));
    for (; count > 0; --count, p += 64) {
        const std::uint64_t *key = kKeys + m_steps;
        for (int j = 0; j < 4; ++j) {
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * j));
            const __m128i x = _mm_xor_si128(d,
                                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 2 * j)));
            // For each 64-bit word x, the data xor its key, this is the product of x's low and
            // high 32-bit halves as a full 64-bit result, the same value the scalar path computes.
            const __m128i product = _mm_mul_epu32(x, _mm_srli_epi64(x, 32));
            // Swaps the two words of the register, so lane 2j gets word 2j + 1 added and lane 2j +
            // 1 gets word 2j, as words[i ^ 1] does in the scalar path.
            const __m128i swapped = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
            lanes[j] = _mm_add_epi64(lanes[j], _mm_add_epi64(product, swapped));
        }
        // After the 16th step of a block, each lane is stirred with its own key from kKeys[16] on,
        // and the next step's keys start again at kKeys[0].
        if (++m_steps == kStepsPerBlock) {
            m_steps = 0;
            for (int j = 0; j < 4; ++j) {
                const __m128i a = lanes[j];
                const __m128i k = _mm_loadu_si128(
                    reinterpret_cast<const __m128i *>(kKeys + kStepsPerBlock + 2 * j));
                const __m128i v = _mm_xor_si128(_mm_xor_si128(a, _mm_srli_epi64(a, 47)), k);
                // 64 by 32 bits, the high half of the product dropped.
                const __m128i low = _mm_mul_epu32(v, stir);
                // The stir multiplier fits in 32 bits, so low plus the shifted high product is the
                // whole 64-bit product modulo 2^64, the same as the scalar path's multiply by
                // kStir.
                const __m128i high = _mm_slli_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), stir), 32);
                lanes[j] = _mm_add_epi64(low, high);
            }
        }
    }
    for (int j = 0; j < 4; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(m_lanes + 2 * j), lanes[j]);
}

#else

void WideHasher::steps(const char *p, std::int64_t count)
{
    for (; count > 0; --count, p += 64) {
        const std::uint64_t *key = kKeys + m_steps;
        std::uint64_t words[8];
        for (int i = 0; i < 8; ++i)
            words[i] = word(p + 8 * i);
        for (int i = 0; i < 8; ++i) {
            const std::uint64_t x = words[i] ^ key[i];
            m_lanes[i] += words[i ^ 1] + (x & 0xFFFFFFFFull) * (x >> 32);
        }
        if (++m_steps == kStepsPerBlock) {
            m_steps = 0;
            for (int i = 0; i < 8; ++i) {
                const std::uint64_t a = m_lanes[i];
                m_lanes[i] = (a ^ (a >> 47) ^ kKeys[kStepsPerBlock + i]) * kStir;
            }
        }
    }
}

#endif

// Uses the same buffering as Hasher::add, with 64-byte steps. Example: with 40 bytes buffered, 200
// new bytes put 24 into the buffer for one step, then take two steps straight from data, and the
// last 48 bytes wait.
void WideHasher::add(const char *data, std::int64_t size)
{
    m_total += static_cast<std::uint64_t>(size);
    if (m_buffered > 0) {
        const std::int64_t take = std::min<std::int64_t>(size, 64 - m_buffered);
        std::memcpy(m_buffer + m_buffered, data, static_cast<size_t>(take));
        m_buffered += take;
        data += take;
        size -= take;
        if (m_buffered < 64)
            return;
        steps(m_buffer, 1);
        m_buffered = 0;
    }
    steps(data, size / 64);
    data += size / 64 * 64;
    size %= 64;
    if (size > 0) {
        std::memcpy(m_buffer, data, static_cast<size_t>(size));
        m_buffered = size;
    }
}

std::uint64_t WideHasher::finish() const
{
    // The byte count and the position in the present 16-step block both go in, so an unfinished
    // block's progress is part of the result.
    std::uint64_t h = m_total * kPrime1 + static_cast<std::uint64_t>(m_steps);
    for (const std::uint64_t lane : m_lanes)
        h = rotl(h ^ mix(0, lane), 27) * kPrime1 + kPrime4;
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

std::uint64_t WideChecksum(const char *data, std::int64_t size)
{
    WideHasher hasher;
    hasher.add(data, size);
    return hasher.finish();
}

}   // namespace store::journal
