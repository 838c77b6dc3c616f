#include "client/fire/clusters.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <chrono>
#include <numeric>
#include <optional>
#include <tuple>

#include "base/float_order.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/scene.hpp"
#include "engine/fatal.hpp"
#include "engine/time.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace client::fire {

Int3 bin_of(Int3 b) { return {b.x >> 2, b.y >> 2, b.z >> 2}; }

std::uint64_t bin_key(Int3 bin) {
    const auto lane = [](std::int32_t v) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) & 0x1fffffULL) ^ 0x100000ULL;
    };
    return lane(bin.x) | lane(bin.y) << 21 | lane(bin.z) << 42;
}

FireBin ChunkBins::bin(std::size_t i) const {
    if (!is_lone) return bins[i];
    const Int3 block = blocks[i];
    FireBin b;
    b.first = static_cast<std::uint32_t>(i);
    b.end = b.first + 1;
    b.bin = bin_of(block);
    b.sum = glm::vec3(static_cast<float>(block.x), static_cast<float>(block.y), static_cast<float>(block.z));
    b.min = block;
    b.max = block;
    b.leafy = lone[i].leafy;
    b.heat = lone[i].heat;
    b.cluster = lone[i].cluster;
    return b;
}

namespace {

std::int32_t world_axis(std::int32_t chunk, std::int32_t local) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(chunk) * 32u + static_cast<std::uint32_t>(local));
}

// A chunk whose every bin, and every bin beside one, lies inside bin_key's 21-bit lanes: there
// keys are distinct, order bins by (z, y, x) and step with them, so a neighbour's key is a sum.
constexpr std::int32_t LANE_CHUNKS = (1 << 17) - 1;

bool chunk_in_lanes(ChunkPos c) {
    const auto ok = [](std::int32_t v) { return v >= -LANE_CHUNKS && v < LANE_CHUNKS; };
    return ok(c.x) && ok(c.y) && ok(c.z);
}

constexpr std::uint64_t key_step(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(dx) + static_cast<std::int64_t>(dy) * (1LL << 21) +
                                      static_cast<std::int64_t>(dz) * (1LL << 42));
}

// Cuts sorted cells into bins, adding each bin's cells in the cells' order.
void cut_bins(ChunkBins& cb, const std::vector<BurningCell>& list, float t) {
    for (std::uint32_t i = 0; i < cb.cells.size();) {
        FireBin bin;
        bin.first = i;
        bin.bin = bin_of(cb.blocks[i]);
        bin.min = bin.max = cb.blocks[i];
        std::uint32_t j = i;
        for (; j < cb.cells.size() && bin_of(cb.blocks[j]) == bin.bin; ++j) {
            const Int3 pos = cb.blocks[j];
            bin.sum += glm::vec3(static_cast<float>(pos.x), static_cast<float>(pos.y), static_cast<float>(pos.z));
            bin.min = {std::min(bin.min.x, pos.x), std::min(bin.min.y, pos.y), std::min(bin.min.z, pos.z)};
            bin.max = {std::max(bin.max.x, pos.x), std::max(bin.max.y, pos.y), std::max(bin.max.z, pos.z)};
            bin.leafy += static_cast<float>(list[cb.cells[j]].leafy) / 255.0f;
            bin.heat += cell_heat(list[cb.cells[j]], t);
        }
        bin.end = j;
        cb.bins.push_back(bin);
        i = j;
    }
}

// leafy / 255 for every byte, as the bins add it.
constexpr std::array<float, 256> LEAF_SHARE = [] {
    std::array<float, 256> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(i) / 255.0f;
    return out;
}();

#if defined(__SSE2__)
// A bin of one cell, its sums the cell's own: every field of the record written, from the cell's
// block in lanes x, y, z and 0 and its place in the chunk's lists and the next in the low lanes
// of `range`. The record is four 16-byte words and the cluster index.
[[gnu::always_inline]] inline void put_lone_bin(FireBin& bin, __m128i p, __m128i range, float leafy, float heat) {
    static_assert(offsetof(FireBin, end) == 4 && offsetof(FireBin, bin) == 8 && offsetof(FireBin, sum) == 20 &&
                  offsetof(FireBin, min) == 32 && offsetof(FireBin, max) == 44 && offsetof(FireBin, leafy) == 56 &&
                  offsetof(FireBin, heat) == 60 && offsetof(FireBin, cluster) == 64 && sizeof(Int3) == 12);
    const __m128i b = _mm_srai_epi32(p, 2);
    const __m128 sum = _mm_cvtepi32_ps(p);
    auto* const out = reinterpret_cast<unsigned char*>(&bin);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(range, b));
    _mm_storeu_ps(reinterpret_cast<float*>(out + 16),
                  _mm_move_ss(_mm_shuffle_ps(sum, sum, _MM_SHUFFLE(2, 1, 0, 0)), _mm_castsi128_ps(_mm_shuffle_epi32(b, _MM_SHUFFLE(2, 2, 2, 2)))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_shuffle_epi32(p, _MM_SHUFFLE(0, 2, 1, 0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48),
                     _mm_unpacklo_epi64(_mm_shuffle_epi32(p, _MM_SHUFFLE(2, 1, 2, 1)), _mm_castps_si128(_mm_unpacklo_ps(_mm_set_ss(leafy), _mm_set_ss(heat)))));
    bin.cluster = NO_CLUSTER;
}
#endif

// The same from the cell's block and its place `at` in the chunk's lists.
[[gnu::always_inline]] inline void put_lone_bin(FireBin& bin, const Int3& block, std::uint32_t at, float leafy, float heat) {
#if defined(__SSE2__)
    const __m128i p = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&block)), _mm_cvtsi32_si128(block.z));
    const __m128i range = _mm_cvtsi64_si128(static_cast<long long>(static_cast<std::uint64_t>(at + 1) << 32 | at));
    put_lone_bin(bin, p, range, leafy, heat);
#else
    bin.first = at;
    bin.end = at + 1;
    bin.bin = bin_of(block);
    bin.sum = glm::vec3(static_cast<float>(block.x), static_cast<float>(block.y), static_cast<float>(block.z));
    bin.min = block;
    bin.max = block;
    bin.leafy = leafy;
    bin.heat = heat;
    bin.cluster = NO_CLUSTER;
#endif
}

// The common case: local cells listed in (y, z, x) order, as the flame scans write them. The
// wanted (bin, y, z, x) order is then the list's own order within each bin, so the cells are dealt
// into their bins by a bucket pass over the 512 local bins (no sort), and each bin's sums, added
// in registers over its run, still add its cells in that order. False, having done nothing, for
// any other list.
bool deal_sorted_chunk(ChunkBins& cb, ChunkPos c, const std::vector<BurningCell>& list, const HeatAt& t,
                       FireClusters::Scratch& scratch) {
    constexpr std::uint32_t LOCAL_BINS = 512;
    std::array<std::uint64_t, LOCAL_BINS / 64> occupied{};
    std::array<std::uint16_t, LOCAL_BINS> count, next;
    std::array<std::uint16_t, LOCAL_BINS> cell_of;  // a bin's last cell
    const auto n = static_cast<std::uint32_t>(list.size());
    if (n > voxel_core::CHUNK_CELLS) return false;
    // The list's cells through a pointer of their own: the stores below would have its vector read again.
    const BurningCell* const cells = list.data();
    scratch.cell_bins.resize(n);
    std::uint16_t* const cell_bin = scratch.cell_bins.data();
    // The heats in the list's order: each bin adds its cells' in its order. The clock is a copy the
    // stores cannot alias, so it is not read again each cell.
    scratch.heats.resize(n);
    float* const heat = scratch.heats.data();
    const HeatAt clock = t;
    std::int32_t last = -1;
    std::uint32_t bins = 0;
    // Not 0 once a bin holds two cells: told by its bit, set already. The bins' counts are only
    // wanted then, so a sparse fire neither clears nor steps them.
    std::uint64_t shared = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const BurningCell& cell = cells[i];
        if (((cell.x | cell.y | cell.z) & ~(voxel_core::CHUNK_SIZE - 1)) != 0) return false;
        const std::int32_t yzx = cell.y << 10 | cell.z << 5 | cell.x;
        if (yzx <= last) return false;
        last = yzx;
        const auto b = static_cast<std::uint16_t>((cell.z >> 2) << 6 | (cell.y >> 2) << 3 | cell.x >> 2);
        cell_bin[i] = b;
        cell_of[b] = static_cast<std::uint16_t>(i);
        const std::uint64_t bit = 1ULL << (b & 63);
        shared |= occupied[b >> 6] & bit;
        occupied[b >> 6] |= bit;
        heat[i] = cell_heat(cell, clock);
    }
    const std::int32_t bx = world_axis(c.x, 0), by = world_axis(c.y, 0), bz = world_axis(c.z, 0);
    cb.cells.resize(n);
    cb.blocks.resize(n);
    std::uint32_t* const placed = cb.cells.data();
    Int3* const blocks = cb.blocks.data();
    if (shared == 0) {
        // A bin for every cell, the common case of a sparse fire: the bins are taken in their
        // order, each with its one cell, so the lists and the short records are written straight
        // through, each record's sums the cell's own added to zero as the loop below adds them.
        cb.is_lone = true;
        cb.bins.clear();
        cb.lone.resize(n);
        LoneBin* record = cb.lone.data();
        std::uint32_t k = 0;
        for (std::uint32_t w = 0; w < occupied.size(); ++w) {
            for (std::uint64_t m = occupied[w]; m != 0; m &= m - 1, ++k, ++record) {
                const std::uint32_t i = cell_of[w * 64 + static_cast<std::uint32_t>(std::countr_zero(m))];
                const BurningCell& cell = cells[i];
                placed[k] = i;
                blocks[k] = {bx + cell.x, by + cell.y, bz + cell.z};
                *record = {0.0f + LEAF_SHARE[cell.leafy], 0.0f + heat[i], NO_CLUSTER};
            }
        }
        cb.occupied = occupied;
        return true;
    }
    cb.is_lone = false;
    cb.lone.clear();
    count.fill(0);
    for (std::uint32_t i = 0; i < n; ++i) ++count[cell_bin[i]];
    // Each bin's first place and its place among the bins; the bins of more than one cell noted.
    std::array<std::uint16_t, LOCAL_BINS> rank;
    std::array<std::uint16_t, LOCAL_BINS> many;
    std::uint32_t manies = 0;
    std::uint16_t at = 0;
    for (std::uint32_t w = 0; w < occupied.size(); ++w) {
        for (std::uint64_t m = occupied[w]; m != 0; m &= m - 1) {
            const auto b = static_cast<std::uint16_t>(w * 64 + static_cast<std::uint32_t>(std::countr_zero(m)));
            next[b] = at;
            rank[b] = static_cast<std::uint16_t>(bins);
            many[manies] = b;
            manies += count[b] > 1 ? 1 : 0;
            at = static_cast<std::uint16_t>(at + count[b]);
            ++bins;
        }
    }
    // Every field of each record is written below, over the last rebuild's records.
    cb.bins.resize(bins);
    FireBin* const records = cb.bins.data();
    // Each cell straight to its place in the chunk's lists, in the list's order; a bin of one cell,
    // the common case of a sparse fire, written with it: its sums are the cell's own, added to
    // zero as the loop below adds them.
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint16_t b = cell_bin[i];
        const std::uint32_t k = next[b]++;
        const BurningCell& cell = cells[i];
        placed[k] = i;
        const Int3 block{bx + cell.x, by + cell.y, bz + cell.z};
        blocks[k] = block;
        if (count[b] == 1) put_lone_bin(records[rank[b]], block, k, 0.0f + LEAF_SHARE[cell.leafy], 0.0f + heat[i]);
    }
    for (std::uint32_t q = 0; q < manies; ++q) {
        const std::uint16_t b = many[q];
        FireBin* const bin = records + rank[b];
        const std::uint32_t end = next[b];
        std::uint32_t i = end - count[b];
        // Written in place: a bin built aside and copied in stalls on its partly written fields.
        bin->first = i;
        bin->end = end;
        bin->bin.x = (bx >> 2) + static_cast<std::int32_t>(b & 7);
        bin->bin.y = (by >> 2) + static_cast<std::int32_t>((b >> 3) & 7);
        bin->bin.z = (bz >> 2) + static_cast<std::int32_t>(b >> 6);
        bin->cluster = NO_CLUSTER;
        std::int32_t lo_x = std::numeric_limits<std::int32_t>::max(), lo_y = lo_x, lo_z = lo_x;
        std::int32_t hi_x = std::numeric_limits<std::int32_t>::min(), hi_y = hi_x, hi_z = hi_x;
        float sx = 0.0f, sy = 0.0f, sz = 0.0f, leafy = 0.0f, h = 0.0f;
        for (; i < end; ++i) {
            const std::int32_t x = blocks[i].x, y = blocks[i].y, z = blocks[i].z;
            const std::uint32_t from = placed[i];
            sx += static_cast<float>(x);
            sy += static_cast<float>(y);
            sz += static_cast<float>(z);
            lo_x = std::min(lo_x, x);
            lo_y = std::min(lo_y, y);
            lo_z = std::min(lo_z, z);
            hi_x = std::max(hi_x, x);
            hi_y = std::max(hi_y, y);
            hi_z = std::max(hi_z, z);
            leafy += LEAF_SHARE[cells[from].leafy];
            h += heat[from];
        }
        bin->sum.x = sx;
        bin->sum.y = sy;
        bin->sum.z = sz;
        bin->min.x = lo_x;
        bin->min.y = lo_y;
        bin->min.z = lo_z;
        bin->max.x = hi_x;
        bin->max.y = hi_y;
        bin->max.z = hi_z;
        bin->leafy = leafy;
        bin->heat = h;
    }
    cb.occupied = occupied;
    return true;
}

void rebin_chunk(ChunkBins& cb, ChunkPos c, const std::vector<BurningCell>& list, float t, FireClusters::Scratch& scratch) {
    cb.in_lanes = chunk_in_lanes(c) && deal_sorted_chunk(cb, c, list, HeatAt(t), scratch);
    if (cb.in_lanes) return;
    cb.is_lone = false;
    cb.lone.clear();
    cb.bins.clear();
    bool local = list.size() < (1u << 26);
    for (const BurningCell& cell : list) local = local && ((cell.x | cell.y | cell.z) & ~(voxel_core::CHUNK_SIZE - 1)) == 0;
    cb.in_lanes = local && chunk_in_lanes(c);
    cb.cells.clear();
    cb.blocks.clear();
    cb.cells.reserve(list.size());
    cb.blocks.reserve(list.size());
    const auto place = [&](std::uint32_t i) {
        const BurningCell& cell = list[i];
        cb.cells.push_back(i);
        cb.blocks.push_back({world_axis(c.x, cell.x), world_axis(c.y, cell.y), world_axis(c.z, cell.z)});
    };
    if (cb.in_lanes) {
        // Inside one chunk the (bin key, y, z, x) order is that of the local bin (z, y, x) and then
        // the local (y, z, x): one integer per cell, with its index below to keep ties as they were.
        auto& order = scratch.order;
        order.clear();
        for (std::uint32_t i = 0; i < list.size(); ++i) {
            const BurningCell& cell = list[i];
            const auto x = static_cast<std::uint64_t>(cell.x), y = static_cast<std::uint64_t>(cell.y),
                       z = static_cast<std::uint64_t>(cell.z);
            const std::uint64_t bin = (z >> 2) << 6 | (y >> 2) << 3 | x >> 2;
            order.push_back((bin << 15 | y << 10 | z << 5 | x) << 26 | i);
        }
        std::sort(order.begin(), order.end());
        for (const std::uint64_t o : order) {
            place(static_cast<std::uint32_t>(o & ((1u << 26) - 1)));
        }
    } else {
        for (std::uint32_t i = 0; i < list.size(); ++i) place(i);
        // Sort keys computed once: (bin key, y, z, x).
        std::vector<std::pair<std::tuple<std::uint64_t, std::int32_t, std::int32_t, std::int32_t>, std::uint32_t>> keyed;
        keyed.reserve(cb.cells.size());
        for (std::uint32_t i = 0; i < cb.cells.size(); ++i) {
            const Int3 p = cb.blocks[i];
            keyed.push_back({{bin_key(bin_of(p)), p.y, p.z, p.x}, i});
        }
        std::sort(keyed.begin(), keyed.end());
        std::vector<std::uint32_t> sorted;
        std::vector<Int3> sorted_blocks;
        sorted.reserve(keyed.size());
        sorted_blocks.reserve(keyed.size());
        for (const auto& o : keyed) {
            sorted.push_back(cb.cells[o.second]);
            sorted_blocks.push_back(cb.blocks[o.second]);
        }
        cb.cells = std::move(sorted);
        cb.blocks = std::move(sorted_blocks);
    }
    cut_bins(cb, list, t);
    if (!cb.in_lanes) return;
    cb.occupied = {};
    for (const FireBin& bin : cb.bins) {
        const auto local = [](std::int32_t b, std::int32_t chunk) { return static_cast<std::uint32_t>(b - chunk * 8); };
        cb.occupied[local(bin.bin.z, c.z)] |= 1ULL << (local(bin.bin.y, c.y) * 8 + local(bin.bin.x, c.x));
    }
}

// Joins the sets of i and j, every parent an earlier position of the same set, so that a set's
// root is its smallest position. Both paths are climbed together, the one whose parent is larger
// hung under the other's parent on the way (splicing): the walk stops as soon as they meet, and a
// bin met ahead of the scan, mostly still alone, is hung on at the first step.
[[gnu::always_inline]] inline void join(std::uint32_t* parent, std::uint32_t i, std::uint32_t j) {
    std::uint32_t x = i, y = j;
    while (parent[x] != parent[y]) {
        if (parent[x] > parent[y]) {
            std::swap(x, y);
        }
        // parent[y] is the larger: y moves under parent[x].
        const std::uint32_t up = parent[y];
        parent[y] = parent[x];
        if (up == y) return;
        y = up;
    }
}

void join(std::vector<std::uint32_t>& parent, std::uint32_t i, std::uint32_t j) { join(parent.data(), i, j); }

float bin_heat(const FireClusters& fc, const FlatBin& f) {
    auto it = fc.chunks.find(f.chunk);
    if (it == fc.chunks.end()) engine::fatal("a flat bin's chunk");
    const ChunkBins& cb = it->second;
    return cb.is_lone ? cb.lone[f.index].heat : cb.bins[f.index].heat;
}

// A chunk of lone bins given full records, for the passes that read bins through pointers.
void widen(ChunkBins& cb) {
    if (!cb.is_lone) return;
    cb.bins.resize(cb.lone.size());
    for (std::size_t i = 0; i < cb.bins.size(); ++i) cb.bins[i] = cb.bin(i);
    cb.is_lone = false;
    cb.lone.clear();
}

constexpr std::array<Int3, 13> FORWARD{{{1, 0, 0}, {-1, 1, 0}, {0, 1, 0}, {1, 1, 0}, {-1, -1, 1}, {0, -1, 1}, {1, -1, 1},
                                        {-1, 0, 1}, {0, 0, 1}, {1, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}}};

// The flat list's order: by key, and by z, y, x where keys collide (bins outside the lanes).
bool flat_before(std::uint64_t ka, Int3 a, std::uint64_t kb, Int3 b) {
    if (ka != kb) return ka < kb;
    return std::tie(a.z, a.y, a.x) < std::tie(b.z, b.y, b.x);
}

// The forward neighbours by key arithmetic: the keys are sorted and distinct, so for each row of
// three neighbours (one y, z step) a cursor that only moves forward finds them. Where a row's
// middle bin is there it is the only join needed, its sides touching it along x. The roots the
// joins leave are each set's smallest position whatever order they come in.
void join_neighbours_in_lanes(std::vector<std::uint32_t>& parent, std::span<const std::uint64_t> keys) {
    const auto n = static_cast<std::uint32_t>(keys.size());
    constexpr std::array<std::uint64_t, 4> ROWS{key_step(-1, 1, 0), key_step(-1, -1, 1), key_step(-1, 0, 1), key_step(-1, 1, 1)};
    std::array<std::uint32_t, 4> at{};
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t k = keys[i];
        if (i + 1 < n && keys[i + 1] == k + 1) join(parent, i, i + 1);
        for (std::size_t r = 0; r < ROWS.size(); ++r) {
            const std::uint64_t lo = k + ROWS[r];
            std::uint32_t p = at[r];
            while (p < n && keys[p] < lo) ++p;
            at[r] = p;
            if (p == n || keys[p] > lo + 2) continue;
            if (keys[p] == lo + 1 || (p + 1 < n && keys[p + 1] == lo + 1)) {
                join(parent, i, keys[p] == lo + 1 ? p : p + 1);
                continue;
            }
            join(parent, i, p);  // lo or lo + 2
            if (keys[p] == lo && p + 1 < n && keys[p + 1] == lo + 2) join(parent, i, p + 1);
        }
    }
}

void join_neighbours_by_index(FireClusters& fc) {
    const auto n = static_cast<std::uint32_t>(fc.flat.size());
    auto& index = fc.scratch.index;
    index.clear();
    for (std::uint32_t i = 0; i < n; ++i) index[fc.flat[i].bin] = i;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Int3 b = fc.flat[i].bin;
        for (const Int3 o : FORWARD) {
            auto it = index.find({b.x + o.x, b.y + o.y, b.z + o.z});
            if (it != index.end()) join(fc.parent, i, it->second);
        }
    }
}

void put_flat(FireClusters& fc, std::size_t at, const FireClusters::Scratch::Chunk& chunk, std::uint32_t index) {
    FireBin& bin = chunk.bins->bins[index];
    const std::uint64_t key = bin_key(bin.bin);
    FlatBin& f = fc.flat[at];
    f.key = key;
    f.bin = bin.bin;
    f.chunk = chunk.pos;
    f.index = index;
    fc.scratch.flat_chunks[at] = chunk.bins;
    fc.scratch.keys[at] = key;
    fc.scratch.bins[at] = &bin;
}

// A box of bins round every chunk, one bit a bin, rows of x padded to whole words. Pads of one
// bin below x and y and above x, y and z let every forward neighbour be read without a bounds
// test.
struct DenseGrid {
    std::int32_t x0 = 0, y0 = 0, z0 = 0;
    std::uint32_t height = 0, depth = 0, words = 0;  // words per row
    std::uint32_t bit_of(Int3 b) const {
        const std::uint32_t row = static_cast<std::uint32_t>(b.z - z0) * height + static_cast<std::uint32_t>(b.y - y0);
        return row * words * 64 + static_cast<std::uint32_t>(b.x - x0);
    }
    // The flat position of the occupied bin at a bit.
    template <bool HW>
    static std::uint32_t position(const std::vector<std::uint64_t>& bits, const std::vector<std::uint32_t>& before,
                                  std::uint32_t at);
};

// The box of a scene inside the lanes and no larger than a few words a bin.
std::optional<DenseGrid> dense_grid_for(const std::vector<FireClusters::Scratch::Chunk>& chunks, std::size_t bins) {
    if (chunks.empty()) return std::nullopt;
    ChunkPos lo = chunks[0].pos, hi = chunks[0].pos;
    for (const auto& ch : chunks) {
        lo = {std::min(lo.x, ch.pos.x), std::min(lo.y, ch.pos.y), std::min(lo.z, ch.pos.z)};
        hi = {std::max(hi.x, ch.pos.x), std::max(hi.y, ch.pos.y), std::max(hi.z, ch.pos.z)};
    }
    const auto span = [](std::int32_t a, std::int32_t b) { return (static_cast<std::int64_t>(b) - a + 1) * 8; };
    const std::int64_t width = span(lo.x, hi.x) + 2, height = span(lo.y, hi.y) + 2, depth = span(lo.z, hi.z) + 1;
    const std::int64_t words = (width + 63) / 64;
    constexpr std::int64_t MAX_BITS = std::int64_t{1} << 19;
    if (words * 64 * height * depth > MAX_BITS || words * height * depth > 4 * static_cast<std::int64_t>(bins) + 1024) {
        return std::nullopt;
    }
    DenseGrid g;
    g.x0 = lo.x * 8 - 1;
    g.y0 = lo.y * 8 - 1;
    g.z0 = lo.z * 8;
    g.height = static_cast<std::uint32_t>(height);
    g.depth = static_cast<std::uint32_t>(depth);
    g.words = static_cast<std::uint32_t>(words);
    return g;
}

// Set bits of a word. The build targets every x86-64, so the processor's own count is used only
// in the grid passes built for it (HW), chosen once the processor is known to have it.
template <bool HW>
[[gnu::always_inline]] inline std::uint32_t bit_count(std::uint64_t v) {
    if constexpr (HW) {
        return static_cast<std::uint32_t>(__builtin_popcountll(v));
    } else {
        v = v - ((v >> 1) & 0x5555555555555555ULL);
        v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
        v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
        return static_cast<std::uint32_t>((v * 0x0101010101010101ULL) >> 56);
    }
}

template <bool HW>
[[gnu::always_inline]] inline std::uint32_t DenseGrid::position(const std::vector<std::uint64_t>& bits,
                                                                const std::vector<std::uint32_t>& before, std::uint32_t at) {
    return before[at >> 6] + bit_count<HW>(bits[at >> 6] & ((1ULL << (at & 63)) - 1));
}

const bool HAS_POPCNT = __builtin_cpu_supports("popcnt");
const bool HAS_BMI = HAS_POPCNT && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");

// The top bit of each byte of v that is not zero.
constexpr std::uint64_t nonzero_bytes(std::uint64_t v) {
    constexpr std::uint64_t LOW7 = 0x7f7f7f7f7f7f7f7fULL;
    return (((v & LOW7) + LOW7) | v) & ~LOW7;
}

// The grid's bits, whose order is the key order, set from the chunks' own bins a row of eight
// at a time; and each word's count of set bits before it in `grid_before`, so that a bin's flat
// position is the count of set bits before its own.
template <bool HW>
[[gnu::always_inline]] inline void flat_by_grid_with(FireClusters& fc, const DenseGrid& g) {
    auto& scratch = fc.scratch;
    auto& bits = scratch.grid_bits;
    auto& before = scratch.grid_before;
    const std::uint32_t words = g.height * g.depth * g.words;
    bits.assign(words + 1, 0);
    before.resize(words + 1);
    for (const auto& chunk : scratch.chunks) {
        const std::uint32_t x = static_cast<std::uint32_t>(chunk.pos.x * 8 - g.x0);
        const std::uint32_t shift = x & 63;
        for (std::uint32_t lz = 0; lz < 8; ++lz) {
            const std::uint64_t plane = chunk.bins->occupied[lz];
            if (plane == 0) continue;
            const auto bz = static_cast<std::uint32_t>(chunk.pos.z * 8 + static_cast<std::int32_t>(lz) - g.z0);
            const std::uint32_t row = bz * g.height + static_cast<std::uint32_t>(chunk.pos.y * 8 - g.y0);
            for (std::uint64_t rows = nonzero_bytes(plane); rows != 0; rows &= rows - 1) {
                const auto ly = static_cast<std::uint32_t>(std::countr_zero(rows)) / 8;
                const std::uint64_t run = (plane >> (ly * 8)) & 0xff;
                const std::uint32_t w = (row + ly) * g.words + (x >> 6);
                bits[w] |= run << shift;
                // A run over a word's edge stays in its row: the row ends in a pad bin.
                if (shift > 56) bits[w + 1] |= run >> (64 - shift);
            }
        }
    }
    std::uint32_t total = 0;
    for (std::uint32_t w = 0; w <= words; ++w) {
        before[w] = total;
        total += bit_count<HW>(bits[w]);
    }
}

// The forward neighbours off the grid, a word of a row at a time: bins side by side in the row
// are joined along it, and each of the rows at (y + 1, z), (y - 1, z + 1), (y, z + 1) and
// (y + 1, z + 1) is joined where it meets the row's bins widened by one bin either way. A bin met
// there joins the bin straight behind it or, without one, the bins beside that place: a run of
// bins along the row is one set already. Empty words cost a test, not a probe per bin.
// With rows of one word (ONE_WORD) no bin sits on a word's edge but the pads.
template <bool HW, bool ONE_WORD>
[[gnu::always_inline]] inline void join_neighbours_by_grid_with(FireClusters& fc, const DenseGrid& g) {
    const std::uint64_t* const bits = fc.scratch.grid_bits.data();
    const std::uint32_t* const before = fc.scratch.grid_before.data();
    const std::uint32_t row = g.words, plane = row * g.height;
    const std::array<std::uint32_t, 4> ahead{row, plane - row, plane, plane + row};
    std::uint32_t* const parent = fc.parent.data();
    const auto link = [parent](std::uint32_t i, std::uint32_t j) { join(parent, i, j); };
    // The flat position of bit b of word w, which is set.
    const auto at = [&](std::uint32_t w, std::uint32_t b) {
        return before[w] + bit_count<HW>(bits[w] & ((1ULL << b) - 1));
    };
    const std::uint32_t words = g.height * g.depth * g.words;
    for (std::uint32_t w = 0; w < words; ++w) {
        const std::uint64_t a = bits[w];
        if (a == 0) continue;
        for (std::uint64_t m = a & (a >> 1); m != 0; m &= m - 1) {
            const std::uint32_t i = at(w, static_cast<std::uint32_t>(std::countr_zero(m)));
            link(i, i + 1);
        }
        // A row's ends are pads, so a bit carried over a word's edge is always of the same row.
        if (!ONE_WORD && (a >> 63) != 0 && (bits[w + 1] & 1) != 0) link(before[w + 1] - 1, before[w + 1]);
        const std::uint64_t wide = a | (a << 1) | (a >> 1);
        for (const std::uint32_t step : ahead) {
            const std::uint32_t v = w + step;
            const std::uint64_t b = bits[v];
            if (b == 0) continue;
            for (std::uint64_t m = wide & b; m != 0; m &= m - 1) {
                const auto x = static_cast<std::uint32_t>(std::countr_zero(m));
                const std::uint32_t j = at(v, x);
                if (((a >> x) & 1) != 0) {
                    link(at(w, x), j);
                    continue;
                }
                if (((a << 1 >> x) & 1) != 0) link(at(w, x - 1), j);
                if (((a >> 1 >> x) & 1) != 0) link(at(w, x + 1), j);
            }
            if (ONE_WORD) continue;
            if ((a >> 63) != 0 && (bits[v + 1] & 1) != 0) link(before[w + 1] - 1, before[v + 1]);
            if ((a & 1) != 0 && (bits[v - 1] >> 63) != 0) link(before[w], before[v] - 1);
        }
    }
}

[[gnu::target("popcnt")]] void flat_by_grid_popcnt(FireClusters& fc, const DenseGrid& g) { flat_by_grid_with<true>(fc, g); }
[[gnu::target("popcnt")]] void join_neighbours_by_grid_popcnt(FireClusters& fc, const DenseGrid& g) {
    if (g.words == 1) {
        join_neighbours_by_grid_with<true, true>(fc, g);
    } else {
        join_neighbours_by_grid_with<true, false>(fc, g);
    }
}
// The joins are mostly bit scans and shifts, a few instructions fewer each with the bit
// manipulation sets.
[[gnu::target("popcnt,bmi,bmi2")]] void join_neighbours_by_grid_bmi(FireClusters& fc, const DenseGrid& g) {
    if (g.words == 1) {
        join_neighbours_by_grid_with<true, true>(fc, g);
    } else {
        join_neighbours_by_grid_with<true, false>(fc, g);
    }
}

void flat_by_grid(FireClusters& fc, const DenseGrid& g) {
    if (HAS_POPCNT) {
        flat_by_grid_popcnt(fc, g);
    } else {
        flat_by_grid_with<false>(fc, g);
    }
}

void join_neighbours_by_grid(FireClusters& fc, const DenseGrid& g) {
    if (HAS_BMI) {
        join_neighbours_by_grid_bmi(fc, g);
    } else if (HAS_POPCNT) {
        join_neighbours_by_grid_popcnt(fc, g);
    } else {
        join_neighbours_by_grid_with<false, false>(fc, g);
    }
}

void flat_by_sort(FireClusters& fc, bool in_lanes) {
    auto& scratch = fc.scratch;
    scratch.bins.resize(fc.flat.size());
    scratch.flat_chunks.resize(fc.flat.size());
    scratch.where.clear();
    scratch.keyed.clear();
    for (std::uint32_t slot = 0; slot < scratch.chunks.size(); ++slot) {
        const ChunkBins& cb = *scratch.chunks[slot].bins;
        for (std::uint32_t i = 0; i < cb.bins.size(); ++i) {
            scratch.keyed.push_back({bin_key(cb.bins[i].bin), static_cast<std::uint32_t>(scratch.where.size())});
            scratch.where.push_back({slot, i});
        }
    }
    const auto bin = [&](std::uint32_t r) {
        const auto [slot, i] = scratch.where[r];
        return scratch.chunks[slot].bins->bins[i].bin;
    };
    if (in_lanes) {
        std::sort(scratch.keyed.begin(), scratch.keyed.end());
    } else {
        std::sort(scratch.keyed.begin(), scratch.keyed.end(),
                  [&](const auto& a, const auto& b) { return flat_before(a.first, bin(a.second), b.first, bin(b.second)); });
    }
    for (std::size_t at = 0; at < scratch.keyed.size(); ++at) {
        const auto [slot, i] = scratch.where[scratch.keyed[at].second];
        put_flat(fc, at, scratch.chunks[slot], i);
    }
}

// A bin added to its cluster's sums, each float field added once as the bins come.
[[gnu::always_inline]] inline void add_bin(FireClusters::Scratch::Sums& s, const FireBin& bin) {
    s.count += bin.end - bin.first;
#if defined(__SSE2__)
    static_assert(offsetof(FireClusters::Scratch::Sums, lo) == 16 && offsetof(FireClusters::Scratch::Sums, hi) == 32 &&
                  offsetof(FireClusters::Scratch::Sums, leafy_heat) == 48);
    // The record's words past each field hold other fields: the sums' lane is cleared, and the
    // box's fourth lanes are never read. The box is kept converted, where the processor has a
    // minimum and a maximum: conversion keeps the order, so it is the converted box.
    const auto* const in = reinterpret_cast<const unsigned char*>(&bin);
    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 sum = _mm_and_ps(_mm_loadu_ps(reinterpret_cast<const float*>(in + 20)), xyz);
    _mm_store_ps(s.sum.data(), _mm_add_ps(_mm_load_ps(s.sum.data()), sum));
    float* const lo = s.lo.data();
    float* const hi = s.hi.data();
    _mm_store_ps(lo, _mm_min_ps(_mm_load_ps(lo), _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32)))));
    _mm_store_ps(hi, _mm_max_ps(_mm_load_ps(hi), _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 44)))));
    auto* const lh = reinterpret_cast<__m128i*>(s.leafy_heat.data());
    _mm_storel_epi64(lh, _mm_castps_si128(_mm_add_ps(_mm_castsi128_ps(_mm_loadl_epi64(lh)),
                                                     _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 56))))));
#else
    s.sum = {s.sum[0] + bin.sum.x, s.sum[1] + bin.sum.y, s.sum[2] + bin.sum.z, 0.0f};
    const auto f = [](std::int32_t v) { return static_cast<float>(v); };
    s.lo = {std::min(s.lo[0], f(bin.min.x)), std::min(s.lo[1], f(bin.min.y)), std::min(s.lo[2], f(bin.min.z)), 0.0f};
    s.hi = {std::max(s.hi[0], f(bin.max.x)), std::max(s.hi[1], f(bin.max.y)), std::max(s.hi[2], f(bin.max.z)), 0.0f};
    s.leafy_heat = {s.leafy_heat[0] + bin.leafy, s.leafy_heat[1] + bin.heat};
#endif
}

// The same for a bin of one cell, from its block and short record: its sums are the block's.
[[gnu::always_inline]] inline void add_lone_bin(FireClusters::Scratch::Sums& s, const Int3& block, const LoneBin& bin) {
    s.count += 1;
#if defined(__SSE2__)
    static_assert(offsetof(LoneBin, heat) == 4);
    const __m128 p = _mm_cvtepi32_ps(
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&block)), _mm_cvtsi32_si128(block.z)));
    _mm_store_ps(s.sum.data(), _mm_add_ps(_mm_load_ps(s.sum.data()), p));
    float* const lo = s.lo.data();
    float* const hi = s.hi.data();
    _mm_store_ps(lo, _mm_min_ps(_mm_load_ps(lo), p));
    _mm_store_ps(hi, _mm_max_ps(_mm_load_ps(hi), p));
    auto* const lh = reinterpret_cast<__m128i*>(s.leafy_heat.data());
    _mm_storel_epi64(lh, _mm_castps_si128(_mm_add_ps(_mm_castsi128_ps(_mm_loadl_epi64(lh)),
                                                     _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&bin))))));
#else
    const float x = static_cast<float>(block.x), y = static_cast<float>(block.y), z = static_cast<float>(block.z);
    s.sum = {s.sum[0] + x, s.sum[1] + y, s.sum[2] + z, 0.0f};
    s.lo = {std::min(s.lo[0], x), std::min(s.lo[1], y), std::min(s.lo[2], z), 0.0f};
    s.hi = {std::max(s.hi[0], x), std::max(s.hi[1], y), std::max(s.hi[2], z), 0.0f};
    s.leafy_heat = {s.leafy_heat[0] + bin.leafy, s.leafy_heat[1] + bin.heat};
#endif
}

// Clusters in the order of their smallest bin, with each bin's sums added in flat order.
void gather_clusters(FireClusters& fc) {
    auto& scratch = fc.scratch;
    const auto n = static_cast<std::uint32_t>(fc.flat.size());
    fc.clusters.clear();
    fc.bin_cluster.resize(n);
    scratch.sums.clear();
    scratch.took.clear();
    for (std::uint32_t z = 0; z < n; ++z) {
        // A parent is an earlier position of the same set, so its cluster is known already.
        const std::uint32_t r = fc.parent[z];
        std::uint32_t c = 0;
        if (r == z) {
            c = static_cast<std::uint32_t>(fc.clusters.size());
            fc.clusters.emplace_back();
            scratch.sums.emplace_back();
            scratch.took.push_back(NO_CLUSTER);
        } else {
            c = fc.bin_cluster[r];
        }
        fc.bin_cluster[z] = c;
        add_bin(scratch.sums[c], *scratch.bins[z]);
    }
}

// For each cluster the old cluster with the smallest id among its bins' old clusters: the old
// flat list is walked beside the new one; by key alone when neither has keys that collide.
template <bool BY_KEY>
[[gnu::noinline]] void match_old_clusters(FireClusters& fc) {
    const std::size_t n = fc.flat.size(), old_n = fc.prev_flat.size();
    const FlatBin* const flat = fc.flat.data();
    const FlatBin* const prev_flat = fc.prev_flat.data();
    const std::uint32_t* const bin_cluster = fc.bin_cluster.data();
    const std::uint32_t* const prev_bin_cluster = fc.prev_bin_cluster.data();
    const FireCluster* const prev_clusters = fc.prev_clusters.data();
    std::uint32_t* const took = fc.scratch.took.data();
    if (old_n == 0) return;
    const auto follow = [&](std::uint32_t old, std::uint32_t c) {
        // Mostly the old cluster the cluster's earlier bins had already.
        if (old == took[c]) return;
        if (old != NO_CLUSTER && (took[c] == NO_CLUSTER || prev_clusters[old].id < prev_clusters[took[c]].id)) took[c] = old;
    };
    // A steady fire keeps its bins: while both lists agree place by place, one index walks both.
    std::size_t z = 0;
    const std::size_t same = std::min(n, old_n);
    if constexpr (BY_KEY) {
        for (; z < same && prev_flat[z].key == flat[z].key; ++z) follow(prev_bin_cluster[z], bin_cluster[z]);
    }
    std::size_t p = z;
    if (p == old_n) return;
    for (; z < n; ++z) {
        const FlatBin& f = flat[z];
        // p < old_n throughout.
        if constexpr (BY_KEY) {
            while (prev_flat[p].key < f.key) {
                if (++p == old_n) return;
            }
            if (prev_flat[p].key != f.key) continue;
        } else {
            while (flat_before(prev_flat[p].key, prev_flat[p].bin, f.key, f.bin)) {
                if (++p == old_n) return;
            }
            if (prev_flat[p].key != f.key || prev_flat[p].bin != f.bin) continue;
        }
        follow(prev_bin_cluster[p], bin_cluster[z]);
    }
}

// The same when every chunk is in lanes, with the chunks sorted by (z, y, x): the key order
// then takes each chunk's bins in its own list's order, so the bins are read straight through
// from the chunks of one row of chunks at a time. Each bin's record gets its cluster, and its
// first place among its cluster's cells is noted in chunk order.
void gather_clusters_by_chunks(FireClusters& fc) {
    auto& scratch = fc.scratch;
    const auto n = static_cast<std::uint32_t>(fc.flat.size());
    fc.bin_cluster.resize(n);
    scratch.cell_at.resize(n);
    // A cluster for each root, numbered in root order: the lists are sized once, so the walk
    // below keeps their places in registers.
    std::uint32_t roots = 0;
    for (std::uint32_t z = 0; z < n; ++z) roots += fc.parent[z] == z ? 1 : 0;
    fc.clusters.assign(roots, FireCluster{});
    scratch.sums.assign(roots, FireClusters::Scratch::Sums{});
    scratch.took.assign(roots, NO_CLUSTER);
    const auto& chunks = scratch.chunks;
    auto& walk = scratch.walk;
    walk.resize(chunks.size());
    std::uint32_t* const cell_at = scratch.cell_at.data();
    std::uint32_t base = 0;
    for (std::size_t s = 0; s < chunks.size(); ++s) {
        ChunkBins& cb = *chunks[s].bins;
        const ChunkPos c = chunks[s].pos;
        const std::int32_t x0 = c.x * 8;
        walk[s] = {cb.bins.data(), cb.is_lone ? cb.lone.data() : nullptr, cb.blocks.data(), cell_at + base, cb.occupied.data(),
                   bin_key({x0, 0, 0}) & 0x1fffffULL, {x0, 0, 0, c.x}, {c.y, c.z}, 0};
        base += static_cast<std::uint32_t>(cb.bin_count());
    }
    const std::uint32_t* const parent = fc.parent.data();
    std::uint32_t* const bin_cluster = fc.bin_cluster.data();
    FlatBin* const flat = fc.flat.data();
    FireClusters::Scratch::Sums* const sums = scratch.sums.data();
    std::uint32_t z = 0, next_cluster = 0;
    // A plane of chunks (one z), in it rows of chunks (one y): the key order takes a plane's bin
    // planes one by one, in each its chunk rows, in each their bin rows across the row's chunks.
    for (std::size_t p0 = 0; p0 < chunks.size();) {
        std::size_t p1 = p0;
        while (p1 < chunks.size() && chunks[p1].pos.z == chunks[p0].pos.z) ++p1;
        for (std::uint32_t lz = 0; lz < 8; ++lz) {
            const std::int32_t bz = chunks[p0].pos.z * 8 + static_cast<std::int32_t>(lz);
            for (std::size_t r0 = p0; r0 < p1;) {
                std::size_t r1 = r0;
                std::uint64_t any = 0;
                for (; r1 < p1 && chunks[r1].pos.y == chunks[r0].pos.y; ++r1) any |= chunks[r1].bins->occupied[lz];
                for (std::uint64_t rows = nonzero_bytes(any); rows != 0; rows &= rows - 1) {
                    const auto ly = static_cast<std::uint32_t>(std::countr_zero(rows)) / 8;
                    const std::int32_t by = chunks[r0].pos.y * 8 + static_cast<std::int32_t>(ly);
                    // The row's part of the keys (the chunk's x lane is added to it) and of the bins.
                    const std::uint64_t yz_key = bin_key({0, by, bz}) & ~0x1fffffULL;
#if defined(__SSE2__)
                    const __m128i yz_bin = _mm_setr_epi32(0, by, bz, 0);
#endif
                    for (std::size_t s = r0; s < r1; ++s) {
                        FireClusters::Scratch::Walk& w = walk[s];
                        std::uint64_t m = (w.occupied[lz] >> (ly * 8)) & 0xff;
                        if (m == 0) continue;
                        // In lanes a step along x is a step of the key.
                        const std::uint64_t row_key = w.x_key | yz_key;
                        std::uint32_t index = w.index;
                        std::uint32_t* const at = w.cell_at;
#if defined(__SSE2__)
                        static_assert(offsetof(FlatBin, bin) == 8 && offsetof(FlatBin, chunk) == 20 && offsetof(FlatBin, index) == 32);
                        // The record's bin and chunk as a word of the row's first bin and the chunk's x, and
                        // the chunk's y and z.
                        const __m128i row_bin = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w.x_bin.data())), yz_bin);
                        const __m128i chunk_yz = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w.chunk_yz.data()));
#else
                        const std::int32_t x0 = w.x_bin[0];
                        const ChunkPos chunk{w.x_bin[3], w.chunk_yz[0], w.chunk_yz[1]};
#endif
                        // Each bin listed, given its cluster and added to it by `add`.
                        const auto take = [&](auto&& add) [[gnu::always_inline]] {
                        for (; m != 0; m &= m - 1, ++z, ++index) {
                            const std::int32_t x = std::countr_zero(m);
                            const std::uint64_t key = row_key + static_cast<std::uint64_t>(x);
                            FlatBin& f = flat[z];
                            f.key = key;
#if defined(__SSE2__)
                            auto* const out = reinterpret_cast<unsigned char*>(&f);
                            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_add_epi32(row_bin, _mm_cvtsi32_si128(x)));
                            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 24), chunk_yz);
#else
                            f.bin = {x0 + x, by, bz};
                            f.chunk = chunk;
#endif
                            f.index = index;
                            // A parent is an earlier position of the same set, so its cluster is known already.
                            const std::uint32_t r = parent[z];
                            const std::uint32_t c = r == z ? next_cluster++ : bin_cluster[r];
                            bin_cluster[z] = c;
                            FireClusters::Scratch::Sums& sum = sums[c];
                            at[index] = sum.count;
                            add(sum, index, c);
                        }
                        };
                        if (w.lone != nullptr) {
                            LoneBin* const lone = w.lone;
                            const Int3* const blocks = w.blocks;
                            take([lone, blocks](FireClusters::Scratch::Sums& sum, std::uint32_t i, std::uint32_t c) {
                                lone[i].cluster = c;
                                add_lone_bin(sum, blocks[i], lone[i]);
                            });
                        } else {
                            FireBin* const bins = w.bins;
                            take([bins](FireClusters::Scratch::Sums& sum, std::uint32_t i, std::uint32_t c) {
                                bins[i].cluster = c;
                                add_bin(sum, bins[i]);
                            });
                        }
                        w.index = index;
                    }
                }
                r0 = r1;
            }
        }
        p0 = p1;
    }
}

void rebuild(FireClusters& fc, const BurningCells& cells, std::span<const ChunkPos> changed, float t, glm::vec3 camera) {
    auto& scratch = fc.scratch;
    // The last rebuild's lists become the old ones; their buffers take the new lists.
    std::swap(fc.prev_flat, fc.flat);
    std::swap(fc.prev_bin_cluster, fc.bin_cluster);
    std::swap(fc.prev_clusters, fc.clusters);
    const bool prev_in_lanes = fc.prev_in_lanes;
    // 1. Bins of the changed chunks.
    bool reshaped = scratch.chunks_of != &fc.chunks;
    for (const ChunkPos c : changed) {
        auto entry = cells.chunks.find(c);
        if (entry == cells.chunks.end()) {
            reshaped = fc.chunks.erase(c) != 0 || reshaped;
            continue;
        }
        const auto [bins, fresh] = fc.chunks.try_emplace(c);
        reshaped = reshaped || fresh;
        rebin_chunk(bins->second, c, entry->second, t, scratch);
    }
    // 2. The flat list by key. The chunks are listed again only when chunks came or went: the
    // map's records stay where they are until then, and the list keeps its order.
    if (reshaped) {
        scratch.chunks.clear();
        for (auto& [c, cb] : fc.chunks) scratch.chunks.push_back({c, &cb});
        scratch.chunks_of = &fc.chunks;
        scratch.chunks_sorted = false;
    }
    bool in_lanes = true;
    std::size_t total = 0;
    for (const auto& chunk : scratch.chunks) {
        in_lanes = in_lanes && chunk.bins->in_lanes;
        total += chunk.bins->bin_count();
    }
    const auto n = static_cast<std::uint32_t>(total);
    fc.flat.resize(n);
    scratch.keys.resize(n);
    const std::optional<DenseGrid> grid = in_lanes ? dense_grid_for(scratch.chunks, n) : std::nullopt;
    if (grid && !scratch.chunks_sorted) {
        std::sort(scratch.chunks.begin(), scratch.chunks.end(), [](const auto& a, const auto& b) {
            return std::tie(a.pos.z, a.pos.y, a.pos.x) < std::tie(b.pos.z, b.pos.y, b.pos.x);
        });
        scratch.chunks_sorted = true;
    }
    if (grid) {
        flat_by_grid(fc, *grid);
    } else {
        for (const auto& chunk : scratch.chunks) widen(*chunk.bins);
        flat_by_sort(fc, in_lanes);
    }
    fc.prev_in_lanes = in_lanes;
    // 3. Union-find over the forward neighbours; a root is the smallest position of its set.
    fc.parent.resize(n);
    std::iota(fc.parent.begin(), fc.parent.end(), 0u);
    if (grid) {
        join_neighbours_by_grid(fc, *grid);
    } else if (in_lanes) {
        join_neighbours_in_lanes(fc.parent, scratch.keys);
    } else {
        join_neighbours_by_index(fc);
    }
    // 4. Clusters in the order of their smallest bin key, and the old cluster each follows.
    if (grid) {
        gather_clusters_by_chunks(fc);
    } else {
        gather_clusters(fc);
    }
    if (in_lanes && prev_in_lanes) {
        match_old_clusters<true>(fc);
    } else {
        match_old_clusters<false>(fc);
    }
    // 5. Finish.
    for (std::size_t c = 0; c < fc.clusters.size(); ++c) {
        FireCluster& k = fc.clusters[c];
        const auto& sum = scratch.sums[c];
        k.count = sum.count;
        const float m = static_cast<float>(std::max(k.count, 1u));
        k.min = glm::vec3(sum.lo[0], sum.lo[1], sum.lo[2]);
        k.max = glm::vec3(sum.hi[0], sum.hi[1], sum.hi[2]) + 1.0f;
        k.centroid = glm::vec3(sum.sum[0], sum.sum[1], sum.sum[2]) / m + 0.5f;
        k.heat = sum.leafy_heat[1] / m;
        k.leafy = sum.leafy_heat[0] / m;
        const float dx = k.max.x - k.min.x, dz = k.max.z - k.min.z;
        if (dx < dz) {
            k.extent = dz;
            k.axis = {0.0f, 1.0f};
        } else {
            k.extent = dx;
            k.axis = {1.0f, 0.0f};
        }
    }
    // 6. Keep the 256 nearest the camera, in their order.
    auto& moved = scratch.moved;
    moved.clear();
    if (fc.clusters.size() > MAX_CLUSTERS) {
        std::vector<std::pair<std::int32_t, std::uint32_t>> near;
        near.reserve(fc.clusters.size());
        for (std::uint32_t c = 0; c < fc.clusters.size(); ++c) {
            const glm::vec3 d = fc.clusters[c].centroid - camera;
            near.push_back({base::total_order_key(glm::dot(d, d)), c});
        }
        std::nth_element(near.begin(), near.begin() + MAX_CLUSTERS, near.end());
        std::vector<bool> keep(fc.clusters.size(), false);
        for (std::size_t i = 0; i < MAX_CLUSTERS; ++i) keep[near[i].second] = true;
        moved.assign(fc.clusters.size(), NO_CLUSTER);
        std::size_t kept = 0;
        for (std::uint32_t c = 0; c < fc.clusters.size(); ++c) {
            if (!keep[c]) continue;
            moved[c] = static_cast<std::uint32_t>(kept);
            fc.clusters[kept] = fc.clusters[c];
            scratch.took[kept] = scratch.took[c];
            ++kept;
        }
        fc.clusters.resize(kept);
        for (auto& bc : fc.bin_cluster) bc = moved[bc];
    }
    // 7. Stable ids: a cluster takes the smallest id any of its bins had, unless a cluster before
    // it took that id already; the others get new ones, in cluster order.
    scratch.taken.assign(fc.prev_clusters.size(), 0);
    for (std::size_t c = 0; c < fc.clusters.size(); ++c) {
        FireCluster& k = fc.clusters[c];
        const std::uint32_t old = scratch.took[c];
        if (old != NO_CLUSTER && scratch.taken[old] == 0) {
            scratch.taken[old] = 1;
            k.id = fc.prev_clusters[old].id;
            k.born = fc.prev_clusters[old].born;
        } else {
            k.id = ++fc.next_id;
            k.born = t;
        }
    }
    // 8. Cell lists.
    std::uint32_t s = 0;
    for (FireCluster& k : fc.clusters) {
        k.first = s;
        k.end = s + k.count;
        s = k.end;
    }
    fc.cells.resize(s);
    auto& fill = scratch.fill;
    fill.resize(fc.clusters.size());
    for (std::size_t c = 0; c < fc.clusters.size(); ++c) fill[c] = fc.clusters[c].first;
    if (grid) {
        // The records hold their clusters already, and each bin's place among its cluster's
        // cells was noted in chunk order: the cells are copied chunk by chunk, each chunk's
        // records read straight through.
        const std::uint32_t* at = scratch.cell_at.data();
        const std::uint32_t* const first = fill.data();
        const std::uint32_t* const cut = moved.empty() ? nullptr : moved.data();
        Int3* const cells_out = fc.cells.data();
        for (const auto& chunk : scratch.chunks) {
            const Int3* const blocks = chunk.bins->blocks.data();
            if (chunk.bins->is_lone) {
                // Bin k is cell k.
                LoneBin* const lone = chunk.bins->lone.data();
                const std::size_t count = chunk.bins->lone.size();
                for (std::size_t k = 0; k < count; ++k) {
                    std::uint32_t c = lone[k].cluster;
                    if (cut != nullptr) c = lone[k].cluster = cut[c];
                    if (c != NO_CLUSTER) cells_out[first[c] + at[k]] = blocks[k];
                }
                at += count;
                continue;
            }
            for (FireBin& bin : chunk.bins->bins) {
                const std::uint32_t offset = *at++;
                if (cut != nullptr) bin.cluster = cut[bin.cluster];
                if (bin.cluster == NO_CLUSTER) continue;
                Int3* out = cells_out + first[bin.cluster] + offset;
                if (bin.end == bin.first + 1) {
                    *out = blocks[bin.first];
                    continue;
                }
                for (std::uint32_t j = bin.first; j < bin.end; ++j) *out++ = blocks[j];
            }
        }
    } else {
        for (std::uint32_t i = 0; i < n; ++i) {
            FireBin& bin = *scratch.bins[i];
            bin.cluster = fc.bin_cluster[i];
            if (bin.cluster == NO_CLUSTER) continue;
            const Int3* blocks = scratch.flat_chunks[i]->blocks.data();
            Int3* out = fc.cells.data() + fill[bin.cluster];
            for (std::uint32_t j = bin.first; j < bin.end; ++j) *out++ = blocks[j];
            fill[bin.cluster] += bin.end - bin.first;
        }
    }
    ++fc.generation;
}

void refresh_heat(FireClusters& fc, const BurningCells& cells, float t) {
    if (wrap_fire(t - fc.heat_time) < 0.5f) return;
    fc.heat_time = t;
    const HeatAt at(t);
    for (auto& [c, cb] : fc.chunks) {
        const auto entry = cells.chunks.find(c);
        if (entry == cells.chunks.end() || entry->second.size() != cb.cells.size()) {
            engine::fatal("fire clusters: a chunk's burning cells changed without its rebuild");
        }
        const std::vector<BurningCell>& list = entry->second;
        for (std::size_t k = 0; k < cb.lone.size(); ++k) cb.lone[k].heat = 0.0f + cell_heat(list[cb.cells[k]], at);
        for (FireBin& bin : cb.bins) {
            bin.heat = 0.0f;
            for (std::uint32_t j = bin.first; j < bin.end; ++j) bin.heat += cell_heat(list[cb.cells[j]], at);
        }
    }
    for (FireCluster& k : fc.clusters) k.heat = 0.0f;
    for (std::uint32_t i = 0; i < fc.flat.size(); ++i) {
        const std::uint32_t c = i < fc.bin_cluster.size() ? fc.bin_cluster[i] : NO_CLUSTER;
        if (c != NO_CLUSTER) fc.clusters[c].heat += bin_heat(fc, fc.flat[i]);
    }
    for (FireCluster& k : fc.clusters) k.heat /= static_cast<float>(std::max(k.count, 1u));
}

}  // namespace

void build_fire_clusters(FireClusters& clusters, const BurningCells& cells, std::span<const ChunkPos> changed, float t,
                         glm::vec3 camera) {
    if (!changed.empty()) rebuild(clusters, cells, changed, t, camera);
    refresh_heat(clusters, cells, t);
}

std::uint8_t cluster_class(std::uint32_t n) {
    const int c = int(n >= 2) + int(n >= 10) + int(n >= 50) + int(n >= 200) + (n > 50 ? 8 : 0);
    return static_cast<std::uint8_t>(c);
}

void list_cluster_cells(const FireClusters& clusters, const BurningCells& cells, float t, ClusterView view,
                        std::vector<ClusterCell>& out) {
    out.clear();
    for (const FireCluster& k : clusters.clusters) {
        const std::uint8_t cls = cluster_class(k.count);
        for (std::uint32_t i = k.first; i < k.end; ++i) {
            const Int3 p = clusters.cells[i];
            const ChunkPos chunk{voxel_core::chunk_coord_of(p.x), voxel_core::chunk_coord_of(p.y),
                                 voxel_core::chunk_coord_of(p.z)};
            const BurningCell* cell = cells.find(chunk, voxel_core::local_coord_of(p.x), voxel_core::local_coord_of(p.y),
                                                 voxel_core::local_coord_of(p.z));
            if (cell == nullptr) continue;
            ClusterCell r;
            r.around = cell->around;
            r.x = cell->x;
            r.y = cell->y;
            r.z = cell->z;
            r.centre = {static_cast<float>(cell->x) + 0.5f, static_cast<float>(cell->y), static_cast<float>(cell->z) + 0.5f};
            r.seed = cell->seed;
            r.start = cell->start;
            r.burnout = cell->burnout;
            r.fuel = cell->fuel;
            r.drop = cell->drop;
            r.cls = cls;
            const float a = wrapdiff(t, cell->start);
            const bool steady = (cell->flags & CELL_STEADY) != 0 || a >= 60.0f;
            r.flags = static_cast<std::uint8_t>((steady ? CELL_STEADY : 0) | (!steady && a >= 0.0f && a < 1.0f ? CELL_IGNITING : 0));
            r.origin = {world_axis(chunk.x, 0), world_axis(chunk.y, 0), world_axis(chunk.z, 0)};
            const glm::vec3 at = glm::vec3(static_cast<float>(r.origin.x), static_cast<float>(r.origin.y),
                                           static_cast<float>(r.origin.z)) + r.centre;
            const float d = glm::distance(view.at, at);
            r.tier = d < 32.0f * view.scale ? 0 : (d < 96.0f * view.scale ? 1 : 2);
            out.push_back(r);
        }
    }
}

void update_fire_clusters(engine::World& world) {
    auto* cells = world.get_resource_mut<BurningCells>();
    auto* clusters = world.get_resource_mut<FireClusters>();
    auto* stats = world.get_resource_mut<FireStats>();
    auto* spans = world.get_resource_mut<spans::FrameSpans>();
    const auto* time = world.get_resource<engine::Time>();
    if (cells == nullptr || clusters == nullptr || stats == nullptr || spans == nullptr || time == nullptr) return;
    const auto begun = std::chrono::steady_clock::now();
    std::vector<ChunkPos> changed = std::move(cells->changed);
    cells->changed.clear();
    const float t = fire_clock(world.get_resource<visuals::LightClock>(), time->elapsed_secs());
    std::optional<glm::vec3> camera;
    world.query<const visuals::Transform>().with<visuals::ChunkViewer>().each([&](const visuals::Transform& tr) {
        if (!camera) camera = tr.translation;
    });
    build_fire_clusters(*clusters, *cells, changed, t, camera.value_or(glm::vec3(0.0f)));
    stats->cells = static_cast<std::uint32_t>(cells->total);
    stats->clusters = static_cast<std::uint32_t>(clusters->clusters.size());
    add_fire_span(*spans, std::chrono::steady_clock::now() - begun);
}

void ClustersPlugin::build(engine::App& app) const {
    if (!app.world().has_resource<FireClusters>()) app.insert_resource(FireClusters{});
    app.add_systems(engine::Update, engine::system("client::fire::update_fire_clusters", update_fire_clusters).in_set(FIRE_SYSTEMS));
}

}  // namespace client::fire
