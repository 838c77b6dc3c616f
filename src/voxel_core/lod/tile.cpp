/*
 * Packs tile layers into a four-byte little-endian size followed by an LZ4 block, and unpacks and
 * checks them again. pack_lod_tile puts a kind byte before the layers and hands them to
 * lz4_optimal_compress, which finds a cheap split into literals and matches by dynamic
 * programming. unpack_lod_tile reverses this through the LZ4 library and reports failures as
 * LodTileError values, and decode_lod_tile_body splits the checked bytes into a LodTile. The kind
 * byte and raw size must agree, so both sides have to change together.
 */
#include "voxel_core/lod/tile.hpp"

#include <lz4.h>

#include <algorithm>
#include <array>
#include <cassert>

#include "voxel_core/blocks.hpp"

namespace voxel_core::lod {
namespace {

constexpr std::size_t MAX_POSITIONS = LOD_RAW_THREE_LAYERS;
// Marks the end of a hash chain, so no real position may reach this value; positions are stored in
// 16 bits.
constexpr std::uint16_t EMPTY = 0xFFFF;
constexpr std::size_t HASH_BUCKETS = 4096;
constexpr int MAX_CANDIDATES = 64;
constexpr std::size_t LONG_MATCH = 64;
constexpr std::uint32_t INFINITE_COST = 0xFFFFFFFFu;

// Fixed working arrays for the largest tile, so packing grows nothing but its output.
struct Parse {
    // cost[i] is the fewest bytes found for the first i input bytes, litrun[i] the literals at the
    // end of that encoding, and step_len and step_off the last step into i, with offset 0 meaning
    // a literal. head and chain link earlier positions of the same hash, newest first.
    std::array<std::uint32_t, MAX_POSITIONS + 1> cost;
    std::array<std::uint16_t, MAX_POSITIONS + 1> litrun;
    std::array<std::uint16_t, MAX_POSITIONS + 1> step_len;
    std::array<std::uint16_t, MAX_POSITIONS + 1> step_off;
    std::array<std::uint16_t, HASH_BUCKETS> head;
    std::array<std::uint16_t, MAX_POSITIONS> chain;
    std::array<std::uint16_t, MAX_POSITIONS + 1> path;
};

std::uint32_t bucket_of(std::span<const std::uint8_t> in, std::size_t i) {
    const std::uint32_t v = static_cast<std::uint32_t>(in[i]) | static_cast<std::uint32_t>(in[i + 1]) << 8 |
                            static_cast<std::uint32_t>(in[i + 2]) << 16 | static_cast<std::uint32_t>(in[i + 3]) << 24;
    // Keeps the top 12 bits, giving 0 to 4095, so the shift must change along with HASH_BUCKETS.
    return (v * 0x9E3779B1u) >> 20;
}

void push_length(std::vector<std::uint8_t>& out, std::size_t rest) {
    // A byte of 255 means that more follows, so a rest of exactly 255 is written as 255, 0 and the
    // closing byte is always below 255.
    while (rest >= 255) {
        out.push_back(255);
        rest -= 255;
    }
    out.push_back(static_cast<std::uint8_t>(rest));
}

void emit_sequence(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> literals, std::size_t match_len,
                   std::uint16_t offset) {
    const std::size_t lit = literals.size();
    const std::uint8_t lit_nibble = static_cast<std::uint8_t>(std::min<std::size_t>(lit, 15));
    // LZ4 stores the match length less 4, and 15 announces extra bytes. Length 24 gives nibble 15
    // and later an extra byte of 5; length 0 marks the closing sequence, which has literals only.
    const std::uint8_t match_nibble =
        match_len == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::size_t>(match_len - 4, 15));
    out.push_back(static_cast<std::uint8_t>(lit_nibble << 4 | match_nibble));
    if (lit >= 15) {
        push_length(out, lit - 15);
    }
    out.insert(out.end(), literals.begin(), literals.end());
    if (match_len == 0) {
        return;
    }
    out.push_back(static_cast<std::uint8_t>(offset));
    out.push_back(static_cast<std::uint8_t>(offset >> 8));
    if (match_len > 18) {
        push_length(out, match_len - 19);
    }
}

}  // namespace

void lz4_optimal_compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    const std::size_t n = in.size();
    assert(n <= MAX_POSITIONS);
    // Kept per thread because of its size and reused between calls, so the entries that this input
    // will read are reset below.
    thread_local Parse w;
    std::fill_n(w.cost.begin(), n + 1, INFINITE_COST);
    std::fill_n(w.litrun.begin(), n + 1, std::uint16_t{0});
    std::fill_n(w.step_len.begin(), n + 1, std::uint16_t{0});
    std::fill_n(w.step_off.begin(), n + 1, std::uint16_t{0});
    w.head.fill(EMPTY);
    std::fill_n(w.chain.begin(), n, EMPTY);
    w.cost[0] = 0;
    std::size_t skip_until = 0;

    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t r = w.litrun[i];
        // A literal costs its own byte, plus one when the run needs another length byte: going
        // from 14 to 15 literals, and again from 269 to 270.
        const std::uint32_t lit_cost = w.cost[i] + 1 + ((r >= 14 && (r - 14) % 255 == 0) ? 1 : 0);
        if (lit_cost < w.cost[i + 1]) {
            w.cost[i + 1] = lit_cost;
            w.litrun[i + 1] = static_cast<std::uint16_t>(r + 1);
            w.step_len[i + 1] = 1;
            w.step_off[i + 1] = 0;
        }
        // The LZ4 block format lets no match start within the last 12 bytes. Testing n first keeps
        // n - 12 from wrapping round.
        if (n < 12 || i > n - 12) {
            continue;
        }
        const std::uint32_t h = bucket_of(in, i);
        // Positions inside a long match are not searched, which saves time on uniform layers, but
        // they still join the chains so that later positions can match them.
        if (i < skip_until) {
            w.chain[i] = w.head[h];
            w.head[h] = static_cast<std::uint16_t>(i);
            continue;
        }
        // The last five bytes must stay literals, so a match may not reach into them.
        const std::size_t longest = (n - 5) - i;
        std::size_t best = 0;
        std::size_t best_off = 0;
        std::uint16_t p = w.head[h];
        for (int tries = 0; p != EMPTY && tries < MAX_CANDIDATES; ++tries) {
            std::size_t len = 0;
            // Comparing from the first byte also weeds out hash collisions. The source may run
            // past i, as LZ4 allows a match to overlap its own output.
            while (len < longest && in[p + len] == in[i + len]) {
                ++len;
            }
            if (len > best) {
                best = len;
                best_off = i - p;
                if (best > LONG_MATCH - 1 || best >= longest) {
                    break;
                }
            }
            p = w.chain[p];
        }
        // Position i is linked only after its search; otherwise it would find itself at offset 0,
        // which stands for a literal.
        w.chain[i] = w.head[h];
        w.head[h] = static_cast<std::uint16_t>(i);
        if (best < 4) {
            continue;
        }
        // Any shorter prefix of a match is valid at the same offset, so each length from 4 up is
        // tried. A match of 64 or more is offered only at full length to limit the work.
        const std::size_t first = best >= LONG_MATCH ? best : 4;
        if (best >= LONG_MATCH) {
            skip_until = i + best;
        }
        for (std::size_t l = first; l <= best; ++l) {
            // Token and offset take three bytes, and length bytes start at 19: length 18 costs 3,
            // 19 costs 4 and 274 costs 5.
            const std::uint32_t c = w.cost[i] + (l < 19 ? 3 : 4 + static_cast<std::uint32_t>((l - 19) / 255));
            if (c < w.cost[i + l]) {
                w.cost[i + l] = c;
                w.litrun[i + l] = 0;
                w.step_len[i + l] = static_cast<std::uint16_t>(l);
                w.step_off[i + l] = static_cast<std::uint16_t>(best_off);
            }
        }
    }

    // The chosen path, walked back from the end.
    std::size_t steps = 0;
    // The literal step reaches every position, so step_len is at least 1 here and the walk ends at
    // 0.
    for (std::size_t pos = n; pos > 0; pos -= w.step_len[pos]) {
        w.path[steps++] = static_cast<std::uint16_t>(pos);
    }
    std::size_t lit_start = 0;
    for (std::size_t k = steps; k-- > 0;) {
        const std::size_t pos = w.path[k];
        const std::size_t len = w.step_len[pos];
        if (w.step_off[pos] == 0) {
            continue;
        }
        const std::size_t match_start = pos - len;
        emit_sequence(out, in.subspan(lit_start, match_start - lit_start), len, w.step_off[pos]);
        lit_start = pos;
    }
    // The block must close with a sequence of literals only; for empty input this is a single zero
    // token.
    emit_sequence(out, in.subspan(lit_start), 0, 0);
}

std::vector<std::uint8_t> pack_lod_tile(std::span<const std::uint8_t> layers01,
                                        std::optional<std::span<const std::uint8_t>> water) {
    assert(layers01.size() == 2 * LOD_LAYER_BYTES);
    // Water that is zero everywhere is dropped, and the tile then decodes with no water layer at
    // all.
    const bool three = water && std::any_of(water->begin(), water->end(), [](std::uint8_t b) { return b != 0; });
    assert(!water || water->size() == LOD_LAYER_BYTES);
    std::array<std::uint8_t, LOD_RAW_THREE_LAYERS> raw{};
    const std::size_t n = three ? LOD_RAW_THREE_LAYERS : LOD_RAW_TWO_LAYERS;
    raw[0] = three ? LOD_KIND_THREE_LAYERS : LOD_KIND_TWO_LAYERS;
    std::copy(layers01.begin(), layers01.end(), raw.begin() + 1);
    if (three) {
        std::copy(water->begin(), water->end(), raw.begin() + 1 + 2 * LOD_LAYER_BYTES);
    }
    std::vector<std::uint8_t> out;
    // Room for the four size bytes plus the LZ4 worst case of n + n / 255 + 16.
    out.reserve(n + n / 255 + 20);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    lz4_optimal_compress(std::span<const std::uint8_t>(raw.data(), n), out);
    return out;
}

std::string lod_tile_error_debug(const LodTileError& error) {
    const auto with = [&](const char* name) { return std::string(name) + "(" + std::to_string(error.detail) + ")"; };
    switch (error.kind) {
        case LodTileErrorKind::Level: return with("Level");
        case LodTileErrorKind::Length: return "Length";
        case LodTileErrorKind::Lz4: return "Lz4";
        case LodTileErrorKind::Format: return with("Format");
        case LodTileErrorKind::Block: return with("Block");
    }
    return "Length";
}

namespace {
std::unexpected<LodTileError> tile_fail(LodTileErrorKind kind, std::uint8_t detail = 0) {
    return std::unexpected(LodTileError{kind, detail});
}
}  // namespace

std::expected<std::vector<std::uint8_t>, LodTileError> unpack_lod_tile(std::uint8_t level,
                                                                       std::span<const std::uint8_t> packed) {
    if (level < LOD_MIN_LEVEL || level > LOD_MAX_LEVEL) {
        return tile_fail(LodTileErrorKind::Level, level);
    }
    if (packed.size() < 4) {
        return tile_fail(LodTileErrorKind::Length);
    }
    const std::uint32_t size = static_cast<std::uint32_t>(packed[0]) | static_cast<std::uint32_t>(packed[1]) << 8 |
                               static_cast<std::uint32_t>(packed[2]) << 16 |
                               static_cast<std::uint32_t>(packed[3]) << 24;
    // Checked before the buffer is allocated, so the header can ask for only one of two sizes.
    if (size != LOD_RAW_TWO_LAYERS && size != LOD_RAW_THREE_LAYERS) {
        return tile_fail(LodTileErrorKind::Length);
    }
    const std::size_t src = packed.size() - 4;
    if (src > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
        return tile_fail(LodTileErrorKind::Lz4);
    }
    std::vector<std::uint8_t> raw(size);
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data() + 4),
                                        reinterpret_cast<char*>(raw.data()), static_cast<int>(src),
                                        static_cast<int>(size));
    if (got < 0) {
        return tile_fail(LodTileErrorKind::Lz4);
    }
    // A block that decodes cleanly but falls short of the stated size is a Length error, not an
    // Lz4 one.
    if (got != static_cast<int>(size)) {
        return tile_fail(LodTileErrorKind::Length);
    }
    const std::uint8_t want_kind = size == LOD_RAW_TWO_LAYERS ? LOD_KIND_TWO_LAYERS : LOD_KIND_THREE_LAYERS;
    if (raw[0] != want_kind) {
        return tile_fail(LodTileErrorKind::Format, raw[0]);
    }
    const auto surface = std::span<const std::uint8_t>(raw).subspan(1 + LOD_LAYER_BYTES, LOD_LAYER_BYTES);
    // Only the second layer holds block ids, so only it is range-checked; height and water bytes
    // may take any value.
    const auto bad = std::find_if(surface.begin(), surface.end(),
                                  [](std::uint8_t b) { return b >= BLOCK_KIND_COUNT && b != LOD_NO_SURFACE; });
    if (bad != surface.end()) {
        return tile_fail(LodTileErrorKind::Block, *bad);
    }
    return raw;
}

std::expected<LodTile, LodTileError> decode_lod_tile_body(std::uint8_t level, std::span<const std::uint8_t> packed) {
    auto raw = unpack_lod_tile(level, packed);
    if (!raw) {
        return std::unexpected(raw.error());
    }
    LodTile tile;
    std::copy_n(raw->begin() + 1, tile.planes.size(), tile.planes.begin());
    // With two layers the water pointer stays null, which mesh_lod_tile tests before reading it.
    if (raw->size() == LOD_RAW_THREE_LAYERS) {
        tile.water = std::make_unique<std::array<std::uint8_t, LOD_LAYER_BYTES>>();
        std::copy_n(raw->begin() + 1 + 2 * LOD_LAYER_BYTES, LOD_LAYER_BYTES, tile.water->begin());
    }
    return tile;
}

}  // namespace voxel_core::lod
