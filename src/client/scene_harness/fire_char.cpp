#include "client/scene_harness/fire_char.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "client/scene_harness/fire_char_look.hpp"
#include "client/scenes/kit/avx2_lanes.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "platform/asset_root.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/fire_fixtures.hpp"

namespace client::scene_harness {
namespace {

constexpr float RAY_LIMIT = 96.0f;
// How far the column heights let a ray cross cells unseen.
constexpr float SKIP_REACH = 200.0f;
// A stretch's cells are looked at from a sixteenth before it to a sixteenth past it. Past
// SKIP_REACH the walk's rounding could outgrow the margins: from there it looks at every cell.
constexpr float STRETCH_MARGIN = 1.0f / 16.0f;
// Stretches closer than this are walked as one: a group's lanes step through the air between
// for less than a lane costs taking up its next stretch alone.
constexpr float STRETCH_GAP = 64.0f;
// How far above a column's highest cell a ray passes clear of it.
constexpr float CLEAR_MARGIN = 1.0f / 16.0f;
constexpr double MAX_CHAR_RATIO = 0.5;
constexpr double MAX_ASH_CHROMA = 0.08;
constexpr double MIN_ASH_RATIO = 0.6, MAX_ASH_RATIO = 1.6;
constexpr float ASH_REACH = 2.5f;
constexpr double WR = 0.2126f, WG = 0.7152f, WB = 0.0722f;

// Where the fixture's fires drop their ash, in the order the ground under them is listed.
constexpr std::array<glm::ivec3, 6> ASH_DROPS{{{0, 66, -4}, {0, 68, -4}, {4, 65, -4}, {4, 67, -4}, {1, 67, -4}, {3, 66, -4}}};

bool is_wood(voxel_core::BlockId id) {
    namespace b = voxel_core::blocks;
    return id == b::PLANKS || id == b::LOG || id == b::LEAVES || id == 24 || id == 44 || id == 47;
}

// The solid wood cells of the loaded chunks, read through the chunks whose palettes hold wood.
std::vector<glm::ivec3> solid_wood_cells(const game::mirror::ClientWorld& world) {
    constexpr auto SIDE = static_cast<std::int32_t>(voxel_core::CHUNK_SIZE);
    std::vector<glm::ivec3> out;
    for (const auto& [pos, chunk] : world.chunks) {
        if (!chunk || chunk->solid_kind() == voxel_core::SolidMaskKind::AllEmpty) continue;
        const auto& palette = chunk->palette();
        if (std::none_of(palette.begin(), palette.end(), is_wood)) continue;
        const glm::ivec3 origin = glm::ivec3(pos.x, pos.y, pos.z) * SIDE;
        const bool all = chunk->solid_kind() == voxel_core::SolidMaskKind::AllSolid;
        const auto words = chunk->solid_words();
        for (std::int32_t y = 0; y < SIDE; ++y)
            for (std::int32_t z = 0; z < SIDE; ++z)
                for (std::uint32_t w = all ? ~0u : words[static_cast<std::size_t>(z + y * SIDE)]; w != 0; w &= w - 1) {
                    const auto x = std::countr_zero(w);
                    if (is_wood(chunk->block_at(voxel_core::cell_index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                                                       static_cast<std::uint32_t>(z)))))
                        out.push_back(origin + glm::ivec3(x, y, z));
                }
    }
    return out;
}

// Boxes (inclusive cells) holding every listed cell: one, or two where the cells fall apart
// along x or z with two columns or more between them, split across the widest such gap.
std::vector<std::pair<glm::ivec3, glm::ivec3>> split_boxes(std::span<const glm::ivec3> cells) {
    if (cells.empty()) return {};
    const auto box_of = [](auto first, auto last) {
        std::pair<glm::ivec3, glm::ivec3> b{*first, *first};
        for (auto it = first; it != last; ++it) b = {glm::min(b.first, *it), glm::max(b.second, *it)};
        return b;
    };
    std::vector<glm::ivec3> sorted(cells.begin(), cells.end());
    int axis = -1;
    std::int32_t cut = 0, widest = 2;
    for (const int a : {0, 2}) {
        std::vector<std::int32_t> at;
        for (const glm::ivec3 c : cells) at.push_back(c[a]);
        std::sort(at.begin(), at.end());
        for (std::size_t i = 1; i < at.size(); ++i)
            if (at[i] - at[i - 1] > widest) widest = at[i] - at[i - 1], axis = a, cut = at[i];
    }
    if (axis < 0) return {box_of(sorted.begin(), sorted.end())};
    const auto mid = std::partition(sorted.begin(), sorted.end(), [&](glm::ivec3 c) { return c[axis] < cut; });
    return {box_of(sorted.begin(), mid), box_of(mid, sorted.end())};
}

bool in_hut_footprint(glm::ivec3 c) { return 0 <= c.x && c.x <= 4 && -8 <= c.z && c.z <= -4; }

bool block_is(WorldCells& cells, glm::ivec3 c, std::optional<voxel_core::BlockId> kind) {
    if (!kind) return false;
    const auto id = cells.at(c);
    return id && *id == *kind;
}

glm::dvec3 mean_linear_rgb(std::span<const std::uint8_t> pixels, std::span<const std::uint64_t> indices) {
    const auto& lin = srgb_linear_table();
    glm::dvec3 sum(0.0);
    for (const std::uint64_t k : indices) {
        const std::uint8_t* px = pixels.data() + 4 * k;
        sum += glm::dvec3(lin[px[0]], lin[px[1]], lin[px[2]]);
    }
    return sum / static_cast<double>(indices.size());
}

double luma_of(glm::dvec3 c) { return c.r * WR + c.g * WG + c.b * WB; }

// unburnt_luma: the unburnt panel's mean linear luma, when it has samples enough.
CheckOutcome char_line(const FireCheckContext& ctx, const CharSampleLists& lists, double unburnt_luma) {
    if (lists.charred.size() < MIN_CHAR_SAMPLES)
        return {true, fmt::format("charred front: {} samples < {}", lists.charred.size(), MIN_CHAR_SAMPLES)};
    if (lists.unburnt.size() < MIN_CHAR_SAMPLES)
        return {true, fmt::format("unburnt panel: {} samples < {}", lists.unburnt.size(), MIN_CHAR_SAMPLES)};
    const double ratio = mean_linear_luma(ctx.pixels, lists.charred) / unburnt_luma;
    return at_most("charred over unburnt planks, linear luma", ratio, MAX_CHAR_RATIO);
}

CheckOutcome ash_line(const FireCheckContext& ctx, const CharSampleLists& lists) {
    if (lists.ash.size() < MIN_CHAR_SAMPLES || lists.grass.size() < MIN_CHAR_SAMPLES)
        return {true, fmt::format("ash {} / grass {} samples < {}", lists.ash.size(), lists.grass.size(), MIN_CHAR_SAMPLES)};
    const glm::dvec3 ash = mean_linear_rgb(ctx.pixels, lists.ash);
    const double hi = std::max({ash.r, ash.g, ash.b}), lo = std::min({ash.r, ash.g, ash.b});
    const double chroma = hi > 0.0 ? (hi - lo) / hi : 0.0;
    CheckOutcome out = at_most("ash chroma", chroma, MAX_ASH_CHROMA);
    if (out.failed) return out;
    const double grass = luma_of(mean_linear_rgb(ctx.pixels, lists.grass));
    const CheckOutcome ratio = within("; ash over grass linear luma", luma_of(ash) / std::max(grass, std::numeric_limits<double>::min()),
                                      MIN_ASH_RATIO, MAX_ASH_RATIO);
    if (ratio.failed) return ratio;
    out.text += ratio.text;
    return out;
}

}  // namespace

const voxel_core::Chunk* WorldCells::chunk_of(glm::ivec3 cell) {
    const glm::ivec3 pos(voxel_core::chunk_coord_of(cell.x), voxel_core::chunk_coord_of(cell.y), voxel_core::chunk_coord_of(cell.z));
    if (!valid_ || pos != last_) {
        const auto it = world_->chunks.find({pos.x, pos.y, pos.z});
        chunk_ = it == world_->chunks.end() ? nullptr : it->second.get();
        last_ = pos;
        valid_ = true;
    }
    return chunk_;
}

std::optional<voxel_core::BlockId> WorldCells::at(glm::ivec3 cell) {
    const voxel_core::Chunk* chunk = chunk_of(cell);
    if (chunk == nullptr) return std::nullopt;
    return chunk->block_at(voxel_core::cell_index(static_cast<std::uint32_t>(voxel_core::local_coord_of(cell.x)),
                                                  static_cast<std::uint32_t>(voxel_core::local_coord_of(cell.y)),
                                                  static_cast<std::uint32_t>(voxel_core::local_coord_of(cell.z))));
}

void WorldCells::build_solid_grid() {
    grid_built_ = true;
    constexpr auto SIDE = static_cast<std::int32_t>(voxel_core::CHUNK_SIZE);
    std::optional<std::pair<glm::ivec3, glm::ivec3>> chunks;  // inclusive chunk coordinates
    for (const auto& [pos, chunk] : world_->chunks) {
        if (!chunk || chunk->solid_kind() == voxel_core::SolidMaskKind::AllEmpty) continue;
        const glm::ivec3 c(pos.x, pos.y, pos.z);
        chunks = chunks ? std::pair{glm::min(chunks->first, c), glm::max(chunks->second, c)} : std::pair{c, c};
    }
    if (!chunks) return;
    grid_lo_ = chunks->first * SIDE;
    grid_size_ = (chunks->second - chunks->first + 1) * SIDE;
    const std::size_t row_words = static_cast<std::size_t>(grid_size_.x / 32);
    grid_.assign(row_words * static_cast<std::size_t>(grid_size_.z) * static_cast<std::size_t>(grid_size_.y), 0u);
    glm::ivec3 lo(std::numeric_limits<std::int32_t>::max()), hi(std::numeric_limits<std::int32_t>::min());
    for (const auto& [pos, chunk] : world_->chunks) {
        if (!chunk || chunk->solid_kind() == voxel_core::SolidMaskKind::AllEmpty) continue;
        const glm::ivec3 origin = glm::ivec3(pos.x, pos.y, pos.z) * SIDE;
        const glm::ivec3 at = origin - grid_lo_;
        const bool all = chunk->solid_kind() == voxel_core::SolidMaskKind::AllSolid;
        const auto words = chunk->solid_words();
        // The chunk's solid extent per axis from the union of its words (x) and the rows and
        // layers holding any: the box is per axis, so this is the cells' own box.
        std::uint32_t xs = 0, zs = 0, ys = 0;
        std::uint32_t* to = grid_.data() + static_cast<std::size_t>(at.x / 32);
        for (std::int32_t y = 0; y < SIDE; ++y) {
            std::uint32_t layer_x = 0, layer_z = 0;
            std::uint32_t* row = to + (static_cast<std::size_t>(at.y + y) * static_cast<std::size_t>(grid_size_.z) + static_cast<std::size_t>(at.z)) * row_words;
            for (std::int32_t z = 0; z < SIDE; ++z) {
                const std::uint32_t word = all ? ~0u : words[static_cast<std::size_t>(z + y * SIDE)];
                row[static_cast<std::size_t>(z) * row_words] = word;
                layer_x |= word;
                layer_z |= static_cast<std::uint32_t>(word != 0) << z;
            }
            xs |= layer_x, zs |= layer_z;
            ys |= static_cast<std::uint32_t>(layer_x != 0) << y;
        }
        if (xs == 0) continue;
        lo = glm::min(lo, origin + glm::ivec3(std::countr_zero(xs), std::countr_zero(ys), std::countr_zero(zs)));
        hi = glm::max(hi, origin + glm::ivec3(31 - std::countl_zero(xs), 31 - std::countl_zero(ys), 31 - std::countl_zero(zs)));
    }
    solid_box_ = std::pair{lo, hi};
    // Each column's highest solid cell, found from the top solid layer down until every grid
    // word's columns have one.
    const std::size_t wide = static_cast<std::size_t>(grid_size_.x), deep = static_cast<std::size_t>(grid_size_.z);
    std::vector<std::int16_t> tops(wide * deep, std::numeric_limits<std::int16_t>::min());
    std::vector<std::uint32_t> found(row_words * deep, 0u);
    // The layers holding solids; none without a solid cell (the box is then empty).
    const bool any = lo.y <= hi.y;
    const auto bottom = any ? static_cast<std::size_t>(lo.y - grid_lo_.y) : 0, top_end = any ? static_cast<std::size_t>(hi.y - grid_lo_.y) + 1 : 0;
    std::size_t unfinished = found.size();
    for (std::size_t y = top_end; y-- > bottom && unfinished != 0;) {
        const std::uint32_t* layer = grid_.data() + y * found.size();
        const auto height = static_cast<std::int16_t>(grid_lo_.y + static_cast<std::int32_t>(y));
        for (std::size_t z = 0, i = 0; z < deep; ++z) {
            std::int16_t* row = tops.data() + z * wide;
            for (std::size_t w = 0; w < row_words; ++w, ++i) {
                std::uint32_t fresh = layer[i] & ~found[i];
                if (fresh == 0) continue;
                found[i] |= fresh;
                unfinished -= found[i] == ~0u;
                // A whole word at once, as most of the ground's top layer is: bit by bit each
                // height's store waited on the bit search.
                if (fresh == ~0u) std::fill_n(row + w * 32, 32, height);
                else
                    for (; fresh != 0; fresh &= fresh - 1) row[w * 32 + static_cast<std::size_t>(std::countr_zero(fresh))] = height;
            }
        }
    }
    build_heights(tops);
}

void WorldCells::build_heights(const std::vector<std::int16_t>& tops) {
    // The columns of the grid and one round it: each one's highest solid cell of it and its
    // neighbours, by the highest of three along x, then of three of those along z.
    constexpr std::int16_t NONE = std::numeric_limits<std::int16_t>::min();
    const std::int32_t wide = grid_size_.x + 2, deep = grid_size_.z + 2;
    const auto at = [wide](std::int32_t x, std::int32_t z) { return static_cast<std::size_t>(z) * static_cast<std::size_t>(wide) + static_cast<std::size_t>(x); };
    const auto gx = static_cast<std::size_t>(grid_size_.x), w = static_cast<std::size_t>(wide);
    // Each grid row with two columns of nothing on either side, then the highest of three in
    // each column round the grid: loops of shifted maxima, eight columns a step.
    std::vector<std::int16_t> padded(gx + 4, NONE), along_x(w * static_cast<std::size_t>(deep), NONE), top(along_x.size(), NONE);
    for (std::int32_t z = 0; z < grid_size_.z; ++z) {
        std::copy_n(tops.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(z) * gx), gx, padded.begin() + 2);
        // Apart from the padded row, so the remainder's maxima need not wait on the stores.
        const std::int16_t* __restrict from = padded.data();
        std::int16_t* __restrict row = along_x.data() + at(0, z + 1);
        std::size_t x = 0;
#if defined(__x86_64__)
        // By hand: the compiler kept this loop to one column at a time.
        for (; x + 8 <= w; x += 8) {
            const auto lane = [&](std::size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x + k)); };
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_max_epi16(_mm_max_epi16(lane(0), lane(1)), lane(2)));
        }
#endif
        for (; x < w; ++x) row[x] = std::max(std::max(from[x], from[x + 1]), from[x + 2]);
    }
    for (std::int32_t z = 0; z < deep; ++z) {
        const std::int16_t* a = along_x.data() + at(0, std::max(z - 1, 0));
        const std::int16_t* b = along_x.data() + at(0, z);
        const std::int16_t* c = along_x.data() + at(0, std::min(z + 1, deep - 1));
        std::int16_t* row = top.data() + at(0, z);
        for (std::size_t x = 0; x < w; ++x) row[x] = std::max(std::max(a[x], b[x]), c[x]);
    }
    // The most common height of the columns with solids, the lowest of equals.
    std::vector<std::size_t> count(static_cast<std::size_t>(grid_size_.y), 0);
    for (const std::int16_t t : top)
        if (t != NONE) ++count[static_cast<std::size_t>(t - grid_lo_.y)];
    std::size_t best = 0;
    std::int32_t base = NONE;
    for (std::size_t y = 0; y < count.size(); ++y)
        if (count[y] > best) best = count[y], base = grid_lo_.y + static_cast<std::int32_t>(y);
    const auto clear_of = [](std::int32_t t) { return static_cast<float>(t) + 1.0f + CLEAR_MARGIN; };
    base_clear_ = clear_of(base);
    // The taller columns in boxes: those of each group of touching ones (diagonals too), then
    // while there are too many, the two whose joint box adds the least area joined.
    struct Box {
        glm::ivec2 lo, hi;  // inclusive, in the columns above
        std::int32_t top;
    };
    std::vector<Box> boxes;
    std::vector<std::uint8_t> seen(top.size(), 0);
    std::vector<glm::ivec2> stack;
    // Column by column in the order of `top`, passing over sixteen at once where none is taller.
    constexpr std::size_t RUN = 16;
    for (std::size_t i = 0; i < top.size(); ++i) {
        if (i % RUN == 0 && i + RUN <= top.size()) {
            bool taller = false;
#if defined(__x86_64__)
            // Both halves against the base at once (the base, NONE or a column's height, fits
            // the columns' width).
            const __m128i level = _mm_set1_epi16(static_cast<std::int16_t>(base));
            const auto half = [&](std::size_t k) { return _mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top.data() + i + k)), level); };
            taller = _mm_movemask_epi8(_mm_or_si128(half(0), half(8))) != 0;
#else
            for (std::size_t k = 0; k < RUN; ++k) taller |= top[i + k] > base;
#endif
            if (!taller) {
                i += RUN - 1;
                continue;
            }
        }
        if (top[i] <= base || seen[i]) continue;
        const auto x = static_cast<std::int32_t>(i % w), z = static_cast<std::int32_t>(i / w);
        Box box{{x, z}, {x, z}, NONE};
        seen[at(x, z)] = 1;
        stack.assign(1, {x, z});
        while (!stack.empty()) {
            const glm::ivec2 c = stack.back();
            stack.pop_back();
            box.lo = glm::min(box.lo, c), box.hi = glm::max(box.hi, c), box.top = std::max<std::int32_t>(box.top, top[at(c.x, c.y)]);
            for (std::int32_t dz = -1; dz <= 1; ++dz)
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    const glm::ivec2 n = c + glm::ivec2(dx, dz);
                    if (n.x < 0 || n.y < 0 || n.x >= wide || n.y >= deep || seen[at(n.x, n.y)] || top[at(n.x, n.y)] <= base) continue;
                    seen[at(n.x, n.y)] = 1;
                    stack.push_back(n);
                }
        }
        boxes.push_back(box);
    }
    const auto area = [](glm::ivec2 lo, glm::ivec2 hi) { return static_cast<std::int64_t>(hi.x - lo.x + 1) * static_cast<std::int64_t>(hi.y - lo.y + 1); };
    while (boxes.size() > TALL) {
        std::size_t bi = 0, bj = 1;
        std::int64_t least = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                const std::int64_t grown = area(glm::min(boxes[i].lo, boxes[j].lo), glm::max(boxes[i].hi, boxes[j].hi)) -
                                           area(boxes[i].lo, boxes[i].hi) - area(boxes[j].lo, boxes[j].hi);
                if (grown < least) least = grown, bi = i, bj = j;
            }
        boxes[bi] = {glm::min(boxes[bi].lo, boxes[bj].lo), glm::max(boxes[bi].hi, boxes[bj].hi), std::max(boxes[bi].top, boxes[bj].top)};
        boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(bj));
    }
    // In world cells: the first column above is one short of the grid's.
    const glm::ivec2 first(grid_lo_.x - 1, grid_lo_.z - 1);
    talls_ = boxes.size();
    for (std::size_t i = 0; i < boxes.size(); ++i)
        tall_[i] = {glm::vec2(first + boxes[i].lo), glm::vec2(first + boxes[i].hi + 1), clear_of(boxes[i].top)};
}

std::optional<std::pair<std::int32_t, std::int32_t>> WorldCells::open_tops(glm::ivec2 lo, glm::ivec2 hi, voxel_core::BlockId kind) {
    if (!grid_built_) build_solid_grid();
    if (!solid_box_) return std::nullopt;
    // Outside the grid nothing is solid.
    const std::int32_t x0 = std::max(lo.x, grid_lo_.x) - grid_lo_.x, x1 = std::min(hi.x, grid_lo_.x + grid_size_.x - 1) - grid_lo_.x;
    const std::int32_t z0 = std::max(lo.y, grid_lo_.z) - grid_lo_.z, z1 = std::min(hi.y, grid_lo_.z + grid_size_.z - 1) - grid_lo_.z;
    if (x0 > x1 || z0 > z1) return std::nullopt;
    const auto row_words = static_cast<std::size_t>(grid_size_.x / 32), depth = static_cast<std::size_t>(grid_size_.z);
    const auto word = [&](std::int32_t y, std::int32_t z, std::int32_t w) -> std::uint32_t {
        if (y >= grid_size_.y) return 0u;
        return grid_[(static_cast<std::size_t>(y) * depth + static_cast<std::size_t>(z)) * row_words + static_cast<std::size_t>(w)];
    };
    std::optional<std::pair<std::int32_t, std::int32_t>> out;
    for (std::int32_t y = 0; y < grid_size_.y; ++y)
        for (std::int32_t z = z0; z <= z1; ++z)
            for (std::int32_t w = x0 / 32; w <= x1 / 32; ++w) {
                // The columns of this word within x0..x1.
                const std::int32_t from = std::max(x0 - 32 * w, 0), to = std::min(x1 - 32 * w, 31);
                const std::uint32_t in = (to == 31 ? ~0u : (2u << to) - 1u) & ~((1u << from) - 1u);
                for (std::uint32_t open = word(y, z, w) & ~word(y + 1, z, w) & in; open != 0; open &= open - 1) {
                    const glm::ivec3 c = grid_lo_ + glm::ivec3(32 * w + std::countr_zero(open), y, z);
                    if (this->at(c) != kind) continue;
                    out = out ? std::pair{std::min(out->first, c.y), std::max(out->second, c.y)} : std::pair{c.y, c.y};
                }
            }
    return out;
}

void WorldCells::wanted_within(std::span<const Region> boxes) {
    wanted_count_ = std::min(boxes.size(), REGIONS);
    std::copy_n(boxes.begin(), wanted_count_, wanted_.begin());
}

namespace {

// A stretch of a ray, [from, to) in distances along it.
struct Stretch {
    float from = 0.0f, to = 0.0f;
};

// The stretches of a ray where it may meet something, in order, those less than STRETCH_GAP apart merged.
struct Stretches {
    static constexpr std::size_t MOST = 5;
    std::array<Stretch, MOST> list;
    std::size_t count = 0;

    void add(float from, float to) {
        if (!(from < to)) return;
        if (count > 0 && from <= list[count - 1].to + STRETCH_GAP) {
            list[count - 1].to = std::max(list[count - 1].to, to);
        } else if (count < MOST) {
            list[count++] = {from, to};
        } else {
            list[MOST - 1].to = std::numeric_limits<float>::infinity();
        }
    }
};

// The column heights as a ray's stretches read them.
struct HeightView {
    float base;
    const std::array<WorldCells::TallBox, WorldCells::TALL>& tall;
    std::size_t talls;
};

// The pieces a ray's stretches are made of: where it is below the base height, and where it is
// over each tall box below its height; an empty piece is [inf, inf).
constexpr std::size_t PIECES = 1 + WorldCells::TALL;
constexpr float NO_PIECE = std::numeric_limits<float>::infinity();

// The pieces in order of their starts, by a fixed network of swaps (the lanes take the same).
// Pieces starting together come out in either order: the stretches they make are the same.
constexpr std::array<std::pair<std::size_t, std::size_t>, 5> PIECE_SWAPS{{{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}}};
static_assert(PIECES == 4);
inline void sort_pieces(std::array<Stretch, PIECES>& p) {
    for (const auto& [i, j] : PIECE_SWAPS)
        if (p[j].from < p[i].from) std::swap(p[i], p[j]);
}

// The stretches of the ray from `o` along the unit `d` within [0, end) where it may meet
// something: wherever it is below the base height, and over each tall box wherever it is below
// the box's height. Floats serve: over the couple of hundred cells crossed unseen at most, their
// rounding moves a stretch's ends by some 1e-5 of a cell, along the ray and in height, and the
// cell walk keeps within a few thousandths of a cell of the ray, both well inside the heights'
// margins of a column and CLEAR_MARGIN. `inv` is 1 / d per axis as the walk's distance between
// boundaries gives it, a float's rounding off the exact one.
void ray_stretches(glm::vec3 o, glm::vec3 d, glm::vec3 inv_d, const HeightView& v, float end, Stretches& out) {
    const float inv_y = inv_d.y;
    // Where the ray is below `height` within [t0, t1).
    const auto below = [&](float height, float t0, float t1) -> Stretch {
        if (d.y == 0.0f) return o.y < height ? Stretch{t0, t1} : Stretch{NO_PIECE, NO_PIECE};
        const float at = (height - o.y) * inv_y;
        if (d.y < 0.0f) return {std::max(t0, at), t1};
        return {t0, std::min(t1, at)};
    };
    std::array<Stretch, PIECES> pieces;
    pieces.fill({NO_PIECE, NO_PIECE});
    pieces[0] = below(v.base, 0.0f, end);
    const float oa[2] = {o.x, o.z}, da[2] = {d.x, d.z}, inv[2] = {inv_d.x, inv_d.z};
    for (std::size_t k = 0; k < v.talls; ++k) {
        // Where the ray is over the box.
        const WorldCells::TallBox& box = v.tall[k];
        float from = 0.0f, to = end;
        for (int a = 0; a < 2; ++a) {
            if (da[a] == 0.0f) {
                if (!(box.lo[a] <= oa[a] && oa[a] < box.hi[a])) to = -1.0f;
                continue;
            }
            const float ta = (box.lo[a] - oa[a]) * inv[a], tb = (box.hi[a] - oa[a]) * inv[a];
            from = std::max(from, std::min(ta, tb));
            to = std::min(to, std::max(ta, tb));
        }
        if (from < to) pieces[1 + k] = below(box.top, from, to);
    }
    sort_pieces(pieces);
    for (const Stretch& p : pieces) out.add(p.from, p.to);
}

// How far past a wanted box a walk goes on: the walk's distances drift off the exact ones by a
// few thousandths of a cell at most.
constexpr float WANTED_MARGIN = 1.0f;

// The distance along the ray from `o` along the unit `d` (1 / d per axis `inv`) past which it
// is in none of the boxes: the farthest exit of those it passes through, and the margin; 0 when
// it passes through none. Ahead of the origin only.
float wanted_end(glm::vec3 o, glm::vec3 d, glm::vec3 inv, const std::array<WorldCells::Region, WorldCells::REGIONS>& boxes,
                 std::size_t count) {
    float out = 0.0f;
    for (std::size_t k = 0; k < count; ++k) {
        float from = 0.0f, to = std::numeric_limits<float>::infinity();
        for (int a = 0; a < 3; ++a) {
            if (d[a] == 0.0f) {
                if (!(boxes[k].lo[a] <= o[a] && o[a] < boxes[k].hi[a])) to = -1.0f;
                continue;
            }
            const float ta = (boxes[k].lo[a] - o[a]) * inv[a], tb = (boxes[k].hi[a] - o[a]) * inv[a];
            from = std::max(from, std::min(ta, tb));
            to = std::min(to, std::max(ta, tb));
        }
        if (from <= to) out = std::max(out, to + WANTED_MARGIN);
    }
    return out;
}

}  // namespace

// A ray's walk as set up before its first cell: the start and the stretches it looks in.
struct WorldCells::RayPlan {
    bool live = false;
    scenes::kit::WalkStart start;
    Stretches stretches;
};

void WorldCells::plan_ray(glm::vec3 origin, glm::vec3 direction, float limit, RayPlan& plan) const {
    // The walk of scenes::kit::walk_cells, its set-up and steps the same operations in the same
    // order, so the same cells, faces and distances; it only crosses the cells of the clear
    // stretches without looking at them.
    const auto start = scenes::kit::start_walk(origin, direction, limit);
    plan.live = start.has_value();
    if (!plan.live) return;
    plan.start = *start;
    // 1 / d from 1 / |d|, which the walk has.
    const auto inv = [&](int a) { return std::copysign(start->delta[a], start->d[a]); };
    plan_stretches(origin, inv(0), inv(1), inv(2), limit, plan);
}

void WorldCells::plan_stretches(const glm::vec3& origin, float inv_x, float inv_y, float inv_z, float limit, RayPlan& plan) const {
    float end = std::max(limit, 0.0f) + 1.0f;
    if (wanted_count_ > 0) end = std::min(wanted_end(origin, plan.start.d, glm::vec3(inv_x, inv_y, inv_z), wanted_, wanted_count_), end);
    plan.stretches.count = 0;
    ray_stretches(origin, plan.start.d, glm::vec3(inv_x, inv_y, inv_z), {base_clear_, tall_, talls_}, std::min(end, SKIP_REACH),
                  plan.stretches);
    if (end > SKIP_REACH) plan.stretches.add(SKIP_REACH, std::numeric_limits<float>::infinity());
}

WorldCells::WantedPlanes WorldCells::wanted_planes(glm::vec3 origin) const {
    WantedPlanes out;
    for (std::size_t k = 0; k < wanted_count_; ++k)
        for (int a = 0; a < 3; ++a) {
            const float lo = wanted_[k].lo[a] - origin[a], hi = wanted_[k].hi[a] - origin[a];
            out.lesser[k][a] = std::min(lo, hi), out.greater[k][a] = std::max(lo, hi);
        }
    for (std::size_t k = 0; k < talls_; ++k)
        for (int a = 0; a < 2; ++a) {
            const float o = a == 0 ? origin.x : origin.z;
            const float lo = tall_[k].lo[a] - o, hi = tall_[k].hi[a] - o;
            out.tall_lesser[k][a] = std::min(lo, hi), out.tall_greater[k][a] = std::max(lo, hi);
        }
    return out;
}

#if defined(__x86_64__)
using scenes::kit::ray_setup_avx2;

namespace {

bool walk_avx512() {
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}

}  // namespace

namespace {

// Eight lanes' stretches: Stretches lane by lane, its slots side by side.
struct StretchLanes {
    __m256 from[Stretches::MOST], to[Stretches::MOST];
    __m256i count;
};

// Stretches::add of the lanes `on`, the same comparisons and picks: std::max(a, b) is
// _mm256_max_ps(b, a) and std::min(a, b) _mm256_min_ps(b, a), NaNs included. No lane holds more
// than `HELD` stretches before it, so only the slots up to there are looked at.
template <std::size_t HELD>
[[gnu::target("avx2"), gnu::always_inline]] inline void add_lanes(StretchLanes& s, __m256 from, __m256 to, __m256 on) {
    static_assert(HELD < Stretches::MOST);
    const __m256 valid = _mm256_and_ps(on, _mm256_cmp_ps(from, to, _CMP_LT_OQ));
    const __m256i c = s.count;
    if constexpr (HELD == 0) {
        s.from[0] = _mm256_blendv_ps(s.from[0], from, valid);
        s.to[0] = _mm256_blendv_ps(s.to[0], to, valid);
        s.count = _mm256_sub_epi32(c, _mm256_castps_si256(valid));
        return;
    }
    __m256 last_to = s.to[0];
    for (std::size_t k = 1; k < HELD; ++k)
        last_to = _mm256_blendv_ps(last_to, s.to[k], _mm256_castsi256_ps(_mm256_cmpeq_epi32(c, _mm256_set1_epi32(static_cast<int>(k + 1)))));
    const __m256 merge = _mm256_and_ps(_mm256_and_ps(valid, _mm256_castsi256_ps(_mm256_cmpgt_epi32(c, _mm256_setzero_si256()))),
                                       _mm256_cmp_ps(from, _mm256_add_ps(last_to, _mm256_set1_ps(STRETCH_GAP)), _CMP_LE_OQ));
    const __m256 append = _mm256_andnot_ps(merge, valid);
    const __m256 merged = _mm256_max_ps(to, last_to);
    for (std::size_t k = 0; k <= HELD; ++k) {
        const auto kk = static_cast<int>(k);
        const __m256 is_next = _mm256_and_ps(append, _mm256_castsi256_ps(_mm256_cmpeq_epi32(c, _mm256_set1_epi32(kk))));
        __m256 t = s.to[k];
        if (k < HELD) t = _mm256_blendv_ps(t, merged, _mm256_and_ps(merge, _mm256_castsi256_ps(_mm256_cmpeq_epi32(c, _mm256_set1_epi32(kk + 1)))));
        s.to[k] = _mm256_blendv_ps(t, to, is_next);
        s.from[k] = _mm256_blendv_ps(s.from[k], from, is_next);
    }
    s.count = _mm256_sub_epi32(c, _mm256_castps_si256(append));
}

// ray_stretches' `below` of the lanes `on` (the others, and a level ray not under the height,
// no piece): where the ray is under `height` within [t0, t1).
[[gnu::target("avx2"), gnu::always_inline]] inline void below_lanes(float oy, float height, __m256 dy, __m256 inv_y, __m256 t0, __m256 t1,
                                                                    __m256 on, __m256& from, __m256& to) {
    const __m256 zero = _mm256_setzero_ps(), none = _mm256_set1_ps(NO_PIECE);
    const __m256 at = _mm256_mul_ps(_mm256_set1_ps(height - oy), inv_y);
    const __m256 down = _mm256_cmp_ps(dy, zero, _CMP_LT_OQ), up = _mm256_cmp_ps(dy, zero, _CMP_GT_OQ);
    const __m256 level = _mm256_cmp_ps(dy, zero, _CMP_EQ_OQ);
    const __m256 valid = oy < height ? on : _mm256_andnot_ps(level, on);
    from = _mm256_blendv_ps(none, _mm256_blendv_ps(t0, _mm256_max_ps(at, t0), down), valid);
    to = _mm256_blendv_ps(none, _mm256_blendv_ps(t1, _mm256_min_ps(at, t1), up), valid);
}

// ray_stretches and plan_stretches' reach of eight lanes, the same operations in the same order.
[[gnu::target("avx2"), gnu::always_inline]] inline void stretch_lanes(const glm::vec3& o, const __m256 (&d)[3], const __m256 (&inv)[3],
                                                                      const HeightView& v, __m256 span_end, __m256 beyond, StretchLanes& s) {
    const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    for (std::size_t k = 0; k < Stretches::MOST; ++k) s.from[k] = s.to[k] = _mm256_setzero_ps();
    s.count = _mm256_setzero_si256();
    __m256 from[PIECES], to[PIECES];
    for (std::size_t k = 0; k < PIECES; ++k) from[k] = to[k] = _mm256_set1_ps(NO_PIECE);
    below_lanes(o.y, v.base, d[1], inv[1], _mm256_setzero_ps(), span_end, all, from[0], to[0]);
    const float oa[2] = {o.x, o.z};
    for (std::size_t k = 0; k < v.talls; ++k) {
        const WorldCells::TallBox& box = v.tall[k];
        __m256 lo = _mm256_setzero_ps(), hi = span_end;
        for (int a = 0; a < 2; ++a) {
            const __m256 da = d[a == 0 ? 0 : 2], ia = inv[a == 0 ? 0 : 2];
            const __m256 along = _mm256_cmp_ps(da, _mm256_setzero_ps(), _CMP_NEQ_UQ);
            const __m256 ta = _mm256_mul_ps(_mm256_set1_ps(box.lo[a] - oa[a]), ia), tb = _mm256_mul_ps(_mm256_set1_ps(box.hi[a] - oa[a]), ia);
            const __m256 level_to = box.lo[a] <= oa[a] && oa[a] < box.hi[a] ? hi : _mm256_set1_ps(-1.0f);
            lo = _mm256_blendv_ps(lo, _mm256_max_ps(_mm256_min_ps(tb, ta), lo), along);
            hi = _mm256_blendv_ps(level_to, _mm256_min_ps(_mm256_max_ps(tb, ta), hi), along);
        }
        below_lanes(o.y, box.top, d[1], inv[1], lo, hi, _mm256_cmp_ps(lo, hi, _CMP_LT_OQ), from[1 + k], to[1 + k]);
    }
    // sort_pieces' network; a swap with a missing box's piece, last and empty, swaps nothing.
    for (const auto& [i, j] : PIECE_SWAPS) {
        if (j > v.talls) continue;
        const __m256 swap = _mm256_cmp_ps(from[j], from[i], _CMP_LT_OQ);
        const __m256 fi = from[i], ti = to[i];
        from[i] = _mm256_blendv_ps(fi, from[j], swap), to[i] = _mm256_blendv_ps(ti, to[j], swap);
        from[j] = _mm256_blendv_ps(from[j], fi, swap), to[j] = _mm256_blendv_ps(to[j], ti, swap);
    }
    // The empty pieces, sorted last, add nothing: only those up to the last one with a lane in it.
    const __m256 none = _mm256_set1_ps(NO_PIECE);
    add_lanes<0>(s, from[0], to[0], all);
    if (_mm256_movemask_ps(_mm256_cmp_ps(from[1], none, _CMP_LT_OQ)) != 0) {
        add_lanes<1>(s, from[1], to[1], all);
        if (_mm256_movemask_ps(_mm256_cmp_ps(from[2], none, _CMP_LT_OQ)) != 0) {
            add_lanes<2>(s, from[2], to[2], all);
            if (_mm256_movemask_ps(_mm256_cmp_ps(from[3], none, _CMP_LT_OQ)) != 0) add_lanes<3>(s, from[3], to[3], all);
        }
    }
    if (_mm256_movemask_ps(beyond) != 0) add_lanes<4>(s, _mm256_set1_ps(SKIP_REACH), _mm256_set1_ps(std::numeric_limits<float>::infinity()), beyond);
}

// add_lanes, below_lanes and stretch_lanes of sixteen lanes with AVX-512: each vector operation
// the one the eight-lane functions take, a mask register in place of each compare's all-ones
// lanes, so the same bits. The masked forms throughout: GCC 12's plain ones start from a value it
// then warns is uninitialised.
struct StretchLanes16 {
    __m512 from[Stretches::MOST], to[Stretches::MOST];
    __m512i count;
};

constexpr __mmask16 ALL16 = 0xFFFF;
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 max16(__m512 a, __m512 b) { return _mm512_maskz_max_ps(ALL16, a, b); }
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 min16(__m512 a, __m512 b) { return _mm512_maskz_min_ps(ALL16, a, b); }
[[gnu::target("avx512f"), gnu::always_inline]] inline __mmask16 count_is16(__m512i c, int k) {
    return _mm512_cmpeq_epi32_mask(c, _mm512_set1_epi32(k));
}

template <std::size_t HELD>
[[gnu::target("avx512f"), gnu::always_inline]] inline void add_lanes16(StretchLanes16& s, __m512 from, __m512 to, __mmask16 on) {
    static_assert(HELD < Stretches::MOST);
    const __mmask16 valid = on & _mm512_cmp_ps_mask(from, to, _CMP_LT_OQ);
    const __m512i c = s.count, one = _mm512_set1_epi32(1);
    if constexpr (HELD == 0) {
        s.from[0] = _mm512_mask_mov_ps(s.from[0], valid, from);
        s.to[0] = _mm512_mask_mov_ps(s.to[0], valid, to);
        s.count = _mm512_mask_add_epi32(c, valid, c, one);
        return;
    }
    __m512 last_to = s.to[0];
    for (std::size_t k = 1; k < HELD; ++k) last_to = _mm512_mask_mov_ps(last_to, count_is16(c, static_cast<int>(k + 1)), s.to[k]);
    const __mmask16 merge = valid & _mm512_cmpgt_epi32_mask(c, _mm512_setzero_si512()) &
                            _mm512_cmp_ps_mask(from, _mm512_maskz_add_ps(ALL16, last_to, _mm512_set1_ps(STRETCH_GAP)), _CMP_LE_OQ);
    const auto append = static_cast<__mmask16>(~merge & valid);
    const __m512 merged = max16(to, last_to);
    for (std::size_t k = 0; k <= HELD; ++k) {
        const auto kk = static_cast<int>(k);
        const __mmask16 is_next = append & count_is16(c, kk);
        __m512 t = s.to[k];
        if (k < HELD) t = _mm512_mask_mov_ps(t, merge & count_is16(c, kk + 1), merged);
        s.to[k] = _mm512_mask_mov_ps(t, is_next, to);
        s.from[k] = _mm512_mask_mov_ps(s.from[k], is_next, from);
    }
    s.count = _mm512_mask_add_epi32(c, append, c, one);
}

[[gnu::target("avx512f"), gnu::always_inline]] inline void below_lanes16(float oy, float height, __m512 dy, __m512 inv_y, __m512 t0, __m512 t1,
                                                                         __mmask16 on, __m512& from, __m512& to) {
    const __m512 zero = _mm512_setzero_ps(), none = _mm512_set1_ps(NO_PIECE);
    const __m512 at = _mm512_maskz_mul_ps(ALL16, _mm512_set1_ps(height - oy), inv_y);
    const __mmask16 down = _mm512_cmp_ps_mask(dy, zero, _CMP_LT_OQ), up = _mm512_cmp_ps_mask(dy, zero, _CMP_GT_OQ);
    const __mmask16 level = _mm512_cmp_ps_mask(dy, zero, _CMP_EQ_OQ);
    const __mmask16 valid = oy < height ? on : static_cast<__mmask16>(~level & on);
    from = _mm512_mask_mov_ps(none, valid, _mm512_mask_mov_ps(t0, down, max16(at, t0)));
    to = _mm512_mask_mov_ps(none, valid, _mm512_mask_mov_ps(t1, up, min16(at, t1)));
}

// stretch_lanes16's pieces from the base's and those of the tall boxes in `BOXES` (a bit each,
// each box with a lane over it), in order: the pieces of the others are empty in every lane,
// sorted last and adding nothing, so they are left out. A count known when compiled keeps the
// pieces and the network's swaps in registers.
template <unsigned BOXES>
[[gnu::target("avx512f"), gnu::always_inline]] inline void pieces_lanes16(float oy, const __m512 (&d)[3], const __m512 (&inv)[3], const HeightView& v,
                                                                          const __m512 (&lo)[WorldCells::TALL], const __m512 (&hi)[WorldCells::TALL],
                                                                          const __mmask16 (&over)[WorldCells::TALL], __m512 base_from, __m512 base_to,
                                                                          __mmask16 beyond, StretchLanes16& s) {
    constexpr std::size_t N = 1 + static_cast<std::size_t>(std::popcount(BOXES));
    __m512 from[N], to[N];
    from[0] = base_from, to[0] = base_to;
    std::size_t n = 1;
#pragma GCC unroll 3
    for (std::size_t k = 0; k < WorldCells::TALL; ++k)
        if ((BOXES >> k) & 1u) {
            below_lanes16(oy, v.tall[k].top, d[1], inv[1], lo[k], hi[k], over[k], from[n], to[n]);
            ++n;
        }
    // sort_pieces' network; a swap with a piece left out, last and empty, swaps nothing.
#pragma GCC unroll 5
    for (const auto& [i, j] : PIECE_SWAPS) {
        if (j >= N) continue;
        const __mmask16 swap = _mm512_cmp_ps_mask(from[j], from[i], _CMP_LT_OQ);
        const __m512 fi = from[i], ti = to[i];
        from[i] = _mm512_mask_mov_ps(fi, swap, from[j]), to[i] = _mm512_mask_mov_ps(ti, swap, to[j]);
        from[j] = _mm512_mask_mov_ps(from[j], swap, fi), to[j] = _mm512_mask_mov_ps(to[j], swap, ti);
    }
    // The empty pieces, sorted last, add nothing: only those up to the last one with a lane in it.
    const __m512 none = _mm512_set1_ps(NO_PIECE);
    add_lanes16<0>(s, from[0], to[0], ALL16);
    if constexpr (N > 1) {
        if (_mm512_cmp_ps_mask(from[1], none, _CMP_LT_OQ) != 0) {
            add_lanes16<1>(s, from[1], to[1], ALL16);
            if constexpr (N > 2) {
                if (_mm512_cmp_ps_mask(from[2], none, _CMP_LT_OQ) != 0) {
                    add_lanes16<2>(s, from[2], to[2], ALL16);
                    if constexpr (N > 3)
                        if (_mm512_cmp_ps_mask(from[3], none, _CMP_LT_OQ) != 0) add_lanes16<3>(s, from[3], to[3], ALL16);
                }
            }
        }
    }
    // No lane holds more than the N pieces before the stretch past the reach.
    if (beyond != 0) add_lanes16<N>(s, _mm512_set1_ps(SKIP_REACH), _mm512_set1_ps(std::numeric_limits<float>::infinity()), beyond);
}

// `steady` as wanted_end_lanes16 has it, the tall boxes' sides less the origin in `lesser` and `greater`.
[[gnu::target("avx512f"), gnu::always_inline]] inline void stretch_lanes16(const glm::vec3& o, const __m512 (&d)[3], const __m512 (&inv)[3],
                                                                           const HeightView& v, __m512 span_end, __mmask16 beyond, bool steady,
                                                                           const float (&lesser)[WorldCells::TALL][2],
                                                                           const float (&greater)[WorldCells::TALL][2], StretchLanes16& s) {
    // Filled with no piece, not zeros: GCC clears a struct of zeros with a slow string store.
    for (std::size_t k = 0; k < Stretches::MOST; ++k) s.from[k] = s.to[k] = _mm512_set1_ps(NO_PIECE);
    s.count = _mm512_setzero_si512();
    __m512 base_from, base_to;
    below_lanes16(o.y, v.base, d[1], inv[1], _mm512_setzero_ps(), span_end, ALL16, base_from, base_to);
    const float oa[2] = {o.x, o.z};
    __m512 lo[WorldCells::TALL], hi[WorldCells::TALL];
    __mmask16 over[WorldCells::TALL];
    unsigned boxes = 0;
#pragma GCC unroll 3
    for (std::size_t k = 0; k < WorldCells::TALL; ++k) {
        lo[k] = _mm512_setzero_ps(), hi[k] = span_end, over[k] = 0;
        if (k >= v.talls) continue;
        const WorldCells::TallBox& box = v.tall[k];
        for (int a = 0; a < 2; ++a) {
            const __m512 da = d[a == 0 ? 0 : 2], ia = inv[a == 0 ? 0 : 2];
            if (steady) {
                // wanted_end_lanes16's plain slabs.
                const __mmask16 climbs = _mm512_cmp_ps_mask(da, _mm512_setzero_ps(), _CMP_GT_OQ);
                const __m512 low = _mm512_set1_ps(lesser[k][a]), high = _mm512_set1_ps(greater[k][a]);
                lo[k] = max16(_mm512_maskz_mul_ps(ALL16, _mm512_mask_mov_ps(high, climbs, low), ia), lo[k]);
                hi[k] = min16(_mm512_maskz_mul_ps(ALL16, _mm512_mask_mov_ps(low, climbs, high), ia), hi[k]);
                continue;
            }
            const __mmask16 along = _mm512_cmp_ps_mask(da, _mm512_setzero_ps(), _CMP_NEQ_UQ);
            const __m512 ta = _mm512_maskz_mul_ps(ALL16, _mm512_set1_ps(box.lo[a] - oa[a]), ia);
            const __m512 tb = _mm512_maskz_mul_ps(ALL16, _mm512_set1_ps(box.hi[a] - oa[a]), ia);
            const __m512 level_to = box.lo[a] <= oa[a] && oa[a] < box.hi[a] ? hi[k] : _mm512_set1_ps(-1.0f);
            lo[k] = _mm512_mask_mov_ps(lo[k], along, max16(min16(tb, ta), lo[k]));
            hi[k] = _mm512_mask_mov_ps(level_to, along, min16(max16(tb, ta), hi[k]));
        }
        over[k] = _mm512_cmp_ps_mask(lo[k], hi[k], _CMP_LT_OQ);
        boxes |= (over[k] != 0 ? 1u : 0u) << k;
    }
    static_assert(WorldCells::TALL == 3);
    switch (boxes) {
        case 0: pieces_lanes16<0>(o.y, d, inv, v, lo, hi, over, base_from, base_to, beyond, s); break;
        case 1: pieces_lanes16<1>(o.y, d, inv, v, lo, hi, over, base_from, base_to, beyond, s); break;
        case 2: pieces_lanes16<2>(o.y, d, inv, v, lo, hi, over, base_from, base_to, beyond, s); break;
        case 3: pieces_lanes16<3>(o.y, d, inv, v, lo, hi, over, base_from, base_to, beyond, s); break;
        case 4: pieces_lanes16<4>(o.y, d, inv, v, lo, hi, over, base_from, base_to, beyond, s); break;
        case 5: pieces_lanes16<5>(o.y, d, inv, v, lo, hi, over, base_from, base_to, beyond, s); break;
        case 6: pieces_lanes16<6>(o.y, d, inv, v, lo, hi, over, base_from, base_to, beyond, s); break;
        default: pieces_lanes16<7>(o.y, d, inv, v, lo, hi, over, base_from, base_to, beyond, s); break;
    }
}

// wanted_end of eight lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 wanted_end_lanes(const glm::vec3& o, const __m256 (&d)[3], const __m256 (&inv)[3],
                                                                           const std::array<WorldCells::Region, WorldCells::REGIONS>& boxes,
                                                                           std::size_t count) {
    const __m256 zero = _mm256_setzero_ps();
    __m256 out = zero;
    for (std::size_t k = 0; k < count; ++k) {
        __m256 from = zero, to = _mm256_set1_ps(std::numeric_limits<float>::infinity());
        for (int a = 0; a < 3; ++a) {
            const __m256 along = _mm256_cmp_ps(d[a], zero, _CMP_NEQ_UQ);
            const __m256 ta = _mm256_mul_ps(_mm256_set1_ps(boxes[k].lo[a] - o[a]), inv[a]), tb = _mm256_mul_ps(_mm256_set1_ps(boxes[k].hi[a] - o[a]), inv[a]);
            const __m256 level_to = boxes[k].lo[a] <= o[a] && o[a] < boxes[k].hi[a] ? to : _mm256_set1_ps(-1.0f);
            from = _mm256_blendv_ps(from, _mm256_max_ps(_mm256_min_ps(tb, ta), from), along);
            to = _mm256_blendv_ps(level_to, _mm256_min_ps(_mm256_max_ps(tb, ta), to), along);
        }
        const __m256 through = _mm256_cmp_ps(from, to, _CMP_LE_OQ);
        out = _mm256_blendv_ps(out, _mm256_max_ps(_mm256_add_ps(to, _mm256_set1_ps(WANTED_MARGIN)), out), through);
    }
    return out;
}

// wanted_end of sixteen lanes; `steady` when every lane's 1 / d is finite on every axis, the
// offsets of the boxes' planes from `o` in `lesser` and `greater`.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 wanted_end_lanes16(const __m512 (&d)[3], const __m512 (&inv)[3],
                                                                                const std::array<WorldCells::Region, WorldCells::REGIONS>& boxes,
                                                                                std::size_t count, bool steady, const glm::vec3& o,
                                                                                const float (&lesser)[WorldCells::REGIONS][3],
                                                                                const float (&greater)[WorldCells::REGIONS][3]) {
    const __m512 zero = _mm512_setzero_ps();
    __m512 out = zero;
    if (steady) {
        // No lane level with an axis, every 1 / d finite (and at least about 1): the products
        // keep the order of the offsets, or reverse it where d falls, so min16 and max16 of the
        // two products are the lesser and the greater offset's products, the nearer one picked
        // by the sign of d alone. Equal products are the same bits; of equal offsets, and where
        // a NaN offset is involved, both forms take the same operand.
        __mmask16 climbs[3];
        for (int a = 0; a < 3; ++a) climbs[a] = _mm512_cmp_ps_mask(d[a], zero, _CMP_GT_OQ);
#pragma GCC unroll 3
        for (std::size_t k = 0; k < WorldCells::REGIONS; ++k) {
            if (k >= count) break;
            __m512 from = zero, to = _mm512_set1_ps(std::numeric_limits<float>::infinity());
            for (int a = 0; a < 3; ++a) {
                const __m512 low = _mm512_set1_ps(lesser[k][a]), high = _mm512_set1_ps(greater[k][a]);
                const __m512 nearer = _mm512_mask_mov_ps(high, climbs[a], low), farther = _mm512_mask_mov_ps(low, climbs[a], high);
                from = max16(_mm512_maskz_mul_ps(ALL16, nearer, inv[a]), from);
                to = min16(_mm512_maskz_mul_ps(ALL16, farther, inv[a]), to);
            }
            const __mmask16 through = _mm512_cmp_ps_mask(from, to, _CMP_LE_OQ);
            out = _mm512_mask_mov_ps(out, through, max16(_mm512_maskz_add_ps(ALL16, to, _mm512_set1_ps(WANTED_MARGIN)), out));
        }
        return out;
    }
    // Unrolled over the most boxes there can be: the boxes' chains overlap, with no loop's
    // branches between them.
#pragma GCC unroll 3
    for (std::size_t k = 0; k < WorldCells::REGIONS; ++k) {
        if (k >= count) break;
        __m512 from = zero, to = _mm512_set1_ps(std::numeric_limits<float>::infinity());
        for (int a = 0; a < 3; ++a) {
            const __mmask16 along = _mm512_cmp_ps_mask(d[a], zero, _CMP_NEQ_UQ);
            const __m512 ta = _mm512_maskz_mul_ps(ALL16, _mm512_set1_ps(boxes[k].lo[a] - o[a]), inv[a]);
            const __m512 tb = _mm512_maskz_mul_ps(ALL16, _mm512_set1_ps(boxes[k].hi[a] - o[a]), inv[a]);
            const __m512 level_to = boxes[k].lo[a] <= o[a] && o[a] < boxes[k].hi[a] ? to : _mm512_set1_ps(-1.0f);
            from = _mm512_mask_mov_ps(from, along, max16(min16(tb, ta), from));
            to = _mm512_mask_mov_ps(level_to, along, min16(max16(tb, ta), to));
        }
        const __mmask16 through = _mm512_cmp_ps_mask(from, to, _CMP_LE_OQ);
        out = _mm512_mask_mov_ps(out, through, max16(_mm512_maskz_add_ps(ALL16, to, _mm512_set1_ps(WANTED_MARGIN)), out));
    }
    return out;
}

}  // namespace

// Eight rays' walks set up side by side, lane i the i-th ray's RayPlan and the span stretch_span
// gives its first stretch: what the lanes' walk reads as vectors.
struct WorldCells::EightPlans {
    alignas(32) float d[3][8], next[3][8], delta[3][8], before[8], stop[8];
    alignas(32) std::int32_t step[3][8];
    alignas(32) float from[Stretches::MOST][8], to[Stretches::MOST][8];
    alignas(32) std::int32_t count[8];
    std::int32_t cell[3];
    int started = 0;  // the lanes whose start_walk has a walk
    int live = 0;     // those of them whose first stretch begins within the limit
    int more = 0;     // the lanes with more than one stretch

    // Lane i's RayPlan, for the scalar walk.
    void plan_of(int i, RayPlan& plan) const {
        plan.live = (started >> i) & 1;
        for (int a = 0; a < 3; ++a) {
            plan.start.d[a] = d[a][i];
            plan.start.cell[a] = cell[a];
            plan.start.step[a] = step[a][i];
            plan.start.next[a] = next[a][i];
            plan.start.delta[a] = delta[a][i];
        }
        plan.stretches.count = static_cast<std::size_t>(count[i]);
        for (std::size_t k = 0; k < plan.stretches.count; ++k) plan.stretches.list[k] = {from[k][i], to[k][i]};
    }
};

// plan_ray of eight directions: start_walk's set-up (the kit's start_eight), 1 / d, the
// stretches and the first one's span, lane by lane the scalar operations.
[[gnu::target("avx2")]] void WorldCells::plan_eight(glm::vec3 origin, const glm::vec3* directions, float limit, EightPlans& p) const {
    p.started = scenes::kit::start_eight(origin, directions, limit, p.d, p.next, p.delta, p.cell);
    const float end = std::max(limit, 0.0f) + 1.0f;
    __m256 d[3], inv[3];
    for (int a = 0; a < 3; ++a) {
        const __m256 zero = _mm256_setzero_ps();
        d[a] = _mm256_load_ps(p.d[a]);
        // +1 up, -1 down, 0 along neither: the masks' all-ones are -1.
        scenes::kit::store_i(p.step[a], _mm256_sub_epi32(_mm256_castps_si256(_mm256_cmp_ps(d[a], zero, _CMP_LT_OQ)),
                                                         _mm256_castps_si256(_mm256_cmp_ps(d[a], zero, _CMP_GT_OQ))));
        inv[a] = _mm256_or_ps(_mm256_load_ps(p.delta[a]), _mm256_and_ps(d[a], _mm256_set1_ps(-0.0f)));
    }
    StretchLanes s;
    __m256 span_end = _mm256_set1_ps(std::min(end, SKIP_REACH));
    __m256 beyond = end > SKIP_REACH ? _mm256_castsi256_ps(_mm256_set1_epi32(-1)) : _mm256_setzero_ps();
    if (wanted_count_ > 0) {
        // wanted_end's lanes, and the reach and the stretch past it from the nearer end.
        const __m256 e = _mm256_min_ps(wanted_end_lanes(origin, d, inv, wanted_, wanted_count_), _mm256_set1_ps(end));
        span_end = _mm256_min_ps(e, _mm256_set1_ps(SKIP_REACH));
        beyond = _mm256_cmp_ps(e, _mm256_set1_ps(SKIP_REACH), _CMP_GT_OQ);
    }
    stretch_lanes(origin, d, inv, {base_clear_, tall_, talls_}, span_end, beyond, s);
    for (std::size_t k = 0; k < Stretches::MOST; ++k) {
        _mm256_store_ps(p.from[k], s.from[k]);
        _mm256_store_ps(p.to[k], s.to[k]);
    }
    scenes::kit::store_i(p.count, s.count);
    // stretch_span of the first stretch.
    const __m256 from = _mm256_sub_ps(s.from[0], _mm256_set1_ps(STRETCH_MARGIN));
    const __m256 within = _mm256_cmp_ps(from, _mm256_set1_ps(limit), _CMP_NGT_UQ);
    const __m256 enters = _mm256_and_ps(within, _mm256_castsi256_ps(_mm256_cmpgt_epi32(s.count, _mm256_setzero_si256())));
    _mm256_store_ps(p.before, from);
    _mm256_store_ps(p.stop, _mm256_min_ps(_mm256_add_ps(s.to[0], _mm256_set1_ps(STRETCH_MARGIN)), _mm256_set1_ps(limit)));
    p.live = p.started & _mm256_movemask_ps(enters);
    p.more = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(s.count, _mm256_set1_epi32(1))));
}

namespace {

// The low and high eight lanes of a vector of sixteen.
[[gnu::target("avx512f"), gnu::always_inline]] inline void store_halves(float* low, float* high, __m512 v) {
    _mm256_store_ps(low, _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0x0F, _mm512_castps_pd(v), 0)));
    _mm256_store_ps(high, _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0x0F, _mm512_castps_pd(v), 1)));
}

// Sixteen packed vec3s as their x, y and z lanes: three loads and two moves between lanes each,
// the first ten or eleven of a component from the first two loads, the rest from the third.
[[gnu::target("avx512f"), gnu::always_inline]] inline void load_xyz16(const glm::vec3* v, __m512& x, __m512& y, __m512& z) {
    static_assert(sizeof(glm::vec3) == 3 * sizeof(float));
    const float* f = &v[0].x;
    const __m512 m0 = _mm512_loadu_ps(f), m1 = _mm512_loadu_ps(f + 16), m2 = _mm512_loadu_ps(f + 32);
    __m512* out[3] = {&x, &y, &z};
    for (int a = 0; a < 3; ++a) {
        // Component a of vec3 i is float 3 i + a: the first 32 floats hold it for i < (34 - a) / 3.
        alignas(64) std::int32_t first[16], last[16];
        const int early = (34 - a) / 3;
        for (int i = 0; i < 16; ++i) {
            first[i] = i < early ? 3 * i + a : 0;
            last[i] = i < early ? i : 16 + 3 * i + a - 32;
        }
        const __m512 low = _mm512_permutex2var_ps(m0, _mm512_load_si512(first), m1);
        *out[a] = _mm512_permutex2var_ps(low, _mm512_load_si512(last), m2);
    }
}

}  // namespace

// start_eight of sixteen directions in AVX-512's sixteen lanes, the same operations lane by lane
// (IEEE square roots and divisions are rounded alike in any width): half the divisions' issues.
// Then plan_eight's stretches and spans of the two plans (the first plan's low), the same
// operations lane by lane, so the same bits; the directions and their inverses go on from
// registers, not read back from the plans just written.
[[gnu::target("avx512f")]] void WorldCells::plan_sixteen(glm::vec3 origin, const glm::vec3* directions, float limit, const WantedPlanes& planes,
                                                           EightPlans (&p)[2]) const {
    __m512 x, y, z;
    load_xyz16(directions, x, y, z);
    constexpr __mmask16 ALL = 0xFFFF;
    const __m512 len2 = _mm512_maskz_add_ps(ALL, _mm512_maskz_add_ps(ALL, _mm512_maskz_mul_ps(ALL, x, x), _mm512_maskz_mul_ps(ALL, y, y)),
                                            _mm512_maskz_mul_ps(ALL, z, z));
    const __m512 len = _mm512_maskz_sqrt_ps(ALL, len2);
    const bool shared_ok = std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(origin.z) && std::isfinite(limit);
    const __mmask16 ok = _mm512_cmp_ps_mask(len2, _mm512_setzero_ps(), _CMP_GT_OQ) &
                         _mm512_cmp_ps_mask(len, _mm512_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ);
    const __m512 inf = _mm512_set1_ps(std::numeric_limits<float>::infinity()), zero = _mm512_setzero_ps();
    const __m512i magnitude = _mm512_set1_epi32(0x7FFFFFFF);
    __m512 d[3], inv[3];
    const __m512i sign = _mm512_set1_epi32(static_cast<std::int32_t>(0x80000000u));
    __mmask16 fine = ALL;  // the lanes whose 1 / d is finite on every axis
    for (int a = 0; a < 3; ++a) {
        const std::int32_t cell = scenes::kit::floor_cell(origin[a]);
        p[0].cell[a] = p[1].cell[a] = cell;
        const __m512 da = _mm512_maskz_div_ps(ALL, a == 0 ? x : a == 1 ? y : z, len);
        const __mmask16 pos = _mm512_cmp_ps_mask(da, zero, _CMP_GT_OQ), neg = _mm512_cmp_ps_mask(da, zero, _CMP_LT_OQ);
        const __m512 size = _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(da), magnitude));
        const __m512 towards = _mm512_mask_mov_ps(_mm512_set1_ps(origin[a] - static_cast<float>(cell)), pos,
                                                  _mm512_set1_ps(static_cast<float>(cell) + 1.0f - origin[a]));
        const __m512 n = _mm512_mask_mov_ps(inf, pos | neg, _mm512_maskz_div_ps(ALL, towards, size));
        const __mmask16 nonzero = _mm512_cmp_ps_mask(da, zero, _CMP_NEQ_UQ);
        const __m512 dl = _mm512_mask_mov_ps(inf, nonzero, _mm512_maskz_div_ps(ALL, _mm512_set1_ps(1.0f), size));
        store_halves(p[0].d[a], p[1].d[a], da);
        store_halves(p[0].next[a], p[1].next[a], n);
        store_halves(p[0].delta[a], p[1].delta[a], dl);
        d[a] = da;
        // +1 up, -1 down, 0 along neither.
        const __m512i step = _mm512_mask_mov_epi32(_mm512_maskz_mov_epi32(pos, _mm512_set1_epi32(1)), neg, _mm512_set1_epi32(-1));
        store_halves(reinterpret_cast<float*>(p[0].step[a]), reinterpret_cast<float*>(p[1].step[a]), _mm512_castsi512_ps(step));
        inv[a] = _mm512_castsi512_ps(_mm512_or_si512(_mm512_castps_si512(dl), _mm512_and_si512(_mm512_castps_si512(d[a]), sign)));
        fine &= _mm512_cmp_ps_mask(dl, inf, _CMP_LT_OQ);
    }
    const unsigned started = shared_ok ? ok : 0u;
    p[0].started = static_cast<int>(started & 0xFF), p[1].started = static_cast<int>(started >> 8);
    const float end = std::max(limit, 0.0f) + 1.0f;
    StretchLanes16 s;
    __m512 span_end = _mm512_set1_ps(std::min(end, SKIP_REACH));
    __mmask16 beyond = end > SKIP_REACH ? ALL16 : 0;
    // Every lane's 1 / d finite on every axis: the boxes' slabs in their plain form.
    const bool steady = fine == ALL16;
    if (wanted_count_ > 0) {
        const __m512 e = min16(wanted_end_lanes16(d, inv, wanted_, wanted_count_, steady, origin, planes.lesser, planes.greater), _mm512_set1_ps(end));
        span_end = min16(e, _mm512_set1_ps(SKIP_REACH));
        beyond = _mm512_cmp_ps_mask(e, _mm512_set1_ps(SKIP_REACH), _CMP_GT_OQ);
    }
    if (wanted_count_ > 0 && _mm512_cmp_ps_mask(span_end, _mm512_setzero_ps(), _CMP_GT_OQ) == 0) {
        // No lane passes through a wanted box: none has a stretch, as stretch_lanes16 would find.
        for (std::size_t k = 0; k < Stretches::MOST; ++k) s.from[k] = s.to[k] = _mm512_set1_ps(NO_PIECE);
        s.count = _mm512_setzero_si512();
    } else {
        stretch_lanes16(origin, d, inv, {base_clear_, tall_, talls_}, span_end, beyond, steady, planes.tall_lesser, planes.tall_greater, s);
    }
    const __mmask16 more = _mm512_cmpgt_epi32_mask(s.count, _mm512_set1_epi32(1));
    // Only the stretches some lane has are read (plan_of copies a lane's first `count`), and
    // most groups have no lane with more than one.
    store_halves(p[0].from[0], p[1].from[0], s.from[0]);
    store_halves(p[0].to[0], p[1].to[0], s.to[0]);
    if (more != 0) {
        for (std::size_t k = 1; k < Stretches::MOST; ++k) {
            store_halves(p[0].from[k], p[1].from[k], s.from[k]);
            store_halves(p[0].to[k], p[1].to[k], s.to[k]);
        }
    }
    store_halves(reinterpret_cast<float*>(p[0].count), reinterpret_cast<float*>(p[1].count), _mm512_castsi512_ps(s.count));
    // stretch_span of the first stretch.
    const __m512 from = _mm512_maskz_sub_ps(ALL16, s.from[0], _mm512_set1_ps(STRETCH_MARGIN));
    const __mmask16 within = _mm512_cmp_ps_mask(from, _mm512_set1_ps(limit), _CMP_NGT_UQ);
    const __mmask16 enters = within & _mm512_cmpgt_epi32_mask(s.count, _mm512_setzero_si512());
    store_halves(p[0].before, p[1].before, from);
    store_halves(p[0].stop, p[1].stop, min16(_mm512_maskz_add_ps(ALL16, s.to[0], _mm512_set1_ps(STRETCH_MARGIN)), _mm512_set1_ps(limit)));
    for (int h = 0; h < 2; ++h) {
        p[h].live = p[h].started & static_cast<int>((enters >> (8 * h)) & 0xFF);
        p[h].more = static_cast<int>((more >> (8 * h)) & 0xFF);
    }
}
#endif

BlockRayHit WorldCells::solid_ray(glm::vec3 origin, glm::vec3 direction, float limit) {
    if (!grid_built_) build_solid_grid();
    if (!solid_box_) return {};
    RayPlan plan;
    plan_ray(origin, direction, limit, plan);
    BlockRayHit out;
    walk_ray(origin, limit, plan, out);
    return out;
}

void WorldCells::solid_rays(glm::vec3 origin, std::span<const glm::vec3> directions, float limit, std::span<BlockRayHit> out,
                            Lanes lanes) {
    solid_rays_into(origin, directions, limit, out, lanes);
}

void WorldCells::solid_rays(glm::vec3 origin, std::span<const glm::vec3> directions, float limit, std::span<Hit> out, Lanes lanes) {
    solid_rays_into(origin, directions, limit, out, lanes);
}

template <class Out>
void WorldCells::solid_rays_into(glm::vec3 origin, std::span<const glm::vec3> directions, float limit, std::span<Out> out,
                                 [[maybe_unused]] Lanes lanes) {
    if (!grid_built_) build_solid_grid();
    if (!solid_box_) {
        std::fill(out.begin(), out.end(), Out{});
        return;
    }
    // A batch's set-ups (square root, divisions) depend on nothing before them, so worked out
    // together the processor overlaps them; each ray's walk would otherwise wait on its own.
    // Each hit is written where it goes: returned, it was built aside and copied, and the copy
    // stalled on reading back the pieces just written.
    constexpr std::size_t BATCH = 16;
    std::size_t first = 0;
#if defined(__x86_64__)
    if (ray_setup_avx2()) {
        static_assert(BATCH == 16);
        EightPlans eights[2];
        const bool sixteen = lanes == Lanes::widest && walk_avx512();
        if (sixteen) {
            // A few groups planned before any is walked: their set-ups, one long chain each
            // (square root, divisions, boxes, stretches), overlap one another, where a group's
            // set-up between two walks was waited for alone.
            constexpr std::size_t AHEAD = 4;
            const WantedPlanes planes = wanted_planes(origin);
            EightPlans ahead[AHEAD][2];
            while (first + BATCH <= directions.size()) {
                const std::size_t groups = std::min(AHEAD, (directions.size() - first) / BATCH);
                for (std::size_t g = 0; g < groups; ++g) plan_sixteen(origin, directions.data() + first + BATCH * g, limit, planes, ahead[g]);
                for (std::size_t g = 0; g < groups; ++g) walk_sixteen(origin, limit, ahead[g], out.data() + first + BATCH * g);
                first += BATCH * groups;
            }
        }
        // The rest eight at a time (fewer than sixteen in the widest lanes).
        while (first + 8 <= directions.size()) {
            const std::size_t groups = std::min(BATCH, directions.size() - first) / 8;
            for (std::size_t g = 0; g < groups; ++g) plan_eight(origin, directions.data() + first + 8 * g, limit, eights[g]);
            for (std::size_t g = 0; g < groups; ++g) walk_eight(origin, limit, eights[g], out.data() + first + 8 * g);
            first += 8 * groups;
        }
    }
#endif
    std::array<RayPlan, BATCH> plans;
    for (; first < directions.size(); first += BATCH) {
        const std::size_t n = std::min(BATCH, directions.size() - first);
        for (std::size_t i = 0; i < n; ++i) plan_ray(origin, directions[first + i], limit, plans[i]);
        for (std::size_t i = 0; i < n; ++i) walk_ray(origin, limit, plans[i], out[first + i]);
    }
}

struct WorldCells::WalkState {
    std::int32_t cell[3];
    float next[3];
    int last = -1;
    float entered = 0.0f;
};

namespace {

// A miss into either record: the short one sets only its kind.
[[gnu::always_inline]] inline void put_miss(BlockRayHit& out) { out = {}; }
[[gnu::always_inline]] inline void put_miss(WorldCells::Hit& out) { out.kind = BlockRayKind::Nothing; }
// A hit into the short record, field by field: one put together aside and copied whole stalls
// on reading back its pieces.
[[gnu::always_inline]] inline void put_hit(WorldCells::Hit& out, glm::ivec3 cell, glm::ivec3 face, glm::vec3 point) {
    out.cell = cell;
    out.point = point;
    out.face = glm::i8vec3(face);
    out.kind = BlockRayKind::Solid;
}

// Where the walk looks within a stretch: from `before`, its start less the margin (every
// boundary short of it crossed unseen), to `stop`, its end and the margin or the limit where that
// is nearer; false when it begins past the limit.
[[gnu::always_inline]] inline bool stretch_span(const Stretch& stretch, float limit, float& before, float& stop) {
    const float from = stretch.from - STRETCH_MARGIN;
    if (from > limit) return false;
    before = from;
    stop = std::min(limit, stretch.to + STRETCH_MARGIN);
    return true;
}

}  // namespace

[[gnu::always_inline]] inline bool WorldCells::enter_stretch(const RayPlan& plan, std::size_t i, float limit, WalkState& s,
                                                             float& stop) {
    float before = 0.0f;
    if (!stretch_span(plan.stretches.list[i], limit, before, stop)) return false;
    // Every boundary before the stretch, each axis on its own: the walk crosses boundaries
    // in the order of their distances, so it would have crossed all these, adding the same
    // steps in the same order, before any other. Ties go x before y before z, so the last
    // crossed is the farthest, of the last axis among equals.
    for (int a = 0; a < 3; ++a) {
        if (!(s.next[a] < before)) continue;
        float t = s.next[a], n = s.next[a];
        std::int32_t c = s.cell[a];
        do {
            t = n;
            n += plan.start.delta[a];
            c += plan.start.step[a];
        } while (n < before);
        s.next[a] = n;
        s.cell[a] = c;
        if (s.last < 0 || t >= s.entered) s.last = a, s.entered = t;
    }
    return true;
}

template <class Out>
void WorldCells::walk_ray(const glm::vec3& origin, float limit, const RayPlan& plan, Out& out) const {
    if (!plan.live) {
        put_miss(out);
        return;
    }
    WalkState s;
    for (int a = 0; a < 3; ++a) s.cell[a] = plan.start.cell[a], s.next[a] = plan.start.next[a];
    walk_from(origin, limit, plan, 0, s, out);
}

template <class Out>
void WorldCells::walk_from(const glm::vec3& origin, float limit, const RayPlan& plan, std::size_t first, WalkState& s,
                           Out& out) const {
    const scenes::kit::WalkStart* start = &plan.start;
    const glm::vec3 d = start->d;
    // Plain arrays: the axes are picked at run time below, which glm's vectors index through a switch.
    std::int32_t step[3];
    float delta[3];
    for (int a = 0; a < 3; ++a) {
        step[a] = start->step[a];
        delta[a] = start->delta[a];
    }
    const Stretches& stretches = plan.stretches;

    // The cells relative to the solid box, and the box's corner in the grid.
    const glm::ivec3 lo = solid_box_->first, hi = solid_box_->second;
    const auto span = glm::uvec3(hi - lo);
    const glm::ivec3 box_in_grid = lo - grid_lo_;
    const std::size_t row_words = static_cast<std::size_t>(grid_size_.x / 32);
    const std::size_t depth = static_cast<std::size_t>(grid_size_.z);
    const std::uint32_t* const grid = grid_.data();
    for (std::size_t i = first; i < stretches.count; ++i) {
        float stop = 0.0f;
        if (!enter_stretch(plan, i, limit, s, stop)) {
            put_miss(out);
            return;
        }
        int last = s.last;
        float entered = s.entered;
        float nx = s.next[0], ny = s.next[1], nz = s.next[2];
        // The cell relative to the box, wrapping below it so that one unsigned test per axis
        // finds it outside, and its row of words in the grid, both kept as the walk steps.
        const glm::uvec3 ulo(lo);
        std::uint32_t rx = static_cast<std::uint32_t>(s.cell[0]) - ulo.x, ry = static_cast<std::uint32_t>(s.cell[1]) - ulo.y,
                      rz = static_cast<std::uint32_t>(s.cell[2]) - ulo.z;
        std::size_t row = static_cast<std::size_t>(
            (static_cast<std::int64_t>(s.cell[1]) - lo.y + box_in_grid.y) * static_cast<std::int64_t>(depth) +
            (static_cast<std::int64_t>(s.cell[2]) - lo.z + box_in_grid.z));
        const std::size_t row_y = static_cast<std::size_t>(static_cast<std::int64_t>(step[1]) * static_cast<std::int64_t>(depth));
        const std::size_t row_z = static_cast<std::size_t>(static_cast<std::int64_t>(step[2]));
        const auto ustep = glm::uvec3(static_cast<std::uint32_t>(step[0]), static_cast<std::uint32_t>(step[1]),
                                      static_cast<std::uint32_t>(step[2]));
        const auto bx = static_cast<std::uint32_t>(box_in_grid.x);
        for (;;) {
            const bool on_z = nz < nx && nz < ny;
            const bool on_y = !on_z && nx > ny;
            const float t = on_z ? nz : on_y ? ny : nx;
            if (rx > span.x || ry > span.y || rz > span.z) [[unlikely]] {
                // Outside the box of the solid cells nothing is solid, and a ray heading away on an
                // axis past it can meet nothing more.
                const glm::ivec3 c(glm::uvec3(rx, ry, rz) + ulo);
                for (int a = 0; a < 3; ++a)
                    if ((c[a] < lo[a] && !(d[a] > 0.0f)) || (c[a] > hi[a] && !(d[a] < 0.0f))) {
                        put_miss(out);
                        return;
                    }
            } else {
                // The grid holds what block_is_solid of the cell's block would say, without decoding it.
                const std::uint32_t gx = rx + bx;
                if ((grid[row * row_words + gx / 32] >> (gx % 32)) & 1u) {
                    // The face picked per axis, not stored through an index: a hit built in
                    // memory piece by piece and read back whole stalls the copy out.
                    const glm::ivec3 face(last == 0 ? -step[0] : 0, last == 1 ? -step[1] : 0, last == 2 ? -step[2] : 0);
                    // d is the direction over its length, as start_walk worked it out.
                    if constexpr (std::is_same_v<Out, BlockRayHit>)
                        out = {BlockRayKind::Solid, glm::ivec3(0), glm::ivec3(glm::uvec3(rx, ry, rz) + ulo), face, origin + d * entered};
                    else
                        put_hit(out, glm::ivec3(glm::uvec3(rx, ry, rz) + ulo), face, origin + d * entered);
                    return;
                }
            }
            const bool past = t > stop;
            if (past && limit < t) {
                put_miss(out);
                return;
            }
            if (on_z) {
                rz += ustep.z;
                row += row_z;
                nz += delta[2];
                last = 2;
            } else if (on_y) {
                ry += ustep.y;
                row += row_y;
                ny += delta[1];
                last = 1;
            } else {
                rx += ustep.x;
                nx += delta[0];
                last = 0;
            }
            entered = t;
            // The cell now entered begins past the stretch: on to the next one.
            if (past) break;
        }
        s.next[0] = nx, s.next[1] = ny, s.next[2] = nz;
        const glm::ivec3 c(glm::uvec3(rx, ry, rz) + ulo);
        s.cell[0] = c.x, s.cell[1] = c.y, s.cell[2] = c.z;
        s.last = last;
        s.entered = entered;
    }
    put_miss(out);
}

std::vector<WorldCells::SetUp> WorldCells::set_ups(glm::vec3 origin, std::span<const glm::vec3> directions, float limit,
                                                  [[maybe_unused]] bool lanes, [[maybe_unused]] Lanes width) {
    if (!grid_built_) build_solid_grid();
    std::vector<SetUp> out(directions.size());
    const auto take = [&](const RayPlan& plan, SetUp& s) {
        s.walks = plan.live;
        if (!s.walks) return;
        s.start = plan.start;
        for (std::size_t k = 0; k < plan.stretches.count; ++k) s.stretches.emplace_back(plan.stretches.list[k].from, plan.stretches.list[k].to);
        s.enters = plan.stretches.count > 0 && stretch_span(plan.stretches.list[0], limit, s.before, s.stop);
    };
    std::size_t first = 0;
#if defined(__x86_64__)
    if (lanes && ray_setup_avx2()) {
        // As solid_rays plans them: sixteen at a time in the widest lanes, the rest eight at a time.
        const bool wide = width == Lanes::widest && walk_avx512();
        const WantedPlanes planes = wanted_planes(origin);
        EightPlans pair[2];
        for (std::size_t filled = 0; first + 8 <= directions.size(); first += 8) {
            if (filled == 0 && wide && first + 16 <= directions.size()) {
                plan_sixteen(origin, directions.data() + first, limit, planes, pair);
                filled = 2;
            } else if (filled == 0) {
                plan_eight(origin, directions.data() + first, limit, pair[1]);
                filled = 1;
            }
            const EightPlans& p = pair[2 - filled--];
            for (int i = 0; i < 8; ++i) {
                RayPlan plan;
                p.plan_of(i, plan);
                SetUp& s = out[first + static_cast<std::size_t>(i)];
                take(plan, s);
                // The lanes' own span, which their walk reads.
                if (s.walks) s.enters = (p.live >> i) & 1, s.before = p.before[i], s.stop = p.stop[i];
            }
        }
    }
#endif
    for (; first < directions.size(); ++first) {
        RayPlan plan;
        plan_ray(origin, directions[first], limit, plan);
        take(plan, out[first]);
    }
    return out;
}

#if defined(__x86_64__)
namespace {

using scenes::kit::lane_mask;
using scenes::kit::load_i;
using scenes::kit::store_i;

// The lanes past the box below on an axis they do not climb, or above on one they do not descend.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i away_on(__m256i c, __m256i l, __m256i h, __m256i up, __m256i down) {
    return _mm256_or_si256(_mm256_andnot_si256(up, _mm256_cmpgt_epi32(l, c)), _mm256_andnot_si256(down, _mm256_cmpgt_epi32(c, h)));
}

}  // namespace

// Eight rays side by side step in far fewer branches than one after another, whose axis choice the
// processor guesses wrong about every other cell. Each lane does what walk_from does for its first
// stretch, in the same order: the tests on the cell before the step, then the step.
template <class Out>
[[gnu::target("avx2")]] void WorldCells::walk_eight(const glm::vec3& origin, float limit, const EightPlans& p, Out* out) const {
    const glm::ivec3 lo = solid_box_->first, hi = solid_box_->second;
    const glm::ivec3 box_in_grid = lo - grid_lo_;
    const auto depth = static_cast<std::int32_t>(grid_size_.z);
    WalkState states[8];
    const int active = p.live;
    for (int i = 0; i < 8; ++i)
        if (!((active >> i) & 1)) put_miss(out[i]);
    if (active == 0) return;
    __m256i live = lane_mask(active);
    // enter_stretch's crossing of the boundaries before the first stretch, the axes in turn.
    const __m256 before = _mm256_load_ps(p.before);
    __m256i last = _mm256_set1_epi32(-1);
    __m256 entered = _mm256_setzero_ps();
    __m256 next[3];
    __m256i at[3];
    for (int a = 0; a < 3; ++a) {
        __m256 n = _mm256_load_ps(p.next[a]), t = n;
        __m256i c = _mm256_set1_epi32(p.cell[a]);
        const __m256 delta = _mm256_load_ps(p.delta[a]);
        const __m256i step = load_i(p.step[a]);
        const __m256 crossing = _mm256_and_ps(_mm256_castsi256_ps(live), _mm256_cmp_ps(n, before, _CMP_LT_OQ));
        for (__m256 m = crossing; !_mm256_testz_ps(m, m); m = _mm256_and_ps(m, _mm256_cmp_ps(n, before, _CMP_LT_OQ))) {
            t = _mm256_blendv_ps(t, n, m);
            n = _mm256_blendv_ps(n, _mm256_add_ps(n, delta), m);
            c = _mm256_add_epi32(c, _mm256_and_si256(_mm256_castps_si256(m), step));
        }
        const __m256 later = _mm256_or_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_setzero_si256(), last)),
                                          _mm256_cmp_ps(t, entered, _CMP_GE_OQ));
        const __m256 take = _mm256_and_ps(crossing, later);
        last = _mm256_blendv_epi8(last, _mm256_set1_epi32(a), _mm256_castps_si256(take));
        entered = _mm256_blendv_ps(entered, t, take);
        next[a] = n;
        at[a] = c;
    }
    __m256 nx = next[0], ny = next[1], nz = next[2];
    // The cell relative to the box, and its row of grid words kept modulo 2^32: inside the box,
    // where alone it is read, that is the true row.
    __m256i rx = _mm256_sub_epi32(at[0], _mm256_set1_epi32(lo.x)), ry = _mm256_sub_epi32(at[1], _mm256_set1_epi32(lo.y)),
            rz = _mm256_sub_epi32(at[2], _mm256_set1_epi32(lo.z));
    __m256i row = _mm256_add_epi32(
        _mm256_mullo_epi32(_mm256_add_epi32(ry, _mm256_set1_epi32(box_in_grid.y)), _mm256_set1_epi32(depth)),
        _mm256_add_epi32(rz, _mm256_set1_epi32(box_in_grid.z)));
    const __m256 dx = _mm256_load_ps(p.delta[0]), dy = _mm256_load_ps(p.delta[1]), dz = _mm256_load_ps(p.delta[2]);
    const __m256 stop = _mm256_load_ps(p.stop), lim = _mm256_set1_ps(limit);
    const __m256i sx = load_i(p.step[0]), sy = load_i(p.step[1]), sz = load_i(p.step[2]);
    // A step in y moves the row by a layer, modulo 2^32 as the row is kept.
    const __m256i row_y = _mm256_mullo_epi32(sy, _mm256_set1_epi32(depth)), row_z = sz;
    const __m256i span_x = _mm256_set1_epi32(hi.x - lo.x), span_y = _mm256_set1_epi32(hi.y - lo.y), span_z = _mm256_set1_epi32(hi.z - lo.z);
    const __m256i lo_x = _mm256_set1_epi32(lo.x), lo_y = _mm256_set1_epi32(lo.y), lo_z = _mm256_set1_epi32(lo.z);
    const __m256i hi_x = _mm256_set1_epi32(hi.x), hi_y = _mm256_set1_epi32(hi.y), hi_z = _mm256_set1_epi32(hi.z);
    // A lane past the box below on an axis it does not climb, or above on one it does not descend, is done.
    __m256i stays[3], falls[3];
    for (int a = 0; a < 3; ++a) {
        const __m256 da = _mm256_load_ps(p.d[a]);
        stays[a] = _mm256_castps_si256(_mm256_cmp_ps(da, _mm256_setzero_ps(), _CMP_GT_OQ));
        falls[a] = _mm256_castps_si256(_mm256_cmp_ps(da, _mm256_setzero_ps(), _CMP_LT_OQ));
    }
    const __m256i stay_x = stays[0], stay_y = stays[1], stay_z = stays[2], fall_x = falls[0], fall_y = falls[1], fall_z = falls[2];
    const __m256i bx = _mm256_set1_epi32(box_in_grid.x), row_words = _mm256_set1_epi32(grid_size_.x / 32);
    const __m256i one = _mm256_set1_epi32(1), axis_y = _mm256_set1_epi32(1), axis_z = _mm256_set1_epi32(2);
    const auto* grid = reinterpret_cast<const int*>(grid_.data());
    for (;;) {
        const __m256 z_first = _mm256_and_ps(_mm256_cmp_ps(nz, nx, _CMP_LT_OQ), _mm256_cmp_ps(nz, ny, _CMP_LT_OQ));
        const __m256 y_first = _mm256_andnot_ps(z_first, _mm256_cmp_ps(nx, ny, _CMP_GT_OQ));
        const __m256i on_z = _mm256_castps_si256(z_first), on_y = _mm256_castps_si256(y_first);
        const __m256i on_x = _mm256_andnot_si256(_mm256_or_si256(on_z, on_y), _mm256_set1_epi32(-1));
        const __m256 t = _mm256_blendv_ps(_mm256_blendv_ps(nx, ny, y_first), nz, z_first);
        // Inside the box on every axis: the unsigned cell within the span.
        const __m256i inside = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(rx, span_x), span_x), _mm256_cmpeq_epi32(_mm256_max_epu32(ry, span_y), span_y)),
            _mm256_cmpeq_epi32(_mm256_max_epu32(rz, span_z), span_z));
        // Most lanes are inside the box: the ways out are looked at only when one is not.
        __m256i away = _mm256_setzero_si256();
        if (!_mm256_testc_si256(inside, live)) [[unlikely]] {
            const __m256i cx = _mm256_add_epi32(rx, lo_x), cy = _mm256_add_epi32(ry, lo_y), cz = _mm256_add_epi32(rz, lo_z);
            away = _mm256_andnot_si256(
                inside, _mm256_or_si256(_mm256_or_si256(away_on(cx, lo_x, hi_x, stay_x, fall_x), away_on(cy, lo_y, hi_y, stay_y, fall_y)),
                                        away_on(cz, lo_z, hi_z, stay_z, fall_z)));
        }
        const __m256i gx = _mm256_add_epi32(rx, bx);
        const __m256i word_at = _mm256_add_epi32(_mm256_mullo_epi32(row, row_words), _mm256_srli_epi32(gx, 5));
        const __m256i word = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), grid, word_at, _mm256_and_si256(inside, live), 4);
        const __m256i solid = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_srlv_epi32(word, _mm256_and_si256(gx, _mm256_set1_epi32(31))), one), one);
        const __m256i past = _mm256_castps_si256(_mm256_cmp_ps(t, stop, _CMP_GT_OQ));
        const __m256i over = _mm256_and_si256(past, _mm256_castps_si256(_mm256_cmp_ps(lim, t, _CMP_LT_OQ)));
        const __m256i ended = _mm256_and_si256(live, _mm256_or_si256(solid, _mm256_or_si256(away, over)));
        if (const int done = _mm256_movemask_ps(_mm256_castsi256_ps(ended))) [[unlikely]] {
            const int hits = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(ended, solid)));
            alignas(32) std::int32_t at[3][8], lasts[8];
            alignas(32) float ent[8];
            store_i(at[0], _mm256_add_epi32(rx, lo_x)), store_i(at[1], _mm256_add_epi32(ry, lo_y)), store_i(at[2], _mm256_add_epi32(rz, lo_z));
            store_i(lasts, last);
            _mm256_store_ps(ent, entered);
            for (int i = 0; i < 8; ++i) {
                if (!((done >> i) & 1)) continue;
                if ((hits >> i) & 1) {
                    // Field by field: a hit built aside and copied whole stalls on reading back its pieces.
                    const int l = lasts[i];
                    if constexpr (std::is_same_v<Out, BlockRayHit>) {
                        BlockRayHit& hit = out[i];
                        hit.kind = BlockRayKind::Solid;
                        hit.fire_cell = glm::ivec3(0);
                        hit.cell.x = at[0][i], hit.cell.y = at[1][i], hit.cell.z = at[2][i];
                        hit.face.x = l == 0 ? -p.step[0][i] : 0, hit.face.y = l == 1 ? -p.step[1][i] : 0, hit.face.z = l == 2 ? -p.step[2][i] : 0;
                        hit.point = origin + glm::vec3(p.d[0][i], p.d[1][i], p.d[2][i]) * ent[i];
                    } else {
                        put_hit(out[i], glm::ivec3(at[0][i], at[1][i], at[2][i]),
                                glm::ivec3(l == 0 ? -p.step[0][i] : 0, l == 1 ? -p.step[1][i] : 0, l == 2 ? -p.step[2][i] : 0),
                                origin + glm::vec3(p.d[0][i], p.d[1][i], p.d[2][i]) * ent[i]);
                    }
                } else {
                    put_miss(out[i]);
                }
            }
            live = _mm256_andnot_si256(ended, live);
        }
        rx = _mm256_add_epi32(rx, _mm256_and_si256(on_x, sx));
        ry = _mm256_add_epi32(ry, _mm256_and_si256(on_y, sy));
        rz = _mm256_add_epi32(rz, _mm256_and_si256(on_z, sz));
        row = _mm256_add_epi32(row, _mm256_or_si256(_mm256_and_si256(on_y, row_y), _mm256_and_si256(on_z, row_z)));
        nx = _mm256_blendv_ps(nx, _mm256_add_ps(nx, dx), _mm256_castsi256_ps(on_x));
        ny = _mm256_blendv_ps(ny, _mm256_add_ps(ny, dy), y_first);
        nz = _mm256_blendv_ps(nz, _mm256_add_ps(nz, dz), z_first);
        last = _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_setzero_si256(), axis_y, on_y), axis_z, on_z);
        entered = t;
        // A lane whose next cell begins past its first stretch goes on alone from the second.
        const __m256i left = _mm256_and_si256(live, past);
        if (const int leaving = _mm256_movemask_ps(_mm256_castsi256_ps(left))) [[unlikely]] {
            // Most have no second stretch, and are done.
            for (int i = 0; i < 8; ++i)
                if (((leaving & ~p.more) >> i) & 1) put_miss(out[i]);
            live = _mm256_andnot_si256(left, live);
            const int going_on = leaving & p.more;
            if (going_on == 0) {
                if (_mm256_testz_si256(live, live)) return;
                continue;
            }
            alignas(32) std::int32_t at[3][8], lasts[8];
            alignas(32) float nxt[3][8], ent[8];
            store_i(at[0], _mm256_add_epi32(rx, lo_x)), store_i(at[1], _mm256_add_epi32(ry, lo_y)), store_i(at[2], _mm256_add_epi32(rz, lo_z));
            store_i(lasts, last);
            _mm256_store_ps(nxt[0], nx), _mm256_store_ps(nxt[1], ny), _mm256_store_ps(nxt[2], nz), _mm256_store_ps(ent, entered);
            for (int i = 0; i < 8; ++i) {
                if (!((going_on >> i) & 1)) continue;
                WalkState& s = states[i];
                for (int a = 0; a < 3; ++a) s.cell[a] = at[a][i], s.next[a] = nxt[a][i];
                s.last = lasts[i];
                s.entered = ent[i];
                RayPlan plan;
                p.plan_of(i, plan);
                walk_from(origin, limit, plan, 1, s, out[i]);
            }
        }
        if (_mm256_testz_si256(live, live)) return;
    }
}

namespace {

// Two plans' eight lanes as one vector of sixteen, the first plan's low.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 join_ps(const float* low, const float* high) {
    // The masked forms: GCC 12's plain ones start from a value it then warns is uninitialised.
    const __m512d both = _mm512_mask_broadcast_f64x4(_mm512_setzero_pd(), 0x0F, _mm256_castps_pd(_mm256_load_ps(low)));
    return _mm512_castpd_ps(_mm512_mask_broadcast_f64x4(both, 0xF0, _mm256_castps_pd(_mm256_load_ps(high))));
}
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i join_i(const std::int32_t* low, const std::int32_t* high) {
    return _mm512_mask_broadcast_i64x4(_mm512_mask_broadcast_i64x4(_mm512_setzero_si512(), 0x0F, load_i(low)), 0xF0, load_i(high));
}

// away_on of sixteen lanes.
[[gnu::target("avx512f"), gnu::always_inline]] inline __mmask16 away_on16(__m512i c, __m512i l, __m512i h, __mmask16 up, __mmask16 down) {
    return static_cast<__mmask16>((~up & _mm512_cmpgt_epi32_mask(l, c)) | (~down & _mm512_cmpgt_epi32_mask(c, h)));
}

}  // namespace

// walk_eight of two plans at once in sixteen lanes: the same operations lane by lane, with masks
// in place of the vector compares' all-ones lanes. Where the processor has them, twice the lanes
// and twice the registers keep the walk's values out of memory, and each step moves twice the rays.
template <class Out>
[[gnu::target("avx512f")]] void WorldCells::walk_sixteen(const glm::vec3& origin, float limit, const EightPlans (&p)[2], Out* out) const {
    const glm::ivec3 lo = solid_box_->first, hi = solid_box_->second;
    const glm::ivec3 box_in_grid = lo - grid_lo_;
    const auto depth = static_cast<std::int32_t>(grid_size_.z);
    const auto active = static_cast<__mmask16>(p[0].live | (p[1].live << 8));
    for (int i = 0; i < 16; ++i)
        if (!((active >> i) & 1)) put_miss(out[i]);
    if (active == 0) return;
    __mmask16 live = active;
    // enter_stretch's crossing of the boundaries before the first stretch: each axis's on its
    // own, the three stepped together (their sums do not meet), then the last crossed taken
    // from the axes in turn.
    const __m512 before = join_ps(p[0].before, p[1].before);
    __m512i last = _mm512_set1_epi32(-1);
    __m512 entered = _mm512_setzero_ps();
    __m512 next[3], t[3];
    __m512i at[3], step[3];
    __m512 delta[3];
    __mmask16 crossing[3], m[3];
    for (int a = 0; a < 3; ++a) {
        next[a] = t[a] = join_ps(p[0].next[a], p[1].next[a]);
        at[a] = _mm512_set1_epi32(p[0].cell[a]);
        delta[a] = join_ps(p[0].delta[a], p[1].delta[a]);
        step[a] = join_i(p[0].step[a], p[1].step[a]);
        m[a] = crossing[a] = live & _mm512_cmp_ps_mask(next[a], before, _CMP_LT_OQ);
    }
    // Each axis's boundaries added up in every lane, and kept where the lane still crosses: the
    // sum no longer waits on the compare before it, and the crossing lanes' values are the same.
    __m512 sum[3] = {next[0], next[1], next[2]};
    while ((m[0] | m[1] | m[2]) != 0) {
        for (int a = 0; a < 3; ++a) {
            t[a] = _mm512_mask_mov_ps(t[a], m[a], sum[a]);
            sum[a] = _mm512_add_ps(sum[a], delta[a]);
            next[a] = _mm512_mask_mov_ps(next[a], m[a], sum[a]);
            at[a] = _mm512_mask_add_epi32(at[a], m[a], at[a], step[a]);
            m[a] &= _mm512_cmp_ps_mask(sum[a], before, _CMP_LT_OQ);
        }
    }
    for (int a = 0; a < 3; ++a) {
        const __mmask16 later = _mm512_cmplt_epi32_mask(last, _mm512_setzero_si512()) | _mm512_cmp_ps_mask(t[a], entered, _CMP_GE_OQ);
        const __mmask16 take = crossing[a] & later;
        last = _mm512_mask_mov_epi32(last, take, _mm512_set1_epi32(a));
        entered = _mm512_mask_mov_ps(entered, take, t[a]);
    }
    __m512 nx = next[0], ny = next[1], nz = next[2];
    // The cell relative to the box, and the first grid word of its row kept modulo 2^32 (as
    // walk_eight keeps the row): no multiplication a step.
    __m512i rx = _mm512_sub_epi32(at[0], _mm512_set1_epi32(lo.x)), ry = _mm512_sub_epi32(at[1], _mm512_set1_epi32(lo.y)),
            rz = _mm512_sub_epi32(at[2], _mm512_set1_epi32(lo.z));
    const __m512i row_words = _mm512_set1_epi32(grid_size_.x / 32);
    __m512i row = _mm512_mullo_epi32(_mm512_add_epi32(_mm512_mullo_epi32(_mm512_add_epi32(ry, _mm512_set1_epi32(box_in_grid.y)), _mm512_set1_epi32(depth)),
                                                      _mm512_add_epi32(rz, _mm512_set1_epi32(box_in_grid.z))),
                                     row_words);
    const __m512 dx = join_ps(p[0].delta[0], p[1].delta[0]), dy = join_ps(p[0].delta[1], p[1].delta[1]), dz = join_ps(p[0].delta[2], p[1].delta[2]);
    const __m512 stop = join_ps(p[0].stop, p[1].stop), lim = _mm512_set1_ps(limit);
    const __m512i sx = join_i(p[0].step[0], p[1].step[0]), sy = join_i(p[0].step[1], p[1].step[1]), sz = join_i(p[0].step[2], p[1].step[2]);
    const __m512i row_y = _mm512_mullo_epi32(_mm512_mullo_epi32(sy, _mm512_set1_epi32(depth)), row_words), row_z = _mm512_mullo_epi32(sz, row_words);
    const __m512i span_x = _mm512_set1_epi32(hi.x - lo.x), span_y = _mm512_set1_epi32(hi.y - lo.y), span_z = _mm512_set1_epi32(hi.z - lo.z);
    const __m512i lo_x = _mm512_set1_epi32(lo.x), lo_y = _mm512_set1_epi32(lo.y), lo_z = _mm512_set1_epi32(lo.z);
    const __m512i bx = _mm512_set1_epi32(box_in_grid.x);
    const __m512i one = _mm512_set1_epi32(1), thirty_one = _mm512_set1_epi32(31);
    const auto* grid = reinterpret_cast<const int*>(grid_.data());
    const unsigned more = static_cast<unsigned>(p[0].more | (p[1].more << 8));
    __m512i end_x = rx, end_y = ry, end_z = rz, end_last = last;
    __m512 end_entered = entered;
    __mmask16 hits = 0;
    unsigned handed = 0;  // the lanes walk_from finished
    for (;;) {
        const __mmask16 z_first = _mm512_cmp_ps_mask(nz, nx, _CMP_LT_OQ) & _mm512_cmp_ps_mask(nz, ny, _CMP_LT_OQ);
        const __mmask16 y_first = static_cast<__mmask16>(~z_first & _mm512_cmp_ps_mask(nx, ny, _CMP_GT_OQ));
        const auto on_x = static_cast<__mmask16>(~(z_first | y_first));
        const __m512 t = _mm512_mask_mov_ps(_mm512_mask_mov_ps(nx, y_first, ny), z_first, nz);
        const __mmask16 inside = _mm512_cmple_epu32_mask(rx, span_x) & _mm512_cmple_epu32_mask(ry, span_y) & _mm512_cmple_epu32_mask(rz, span_z);
        __mmask16 away = 0;
        if ((inside & live) != live) [[unlikely]] {
            // Worked out here, not once before the walk: most groups never need them.
            __mmask16 stays[3], falls[3];
            for (int a = 0; a < 3; ++a) {
                const __m512 da = join_ps(p[0].d[a], p[1].d[a]);
                stays[a] = _mm512_cmp_ps_mask(da, _mm512_setzero_ps(), _CMP_GT_OQ);
                falls[a] = _mm512_cmp_ps_mask(da, _mm512_setzero_ps(), _CMP_LT_OQ);
            }
            const __m512i hi_x = _mm512_set1_epi32(hi.x), hi_y = _mm512_set1_epi32(hi.y), hi_z = _mm512_set1_epi32(hi.z);
            const __m512i cx = _mm512_add_epi32(rx, lo_x), cy = _mm512_add_epi32(ry, lo_y), cz = _mm512_add_epi32(rz, lo_z);
            away = static_cast<__mmask16>(~inside & (away_on16(cx, lo_x, hi_x, stays[0], falls[0]) | away_on16(cy, lo_y, hi_y, stays[1], falls[1]) |
                                                     away_on16(cz, lo_z, hi_z, stays[2], falls[2])));
        }
        const __m512i gx = _mm512_add_epi32(rx, bx);
        const __m512i word_at = _mm512_add_epi32(row, _mm512_maskz_srli_epi32(0xFFFF, gx, 5));
        const __m512i word = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, word_at, grid, 4);
        const __mmask16 solid = _mm512_test_epi32_mask(_mm512_maskz_srlv_epi32(0xFFFF, word, _mm512_and_si512(gx, thirty_one)), one);
        const __mmask16 past = _mm512_cmp_ps_mask(t, stop, _CMP_GT_OQ);
        const __mmask16 over = past & _mm512_cmp_ps_mask(lim, t, _CMP_LT_OQ);
        const auto ended = static_cast<__mmask16>(live & (solid | away | over));
        // The ended lanes' cells kept aside, written out once the group is done: a branch on
        // them, taken most steps and waiting on the gather, stalled every step.
        end_x = _mm512_mask_mov_epi32(end_x, ended, rx), end_y = _mm512_mask_mov_epi32(end_y, ended, ry);
        end_z = _mm512_mask_mov_epi32(end_z, ended, rz), end_last = _mm512_mask_mov_epi32(end_last, ended, last);
        end_entered = _mm512_mask_mov_ps(end_entered, ended, entered);
        hits = static_cast<__mmask16>(hits | (ended & solid));
        live &= static_cast<__mmask16>(~ended);
        rx = _mm512_mask_add_epi32(rx, on_x, rx, sx);
        ry = _mm512_mask_add_epi32(ry, y_first, ry, sy);
        rz = _mm512_mask_add_epi32(rz, z_first, rz, sz);
        row = _mm512_mask_add_epi32(_mm512_mask_add_epi32(row, y_first, row, row_y), z_first, row, row_z);
        nx = _mm512_mask_add_ps(nx, on_x, nx, dx);
        ny = _mm512_mask_add_ps(ny, y_first, ny, dy);
        nz = _mm512_mask_add_ps(nz, z_first, nz, dz);
        last = _mm512_mask_mov_epi32(_mm512_maskz_mov_epi32(y_first, one), z_first, _mm512_set1_epi32(2));
        entered = t;
        // A lane whose next cell begins past its first stretch goes on alone from the second;
        // most have none, and are done with nothing.
        const auto left = static_cast<__mmask16>(live & past);
        live &= static_cast<__mmask16>(~left);
        if (const unsigned going_on = left & more; going_on != 0) [[unlikely]] {
            handed |= going_on;
            alignas(64) std::int32_t cell[3][16], lasts[16];
            alignas(64) float nxt[3][16], ent[16];
            _mm512_store_si512(cell[0], _mm512_add_epi32(rx, lo_x)), _mm512_store_si512(cell[1], _mm512_add_epi32(ry, lo_y));
            _mm512_store_si512(cell[2], _mm512_add_epi32(rz, lo_z)), _mm512_store_si512(lasts, last);
            _mm512_store_ps(nxt[0], nx), _mm512_store_ps(nxt[1], ny), _mm512_store_ps(nxt[2], nz), _mm512_store_ps(ent, entered);
            for (unsigned go = going_on; go != 0; go &= go - 1) {
                const int i = std::countr_zero(go);
                WalkState s;
                for (int a = 0; a < 3; ++a) s.cell[a] = cell[a][i], s.next[a] = nxt[a][i];
                s.last = lasts[i];
                s.entered = ent[i];
                RayPlan plan;
                p[i >> 3].plan_of(i & 7, plan);
                walk_from(origin, limit, plan, 1, s, out[i]);
            }
        }
        if (live == 0) break;
    }
    // Every lane's cell, face and entry point worked out at once, origin + d * entered as the
    // scalar walk takes it, and only the hits copied out.
    alignas(64) std::int32_t cell[3][16], face[3][16];
    alignas(64) float point[3][16];
    const __m512i rs[3] = {end_x, end_y, end_z}, los[3] = {lo_x, lo_y, lo_z}, steps[3] = {sx, sy, sz};
    for (int a = 0; a < 3; ++a) {
        _mm512_store_si512(cell[a], _mm512_add_epi32(rs[a], los[a]));
        _mm512_store_si512(face[a], _mm512_maskz_sub_epi32(_mm512_cmpeq_epi32_mask(end_last, _mm512_set1_epi32(a)), _mm512_setzero_si512(), steps[a]));
        const __m512 da = join_ps(p[0].d[a], p[1].d[a]);
        _mm512_store_ps(point[a], _mm512_add_ps(_mm512_set1_ps(origin[a]), _mm512_maskz_mul_ps(0xFFFF, da, end_entered)));
    }
    for (unsigned done = active & ~handed; done != 0; done &= done - 1) {
        const int i = std::countr_zero(done);
        if ((hits >> i) & 1) {
            if constexpr (std::is_same_v<Out, BlockRayHit>) {
                BlockRayHit& hit = out[i];
                hit.kind = BlockRayKind::Solid;
                hit.fire_cell = glm::ivec3(0);
                hit.cell.x = cell[0][i], hit.cell.y = cell[1][i], hit.cell.z = cell[2][i];
                hit.face.x = face[0][i], hit.face.y = face[1][i], hit.face.z = face[2][i];
                hit.point.x = point[0][i], hit.point.y = point[1][i], hit.point.z = point[2][i];
            } else {
                put_hit(out[i], glm::ivec3(cell[0][i], cell[1][i], cell[2][i]), glm::ivec3(face[0][i], face[1][i], face[2][i]),
                        glm::vec3(point[0][i], point[1][i], point[2][i]));
            }
        } else {
            put_miss(out[i]);
        }
    }
}
#endif

void even_pixel_rays(const FireCheckContext& ctx, std::uint32_t y, std::vector<glm::vec3>& out) { view_rays_of_row(ctx, y, 2, out); }

double mean_linear_luma(std::span<const std::uint8_t> pixels, std::span<const std::uint64_t> indices) {
    const auto& lin = srgb_linear_table();
    double sum = 0.0;
    for (const std::uint64_t k : indices) {
        const std::uint8_t* px = pixels.data() + 4 * k;
        sum += lin[px[0]] * WR + lin[px[1]] * WG + lin[px[2]] * WB;
    }
    return sum / static_cast<double>(indices.size());
}

std::vector<glm::ivec3> ash_ground_cells(const game::mirror::ClientWorld& world, std::optional<voxel_core::BlockId> grass) {
    WorldCells cells(world);
    std::vector<glm::ivec3> out;
    for (const glm::ivec3 drop : ASH_DROPS) {
        for (int down = 1; down <= 5; ++down) {
            const glm::ivec3 c = drop - glm::ivec3(0, down, 0);
            const auto id = cells.at(c);
            if (!id || !voxel_core::block_is_solid(*id)) continue;
            if (block_is(cells, c, grass) && (out.empty() || out.back() != c)) out.push_back(c);
            break;
        }
    }
    return out;
}

bool fixture_fire_near(glm::ivec3 cell) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz)
            for (int dx = -1; dx <= 1; ++dx)
                if (voxel_core::worldgen::fire_fixture_block(cell.x + dx, cell.y + dy, cell.z + dz) == voxel_core::blocks::FIRE)
                    return true;
    return false;
}

CharSampleLists char_sample_lists(const FireCheckContext& ctx, std::span<const glm::ivec3> ash_cells,
                                  std::optional<voxel_core::BlockId> grass, CharRayPath path) {
    CharSampleLists lists;
    if (ctx.world == nullptr) return lists;
    WorldCells cells(*ctx.world);
    std::vector<glm::vec3> rays;
    // Neighbouring samples, and the rows below them, mostly meet the same few blocks: the
    // fixture's answers for the blocks last met, one a slot by the cell's hash (each of the
    // fire's 27 cells around a block read once for a block met in many rows; every time one
    // by one).
    enum class Fixture : std::uint8_t { Unburnt, Charred, Neither, Unknown };
    struct FixtureSlot {
        glm::ivec3 cell{0};
        Fixture fixture = Fixture::Unknown;
    };
    std::array<FixtureSlot, 64> fixtures{};
    const auto fixture_of = [&](glm::ivec3 c) {
        const auto hash = static_cast<std::uint32_t>(c.x) * 73856093u ^ static_cast<std::uint32_t>(c.y) * 19349663u ^
                          static_cast<std::uint32_t>(c.z) * 83492791u;
        FixtureSlot& slot = fixtures[(hash ^ (hash >> 16)) % fixtures.size()];
        if (slot.fixture == Fixture::Unknown || slot.cell != c || path == CharRayPath::one_by_one) {
            slot.fixture = !voxel_core::worldgen::fire_fixture_block(c.x, c.y, c.z) ? Fixture::Unburnt
                           : fixture_fire_near(c)                                    ? Fixture::Charred
                                                                                     : Fixture::Neither;
            slot.cell = c;
        }
        return slot.fixture;
    };
    // And the block of the last one looked up (each looked up afresh one by one).
    // Kept as a plain number, NONE where the chunk is not loaded: an optional id put together
    // piece by piece and read back whole stalled on every pixel.
    constexpr std::int32_t NONE = -1;
    bool looked = false;
    glm::ivec3 last_cell(0);
    std::int32_t last_id = NONE;
    const auto block_of = [&](glm::ivec3 c) {
        if (!looked || last_cell != c || path == CharRayPath::one_by_one) {
            const auto id = cells.at(c);
            looked = true, last_cell = c, last_id = id ? static_cast<std::int32_t>(*id) : NONE;
        }
        return last_id;
    };
    // The corners (x, z) of the ground within reach of an ash cell, with a cell to spare.
    glm::vec2 near_lo(std::numeric_limits<float>::infinity()), near_hi(-std::numeric_limits<float>::infinity());
    for (const glm::ivec3 a : ash_cells) {
        const glm::vec2 c(static_cast<float>(a.x) + 0.5f, static_cast<float>(a.z) + 0.5f);
        near_lo = glm::min(near_lo, c - (ASH_REACH + 1.0f));
        near_hi = glm::max(near_hi, c + (ASH_REACH + 1.0f));
    }
    // Only wood and the tops of the ash and of the grass near it are sorted: past the boxes of
    // the solid wood and the one of those tops (each a quarter cell wider, past the walk's drift
    // off the ray) a ray sorts nothing whatever it meets, and its walk ends there.
    if (path == CharRayPath::rows) {
        std::vector<WorldCells::Region> wanted;
        constexpr float DRIFT = 0.25f;
        for (const auto& [lo, hi] : split_boxes(solid_wood_cells(*ctx.world))) wanted.push_back({glm::vec3(lo) - DRIFT, glm::vec3(hi) + 1.0f + DRIFT});
        if (!ash_cells.empty()) {
            // The ash cells, whose tops are sorted whatever their blocks, and the grass cells whose
            // tops may hold a point within the ground's box round the ash.
            const glm::ivec2 lo(glm::floor(near_lo) - 1.0f), hi(glm::floor(near_hi) + 1.0f);
            std::pair<std::int32_t, std::int32_t> heights{ash_cells[0].y, ash_cells[0].y};
            for (const glm::ivec3 a : ash_cells) heights = {std::min(heights.first, a.y), std::max(heights.second, a.y)};
            if (const auto tops = grass ? cells.open_tops(lo, hi, *grass) : std::nullopt)
                heights = {std::min(heights.first, tops->first), std::max(heights.second, tops->second)};
            wanted.push_back({glm::vec3(static_cast<float>(lo.x), static_cast<float>(heights.first), static_cast<float>(lo.y)) - DRIFT,
                              glm::vec3(static_cast<float>(hi.x), static_cast<float>(heights.second), static_cast<float>(hi.y)) + 1.0f + DRIFT});
        }
        // With nothing wanted no ray meets anything that is sorted.
        if (wanted.empty()) return lists;
        cells.wanted_within(wanted);
    }
    // The short hits, whose fewer lines the sorting reads back faster than the full ones'; one
    // by one the full ones too, whose charred ones are listed as the walk gave them.
    std::vector<WorldCells::Hit> hits;
    std::vector<BlockRayHit> full_hits;
    const ViewRayRows view_rays(ctx, 2);
    for (std::uint32_t y = 0; y < ctx.height; y += 2) {
        view_rays.row(y, rays);
        hits.resize(rays.size());
        if (path == CharRayPath::rows) {
            cells.solid_rays(ctx.camera.translation, rays, RAY_LIMIT, std::span<WorldCells::Hit>(hits));
        } else {
            full_hits.resize(rays.size());
            for (std::size_t i = 0; i < rays.size(); ++i) {
                const BlockRayHit& full = full_hits[i] = cells.solid_ray(ctx.camera.translation, rays[i], RAY_LIMIT);
                hits[i] = {full.cell, full.point, glm::i8vec3(full.face), full.kind};
            }
        }
        // Walked by the hit, the pixel worked out only for a hit met: the skip over the many
        // rays that met nothing is a load and a test.
        const WorldCells::Hit* const first_hit = hits.data();
        const WorldCells::Hit* const end_hit = first_hit + hits.size();
        for (const WorldCells::Hit* at = first_hit; at != end_hit; ++at) {
            const WorldCells::Hit& hit = *at;
            if (hit.kind == BlockRayKind::Nothing) continue;
            const auto x = static_cast<std::uint32_t>(2 * (at - first_hit));
            const std::uint64_t k = std::uint64_t{y} * ctx.width + x;
            // Only front faces of wood and the tops of ash and of grass near it are sorted, so
            // the block is looked up only for those.
            if (hit.face.x == 0 && hit.face.y == 0 && hit.face.z != 0) {
                if (hit.face.z < 0) continue;
                const std::int32_t id = block_of(hit.cell);
                if (id == NONE || !is_wood(static_cast<voxel_core::BlockId>(id))) continue;
                const Fixture f = fixture_of(hit.cell);
                if (f == Fixture::Unburnt) lists.unburnt.push_back(k);
                else if (f == Fixture::Charred) {
                    lists.charred.push_back(k);
                    if (path == CharRayPath::one_by_one) {
                        lists.charred_hits.push_back(full_hits[static_cast<std::size_t>(at - first_hit)]);
                    } else {
                        // Field by field into its place: a full hit put together aside and copied
                        // whole waited on its own pieces' stores.
                        BlockRayHit& full = lists.charred_hits.emplace_back();
                        full.kind = BlockRayKind::Solid;
                        full.cell = hit.cell;
                        full.face = glm::ivec3(hit.face);
                        full.point = hit.point;
                    }
                    lists.charred_rays.push_back(rays[static_cast<std::size_t>(at - first_hit)]);
                }
                continue;
            }
            if (hit.face.x != 0 || hit.face.y != 1 || hit.face.z != 0) continue;
            // Most tops lie far from every ash cell: a box round them (a cell wider than the
            // reach, past any rounding of the distances) turns those away before the distances,
            // and before the search of the ash cells, whose own tops lie well inside it.
            if (path == CharRayPath::rows && !(near_lo.x <= hit.point.x && hit.point.x <= near_hi.x && near_lo.y <= hit.point.z && hit.point.z <= near_hi.y)) continue;
            if (std::find(ash_cells.begin(), ash_cells.end(), hit.cell) != ash_cells.end()) {
                lists.ash.push_back(k);
                continue;
            }
            const bool near_ash = std::any_of(ash_cells.begin(), ash_cells.end(), [&](glm::ivec3 a) {
                const float dx = hit.point.x - (static_cast<float>(a.x) + 0.5f), dz = hit.point.z - (static_cast<float>(a.z) + 0.5f);
                return dx * dx + dz * dz <= ASH_REACH * ASH_REACH;
            });
            if (near_ash && grass && block_of(hit.cell) == static_cast<std::int32_t>(*grass) && !in_hut_footprint(hit.cell)) lists.grass.push_back(k);
        }
    }
    return lists;
}

bool owns_char_scene(std::string_view scene) { return scene == "fire-char"; }

void char_and_ash_checks(const FireCheckContext& ctx, CheckSink& sink) {
    if (!owns_char_scene(ctx.scene)) return;
    const auto grass = voxel_core::block_id_by_name("grass");
    const std::vector<glm::ivec3> ash_cells = ctx.world ? ash_ground_cells(*ctx.world, grass) : std::vector<glm::ivec3>{};
    const CharSampleLists lists = char_sample_lists(ctx, ash_cells, grass);
    // The unburnt panel's mean serves the char line and the char look's marks: worked out once.
    const bool unburnt = lists.unburnt.size() >= MIN_CHAR_SAMPLES;
    const double unburnt_luma = unburnt ? mean_linear_luma(ctx.pixels, lists.unburnt) : 0.0;
    report_check(sink, "E252 char", char_line(ctx, lists, unburnt_luma));
    report_check(sink, "E252 ash", ash_line(ctx, lists));
    char_sample_look_checks(ctx, char_samples(ctx, lists.charred, lists.charred_hits, lists.charred_rays), unburnt, unburnt_luma, sink,
                            platform::asset_root() / "blocks" / "planks");
}

}  // namespace client::scene_harness
