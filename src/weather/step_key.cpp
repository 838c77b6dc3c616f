#include "weather/step_key.hpp"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define TZN_WEATHER_AVX2 1
#endif

#include "base/bytes.hpp"
#include "base/hash.hpp"

namespace weather {

namespace {

std::array<std::uint8_t, STEP_KEY_HEADER> header_bytes(const StepKey& key) {
    std::array<std::uint8_t, STEP_KEY_HEADER> out{};
    const auto put = [&](std::size_t at, std::uint32_t v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, 1, 1);
    put(1, key.kind, 1);
    put(2, static_cast<std::uint16_t>(key.tx), 2);
    put(4, static_cast<std::uint16_t>(key.tz), 2);
    put(6, key.step, 4);
    put(10, key.base_step, 4);
    return out;
}

std::uint32_t key_checksum(std::span<const std::uint8_t> header, const Cells& planar,
                           std::span<const std::uint8_t> compressed) {
    std::uint64_t h = base::fnv1a64(header);
    h = base::fnv1a64_fast(planar, h);
    h = base::fnv1a64_fast(compressed, h);
    return static_cast<std::uint32_t>(h);
}

// The checksum keeps FNV-1a's low 32 bits, and those depend only on the low 32 bits before each
// step, where a step (x ^ b) * prime is undone by x * prime^-1 ^ b. So a key can be checked from
// both ends at once: forwards over header and cells, backwards from the checksum over the block.
constexpr std::uint32_t inverse_mod_2_32(std::uint32_t a) {
    std::uint32_t x = a;  // right in its low three bits for odd a; each round doubles that
    for (int i = 0; i < 5; ++i) x *= 2U - a * x;
    return x;
}
constexpr std::uint32_t PRIME_LOW = static_cast<std::uint32_t>(base::FNV1A64_PRIME);
constexpr std::uint32_t PRIME_LOW_INVERSE = inverse_mod_2_32(PRIME_LOW);
static_assert(PRIME_LOW * PRIME_LOW_INVERSE == 1U);

// Walks back from the checksum over the block, to the low 32 bits the hash must hold before it.
// The walk is taken a few bytes at a time between the forward pass's steps, so that the two
// chains of multiplies run side by side instead of one waiting on the other.
class Unhash {
public:
    Unhash(std::uint32_t checksum, std::span<const std::uint8_t> block)
        : x_(checksum), data_(block.data()), left_(block.size()) {}
    void step(std::size_t n) {
        for (n = n < left_ ? n : left_; n > 0; --n) x_ = (x_ * PRIME_LOW_INVERSE) ^ data_[--left_];
    }
    std::uint32_t finish() {
        step(left_);
        return x_;
    }

private:
    std::uint32_t x_;
    const std::uint8_t* data_;
    std::size_t left_;
};

// Decompresses an LZ4 block of the plain shape a compressor writes, hashing the cells (FNV-1a
// from `h`) as they are written: a match one byte back is a run, filled at once and hashed with
// the bytes like it on either side as one run; the rest is hashed as copied. It keeps to tighter bounds than the library: every length and offset
// inside the block and the cells, the block ending on a literal run, the last five bytes
// literals and no match starting in the last twelve. Anything else (a damaged block, or an odd
// but valid one) gives nullopt, and the library decides.
std::optional<std::uint64_t> inflate_hashing(std::span<const std::uint8_t> block, Cells& out, std::uint64_t h,
                                             Unhash& back) {
    constexpr std::size_t LAST_LITERALS = 5, MATCH_LIMIT = 12, MIN_MATCH = 4;
    const std::uint8_t* ip = block.data();
    const std::uint8_t* const end = ip + block.size();
    std::uint8_t* const cells = out.data();
    std::size_t op = 0;
    // A length's extra bytes: each adds itself, 255 says another follows.
    const auto more = [&](std::size_t& length) {
        std::uint8_t b = 255;
        while (b == 255) {
            if (ip == end) return false;
            b = *ip++;
            length += b;
        }
        return true;
    };
    // The last `held` bytes written, all one byte, are hashed only once their run ends: a
    // literal a run repeats, and runs one after another, are then one run, not a step each.
    // The byte is kept here, not read back: the fill just written would delay that read.
    std::size_t held = 0;
    std::uint8_t held_byte = 0;
    const auto settle = [&] {
        if (held == 0) return;
        const std::uint8_t c = held_byte;
        if (held < 8) {  // cheaper as steps than through the run tables
            for (; held > 0; --held) h = (h ^ c) * base::FNV1A64_PRIME;
        } else {
            h = base::fnv1a64_run(c, held, h);
            held = 0;
        }
    };
    while (true) {
        back.step(4);  // about a sequence's share of the block: a token, a byte, an offset
        if (ip == end) return std::nullopt;
        const std::uint8_t token = *ip++;
        std::size_t literals = token >> 4;
        if (literals == 15 && !more(literals)) return std::nullopt;
        if (literals > static_cast<std::size_t>(end - ip) || literals > CELLS_BYTES - op) return std::nullopt;
        if (literals > 0) {
            settle();
            if (literals < 8) {  // a run's lead byte, mostly: too short for runs of its own
                for (std::size_t i = 0; i + 1 < literals; ++i) {
                    cells[op + i] = ip[i];
                    h = (h ^ ip[i]) * base::FNV1A64_PRIME;
                }
                cells[op + literals - 1] = ip[literals - 1];
            } else {
                std::memcpy(cells + op, ip, literals);
                back.step(literals);
                h = base::fnv1a64_fast(std::span<const std::uint8_t>(ip, literals - 1), h);
            }
            held = 1;
            held_byte = ip[literals - 1];
            ip += literals;
            op += literals;
        }
        if (ip == end) {
            if (op != CELLS_BYTES) return std::nullopt;
            settle();
            return h;
        }
        // A match follows: an offset, then the last sequence still to come (token and literals).
        if (end - ip < 2 + 1 + static_cast<std::ptrdiff_t>(LAST_LITERALS) || op > CELLS_BYTES - MATCH_LIMIT)
            return std::nullopt;
        const std::size_t offset = static_cast<std::size_t>(ip[0]) | static_cast<std::size_t>(ip[1]) << 8;
        ip += 2;
        std::size_t length = (token & 15U) + MIN_MATCH;
        if ((token & 15U) == 15 && !more(length)) return std::nullopt;
        if (offset == 0 || offset > op || length > CELLS_BYTES - LAST_LITERALS - op) return std::nullopt;
        std::uint8_t* const to = cells + op;
        if (offset == 1) {
            // The byte held, if any, is to[-1]: the run goes on.
            if (held == 0) held_byte = to[-1];
            std::memset(to, held_byte, length);
            held += length;
        } else {
            settle();
            // Hashed where the bytes were read, not where they were just written: a read of the
            // copy would wait on its stores.
            if (offset >= length) {
                std::memcpy(to, to - offset, length);
                h = base::fnv1a64_fast(std::span<const std::uint8_t>(to - offset, length), h);
            } else {
                const std::uint8_t* const from = to - offset;
                for (std::size_t i = 0; i < length; ++i) to[i] = from[i];  // overlapping: repeats
                h = base::fnv1a64_fast(std::span<const std::uint8_t>(to, length), h);
            }
        }
        op += length;
    }
}

// A header's hash. Its first two bytes are the format, 1, and a kind, A as a rule: their steps
// are taken once here, the chain the whole key's checksum waits on two steps shorter.
constexpr std::array<std::uint8_t, 2> FORMAT_KIND_A{1, KEY_KIND_A};
constexpr std::uint64_t AFTER_FORMAT_KIND_A = base::fnv1a64(FORMAT_KIND_A);

std::uint64_t header_hash(std::span<const std::uint8_t> header) {
    if (header.size() >= 2 && header[0] == FORMAT_KIND_A[0] && header[1] == FORMAT_KIND_A[1])
        return base::fnv1a64(header.subspan(2), AFTER_FORMAT_KIND_A);
    return base::fnv1a64(header);
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::int16_t i16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[at] | b[at + 1] << 8));
}

#if defined(TZN_WEATHER_AVX2)
// The SSE2 transpose below on both 128-bit lanes at once (cells n.. n+15 in the low lane, n+16..
// n+31 in the high one), with half the stores.
__attribute__((target("avx2"))) void transpose_32_avx2(const std::uint8_t* in, std::size_t n, std::uint8_t* dst) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i r[7];
    for (std::size_t b = 0; b < 7; ++b) r[b] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + b * TILE_CELLS + n));
    const __m256i a0 = _mm256_unpacklo_epi8(r[0], r[1]), a1 = _mm256_unpackhi_epi8(r[0], r[1]);
    const __m256i b0 = _mm256_unpacklo_epi8(r[2], r[3]), b1 = _mm256_unpackhi_epi8(r[2], r[3]);
    const __m256i c0 = _mm256_unpacklo_epi8(r[4], r[5]), c1 = _mm256_unpackhi_epi8(r[4], r[5]);
    const __m256i d0 = _mm256_unpacklo_epi8(r[6], zero), d1 = _mm256_unpackhi_epi8(r[6], zero);
    const __m256i e[4] = {_mm256_unpacklo_epi16(a0, b0), _mm256_unpackhi_epi16(a0, b0), _mm256_unpacklo_epi16(a1, b1),
                          _mm256_unpackhi_epi16(a1, b1)};
    const __m256i f[4] = {_mm256_unpacklo_epi16(c0, d0), _mm256_unpackhi_epi16(c0, d0), _mm256_unpacklo_epi16(c1, d1),
                          _mm256_unpackhi_epi16(c1, d1)};
    // Two eight-byte cells squeezed into fourteen bytes, stored sixteen at a time and in order:
    // each store's two spare bytes land on the next pair, stored after it.
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, -1, -1, 0, 1, 2, 3, 4, 5,
                                             6, 8, 9, 10, 11, 12, 13, 14, -1, -1);
    __m128i pairs[2][8];
    for (std::size_t k = 0; k < 4; ++k) {
        const __m256i lo = _mm256_shuffle_epi8(_mm256_unpacklo_epi32(e[k], f[k]), squeeze);
        const __m256i hi = _mm256_shuffle_epi8(_mm256_unpackhi_epi32(e[k], f[k]), squeeze);
        pairs[0][2 * k] = _mm256_castsi256_si128(lo);
        pairs[0][2 * k + 1] = _mm256_castsi256_si128(hi);
        pairs[1][2 * k] = _mm256_extracti128_si256(lo, 1);
        pairs[1][2 * k + 1] = _mm256_extracti128_si256(hi, 1);
    }
    for (std::size_t lane = 0; lane < 2; ++lane)
        for (std::size_t pair = 0; pair < 8; ++pair)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (16 * lane + 2 * pair) * CELL_BYTES), pairs[lane][pair]);
}

__attribute__((target("avx2"))) void transpose_planes_avx2(const Cells& planar, Cells& out) {
    constexpr std::size_t BLOCK = 32;
    std::uint8_t* dst = out.data();
    // The last block's last pair would write two bytes past the end: it goes through scratch.
    for (std::size_t n = 0; n + BLOCK < TILE_CELLS; n += BLOCK) transpose_32_avx2(planar.data(), n, dst + n * CELL_BYTES);
    std::array<std::uint8_t, BLOCK * CELL_BYTES + 2> last;
    transpose_32_avx2(planar.data(), TILE_CELLS - BLOCK, last.data());
    std::memcpy(dst + (TILE_CELLS - BLOCK) * CELL_BYTES, last.data(), BLOCK * CELL_BYTES);
}
// With byte permutes across two registers (AVX-512 VBMI) the planes take a quarter of the
// shuffles: 64 cells at a time, each plane pair's halves put side by side, then eight cells (56
// bytes) a store, planes 0-3 permuted from one pair of registers and 4-6 from the other.
struct Vbmi {
    alignas(64) std::array<std::array<std::uint8_t, 64>, 8> index{};  // by half and eight-cell chunk
    std::uint64_t upper_planes = 0;  // the bytes of planes 4-6
};

constexpr Vbmi make_vbmi() {
    Vbmi t;
    for (std::size_t half = 0; half < 2; ++half)
        for (std::size_t chunk = 0; chunk < 4; ++chunk)
            for (std::size_t j = 0; j < 8 * CELL_BYTES; ++j) {
                const std::size_t plane = j % CELL_BYTES, cell = 8 * chunk + j / CELL_BYTES;
                // Planes 0-3 sit in 32-byte quarters of the first pair, 4 and 5 in those of the
                // second, and plane 6 whole in the second pair's second register.
                const std::size_t at = plane < 4 ? 32 * plane : plane < 6 ? 32 * (plane - 4) : 64 + 32 * half;
                t.index[4 * half + chunk][j] = static_cast<std::uint8_t>(at + cell);
            }
    for (std::size_t j = 0; j < 8 * CELL_BYTES; ++j)
        if (j % CELL_BYTES >= 4) t.upper_planes |= std::uint64_t{1} << j;
    return t;
}

constexpr Vbmi VBMI = make_vbmi();

// 32 bytes of a plane and the same 32 of the next, in one register.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i plane_pair(const std::uint8_t* at) {
    // The masked form: the plain one reads an undefined register that g++ 12 warns of.
    const __m512i low = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
    return _mm512_mask_inserti64x4(low, 0xff, low, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + TILE_CELLS)), 1);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void transpose_planes_vbmi(const Cells& planar, Cells& out) {
    const std::uint8_t* in = planar.data();
    std::uint8_t* dst = out.data();
    const __mmask64 upper = VBMI.upper_planes;
    for (std::size_t n = 0; n < TILE_CELLS; n += 64) {
        const __m512i plane6 = _mm512_loadu_si512(in + 6 * TILE_CELLS + n);
        for (std::size_t half = 0; half < 2; ++half) {
            // The half's 32 cells of planes 0 and 1, 2 and 3, 4 and 5, one register each.
            const std::uint8_t* at = in + n + 32 * half;
            const __m512i p01 = plane_pair(at), p23 = plane_pair(at + 2 * TILE_CELLS), p45 = plane_pair(at + 4 * TILE_CELLS);
            for (std::size_t chunk = 0; chunk < 4; ++chunk) {
                const __m512i index = _mm512_load_si512(VBMI.index[4 * half + chunk].data());
                const __m512i low = _mm512_permutex2var_epi8(p01, index, p23);
                const __m512i high = _mm512_permutex2var_epi8(p45, index, plane6);
                const __m512i cells = _mm512_mask_blend_epi8(upper, low, high);
                // Each store's last eight bytes land on the next chunk, stored after it; the
                // tile's last chunk keeps to its 56.
                std::uint8_t* at = dst + (n + 32 * half + 8 * chunk) * CELL_BYTES;
                if (n + 32 * half + 8 * chunk + 8 < TILE_CELLS)
                    _mm512_storeu_si512(at, cells);
                else
                    _mm512_mask_storeu_epi8(at, (std::uint64_t{1} << 56) - 1, cells);
            }
        }
    }
}
#endif

#if defined(__SSE2__)
// Planar to cell order with SSE2, sixteen cells at a time: the seven plane rows and a zero row
// are interleaved into eight-byte cells, each stored over the next cell's first byte.
void transpose_planes_sse2(const Cells& planar, Cells& out) {
    constexpr std::size_t BLOCK = 16;
    const std::uint8_t* in = planar.data();
    const auto block = [in](std::size_t n, std::uint8_t* dst) {
        const auto row = [&](std::size_t b) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + b * TILE_CELLS + n));
        };
        const __m128i zero = _mm_setzero_si128();
        const __m128i r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3), r4 = row(4), r5 = row(5), r6 = row(6);
        const __m128i a0 = _mm_unpacklo_epi8(r0, r1), a1 = _mm_unpackhi_epi8(r0, r1);
        const __m128i b0 = _mm_unpacklo_epi8(r2, r3), b1 = _mm_unpackhi_epi8(r2, r3);
        const __m128i c0 = _mm_unpacklo_epi8(r4, r5), c1 = _mm_unpackhi_epi8(r4, r5);
        const __m128i d0 = _mm_unpacklo_epi8(r6, zero), d1 = _mm_unpackhi_epi8(r6, zero);
        const __m128i e[4] = {_mm_unpacklo_epi16(a0, b0), _mm_unpackhi_epi16(a0, b0), _mm_unpacklo_epi16(a1, b1),
                              _mm_unpackhi_epi16(a1, b1)};
        const __m128i f[4] = {_mm_unpacklo_epi16(c0, d0), _mm_unpackhi_epi16(c0, d0), _mm_unpacklo_epi16(c1, d1),
                              _mm_unpackhi_epi16(c1, d1)};
        for (std::size_t k = 0; k < 4; ++k) {
            const __m128i lo = _mm_unpacklo_epi32(e[k], f[k]), hi = _mm_unpackhi_epi32(e[k], f[k]);
            std::uint8_t* cell = dst + 4 * k * CELL_BYTES;
            // The high halves are stored as they lie: a shift would take the shuffle unit the
            // unpacks are queued on. Cells are not 8-aligned, so the high half goes through a
            // local the compiler folds into one unaligned store.
            const auto store_high = [](std::uint8_t* at, __m128i v) {
                double high;
                _mm_storeh_pd(&high, _mm_castsi128_pd(v));
                std::memcpy(at, &high, sizeof high);
            };
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cell), lo);
            store_high(cell + CELL_BYTES, lo);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cell + 2 * CELL_BYTES), hi);
            store_high(cell + 3 * CELL_BYTES, hi);
        }
    };
    std::uint8_t* dst = out.data();
    for (std::size_t n = 0; n + BLOCK < TILE_CELLS; n += BLOCK) block(n, dst + n * CELL_BYTES);
    // The last block's last cell would write one byte past the end: it goes through scratch.
    std::array<std::uint8_t, BLOCK * CELL_BYTES + 1> last;
    block(TILE_CELLS - BLOCK, last.data());
    std::memcpy(dst + (TILE_CELLS - BLOCK) * CELL_BYTES, last.data(), BLOCK * CELL_BYTES);
}
#endif

void transpose_planes_bytes(const Cells& planar, Cells& out) {
    for (std::size_t n = 0; n < TILE_CELLS; ++n)
        for (std::size_t b = 0; b < CELL_BYTES; ++b) out[n * CELL_BYTES + b] = planar[b * TILE_CELLS + n];
}

PlaneOrder fastest_plane_order() {
    for (const PlaneOrder way : {PlaneOrder::Vbmi, PlaneOrder::Avx2, PlaneOrder::Sse2})
        if (plane_order_runs(way)) return way;
    return PlaneOrder::Bytes;
}

// A way this processor runs.
void transpose_planes(PlaneOrder way, const Cells& planar, Cells& out) {
    switch (way) {
#if defined(TZN_WEATHER_AVX2)
        case PlaneOrder::Vbmi: transpose_planes_vbmi(planar, out); return;
        case PlaneOrder::Avx2: transpose_planes_avx2(planar, out); return;
#endif
#if defined(__SSE2__)
        case PlaneOrder::Sse2: transpose_planes_sse2(planar, out); return;
#endif
        default: transpose_planes_bytes(planar, out); return;
    }
}

void transpose_planes(const Cells& planar, Cells& out) {
    static const PlaneOrder fastest = fastest_plane_order();
    transpose_planes(fastest, planar, out);
}

}  // namespace

bool plane_order_runs(PlaneOrder way) {
    switch (way) {
#if defined(TZN_WEATHER_AVX2)
        case PlaneOrder::Vbmi: return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
        case PlaneOrder::Avx2: return __builtin_cpu_supports("avx2");
#else
        case PlaneOrder::Vbmi:
        case PlaneOrder::Avx2: return false;
#endif
#if defined(__SSE2__)
        case PlaneOrder::Sse2: return true;
#else
        case PlaneOrder::Sse2: return false;
#endif
        case PlaneOrder::Bytes: return true;
    }
    return false;
}

void planes_to_cells(PlaneOrder way, const Cells& planar, Cells& out) {
    transpose_planes(plane_order_runs(way) ? way : PlaneOrder::Bytes, planar, out);
}

std::vector<std::uint8_t> StepKey::bytes() const {
    const auto header = header_bytes(*this);
    std::vector<std::uint8_t> out(STEP_KEY_HEADER + payload.size());
    std::copy(header.begin(), header.end(), out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + STEP_KEY_HEADER);
    return out;
}

Cells to_planar(const Cells& cells) {
    Cells planar{};
    for (std::size_t n = 0; n < TILE_CELLS; ++n)
        for (std::size_t b = 0; b < CELL_BYTES; ++b) planar[b * TILE_CELLS + n] = cells[n * CELL_BYTES + b];
    return planar;
}

Cells from_planar(const Cells& planar) {
    Cells cells{};
    for (std::size_t n = 0; n < TILE_CELLS; ++n)
        for (std::size_t b = 0; b < CELL_BYTES; ++b) cells[n * CELL_BYTES + b] = planar[b * TILE_CELLS + n];
    return cells;
}

StepKey make_step_key(std::int16_t tx, std::int16_t tz, std::uint32_t step, const Cells& cells,
                      std::optional<KeyBase> base) {
    StepKey key;
    key.tx = tx;
    key.tz = tz;
    key.step = step;
    key.base_step = base && base->step != step ? base->step : step;
    Cells planar = to_planar(cells);
    if (base && base->step != step && base->cells) {
        const Cells base_planar = to_planar(*base->cells);
        for (std::size_t i = 0; i < planar.size(); ++i) planar[i] ^= base_planar[i];
    }
    std::array<char, 2048> compressed{};
    static_assert(sizeof(compressed) >= static_cast<std::size_t>(LZ4_COMPRESSBOUND(CELLS_BYTES)));
    const int size = LZ4_compress_default(reinterpret_cast<const char*>(planar.data()), compressed.data(),
                                          static_cast<int>(planar.size()), static_cast<int>(compressed.size()));
    const auto* begin = reinterpret_cast<const std::uint8_t*>(compressed.data());
    const std::span<const std::uint8_t> block(begin, static_cast<std::size_t>(size > 0 ? size : 0));
    base::ByteWriter w;
    w.u32(key_checksum(header_bytes(key), planar, block));
    w.bytes(block);
    key.payload = w.take();
    return key;
}

std::expected<StepKeyRef, std::string> read_step_key(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < STEP_KEY_MIN) return std::unexpected("a key shorter than 18 bytes");
    if (bytes.size() > STEP_KEY_HEADER + STEP_KEY_PAYLOAD_MAX) return std::unexpected("a key longer than its bound");
    if (bytes[0] != 1) return std::unexpected("a key format other than 1");
    StepKeyRef key;
    key.kind = bytes[1];
    if (key.kind != KEY_KIND_A && key.kind != KEY_KIND_C) return std::unexpected("a key kind other than A or C");
    key.tx = i16_at(bytes, 2);
    key.tz = i16_at(bytes, 4);
    key.step = u32_at(bytes, 6);
    key.base_step = u32_at(bytes, 10);
    if (key.step < key.base_step) return std::unexpected("a key step below its base step");
    key.header = bytes.first(STEP_KEY_HEADER);
    key.payload = bytes.subspan(STEP_KEY_HEADER);
    return key;
}

std::expected<StepKey, std::string> parse_step_key(std::span<const std::uint8_t> bytes) {
    auto ref = read_step_key(bytes);
    if (!ref) return std::unexpected(std::move(ref.error()));
    StepKey key;
    key.tx = ref->tx;
    key.tz = ref->tz;
    key.step = ref->step;
    key.base_step = ref->base_step;
    key.kind = ref->kind;
    key.payload.assign(ref->payload.begin(), ref->payload.end());
    return key;
}

std::expected<void, std::string> unpack_step_key(const StepKeyRef& key, Cells& planar) {
    if (key.payload.size() < 4) return std::unexpected("a key without its checksum");
    const std::uint32_t checksum = u32_at(key.payload, 0);
    const std::span<const std::uint8_t> block = key.payload.subspan(4);
    // Neither end needs the cells: both chains can run while the block decompresses.
    Unhash back(checksum, block);
    const std::uint64_t after_header = header_hash(key.header);
    std::optional<std::uint64_t> after_cells = inflate_hashing(block, planar, after_header, back);
    if (!after_cells) {
        const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                            reinterpret_cast<char*>(planar.data()), static_cast<int>(block.size()),
                                            static_cast<int>(planar.size()));
        if (got != static_cast<int>(CELLS_BYTES)) return std::unexpected("a key block that is not 1792 bytes");
        after_cells = base::fnv1a64_fast(planar, after_header);
    }
    if (static_cast<std::uint32_t>(*after_cells) != back.finish()) return std::unexpected(std::string(KEY_CHECKSUM_MISMATCH));
    return {};
}

void cells_from_planar(const Cells& planar, const Cells* base_cells, Cells& out) {
    if (base_cells == nullptr) {
        transpose_planes(planar, out);
        return;
    }
    // Transposed aside first: the base may be the output itself.
    Cells cells;
    transpose_planes(planar, cells);
    const Cells& base = *base_cells;
    for (std::size_t i = 0; i < CELLS_BYTES; ++i) out[i] = cells[i] ^ base[i];
}

std::expected<Cells, std::string> decode_step_key(const StepKey& key, const Cells* base_cells) {
    if (key.payload.size() < 4) return std::unexpected("a key without its checksum");
    if (!key.full() && !base_cells) return std::unexpected("a delta key without its base");
    const auto header = header_bytes(key);
    StepKeyRef ref;
    ref.tx = key.tx;
    ref.tz = key.tz;
    ref.step = key.step;
    ref.base_step = key.base_step;
    ref.kind = key.kind;
    ref.header = header;
    ref.payload = key.payload;
    Cells planar;
    if (auto unpacked = unpack_step_key(ref, planar); !unpacked) return std::unexpected(std::move(unpacked.error()));
    Cells cells;
    cells_from_planar(planar, key.full() ? nullptr : base_cells, cells);
    return cells;
}

}  // namespace weather
