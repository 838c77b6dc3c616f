/*
 * Builds 32-cube chunks in the packed form a ChunkView reads, and keeps the plain ids beside them
 * as the reference answer. make_chunk does the packing: it derives the palette, the index words
 * and the solid mask from one array of 32768 ids, and the generators fill such an array and pass
 * it on. ChunkPool draws its chunks once and then hands them out by shared pointer. The randomness
 * comes from the caller's generator, so one seed and the same order of calls give the same chunks.
 */
#pragma once
// Chunks built from plain id arrays for the mesher and light tests, plus random generators.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "voxel_core/mesh/chunk_view.hpp"

namespace voxel_core::testing {

using mesh::ChunkView;
using mesh::SolidKind;

inline bool test_solid(std::uint16_t id) { return !(id == 0 || id == 26 || id == 30); }

// x runs fastest, then z, then y: cell(1, 2, 3) is 1 + 96 + 2048 = 2145, and (31, 31, 31) gives
// the last index, 32767.
inline std::uint32_t cell(unsigned x, unsigned y, unsigned z) { return x + z * 32 + y * 1024; }

struct TestChunk {
    std::vector<std::uint16_t> palette;
    std::vector<std::uint64_t> words;
    std::vector<std::uint32_t> solid_words;
    std::uint8_t bits = 0;
    SolidKind solid = SolidKind::Empty;
    std::vector<std::uint16_t> ids;  // 32768 ids, for references

    // The view points into this chunk's vectors, so the chunk must outlive it. With bits 0 there
    // are no index words, and unless the kind is Mixed there are no mask words, so a reader must
    // check both fields before it follows the pointers.
    ChunkView view() const {
        return ChunkView{palette, words.data(), bits, solid, solid_words.data()};
    }
    std::uint16_t at(int x, int y, int z) const { return ids[cell(x, y, z)]; }
};

// Packs `ids` with at least `min_bits` bits per entry; `shuffle` permutes the palette order.
inline std::shared_ptr<TestChunk> make_chunk(const std::vector<std::uint16_t>& ids, unsigned min_bits = 0,
                                             std::uint64_t shuffle = 0) {
    auto c = std::make_shared<TestChunk>();
    c->ids = ids;
    for (std::uint16_t id : ids) {
        if (std::find(c->palette.begin(), c->palette.end(), id) == c->palette.end()) {
            c->palette.push_back(id);
        }
    }
    if (shuffle != 0) {
        std::mt19937_64 rng(shuffle);
        std::shuffle(c->palette.begin(), c->palette.end(), rng);
    }
    unsigned bits = 0;
    // Widths go 0, 1, 2, 4, 8, 16, so an entry never straddles two words. Five palette entries
    // need 4 bits, a min_bits of 3 also ends at 4, and a single id with no minimum stays at 0.
    while ((1u << bits) < c->palette.size() || bits < min_bits) {
        bits = bits == 0 ? 1 : bits * 2;
    }
    c->bits = static_cast<std::uint8_t>(bits);
    if (bits > 0) {
        c->words.assign(512 * bits, 0);
        const unsigned per = 64 / bits;
        std::vector<std::uint32_t> slot(65536, 0);
        for (std::size_t i = 0; i < c->palette.size(); ++i) slot[c->palette[i]] = static_cast<std::uint32_t>(i);
        for (std::uint32_t n = 0; n < 32768; ++n) {
            // Entries fill each word from its low bits: at 4 bits a word holds 16, so cell 17
            // lands in word 1 at shift 4.
            c->words[n / per] |= std::uint64_t{slot[ids[n]]} << (bits * (n % per));
        }
    }
    c->solid_words.assign(1024, 0);
    for (unsigned y = 0; y < 32; ++y)
        for (unsigned z = 0; z < 32; ++z)
            for (unsigned x = 0; x < 32; ++x)
                if (test_solid(ids[cell(x, y, z)])) c->solid_words[y * 32 + z] |= 1u << x;
    const bool all_zero = std::all_of(c->solid_words.begin(), c->solid_words.end(), [](auto w) { return w == 0; });
    const bool all_one = std::all_of(c->solid_words.begin(), c->solid_words.end(), [](auto w) { return w == ~0u; });
    c->solid = all_zero ? SolidKind::Empty : all_one ? SolidKind::Full : SolidKind::Mixed;
    if (c->solid != SolidKind::Mixed) {
        c->solid_words.clear();
    }
    return c;
}

inline std::shared_ptr<TestChunk> uniform_chunk(std::uint16_t id) {
    return make_chunk(std::vector<std::uint16_t>(32768, id));
}

// Random chunk of one of several shapes: noise, terrain, caves, sparse emitters.
inline std::shared_ptr<TestChunk> random_chunk(std::mt19937_64& rng, const std::vector<std::uint16_t>& kinds,
                                               unsigned style) {
    std::vector<std::uint16_t> ids(32768, 0);
    auto pick = [&]() { return kinds[rng() % kinds.size()]; };
    switch (style % 4) {
        case 0: {  // independent cells with a random fill share
            const unsigned share = static_cast<unsigned>(rng() % 100);
            for (auto& id : ids) id = (rng() % 100) < share ? pick() : 0;
            break;
        }
        case 1: {  // height field with layered kinds
            // The base is -4 to 35 and the height adds 0 to 8, so a column can be empty, or be cut
            // off by the chunk's top before its kinds[0] cap is reached.
            const int base = static_cast<int>(rng() % 40) - 4;
            for (unsigned z = 0; z < 32; ++z)
                for (unsigned x = 0; x < 32; ++x) {
                    const int h = base + static_cast<int>((x * 7 + z * 3 + rng() % 3) % 9);
                    for (int y = 0; y < 32 && y < h; ++y) ids[cell(x, y, z)] = y + 1 == h ? kinds[0] : pick();
                }
            break;
        }
        case 2: {  // solid with spherical holes
            std::fill(ids.begin(), ids.end(), kinds[0]);
            const unsigned holes = 1 + static_cast<unsigned>(rng() % 12);
            for (unsigned h = 0; h < holes; ++h) {
                const int cx = static_cast<int>(rng() % 32), cy = static_cast<int>(rng() % 32),
                          cz = static_cast<int>(rng() % 32), r = 2 + static_cast<int>(rng() % 7);
                for (int y = std::max(cy - r, 0); y <= std::min(cy + r, 31); ++y)
                    for (int z = std::max(cz - r, 0); z <= std::min(cz + r, 31); ++z)
                        for (int x = std::max(cx - r, 0); x <= std::min(cx + r, 31); ++x)
                            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r)
                                ids[cell(x, y, z)] = (rng() % 50) == 0 ? pick() : 0;
            }
            for (unsigned n = 0; n < 300; ++n) ids[rng() % 32768] = pick();
            break;
        }
        default: {  // mostly air with a few blocks
            const unsigned count = static_cast<unsigned>(rng() % 64);
            for (unsigned n = 0; n < count; ++n) ids[rng() % 32768] = pick();
            break;
        }
    }
    const unsigned min_bits = (rng() % 3 == 0) ? 16u >> (rng() % 4) : 0u;
    // The | 1 keeps the seed from being 0, which make_chunk takes as no shuffle.
    return make_chunk(ids, min_bits, rng() % 2 == 0 ? rng() | 1 : 0);
}

// Pre-built random chunks to draw neighbours from, so that many trials stay cheap.
struct ChunkPool {
    std::vector<std::shared_ptr<TestChunk>> chunks;

    // random_chunk looks at the style modulo 4, so the ORed bits narrow the choice: 3 forces the
    // sparse default case, 2 leaves the holes and the sparse case.
    ChunkPool(std::mt19937_64& rng, const std::vector<std::uint16_t>& kinds, unsigned count, unsigned style_or = 0) {
        for (unsigned i = 0; i < count; ++i) chunks.push_back(random_chunk(rng, kinds, static_cast<unsigned>(rng()) | style_or));
    }
    const std::shared_ptr<TestChunk>& pick(std::mt19937_64& rng) const { return chunks[rng() % chunks.size()]; }
};

}  // namespace voxel_core::testing
