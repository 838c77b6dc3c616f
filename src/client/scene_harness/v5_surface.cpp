#include "client/scene_harness/v5_surface.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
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
#include "client/scenes/kit/camera_ray.hpp"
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
    bool any = false, every = !palette.empty() && palette.size() <= by_index.size();
    for (std::size_t i = 0; i < palette.size() && i < by_index.size(); ++i) {
        const bool stops = stop_kind(palette[i]) == ProbeKind::Block;
        by_index[i] = static_cast<std::uint8_t>(stops ? ProbeKind::Block : ProbeKind::Pass);
        any = any || stops;
        every = every && stops;
    }
    bool wet = false;
    for (std::uint32_t column = 0; column < 1024; ++column) wet = wet || low[column] <= high[column];
    if (!any && !wet) {
        it->second = {{}, 0, chunk.get()};
        return it->second;
    }
    // A chunk of stopping blocks only stops everywhere, its water cells included.
    if (every) {
        it->second = {std::vector<std::uint32_t>(voxel_core::CHUNK_CELLS / 32, ~0u), ~std::uint64_t{0}, chunk.get()};
        return it->second;
    }
    // The kinds by cell in the probe's own buffer, read once into the rows: only the rows are kept.
    std::vector<std::uint8_t>& kinds = cells_;
    kinds.resize(voxel_core::CHUNK_CELLS);
    if (palette.size() <= by_index.size()) {
        std::vector<std::uint16_t>& index = index_;
        index.resize(voxel_core::CHUNK_CELLS);
        voxel_core::unpack_indices(chunk->bits(), chunk->words(),
                                   std::span<std::uint16_t, voxel_core::CHUNK_CELLS>(index.data(), voxel_core::CHUNK_CELLS));
        // Through plain pointers: a byte written through the vector's own might be its pointers.
        const std::uint16_t* from = index.data();
        std::uint8_t* to = kinds.data();
        for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) to[cell] = by_index[from[cell]];
    } else {
        for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell)
            kinds[cell] = static_cast<std::uint8_t>(stop_kind(chunk->block_at(cell)) == ProbeKind::Block ? ProbeKind::Block : ProbeKind::Pass);
    }
    for (std::uint32_t column = 0; column < 1024; ++column) {
        for (std::int32_t y = std::max(low[column], 0); y <= std::min(high[column], 31); ++y) {
            const std::uint32_t cell = column + static_cast<std::uint32_t>(y) * 1024;
            if (kinds[cell] == static_cast<std::uint8_t>(ProbeKind::Pass) && !chunk->solid_at(cell))
                kinds[cell] = static_cast<std::uint8_t>(ProbeKind::Water);
        }
    }
    // Each row's stops, a bit a cell (row z + 32 y, bit x): a pass is 0. A brick's row holds a stop
    // when its eight bits are not all clear.
    static_assert(static_cast<std::uint8_t>(ProbeKind::Pass) == 0);
    std::vector<std::uint32_t> rows(voxel_core::CHUNK_CELLS / 32);
    std::uint64_t bricks = 0;
    for (std::uint32_t row = 0; row < voxel_core::CHUNK_CELLS / 32; ++row) {
        const auto* at = reinterpret_cast<const __m128i*>(kinds.data() + row * 32);
        const __m128i zero = _mm_setzero_si128();
        const std::uint32_t pass = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(at), zero))) |
                                   static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(at + 1), zero))) << 16;
        rows[row] = ~pass;
        const std::uint32_t z = row & 31, y = row / 32;
        for (std::uint32_t quarter = 0; quarter < 4; ++quarter)
            if ((rows[row] >> (8 * quarter)) & 0xffu) bricks |= std::uint64_t{1} << (quarter + z / 8 * 4 + y / 8 * 16);
    }
    if (bricks == 0) rows.clear();
    it->second = {std::move(rows), bricks, chunk.get()};
    return it->second;
}

ProbeKind SurfaceProbe::stop_kind(std::uint16_t id) {
    return id >= voxel_core::BLOCK_KIND_COUNT || is_light_block(id) || voxel_core::block_is_solid(id) ? ProbeKind::Block
                                                                                                       : ProbeKind::Water;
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
    return (kinds->rows[lz + ly * 32] >> lx) & 1u ? 0 : 1;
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
namespace {

// Eight rays' start, as the kit's start_eight makes it (the same operations lane by lane) from
// directions already in lanes: the view makes its pixel rays there.
struct LaneStart {
    __m256 unit[3], next[3], delta[3];
    std::int32_t from[3];
    int live = 0;  // a bit per lane whose walk starts
};

[[gnu::target("avx2"), gnu::always_inline]] inline LaneStart start_lanes(glm::vec3 origin, __m256 x, __m256 y, __m256 z) {
    LaneStart out;
    const __m256 len2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z));
    const __m256 len = _mm256_sqrt_ps(len2);
    const bool shared_ok = std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(origin.z);
    const __m256 ok = _mm256_and_ps(_mm256_cmp_ps(len2, _mm256_setzero_ps(), _CMP_GT_OQ),
                                    _mm256_cmp_ps(len, _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ));
    const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 dir[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
        out.from[a] = scenes::kit::floor_cell(origin[a]);
        const __m256 da = _mm256_div_ps(dir[a], len);
        const __m256 pos = _mm256_cmp_ps(da, _mm256_setzero_ps(), _CMP_GT_OQ), neg = _mm256_cmp_ps(da, _mm256_setzero_ps(), _CMP_LT_OQ);
        const __m256 size = _mm256_andnot_ps(sign, da);
        const __m256 towards = _mm256_blendv_ps(_mm256_set1_ps(origin[a] - static_cast<float>(out.from[a])),
                                                _mm256_set1_ps(static_cast<float>(out.from[a]) + 1.0f - origin[a]), pos);
        out.unit[a] = da;
        out.next[a] = _mm256_blendv_ps(inf, _mm256_div_ps(towards, size), _mm256_or_ps(pos, neg));
        out.delta[a] =
            _mm256_blendv_ps(inf, _mm256_div_ps(_mm256_set1_ps(1.0f), size), _mm256_cmp_ps(da, _mm256_setzero_ps(), _CMP_NEQ_UQ));
    }
    out.live = shared_ok ? _mm256_movemask_ps(ok) : 0;
    return out;
}

// pixel_ray of the eight pixels (2 (c + i), 2 r), the kit's camera_ray in lanes: the same products,
// sums and quotients in the same order, so each lane's ray is the scalar one to the bit.
[[gnu::target("avx2"), gnu::always_inline]] inline void pixel_rays(const CaptureCamera& camera, std::uint32_t c, std::uint32_t r,
                                                                 std::uint32_t width, std::uint32_t height, __m256 (&out)[3]) {
    const __m256 w = _mm256_set1_ps(static_cast<float>(width)), h = _mm256_set1_ps(static_cast<float>(height));
    const __m256 two = _mm256_set1_ps(2.0f), one = _mm256_set1_ps(1.0f), tan30 = _mm256_set1_ps(scenes::kit::TAN_30);
    const __m256i x = _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(2 * c)), _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14));
    const __m256 px = _mm256_add_ps(_mm256_cvtepi32_ps(x), _mm256_set1_ps(0.5f));
    const __m256 py = _mm256_set1_ps(static_cast<float>(2 * r) + 0.5f);
    // a = (2 px / w - 1) tan30 w / h, b = (1 - 2 py / h) tan30, the direction (a, b, -1) turned by q.
    const __m256 a = _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_div_ps(_mm256_mul_ps(two, px), w), one), tan30), w), h);
    const __m256 b = _mm256_mul_ps(_mm256_sub_ps(one, _mm256_div_ps(_mm256_mul_ps(two, py), h)), tan30);
    const __m256 vz = _mm256_set1_ps(-1.0f);
    const glm::quat& q = camera.rotation;
    const __m256 qx = _mm256_set1_ps(q.x), qy = _mm256_set1_ps(q.y), qz = _mm256_set1_ps(q.z), qw = _mm256_set1_ps(q.w);
    // uv = cross(q.xyz, v), uuv = cross(q.xyz, uv), v + (uv w + uuv) 2: glm's order.
    const __m256 uvx = _mm256_sub_ps(_mm256_mul_ps(qy, vz), _mm256_mul_ps(b, qz));
    const __m256 uvy = _mm256_sub_ps(_mm256_mul_ps(qz, a), _mm256_mul_ps(vz, qx));
    const __m256 uvz = _mm256_sub_ps(_mm256_mul_ps(qx, b), _mm256_mul_ps(a, qy));
    const __m256 uuvx = _mm256_sub_ps(_mm256_mul_ps(qy, uvz), _mm256_mul_ps(uvy, qz));
    const __m256 uuvy = _mm256_sub_ps(_mm256_mul_ps(qz, uvx), _mm256_mul_ps(uvz, qx));
    const __m256 uuvz = _mm256_sub_ps(_mm256_mul_ps(qx, uvy), _mm256_mul_ps(uvx, qy));
    out[0] = _mm256_add_ps(a, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(uvx, qw), uuvx), two));
    out[1] = _mm256_add_ps(b, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(uvy, qw), uuvy), two));
    out[2] = _mm256_add_ps(vz, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(uvz, qw), uuvz), two));
}

// What each lane met: a bit per lane that met a cell, the cell, and the chunk's kinds and the cell's
// index there (its kind, and its block through the kinds' chunk).
struct LaneHits {
    int found = 0;
    alignas(32) std::int32_t cell[3][8];
    alignas(32) std::int32_t index[8];
    const SurfaceProbe::Kinds* kinds[8];
};

// Eight rays side by side, each lane doing what surface_walk does in the same order: the cell's
// box, then leave_box's sums, its choice of the axis that leaves first and its counts of the steps
// the other axes take before it (a single cell's step is leave_box of a box of 1). The sums of one
// ray wait on each other, four cycles an add; eight rays' wait together. The walk's state stays in
// registers; a lane's chunk is looked up one by one as it enters it (each lane holds a chunk of its
// own), and each lane's cell read as a bit of its chunk's rows of stops.
[[gnu::target("avx2")]] void walk_lanes(SurfaceProbe& probe, const LaneStart& start, LaneHits& met) {
    using scenes::kit::store_i;
    constexpr float INF = std::numeric_limits<float>::infinity();
    met.found = 0;
    int live = start.live, moved = 0;
    // Every lane starts in the origin's cell, so outside the heights all end there, and inside
    // they share its chunk, looked up once.
    if (live == 0 || start.from[1] < -64 || start.from[1] > 191) return;
    const voxel_core::ChunkPos origin_chunk{start.from[0] >> 5, start.from[1] >> 5, start.from[2] >> 5};
    const SurfaceProbe::Kinds* kinds[8];
    {
        const SurfaceProbe::Kinds& first = probe.chunk_kinds(origin_chunk);
        for (auto& k : kinds) k = &first;
    }
    __m256i at[3] = {_mm256_set1_epi32(origin_chunk.x), _mm256_set1_epi32(origin_chunk.y), _mm256_set1_epi32(origin_chunk.z)};
    // Each lane's bricks' mask in halves, kept beside the registers for the lanes that change chunk,
    // and its rows of stops.
    alignas(32) std::uint32_t low_of[8], high_of[8];
    for (int i = 0; i < 8; ++i) {
        low_of[i] = static_cast<std::uint32_t>(kinds[0]->bricks);
        high_of[i] = static_cast<std::uint32_t>(kinds[0]->bricks >> 32);
    }
    __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(low_of)),
            high = _mm256_load_si256(reinterpret_cast<const __m256i*>(high_of));
    static constexpr std::array<std::uint32_t, voxel_core::CHUNK_CELLS / 32> NO_STOPS{};
    const auto rows_of = [](const SurfaceProbe::Kinds* k) { return k->rows.empty() ? NO_STOPS.data() : k->rows.data(); };
    const std::uint32_t* rows[8];
    for (auto& r : rows) r = rows_of(kinds[0]);

    __m256i cell[3], s[3];
    __m256 next[3], d[3];
    for (int a = 0; a < 3; ++a) {
        cell[a] = _mm256_set1_epi32(start.from[a]);
        next[a] = start.next[a];
        d[a] = start.delta[a];
        // +1 up, -1 down, 0 along neither.
        s[a] = _mm256_sub_epi32(_mm256_castps_si256(_mm256_cmp_ps(start.unit[a], _mm256_setzero_ps(), _CMP_LT_OQ)),
                                _mm256_castps_si256(_mm256_cmp_ps(start.unit[a], _mm256_setzero_ps(), _CMP_GT_OQ)));
    }
    const __m256i one = _mm256_set1_epi32(1), all = _mm256_set1_epi32(-1);
    const __m256 inf = _mm256_set1_ps(INF), reach = _mm256_set1_ps(SURFACE_REACH);
    const __m256i up[3] = {_mm256_cmpgt_epi32(s[0], _mm256_setzero_si256()), _mm256_cmpgt_epi32(s[1], _mm256_setzero_si256()),
                           _mm256_cmpgt_epi32(s[2], _mm256_setzero_si256())};
    const __m256i moves[3] = {_mm256_abs_epi32(s[0]), _mm256_abs_epi32(s[1]), _mm256_abs_epi32(s[2])};
    // Row k holds every lane's k-th sum of x, then of y, then of z.
    alignas(32) float sums[32][3][8];
    while (live != 0) {
        // The cells' boxes as box_of finds them, in lanes: a lane's chunk and its bricks are looked
        // up again only when it enters another chunk, and its cell's kind read only in a brick
        // that holds a stop.
        const __m256i outside =
            _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(-64), cell[1]), _mm256_cmpgt_epi32(cell[1], _mm256_set1_epi32(191)));
        live &= ~_mm256_movemask_ps(_mm256_castsi256_ps(outside));
        if (live == 0) break;
        const __m256i kx = _mm256_srai_epi32(cell[0], 5), ky = _mm256_srai_epi32(cell[1], 5), kz = _mm256_srai_epi32(cell[2], 5);
        const __m256i same = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi32(kx, at[0]), _mm256_cmpeq_epi32(ky, at[1])),
                                              _mm256_cmpeq_epi32(kz, at[2]));
        if (int fresh = live & ~_mm256_movemask_ps(_mm256_castsi256_ps(same)); fresh != 0) {
            alignas(32) std::int32_t k3[3][8];
            store_i(k3[0], kx), store_i(k3[1], ky), store_i(k3[2], kz);
            // Neighbouring rays mostly cross into the same chunk together: a lane entering the chunk
            // the lane before it entered takes that lookup.
            int before = -1;
            for (; fresh != 0; fresh &= fresh - 1) {
                const int i = std::countr_zero(static_cast<unsigned>(fresh));
                const SurfaceProbe::Kinds* k =
                    before >= 0 && k3[0][i] == k3[0][before] && k3[1][i] == k3[1][before] && k3[2][i] == k3[2][before]
                        ? kinds[before]
                        : &probe.chunk_kinds({k3[0][i], k3[1][i], k3[2][i]});
                kinds[i] = k;
                low_of[i] = static_cast<std::uint32_t>(k->bricks);
                high_of[i] = static_cast<std::uint32_t>(k->bricks >> 32);
                rows[i] = rows_of(k);
                before = i;
            }
            // Every live lane is in the chunk it holds now; a finished lane's are not read again.
            at[0] = kx, at[1] = ky, at[2] = kz;
            low = _mm256_load_si256(reinterpret_cast<const __m256i*>(low_of));
            high = _mm256_load_si256(reinterpret_cast<const __m256i*>(high_of));
        }
        const __m256i m31 = _mm256_set1_epi32(31), m7 = _mm256_set1_epi32(7 << 3);
        const __m256i ux = _mm256_and_si256(cell[0], m31), uy = _mm256_and_si256(cell[1], m31), uz = _mm256_and_si256(cell[2], m31);
        const __m256i brick = _mm256_add_epi32(_mm256_srli_epi32(ux, 3), _mm256_add_epi32(_mm256_srli_epi32(_mm256_and_si256(uz, m7), 1),
                                                                                         _mm256_slli_epi32(_mm256_and_si256(uy, m7), 1)));
        // A shift by 32 or more gives 0, so each half answers only for its own bricks.
        const __m256i held = _mm256_and_si256(
            _mm256_or_si256(_mm256_srlv_epi32(low, brick), _mm256_srlv_epi32(high, _mm256_sub_epi32(brick, _mm256_set1_epi32(32)))), one);
        const __m256i empty = _mm256_cmpeq_epi32(_mm256_or_si256(low, high), _mm256_setzero_si256());
        const __m256i in_held = _mm256_cmpeq_epi32(held, one);
        {
            // Each lane's cell's bit in its row of stops, read one by one: the bits of a brick that
            // holds no stop are clear, and a chunk without stops reads rows of none.
            const __m256i row = _mm256_add_epi32(uz, _mm256_slli_epi32(uy, 5));
            alignas(32) std::int32_t rows_at[8], xs[8];
            store_i(rows_at, row), store_i(xs, ux);
            int stop_bits = 0;
            for (int i = 0; i < 8; ++i) stop_bits |= static_cast<int>((rows[i][rows_at[i]] >> xs[i]) & 1u) << i;
            if (const int stops = live & stop_bits; stops != 0) {
                if (const int hits = stops & moved; hits != 0) {
                    alignas(32) std::int32_t where[3][8];
                    for (int a = 0; a < 3; ++a) store_i(where[a], cell[a]);
                    for (int left = hits; left != 0; left &= left - 1) {
                        const int i = std::countr_zero(static_cast<unsigned>(left));
                        for (int a = 0; a < 3; ++a) met.cell[a][i] = where[a][i];
                        met.index[i] = xs[i] + rows_at[i] * 32;
                        met.kinds[i] = kinds[i];
                    }
                    met.found |= hits;
                }
                live &= ~stops;
                if (live == 0) break;
            }
        }
        const __m256i box = _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_set1_epi32(8), one, in_held), _mm256_set1_epi32(32), empty);
        const __m256i below = _mm256_sub_epi32(box, one);
        __m256i n[3];
        __m256i longest = one;
        for (int a = 0; a < 3; ++a) {
            const __m256i local = _mm256_and_si256(cell[a], below);
            n[a] = _mm256_sign_epi32(_mm256_blendv_epi8(_mm256_add_epi32(local, one), _mm256_sub_epi32(box, local), up[a]), moves[a]);
            longest = _mm256_max_epi32(longest, n[a]);
        }
        // The longest box among the live lanes, folded in registers.
        const __m256i lanes = scenes::kit::lane_mask(live);
        __m256i widest = _mm256_and_si256(longest, lanes);
        widest = _mm256_max_epi32(widest, _mm256_permute2x128_si256(widest, widest, 1));
        widest = _mm256_max_epi32(widest, _mm256_shuffle_epi32(widest, 0x4e));
        widest = _mm256_max_epi32(widest, _mm256_shuffle_epi32(widest, 0xb1));
        const std::int32_t most = std::max(1, _mm256_cvtsi256_si32(widest));
        if (most == 1) {
            // Every live lane takes one step: its next sums are the last inside, the least leaves,
            // and no other axis's sum comes before it (ties go to the axis that leaves).
            const __m256 z_first = _mm256_and_ps(_mm256_cmp_ps(next[2], next[0], _CMP_LT_OQ), _mm256_cmp_ps(next[2], next[1], _CMP_LT_OQ));
            const __m256 y_first = _mm256_andnot_ps(z_first, _mm256_cmp_ps(next[0], next[1], _CMP_GT_OQ));
            const __m256 x_first = _mm256_andnot_ps(_mm256_or_ps(z_first, y_first), _mm256_castsi256_ps(all));
            const __m256 leaving = _mm256_blendv_ps(_mm256_blendv_ps(next[0], next[1], y_first), next[2], z_first);
            const int over = _mm256_movemask_ps(_mm256_and_ps(_mm256_castsi256_ps(lanes), _mm256_cmp_ps(reach, leaving, _CMP_LT_OQ)));
            const __m256 leaves[3] = {x_first, y_first, z_first};
            for (int a = 0; a < 3; ++a) {
                cell[a] = _mm256_add_epi32(cell[a], _mm256_and_si256(s[a], _mm256_castps_si256(leaves[a])));
                next[a] = _mm256_blendv_ps(next[a], _mm256_add_ps(leaving, d[a]), leaves[a]);
            }
            live &= ~over;
            moved |= live;
            continue;
        }
        // Each axis's last sum inside the box, picked as the chain passes it; infinity on an axis the
        // ray does not move along (its steps are 0, never met).
        __m256 x = next[0], y = next[1], z = next[2];
        __m256 lx = inf, ly = inf, lz = inf;
        __m256i k1 = one;
        for (std::int32_t k = 0; k < most; ++k) {
            _mm256_store_ps(sums[k][0], x), _mm256_store_ps(sums[k][1], y), _mm256_store_ps(sums[k][2], z);
            lx = _mm256_blendv_ps(lx, x, _mm256_castsi256_ps(_mm256_cmpeq_epi32(k1, n[0])));
            ly = _mm256_blendv_ps(ly, y, _mm256_castsi256_ps(_mm256_cmpeq_epi32(k1, n[1])));
            lz = _mm256_blendv_ps(lz, z, _mm256_castsi256_ps(_mm256_cmpeq_epi32(k1, n[2])));
            x = _mm256_add_ps(x, d[0]), y = _mm256_add_ps(y, d[1]), z = _mm256_add_ps(z, d[2]);
            k1 = _mm256_add_epi32(k1, one);
        }
        const __m256 z_first = _mm256_and_ps(_mm256_cmp_ps(lz, lx, _CMP_LT_OQ), _mm256_cmp_ps(lz, ly, _CMP_LT_OQ));
        const __m256 y_first = _mm256_andnot_ps(z_first, _mm256_cmp_ps(lx, ly, _CMP_GT_OQ));
        const __m256 x_first = _mm256_andnot_ps(_mm256_or_ps(z_first, y_first), _mm256_castsi256_ps(all));
        const __m256 leaving = _mm256_blendv_ps(_mm256_blendv_ps(lx, ly, y_first), lz, z_first);
        // Past the reach the walk ends with nothing met.
        const int over = _mm256_movemask_ps(_mm256_and_ps(_mm256_castsi256_ps(lanes), _mm256_cmp_ps(reach, leaving, _CMP_LT_OQ)));
        // The steps of each axis whose sum is below the leaving one, or equal to it on an axis
        // taken before the one leaving (x before y and z, y before z): below the next float up,
        // as the sums are not negative. The leaving axis counts none here; it takes all its steps.
        const __m256 up_one = _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(leaving), one));
        const __m256 none = _mm256_set1_ps(-INF);
        const __m256 below_x = _mm256_blendv_ps(up_one, none, x_first);
        const __m256 below_y = _mm256_blendv_ps(_mm256_blendv_ps(leaving, up_one, z_first), none, y_first);
        const __m256 below_z = _mm256_blendv_ps(leaving, none, z_first);
        // The counted sums of an axis come first (the sums only grow), so the count stops at the
        // first sum where no live lane counts any more, and the sum it stops at is the one at its
        // count, settled above and so stored.
        __m256i tx = _mm256_setzero_si256(), ty = _mm256_setzero_si256(), tz = _mm256_setzero_si256();
        for (std::int32_t k = 0; k < most; ++k) {
            const __m256 cx = _mm256_cmp_ps(_mm256_load_ps(sums[k][0]), below_x, _CMP_LT_OQ);
            const __m256 cy = _mm256_cmp_ps(_mm256_load_ps(sums[k][1]), below_y, _CMP_LT_OQ);
            const __m256 cz = _mm256_cmp_ps(_mm256_load_ps(sums[k][2]), below_z, _CMP_LT_OQ);
            tx = _mm256_sub_epi32(tx, _mm256_castps_si256(cx));
            ty = _mm256_sub_epi32(ty, _mm256_castps_si256(cy));
            tz = _mm256_sub_epi32(tz, _mm256_castps_si256(cz));
        }
        // The axis leaving takes all its steps to the box's side and its next sum past the last;
        // the others their counted steps and the sum they stopped at (a lane that is done may
        // count past what was stored; its state is not read again).
        const __m256i taken[3] = {tx, ty, tz};
        const __m256 leaves[3] = {x_first, y_first, z_first};
        const __m256i last_row = _mm256_set1_epi32(most - 1);
        const __m256i lane_index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        for (int a = 0; a < 3; ++a) {
            const __m256i at_sum = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_min_epi32(taken[a], last_row), _mm256_set1_epi32(24)),
                                                    _mm256_add_epi32(lane_index, _mm256_set1_epi32(8 * a)));
            const __m256 stopped = _mm256_i32gather_ps(&sums[0][0][0], at_sum, 4);
            const __m256i cnt = _mm256_blendv_epi8(taken[a], n[a], _mm256_castps_si256(leaves[a]));
            cell[a] = _mm256_add_epi32(cell[a], _mm256_sign_epi32(cnt, s[a]));
            next[a] = _mm256_blendv_ps(stopped, _mm256_add_ps(leaving, d[a]), leaves[a]);
        }
        live &= ~over;
        moved |= live;
    }
}

// The view's rows in lanes: eight pixel rays made, started and walked together, their hits
// written as they are met, lane by lane.
[[gnu::target("avx2")]] void view_row_lanes(SurfaceProbe& probe, const CaptureCamera& camera, std::uint32_t c, std::uint32_t r,
                                            std::uint32_t width, std::uint32_t height, std::vector<SurfaceHit>& hits) {
    __m256 ray[3];
    pixel_rays(camera, c, r, width, height, ray);
    LaneHits met;
    walk_lanes(probe, start_lanes(camera.translation, ray[0], ray[1], ray[2]), met);
    for (int left = met.found; left != 0; left &= left - 1) {
        const int i = std::countr_zero(static_cast<unsigned>(left));
        const SurfaceProbe::Kinds& kinds = *met.kinds[i];
        const auto index = static_cast<std::uint32_t>(met.index[i]);
        const std::uint16_t block = kinds.chunk->block_at(index);
        hits.push_back({SurfaceProbe::stop_kind(block), block, glm::ivec3(met.cell[0][i], met.cell[1][i], met.cell[2][i])});
    }
}

// surface_walk_eight's lanes: the directions moved into lanes, walked, and the cells met handed out.
[[gnu::target("avx2")]] void walk_eight(SurfaceProbe& probe, glm::vec3 origin, std::span<const glm::vec3, 8> directions,
                                        std::span<std::optional<glm::ivec3>, 8> out) {
    alignas(32) float dir[3][8];
    for (int i = 0; i < 8; ++i)
        for (int a = 0; a < 3; ++a) dir[a][i] = directions[i][a];
    LaneHits met;
    walk_lanes(probe, start_lanes(origin, _mm256_load_ps(dir[0]), _mm256_load_ps(dir[1]), _mm256_load_ps(dir[2])), met);
    for (int i = 0; i < 8; ++i)
        out[i] = (met.found >> i) & 1 ? std::optional(glm::ivec3(met.cell[0][i], met.cell[1][i], met.cell[2][i])) : std::nullopt;
}

}  // namespace
#endif

#if defined(__x86_64__)
namespace {
[[gnu::target("avx2")]] void rays_out(const CaptureCamera& camera, std::uint32_t c, std::uint32_t r, std::uint32_t width,
                                      std::uint32_t height, std::span<glm::vec3, 8> out) {
    __m256 ray[3];
    pixel_rays(camera, c, r, width, height, ray);
    alignas(32) float axis[3][8];
    for (int a = 0; a < 3; ++a) _mm256_store_ps(axis[a], ray[a]);
    for (int i = 0; i < 8; ++i) out[i] = glm::vec3(axis[0][i], axis[1][i], axis[2][i]);
}
}  // namespace
#endif

bool pixel_rays_eight(const CaptureCamera& camera, std::uint32_t c, std::uint32_t r, std::uint32_t width, std::uint32_t height,
                      std::span<glm::vec3, 8> out) {
#if defined(__x86_64__)
    if (!scenes::kit::ray_setup_avx2()) return false;
    rays_out(camera, c, r, width, height, out);
    return true;
#else
    return false;
#endif
}

bool surface_walk_eight(SurfaceProbe& probe, glm::vec3 origin, std::span<const glm::vec3, 8> directions,
                        std::span<std::optional<glm::ivec3>, 8> out) {
#if defined(__x86_64__)
    if (!scenes::kit::ray_setup_avx2()) return false;
    walk_eight(probe, origin, directions, out);
    return true;
#else
    return false;
#endif
}

SurfaceView surface_view(SurfaceProbe& probe, const CaptureCamera& camera, std::uint32_t width, std::uint32_t height,
                         SurfaceWalk walk) {
    SurfaceView view;
    view.rays = std::uint64_t{width / 2} * (height / 2);
    // Most rays meet a cell: room for all of them once, rather than the hits moved as they grow.
    view.hits.reserve(view.rays);
    bool lanes = walk == SurfaceWalk::Lanes;
#if defined(__x86_64__)
    lanes = lanes && scenes::kit::ray_setup_avx2();
#else
    lanes = false;
#endif
    for (std::uint32_t r = 0; r < height / 2; ++r) {
        std::uint32_t c = 0;
#if defined(__x86_64__)
        if (lanes)
            for (; c + 8 <= width / 2; c += 8) view_row_lanes(probe, camera, c, r, width, height, view.hits);
#endif
        for (; c < width / 2; ++c) {
            const auto cell = surface_walk(probe, camera.translation, pixel_ray(camera, 2 * c, 2 * r, width, height));
            if (!cell) continue;
            const auto [kind, id] = probe.probe_block(*cell);
            view.hits.push_back({kind, id, *cell});
        }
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
    return surface_view_checks(scene, camera, width, height, report, info, ViewSource(cast_surface_views));
}

std::vector<std::string> surface_view_checks(std::string_view scene, const CaptureCamera& camera, std::uint32_t width,
                                             std::uint32_t height, base::json::Value& report, std::vector<std::string>& info,
                                             const ViewSource& views) {
    if (share_table(scene).empty()) return {};
    auto cast = views(camera, width, height);
    if (!cast) return {std::move(cast.error())};
    return judge_surface_views(scene, cast->first, cast->second, report, info);
}

}  // namespace client::scene_harness
