#include "base/hash.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {
namespace {

// Slicing-by-8: table t[k][b] is the CRC of byte b followed by k zero bytes, so eight input
// bytes fold in with eight lookups instead of eight dependent steps.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1U) ? (0xedb88320U ^ (c >> 1)) : (c >> 1);
        }
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            t[k][i] = t[0][t[k - 1][i] & 0xffU] ^ (t[k - 1][i] >> 8);
        }
    }
    return t;
}

constexpr CrcTables CRC_TABLES = make_crc_tables();

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
};

// FNV-1a over a run of one byte c. The byte xored in only touches the hash's low byte, and the
// low byte of a product depends only on the low bytes of its factors, so the low byte walks a
// permutation of 256 values of its own (cycles whose lengths are powers of two), and the rest
// of the hash only gets multiplied by the prime: R^n(h) = (h - v) * p^n + R^(s+n)(l0), where l0
// starts h's low-byte cycle, s is h's place on it and v = R^s(l0). R^(s+n)(l0) is a whole number
// of laps plus a remainder, and each lap adds the same amount times a power of p^P.
constexpr std::size_t RUN_SPAN = 2048;  // the longest run applied at once; longer ones loop
constexpr std::size_t GEO_TOP = RUN_SPAN + 255;

struct RunPowers {
    std::array<std::uint64_t, RUN_SPAN + 1> pow{};  // p^n
    // geo[at[j] + q]: the sum of p^(i * 2^j) for i < q, q up to GEO_TOP >> j.
    std::array<std::size_t, 9> at{};
    std::array<std::uint64_t, 2 * GEO_TOP + 18> geo{};
};

constexpr RunPowers make_run_powers() {
    RunPowers t;
    t.pow[0] = 1;
    for (std::size_t n = 1; n <= RUN_SPAN; ++n) t.pow[n] = t.pow[n - 1] * FNV1A64_PRIME;
    std::size_t next = 0;
    std::uint64_t lap_power = FNV1A64_PRIME;  // p^(2^j)
    for (std::size_t j = 0; j < 9; ++j) {
        t.at[j] = next;
        std::uint64_t sum = 0, term = 1;
        for (std::size_t q = 0; q <= GEO_TOP >> j; ++q) {
            t.geo[next++] = sum;
            sum += term;
            term *= lap_power;
        }
        lap_power *= lap_power;
    }
    return t;
}

constexpr RunPowers RUN_POWERS = make_run_powers();
static_assert(RUN_POWERS.geo.size() <= 65536, "a row of geo must fit ByteOrbits::geo_at");

// The low-byte cycles of runs of one byte, in cycle order.
struct ByteOrbits {
    // By low byte, each in an array of its own so that each is read as it is used: a run's
    // latency is that of a chain of reads and sums from the low byte, and a field taken out of a
    // wider word on the way adds to it.
    std::array<std::uint16_t, 256> geo_at{};  // RUN_POWERS.geo's row for its cycle's length
    std::array<std::uint8_t, 256> index{};  // in cycle order
    std::array<std::uint8_t, 256> first{};  // the index its cycle starts at
    std::array<std::uint8_t, 256> offset{};  // index - first
    std::array<std::uint8_t, 256> mask{};  // its cycle's length less one
    std::array<std::uint8_t, 256> log2_len{};  // log2 of its cycle's length
    std::array<std::uint64_t, 256> value{};  // by index first + s: R^s(l0)
    std::array<std::uint64_t, 256> lap_pow{};  // by index first + s: (R^P(l0) - l0) * p^s
};

std::unique_ptr<ByteOrbits> make_byte_orbits(std::uint8_t c) {
    auto t = std::make_unique<ByteOrbits>();
    std::array<bool, 256> seen{};
    std::array<std::uint8_t, 256> member{};
    std::size_t index = 0;
    for (std::size_t l0 = 0; l0 < 256; ++l0) {
        if (seen[l0]) continue;
        const std::size_t first = index;
        std::uint64_t h = l0;
        do {
            seen[h & 0xffU] = true;
            member[index] = static_cast<std::uint8_t>(h);
            t->value[index++] = h;
            h = (h ^ c) * FNV1A64_PRIME;
        } while ((h & 0xffU) != l0);
        const auto log2_len = static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(index - first)));
        for (std::size_t i = first; i < index; ++i) {
            const std::uint8_t m = member[i];
            t->geo_at[m] = static_cast<std::uint16_t>(RUN_POWERS.at[log2_len]);
            t->index[m] = static_cast<std::uint8_t>(i);
            t->first[m] = static_cast<std::uint8_t>(first);
            t->offset[m] = static_cast<std::uint8_t>(i - first);
            t->mask[m] = static_cast<std::uint8_t>(index - first - 1);
            t->log2_len[m] = static_cast<std::uint8_t>(log2_len);
            t->lap_pow[i] = (h - l0) * RUN_POWERS.pow[i - first];
        }
    }
    return t;
}

// Built on first use of each byte value and kept: a few kilobytes each.
const ByteOrbits& byte_orbits(std::uint8_t c) {
    static std::array<std::atomic<const ByteOrbits*>, 256> built{};
    const ByteOrbits* t = built[c].load(std::memory_order_acquire);
    if (t != nullptr) return *t;
    std::unique_ptr<ByteOrbits> made = make_byte_orbits(c);
    if (built[c].compare_exchange_strong(t, made.get(), std::memory_order_acq_rel)) return *made.release();
    return *t;
}

std::uint64_t fnv_run(std::uint64_t h, std::uint8_t c, std::size_t n) {
    while (n > 0) {
        const std::size_t k = n < RUN_SPAN ? n : RUN_SPAN;
        if (c == 0) {
            h *= RUN_POWERS.pow[k];
        } else {
            const ByteOrbits& t = byte_orbits(c);
            const std::size_t low = h & 0xffU;
            const std::size_t step = t.offset[low] + k;
            const std::size_t r = t.first[low] + (step & t.mask[low]);
            const std::uint64_t laps = t.lap_pow[r] * RUN_POWERS.geo[t.geo_at[low] + (step >> t.log2_len[low])];
            // The laps' product comes last, the sum of the rest waiting for it.
            h = ((h - t.value[t.index[low]]) * RUN_POWERS.pow[k] + t.value[r]) + laps;
        }
        n -= k;
    }
    return h;
}

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

}  // namespace

std::uint64_t fnv1a64_run(std::uint8_t byte, std::size_t count, std::uint64_t seed) {
    return fnv_run(seed, byte, count);
}

std::uint64_t fnv1a64_fast(std::span<const std::uint8_t> data, std::uint64_t seed) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    std::uint64_t h = seed;
    std::size_t i = 0;
    while (n - i >= 8) {
        const std::uint64_t w = load64(p + i);
        const auto c = static_cast<std::uint8_t>(w);
        if (w != c * ONES) {
            for (std::size_t k = 0; k < 8; ++k) h = (h ^ p[i + k]) * FNV1A64_PRIME;
            i += 8;
            continue;
        }
        // A word of one byte: the run goes on word by word, then byte by byte.
        std::size_t end = i + 8;
#if defined(__SSE2__)
        const __m128i fill = _mm_set1_epi8(static_cast<char>(c));
        const auto same = [&](std::size_t at) {
            return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), fill);
        };
        while (n - end >= 64 &&
               _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(same(end), same(end + 16)),
                                               _mm_and_si128(same(end + 32), same(end + 48)))) == 0xffff)
            end += 64;
#endif
        while (n - end >= 8 && load64(p + end) == w) end += 8;
        while (end < n && p[end] == c) ++end;
        h = fnv_run(h, c, end - i);
        i = end;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * FNV1A64_PRIME;
    return h;
}

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
    const auto& t = CRC_TABLES;
    crc = ~crc;
    const std::size_t n = data.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint32_t lo = crc ^ (static_cast<std::uint32_t>(data[i]) |
                                        static_cast<std::uint32_t>(data[i + 1]) << 8 |
                                        static_cast<std::uint32_t>(data[i + 2]) << 16 |
                                        static_cast<std::uint32_t>(data[i + 3]) << 24);
        crc = t[7][lo & 0xffU] ^ t[6][(lo >> 8) & 0xffU] ^ t[5][(lo >> 16) & 0xffU] ^ t[4][lo >> 24] ^
              t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    for (; i < n; ++i) {
        crc = t[0][(crc ^ data[i]) & 0xffU] ^ (crc >> 8);
    }
    return ~crc;
}

std::uint64_t siphash13(const SipKey& key, std::span<const std::uint8_t> data) {
    SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
               key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
    const std::size_t n = data.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t m = 0;
        for (int k = 0; k < 8; ++k) {
            m |= static_cast<std::uint64_t>(data[i + static_cast<std::size_t>(k)]) << (8 * k);
        }
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
    for (std::size_t k = 0; i + k < n; ++k) {
        last |= static_cast<std::uint64_t>(data[i + k]) << (8 * k);
    }
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(const SipKey& key, std::string_view text) {
    return siphash13(key, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                        text.size()));
}

}  // namespace base
