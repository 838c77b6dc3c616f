#include "client/scene_harness/v5_surface.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include <immintrin.h>
#include <pthread.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/light_model.hpp"
#include "client/scenes/kit/avx2_lanes.hpp"
#include "client/singleplayer/local_world.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace client::scene_harness {
namespace {

using voxel_core::worldgen::WorldgenKind;

const ShareRow DESERT[] = {{{"gravel", "stone", "cobblestone"}, 0.25, 1.0},
                           {{"sand", "red_sand"}, 0.1, 0.6},
                           {{"red_sandstone", "sandstone", "clay"}, 0.03, 1.0}};
const ShareRow VALLEY[] = {{{"water"}, 0.03, 1.0}};
const ShareRow TRANSITION[] = {{{"sand", "red_sand", "gravel"}, 0.1, 1.0},
                               {{"grass", "grass_lush", "grass_dry"}, 0.2, 1.0},
                               {{"leaves", "leaves_dry"}, 0.03, 1.0},
                               {{"snow"}, 0.0, 0.0}};
const ShareRow WOODLAND[] = {{{"leaves", "leaves_dry"}, 0.05, 1.0},
                             {{"log", "birch_log"}, 0.005, 1.0},
                             {{"birch_log"}, 0.001, 1.0},
                             {{"grass", "grass_lush", "grass_dry"}, 0.2, 1.0}};
const ShareRow CAVERN_GLOW[] = {{{"deepslate", "tuff"}, 0.4, 1.0}, {{"glow_crystal", "magma"}, 0.002, 1.0}};

constexpr std::string_view GRASS_VARIANTS[] = {"grass", "grass_lush", "grass_dry"};

// The shortest decimal that reads back as the value: 1, 0.25, 0.03.
std::string bound(double v) { return fmt::format("{}", v); }

}  // namespace

const SurfaceProbe::Kinds& SurfaceProbe::made_kinds(voxel_core::ChunkPos c) {
    const auto [it, fresh] = made_.try_emplace(c);
    if (!fresh) return it->second;
    singleplayer::LocalChunk made =
        singleplayer::local_chunk_of(voxel_core::worldgen::generate_chunk_with_water(SURFACE_SEED, kind_, c, false, {}), c);
    const auto chunk = std::make_shared<const voxel_core::Chunk>(std::move(made.chunk));
    world_.insert_chunk(c, chunk);
    if (made.gen_water) world_.gen_water[c] = std::make_shared<const voxel_core::ChunkGenWater>(std::move(*made.gen_water));
    // The kinds as probe_block tells them: the block table first, then the generated water of the
    // cell's column, which is all the fluid a freshly generated world holds.
    const voxel_core::ChunkGenWater* water = made.gen_water ? world_.gen_water[c].get() : nullptr;
    std::array<std::int32_t, 1024> low{}, high{};
    for (std::uint32_t column = 0; column < 1024; ++column) {
        low[column] = water ? water->bottom[column] : 1;
        high[column] = water ? voxel_core::water_level_at(*water, c.y, column) : 0;
    }
    std::array<std::uint8_t, 256> by_index{};  // the kind of each palette entry
    const std::vector<std::uint16_t>& palette = chunk->palette();
    bool any = false;
    for (std::size_t i = 0; i < palette.size() && i < by_index.size(); ++i) {
        const std::uint16_t id = palette[i];
        const bool stops = id >= voxel_core::BLOCK_KIND_COUNT || is_light_block(id) || voxel_core::block_is_solid(id);
        by_index[i] = static_cast<std::uint8_t>(stops ? ProbeKind::Block : ProbeKind::Pass);
        any = any || stops;
    }
    bool wet = false;
    for (std::uint32_t column = 0; column < 1024; ++column) wet = wet || low[column] <= high[column];
    if (!any && !wet) {
        it->second = {{}, 0, chunk.get()};
        return it->second;
    }
    std::vector<std::uint8_t> kinds(voxel_core::CHUNK_CELLS);
    if (palette.size() <= by_index.size()) {
        std::vector<std::uint16_t>& index = index_;
        index.resize(voxel_core::CHUNK_CELLS);
        voxel_core::unpack_indices(chunk->bits(), chunk->words(),
                                   std::span<std::uint16_t, voxel_core::CHUNK_CELLS>(index.data(), voxel_core::CHUNK_CELLS));
        for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) kinds[cell] = by_index[index[cell]];
    } else {
        for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
            const std::uint16_t id = chunk->block_at(cell);
            const bool stops = id >= voxel_core::BLOCK_KIND_COUNT || is_light_block(id) || voxel_core::block_is_solid(id);
            kinds[cell] = static_cast<std::uint8_t>(stops ? ProbeKind::Block : ProbeKind::Pass);
        }
    }
    for (std::uint32_t column = 0; column < 1024; ++column) {
        for (std::int32_t y = std::max(low[column], 0); y <= std::min(high[column], 31); ++y) {
            const std::uint32_t cell = column + static_cast<std::uint32_t>(y) * 1024;
            if (kinds[cell] == static_cast<std::uint8_t>(ProbeKind::Pass) && !chunk->solid_at(cell))
                kinds[cell] = static_cast<std::uint8_t>(ProbeKind::Water);
        }
    }
    // Eight cells of a row at a time: a pass is 0, so a brick's row holds a stop when its word is not.
    static_assert(static_cast<std::uint8_t>(ProbeKind::Pass) == 0);
    std::uint64_t bricks = 0;
    for (std::uint32_t row = 0; row < voxel_core::CHUNK_CELLS / 32; ++row) {
        const std::uint32_t z = row & 31, y = row / 32;
        for (std::uint32_t quarter = 0; quarter < 4; ++quarter) {
            std::uint64_t word = 0;
            std::memcpy(&word, kinds.data() + row * 32 + quarter * 8, sizeof word);
            if (word != 0) bricks |= std::uint64_t{1} << (quarter + z / 8 * 4 + y / 8 * 16);
        }
    }
    if (bricks == 0) kinds.clear();
    it->second = {std::move(kinds), bricks, chunk.get()};
    return it->second;
}

std::pair<ProbeKind, std::uint16_t> SurfaceProbe::probe_block(glm::ivec3 p) {
    const ProbeKind kind = kind_at(p);
    // kind_at has made the chunk and left it in last_, unless the height lies outside the world,
    // where the world holds no chunk either.
    const std::int32_t cy = p.y >> 5;
    if (cy < voxel_core::MIN_CHUNK_Y || cy > voxel_core::MAX_CHUNK_Y) return {kind, 0};
    const voxel_core::LocalPos local{static_cast<std::uint8_t>(p.x & 31), static_cast<std::uint8_t>(p.y & 31),
                                     static_cast<std::uint8_t>(p.z & 31)};
    return {kind, last_->chunk->block_at(local)};
}

namespace {

// Steps the walk out of the box of `size` cells (a power of two, aligned) its cell lies in, every
// cell of which passes, with the state the cell by cell walk would have on leaving it: each axis's
// boundary sums are the same float sums taken one at a time, and the walk takes its steps in the
// order of (sum, axis) with x before y before z, so the axis that leaves the box first is the one
// whose last sum inside is least, and every other axis has taken the steps whose sums come before
// it. False when that step lies past the reach: the walk ends there with nothing met.
[[gnu::always_inline]] inline bool leave_box(std::int32_t (&cell)[3], const std::int32_t (&step)[3], float (&next)[3],
                                             const float (&delta)[3], std::int32_t size) {
    // The three axes' sums side by side in one register (the fourth lane idle at infinity): each
    // lane's add is the scalar add, and the three chains wait on each other's latency no more.
    constexpr float INF = std::numeric_limits<float>::infinity();
    std::int32_t steps[3] = {0, 0, 0};
    std::int32_t most = 1;
    for (int a = 0; a < 3; ++a) {
        if (step[a] == 0) continue;
        const std::int32_t local = cell[a] & (size - 1);
        steps[a] = step[a] > 0 ? size - local : local + 1;
        most = std::max(most, steps[a]);
    }
    alignas(16) float sums[32][4];
    __m128 sum = _mm_setr_ps(next[0], next[1], next[2], INF);
    const __m128 add = _mm_setr_ps(delta[0], delta[1], delta[2], INF);
    for (std::int32_t i = 0; i < most; ++i) {
        _mm_store_ps(sums[i], sum);
        sum = _mm_add_ps(sum, add);
    }
    float last[3];
    for (int a = 0; a < 3; ++a) last[a] = step[a] == 0 ? INF : sums[steps[a] - 1][a];
    int out = 0;
    if (last[2] < last[0] && last[2] < last[1]) out = 2;
    else if (last[0] > last[1]) out = 1;
    const float leaving = last[out];
    if (SURFACE_REACH < leaving) return false;
    // Per axis, the steps whose sum is below the leaving one's, or equal to it on an axis taken
    // before it; the sums past an axis's own steps are larger still, so they never count.
    const __m128 bound = _mm_set1_ps(leaving);
    const __m128i before = _mm_setr_epi32(out > 0 ? -1 : 0, out > 1 ? -1 : 0, 0, 0);
    __m128i taken = _mm_setzero_si128();
    for (std::int32_t i = 0; i < most; ++i) {
        const __m128 row = _mm_load_ps(sums[i]);
        const __m128i counted = _mm_or_si128(_mm_castps_si128(_mm_cmplt_ps(row, bound)),
                                             _mm_and_si128(_mm_castps_si128(_mm_cmpeq_ps(row, bound)), before));
        taken = _mm_sub_epi32(taken, counted);
    }
    alignas(16) std::int32_t counts[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(counts), taken);
    for (int a = 0; a < 3; ++a) {
        if (a == out) {
            cell[a] += step[a] * steps[a];
            next[a] = leaving + delta[a];
        } else if (step[a] != 0) {
            cell[a] += step[a] * counts[a];
            next[a] = sums[counts[a]][a];
        }
    }
    return true;
}

// The kind of a ray's cell as the walk reads it: the size of the box around it every cell of which
// passes (32 for a chunk, 8 for a brick, 1 for the cell alone), or 0 when the cell does not pass.
// `kinds` and `at` hold the ray's last chunk, looked up again only when it changes.
[[gnu::always_inline]] inline std::int32_t box_of(SurfaceProbe& probe, const std::int32_t (&cell)[3], voxel_core::ChunkPos& at,
                                                  const SurfaceProbe::Kinds*& kinds) {
    const voxel_core::ChunkPos c{cell[0] >> 5, cell[1] >> 5, cell[2] >> 5};
    if (kinds == nullptr || !(c == at)) {
        kinds = &probe.chunk_kinds(c);
        at = c;
    }
    if (kinds->bricks == 0) return 32;
    const std::uint32_t lx = static_cast<std::uint32_t>(cell[0] & 31), ly = static_cast<std::uint32_t>(cell[1] & 31),
                        lz = static_cast<std::uint32_t>(cell[2] & 31);
    if (!((kinds->bricks >> (lx / 8 + lz / 8 * 4 + ly / 8 * 16)) & 1)) return 8;
    return kinds->cells[lx + lz * 32 + ly * 1024] != static_cast<std::uint8_t>(ProbeKind::Pass) ? 0 : 1;
}

}  // namespace

// The kit's cell walk (same start, same steps, ties x before y before z, the same float sums)
// written out with its state in registers and the probe's test inline: a view walks some hundred
// million cells, most of them in chunks or bricks where every cell passes, which it leaves in one
// go (`leave_box`) rather than cell by cell.
std::optional<glm::ivec3> surface_walk(SurfaceProbe& probe, glm::vec3 origin, glm::vec3 direction) {
    const auto start = scenes::kit::start_walk(origin, direction, SURFACE_REACH);
    if (!start) return std::nullopt;
    std::int32_t cell[3] = {start->cell.x, start->cell.y, start->cell.z};
    const std::int32_t step[3] = {start->step.x, start->step.y, start->step.z};
    float next[3] = {start->next.x, start->next.y, start->next.z};
    const float delta[3] = {start->delta.x, start->delta.y, start->delta.z};
    bool moved = false;
    voxel_core::ChunkPos at{cell[0] >> 5, cell[1] >> 5, cell[2] >> 5};
    const SurfaceProbe::Kinds* kinds = nullptr;
    for (;;) {
        if (cell[1] < -64 || cell[1] >= 192) return std::nullopt;
        const std::int32_t box = box_of(probe, cell, at, kinds);
        if (box == 0) return moved ? std::optional(glm::ivec3(cell[0], cell[1], cell[2])) : std::nullopt;
        if (box == 1) {
            if (next[2] < next[0] && next[2] < next[1]) {
                if (SURFACE_REACH < next[2]) return std::nullopt;
                cell[2] += step[2];
                next[2] += delta[2];
            } else if (next[0] > next[1]) {
                if (SURFACE_REACH < next[1]) return std::nullopt;
                cell[1] += step[1];
                next[1] += delta[1];
            } else {
                if (SURFACE_REACH < next[0]) return std::nullopt;
                cell[0] += step[0];
                next[0] += delta[0];
            }
        } else if (!leave_box(cell, step, next, delta, box)) {
            return std::nullopt;
        }
        moved = true;
    }
}

#if defined(__x86_64__)
// Eight rays side by side, each lane doing what surface_walk does in the same order: the cell's
// box, then leave_box's sums, its choice of the axis that leaves first and its counts of the steps
// the other axes take before it (a single cell's step is leave_box of a box of 1). The sums of one
// ray wait on each other, four cycles an add; eight rays' wait together. The lanes' boxes are
// looked up one by one, since each lane holds a chunk of its own.
[[gnu::target("avx2")]] static void walk_lanes(SurfaceProbe& probe, glm::vec3 origin, std::span<const glm::vec3, 8> directions,
                                                std::span<std::optional<glm::ivec3>, 8> out) {
    using scenes::kit::load_i;
    using scenes::kit::store_i;
    constexpr float INF = std::numeric_limits<float>::infinity();
    alignas(32) std::int32_t cell[3][8], step[3][8], steps[3][8];
    alignas(32) float next[3][8], delta[3][8];
    // Row k holds every lane's k-th sum of x, then of y, then of z.
    alignas(32) float sums[32][3][8];
    // Each lane's chunk, its kinds and its bricks' mask in halves.
    alignas(32) std::int32_t at[3][8], bricks_low[8], bricks_high[8];
    const SurfaceProbe::Kinds* kinds[8];
    alignas(32) float unit[3][8];
    std::int32_t from[3];
    int live = scenes::kit::start_eight(origin, directions.data(), SURFACE_REACH, unit, next, delta, from);
    int moved = 0;
    for (int i = 0; i < 8; ++i) {
        out[i] = std::nullopt;
        kinds[i] = nullptr;
        bricks_low[i] = bricks_high[i] = 0;
    }
    for (int a = 0; a < 3; ++a) {
        // No chunk has this position within the heights: the first look fetches the lane's chunk.
        store_i(at[a], _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min()));
        store_i(cell[a], _mm256_set1_epi32(from[a]));
        // +1 up, -1 down, 0 along neither.
        const __m256 u = _mm256_load_ps(unit[a]);
        store_i(step[a], _mm256_sub_epi32(_mm256_castps_si256(_mm256_cmp_ps(u, _mm256_setzero_ps(), _CMP_LT_OQ)),
                                          _mm256_castps_si256(_mm256_cmp_ps(u, _mm256_setzero_ps(), _CMP_GT_OQ))));
        store_i(steps[a], _mm256_setzero_si256());
    }
    const __m256i s[3] = {load_i(step[0]), load_i(step[1]), load_i(step[2])};
    const __m256 d[3] = {_mm256_load_ps(delta[0]), _mm256_load_ps(delta[1]), _mm256_load_ps(delta[2])};
    const __m256 dx = d[0], dy = d[1], dz = d[2];
    const __m256i one = _mm256_set1_epi32(1);
    const __m256 inf = _mm256_set1_ps(INF), reach = _mm256_set1_ps(SURFACE_REACH);
    while (live != 0) {
        // The cells' boxes as box_of finds them, in lanes: a lane's chunk and its bricks are looked
        // up again only when it enters another chunk, and its cell's kind read only in a brick
        // that holds a stop.
        const __m256i cx = load_i(cell[0]), cy = load_i(cell[1]), cz = load_i(cell[2]);
        const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(-64), cy), _mm256_cmpgt_epi32(cy, _mm256_set1_epi32(191)));
        live &= ~_mm256_movemask_ps(_mm256_castsi256_ps(outside));
        const __m256i kx = _mm256_srai_epi32(cx, 5), ky = _mm256_srai_epi32(cy, 5), kz = _mm256_srai_epi32(cz, 5);
        const __m256i same = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi32(kx, load_i(at[0])), _mm256_cmpeq_epi32(ky, load_i(at[1]))),
                                              _mm256_cmpeq_epi32(kz, load_i(at[2])));
        for (int fresh = live & ~_mm256_movemask_ps(_mm256_castsi256_ps(same)); fresh != 0; fresh &= fresh - 1) {
            const int i = std::countr_zero(static_cast<unsigned>(fresh));
            const voxel_core::ChunkPos c{cell[0][i] >> 5, cell[1][i] >> 5, cell[2][i] >> 5};
            kinds[i] = &probe.chunk_kinds(c);
            at[0][i] = c.x, at[1][i] = c.y, at[2][i] = c.z;
            bricks_low[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(kinds[i]->bricks));
            bricks_high[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(kinds[i]->bricks >> 32));
        }
        const __m256i m31 = _mm256_set1_epi32(31), m7 = _mm256_set1_epi32(7 << 3);
        const __m256i ux = _mm256_and_si256(cx, m31), uy = _mm256_and_si256(cy, m31), uz = _mm256_and_si256(cz, m31);
        const __m256i brick = _mm256_add_epi32(_mm256_srli_epi32(ux, 3), _mm256_add_epi32(_mm256_srli_epi32(_mm256_and_si256(uz, m7), 1),
                                                                                         _mm256_slli_epi32(_mm256_and_si256(uy, m7), 1)));
        const __m256i low = load_i(bricks_low), high = load_i(bricks_high);
        // A shift by 32 or more gives 0, so each half answers only for its own bricks.
        const __m256i held = _mm256_and_si256(
            _mm256_or_si256(_mm256_srlv_epi32(low, brick), _mm256_srlv_epi32(high, _mm256_sub_epi32(brick, _mm256_set1_epi32(32)))), one);
        const __m256i empty = _mm256_cmpeq_epi32(_mm256_or_si256(low, high), _mm256_setzero_si256());
        const __m256i in_held = _mm256_cmpeq_epi32(held, one);
        alignas(32) std::int32_t index[8];
        store_i(index, _mm256_add_epi32(ux, _mm256_add_epi32(_mm256_slli_epi32(uz, 5), _mm256_slli_epi32(uy, 10))));
        for (int look = live & _mm256_movemask_ps(_mm256_castsi256_ps(in_held)); look != 0; look &= look - 1) {
            const int i = std::countr_zero(static_cast<unsigned>(look));
            if (kinds[i]->cells[static_cast<std::uint32_t>(index[i])] == static_cast<std::uint8_t>(ProbeKind::Pass)) continue;
            if ((moved >> i) & 1) out[i] = glm::ivec3(cell[0][i], cell[1][i], cell[2][i]);
            live &= ~(1 << i);
        }
        if (live == 0) break;
        const __m256i box = _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_set1_epi32(8), one, in_held), _mm256_set1_epi32(32), empty);
        const __m256i below = _mm256_sub_epi32(box, one);
        __m256i longest = one;
        const __m256i c3[3] = {cx, cy, cz};
        for (int a = 0; a < 3; ++a) {
            const __m256i local = _mm256_and_si256(c3[a], below);
            const __m256i up = _mm256_cmpgt_epi32(s[a], _mm256_setzero_si256());
            const __m256i n = _mm256_sign_epi32(_mm256_blendv_epi8(_mm256_add_epi32(local, one), _mm256_sub_epi32(box, local), up),
                                                _mm256_abs_epi32(s[a]));
            store_i(steps[a], n);
            longest = _mm256_max_epi32(longest, n);
        }
        // The longest box among the live lanes, folded in registers.
        __m256i widest = _mm256_and_si256(longest, scenes::kit::lane_mask(live));
        widest = _mm256_max_epi32(widest, _mm256_permute2x128_si256(widest, widest, 1));
        widest = _mm256_max_epi32(widest, _mm256_shuffle_epi32(widest, 0x4e));
        widest = _mm256_max_epi32(widest, _mm256_shuffle_epi32(widest, 0xb1));
        const std::int32_t most = std::max(1, _mm256_cvtsi256_si32(widest));
        if (live == 0) break;
        // Each axis's last sum inside the box, picked as the chain passes it; infinity on an axis the
        // ray does not move along (its steps are 0, never met).
        __m256 x = _mm256_load_ps(next[0]), y = _mm256_load_ps(next[1]), z = _mm256_load_ps(next[2]);
        __m256 lx = inf, ly = inf, lz = inf;
        const __m256i ex = load_i(steps[0]), ey = load_i(steps[1]), ez = load_i(steps[2]);
        __m256i k1 = one;
        for (std::int32_t k = 0; k < most; ++k) {
            _mm256_store_ps(sums[k][0], x), _mm256_store_ps(sums[k][1], y), _mm256_store_ps(sums[k][2], z);
            lx = _mm256_blendv_ps(lx, x, _mm256_castsi256_ps(_mm256_cmpeq_epi32(k1, ex)));
            ly = _mm256_blendv_ps(ly, y, _mm256_castsi256_ps(_mm256_cmpeq_epi32(k1, ey)));
            lz = _mm256_blendv_ps(lz, z, _mm256_castsi256_ps(_mm256_cmpeq_epi32(k1, ez)));
            x = _mm256_add_ps(x, dx), y = _mm256_add_ps(y, dy), z = _mm256_add_ps(z, dz);
            k1 = _mm256_add_epi32(k1, one);
        }
        const __m256 z_first = _mm256_and_ps(_mm256_cmp_ps(lz, lx, _CMP_LT_OQ), _mm256_cmp_ps(lz, ly, _CMP_LT_OQ));
        const __m256 y_first = _mm256_andnot_ps(z_first, _mm256_cmp_ps(lx, ly, _CMP_GT_OQ));
        const __m256 x_first = _mm256_andnot_ps(_mm256_or_ps(z_first, y_first), _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
        const __m256 leaving = _mm256_blendv_ps(_mm256_blendv_ps(lx, ly, y_first), lz, z_first);
        const __m256i lanes = scenes::kit::lane_mask(live);
        // Past the reach the walk ends with nothing met.
        const int over = _mm256_movemask_ps(_mm256_and_ps(_mm256_castsi256_ps(lanes), _mm256_cmp_ps(reach, leaving, _CMP_LT_OQ)));
        // The steps of each axis whose sum is below the leaving one, or equal to it on an axis
        // taken before the one leaving: x before y and z, y before z.
        const __m256 before_x = _mm256_andnot_ps(x_first, _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
        const __m256 before_y = z_first;
        // The counted sums of an axis come first (the sums only grow), so the one it stops at is the
        // least of those not counted.
        __m256i tx = _mm256_setzero_si256(), ty = _mm256_setzero_si256(), tz = _mm256_setzero_si256();
        __m256 stop_x = inf, stop_y = inf, stop_z = inf;
        for (std::int32_t k = 0; k < most; ++k) {
            const __m256 rx = _mm256_load_ps(sums[k][0]), ry = _mm256_load_ps(sums[k][1]), rz = _mm256_load_ps(sums[k][2]);
            const __m256 cx = _mm256_or_ps(_mm256_cmp_ps(rx, leaving, _CMP_LT_OQ),
                                           _mm256_and_ps(_mm256_cmp_ps(rx, leaving, _CMP_EQ_OQ), before_x));
            const __m256 cy = _mm256_or_ps(_mm256_cmp_ps(ry, leaving, _CMP_LT_OQ),
                                           _mm256_and_ps(_mm256_cmp_ps(ry, leaving, _CMP_EQ_OQ), before_y));
            const __m256 cz = _mm256_cmp_ps(rz, leaving, _CMP_LT_OQ);
            tx = _mm256_sub_epi32(tx, _mm256_castps_si256(cx));
            ty = _mm256_sub_epi32(ty, _mm256_castps_si256(cy));
            tz = _mm256_sub_epi32(tz, _mm256_castps_si256(cz));
            stop_x = _mm256_min_ps(stop_x, _mm256_blendv_ps(rx, inf, cx));
            stop_y = _mm256_min_ps(stop_y, _mm256_blendv_ps(ry, inf, cy));
            stop_z = _mm256_min_ps(stop_z, _mm256_blendv_ps(rz, inf, cz));
        }
        // The axis leaving takes all its steps to the box's side and its next sum past the last;
        // the others their counted steps and the sum they stopped at.
        const __m256i taken[3] = {tx, ty, tz};
        const __m256 stopped[3] = {stop_x, stop_y, stop_z};
        const __m256 leaves[3] = {x_first, y_first, z_first};
        for (int a = 0; a < 3; ++a) {
            const __m256i cnt = _mm256_blendv_epi8(taken[a], load_i(steps[a]), _mm256_castps_si256(leaves[a]));
            store_i(cell[a], _mm256_add_epi32(load_i(cell[a]), _mm256_sign_epi32(cnt, s[a])));
            _mm256_store_ps(next[a], _mm256_blendv_ps(stopped[a], _mm256_add_ps(leaving, d[a]), leaves[a]));
        }
        live &= ~over;
        moved |= live;
    }
}
#endif

bool surface_walk_eight(SurfaceProbe& probe, glm::vec3 origin, std::span<const glm::vec3, 8> directions,
                        std::span<std::optional<glm::ivec3>, 8> out) {
#if defined(__x86_64__)
    if (!scenes::kit::ray_setup_avx2()) return false;
    walk_lanes(probe, origin, directions, out);
    return true;
#else
    return false;
#endif
}

SurfaceView surface_view(SurfaceProbe& probe, const CaptureCamera& camera, std::uint32_t width, std::uint32_t height,
                         SurfaceWalk walk) {
    SurfaceView view;
    view.rays = std::uint64_t{width / 2} * (height / 2);
    const auto met = [&](const std::optional<glm::ivec3>& cell) {
        if (!cell) return;
        const auto [kind, id] = probe.probe_block(*cell);
        view.hits.push_back({kind, id, *cell});
    };
    for (std::uint32_t r = 0; r < height / 2; ++r) {
        std::uint32_t c = 0;
        if (walk == SurfaceWalk::Lanes) {
            for (; c + 8 <= width / 2; c += 8) {
                std::array<glm::vec3, 8> rays;
                for (std::uint32_t i = 0; i < 8; ++i) rays[i] = pixel_ray(camera, 2 * (c + i), 2 * r, width, height);
                std::array<std::optional<glm::ivec3>, 8> cells;
                if (!surface_walk_eight(probe, camera.translation, rays, cells)) break;
                for (const auto& cell : cells) met(cell);
            }
        }
        for (; c < width / 2; ++c) met(surface_walk(probe, camera.translation, pixel_ray(camera, 2 * c, 2 * r, width, height)));
    }
    return view;
}

std::string_view hit_name(const SurfaceHit& hit) {
    if (hit.kind != ProbeKind::Block) return "water";
    // An id past the table is a block no name covers; the probe reports it as it reads it.
    if (hit.block >= voxel_core::BLOCK_KIND_COUNT) return "unknown";
    return voxel_core::block_table()[hit.block].name;
}

std::vector<BlockShare> block_shares(std::span<const SurfaceHit> hits) {
    std::map<std::string_view, std::uint64_t> counts;
    for (const SurfaceHit& h : hits) ++counts[hit_name(h)];
    std::vector<std::pair<std::string_view, std::uint64_t>> sorted(counts.begin(), counts.end());
    std::ranges::stable_sort(sorted, [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<BlockShare> out;
    const double n = static_cast<double>(std::max<std::size_t>(hits.size(), 1));
    for (const auto& [name, count] : sorted) out.push_back({std::string(name), static_cast<double>(count) / n});
    return out;
}

std::optional<std::string> check_share_row(std::string_view scene, std::string_view label, std::span<const SurfaceHit> hits,
                                           const ShareRow& row, std::vector<std::string>& info) {
    std::uint64_t in = 0;
    for (const SurfaceHit& h : hits) in += std::ranges::find(row.names, hit_name(h)) != row.names.end() ? 1 : 0;
    const double share = hits.empty() ? 0.0 : static_cast<double>(in) / static_cast<double>(hits.size());
    const bool ok = row.lower <= share && share <= row.upper;
    const std::string names = fmt::format("{}", fmt::join(row.names, "+"));
    info.push_back(fmt::format("scene {}: share {} {} {:.4f} ({}..={}) {}", scene, label, names, share, bound(row.lower),
                               bound(row.upper), ok ? "ok" : "FAIL"));
    if (ok) return std::nullopt;
    return fmt::format("{} {:.4f} outside {}..={}", names, share, bound(row.lower), bound(row.upper));
}

double valley_wall_share(std::span<const SurfaceHit> hits) {
    const auto walls = std::ranges::count_if(hits, [](const SurfaceHit& h) { return h.cell.y >= VALLEY_WALL_Y; });
    return static_cast<double>(walls) / static_cast<double>(std::max<std::size_t>(hits.size(), 1));
}

std::span<const ShareRow> share_table(std::string_view scene) {
    if (scene == "v5-desert") return DESERT;
    if (scene == "v5-valley") return VALLEY;
    if (scene == "v5-transition") return TRANSITION;
    if (scene == "v5-woodland") return WOODLAND;
    if (scene == "v5-cavern-glow") return CAVERN_GLOW;
    return {};
}

std::vector<std::string> surface_view_failures(std::string_view scene, std::string_view label, const SurfaceView& view,
                                               std::vector<std::string>& info) {
    std::vector<std::string> failures;
    std::vector<std::string> listed;
    for (const BlockShare& s : block_shares(view.hits)) listed.push_back(fmt::format("{} {:.4f}", s.name, s.share));
    info.push_back(fmt::format("scene {}: shares {} ({} hits of {} rays): {}", scene, label, view.hits.size(), view.rays,
                               fmt::join(listed, ", ")));
    for (const ShareRow& row : share_table(scene))
        if (auto f = check_share_row(scene, label, view.hits, row, info)) failures.push_back(std::move(*f));
    const double n_hits = static_cast<double>(std::max<std::size_t>(view.hits.size(), 1));
    if (scene == "v5-woodland") {
        std::vector<double> shares;
        std::uint32_t present = 0;
        for (const std::string_view variant : GRASS_VARIANTS) {
            const auto count = std::ranges::count_if(view.hits, [&](const SurfaceHit& h) { return hit_name(h) == variant; });
            shares.push_back(static_cast<double>(count) / n_hits);
            present += shares.back() >= GRASS_VARIANT_MIN ? 1 : 0;
        }
        const bool ok = present >= GRASS_VARIANTS_NEEDED;
        info.push_back(fmt::format("scene {}: share {} grass variants >= {}: {} {::.4f} (>= {}) {}", scene, label,
                                   GRASS_VARIANT_MIN, present, shares, GRASS_VARIANTS_NEEDED, ok ? "ok" : "FAIL"));
        if (!ok) failures.push_back(fmt::format("{} grass variants >= {}", present, GRASS_VARIANT_MIN));
    }
    if (scene == "v5-valley") {
        const double walls = valley_wall_share(view.hits);
        const bool ok = walls >= VALLEY_WALL_MIN;
        info.push_back(fmt::format("scene {}: share {} cells>=surf+{} (y >= {}) {:.4f} (>= {}) {}", scene, label, 8,
                                   VALLEY_WALL_Y, walls, VALLEY_WALL_MIN, ok ? "ok" : "FAIL"));
        if (!ok) failures.push_back(fmt::format("valley walls {:.4f} < {}", walls, VALLEY_WALL_MIN));
    }
    return failures;
}

std::optional<std::string> control_verdict(std::string_view scene, std::size_t v4_failures, std::vector<std::string>& info) {
    if (v4_failures == 0) return std::string("non-vacuous: every share row passes over terrain-v4");
    info.push_back(fmt::format("scene {}: non-vacuous: terrain-v4 fails {} row(s)", scene, v4_failures));
    return std::nullopt;
}

void report_view(base::json::Value& report, std::string_view label, const SurfaceView& view,
                 std::span<const std::string> failed) {
    base::json::Value by_name = base::json::Value::object();
    for (const BlockShare& s : block_shares(view.hits)) by_name.set(s.name, s.share);
    base::json::Value rows = base::json::Value::array();
    for (const std::string& f : failed) rows.push_back(f);
    base::json::Value entry = base::json::Value::object();
    entry.set("rays", view.rays);
    entry.set("hits", static_cast<std::uint64_t>(view.hits.size()));
    entry.set("by_name", std::move(by_name));
    entry.set("failed_rows", std::move(rows));
    base::json::Value* shares = report.find("shares");
    if (shares == nullptr) shares = &report.set("shares", base::json::Value::object());
    shares->set(std::string(label), std::move(entry));
}

std::vector<std::string> judge_surface_views(std::string_view scene, const SurfaceView& v5, const SurfaceView& v4,
                                             base::json::Value& report, std::vector<std::string>& info) {
    std::vector<std::string> failures = surface_view_failures(scene, "v5", v5, info);
    report_view(report, "v5", v5, failures);
    const std::vector<std::string> control = surface_view_failures(scene, "v4", v4, info);
    report_view(report, "v4", v4, control);
    if (auto vacuous = control_verdict(scene, control.size(), info)) failures.push_back(std::move(*vacuous));
    return failures;
}

std::expected<std::pair<SurfaceView, SurfaceView>, std::string> cast_surface_views(const CaptureCamera& camera,
                                                                                   std::uint32_t width, std::uint32_t height) {
    struct Control {
        const CaptureCamera* camera;
        std::uint32_t width, height;
        SurfaceView view;
    } control{&camera, width, height, {}};
    // The control view's chunks and hits are its own; the two threads share only the camera.
    const auto run = [](void* arg) -> void* {
        auto* c = static_cast<Control*>(arg);
        SurfaceProbe probe(WorldgenKind::TerrainV4);
        c->view = surface_view(probe, *c->camera, c->width, c->height);
        return nullptr;
    };
    pthread_attr_t attr;
    if (const int e = pthread_attr_init(&attr); e != 0) return std::unexpected(fmt::format("v4 view: {}", std::strerror(e)));
    pthread_t worker{};
    int started = pthread_attr_setstacksize(&attr, SURFACE_WORKER_STACK);
    if (started == 0) started = pthread_create(&worker, &attr, run, &control);
    pthread_attr_destroy(&attr);
    if (started != 0) return std::unexpected(fmt::format("v4 view: no worker thread: {}", std::strerror(started)));
    SurfaceProbe probe(WorldgenKind::TerrainV5);
    SurfaceView v5 = surface_view(probe, camera, width, height);
    if (const int e = pthread_join(worker, nullptr); e != 0)
        return std::unexpected(fmt::format("v4 view: worker not joined: {}", std::strerror(e)));
    return std::pair{std::move(v5), std::move(control.view)};
}

std::vector<std::string> surface_view_checks(std::string_view scene, const CaptureCamera& camera, std::uint32_t width,
                                             std::uint32_t height, base::json::Value& report, std::vector<std::string>& info) {
    if (share_table(scene).empty()) return {};
    auto views = cast_surface_views(camera, width, height);
    if (!views) return {std::move(views.error())};
    return judge_surface_views(scene, views->first, views->second, report, info);
}

}  // namespace client::scene_harness
