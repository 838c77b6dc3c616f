#include "client/scene_harness/fire_char.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "client/scene_harness/fire_char_look.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "platform/asset_root.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/fire_fixtures.hpp"

namespace client::scene_harness {
namespace {

constexpr float RAY_LIMIT = 96.0f;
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

CheckOutcome char_line(const FireCheckContext& ctx, const CharSampleLists& lists) {
    if (lists.charred.size() < MIN_CHAR_SAMPLES)
        return {true, fmt::format("charred front: {} samples < {}", lists.charred.size(), MIN_CHAR_SAMPLES)};
    if (lists.unburnt.size() < MIN_CHAR_SAMPLES)
        return {true, fmt::format("unburnt panel: {} samples < {}", lists.unburnt.size(), MIN_CHAR_SAMPLES)};
    const double ratio = mean_linear_luma(ctx.pixels, lists.charred) / mean_linear_luma(ctx.pixels, lists.unburnt);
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
        for (std::int32_t y = 0; y < SIDE; ++y) {
            for (std::int32_t z = 0; z < SIDE; ++z) {
                const std::uint32_t word = all ? ~0u : words[static_cast<std::size_t>(z + y * SIDE)];
                if (word == 0) continue;
                const std::size_t row = static_cast<std::size_t>(at.y + y) * static_cast<std::size_t>(grid_size_.z) +
                                        static_cast<std::size_t>(at.z + z);
                grid_[row * row_words + static_cast<std::size_t>(at.x / 32)] = word;
                const glm::ivec3 first(origin.x + std::countr_zero(word), origin.y + y, origin.z + z);
                const glm::ivec3 last(origin.x + 31 - std::countl_zero(word), origin.y + y, origin.z + z);
                lo = glm::min(lo, first);
                hi = glm::max(hi, last);
            }
        }
    }
    solid_box_ = std::pair{lo, hi};
    // Each column's highest solid cell, found from the top layer down.
    const std::size_t wide = static_cast<std::size_t>(grid_size_.x), deep = static_cast<std::size_t>(grid_size_.z);
    std::vector<std::int16_t> tops(wide * deep, static_cast<std::int16_t>(grid_lo_.y - 1));
    std::vector<std::uint32_t> found(row_words * deep, 0u);
    for (std::size_t y = static_cast<std::size_t>(grid_size_.y); y-- > 0;) {
        for (std::size_t i = 0; i < found.size(); ++i) {
            std::uint32_t fresh = grid_[y * found.size() + i] & ~found[i];
            found[i] |= fresh;
            for (; fresh != 0; fresh &= fresh - 1)
                tops[(i / row_words) * wide + (i % row_words) * 32 + static_cast<std::size_t>(std::countr_zero(fresh))] =
                    static_cast<std::int16_t>(grid_lo_.y + static_cast<std::int32_t>(y));
        }
    }
    for (std::size_t way = 0; way < 4; ++way) {
        const bool x_falls = way >= 2, z_falls = way % 2 == 1;
        std::vector<std::int16_t>& ahead = ahead_tops_[way];
        ahead = tops;
        for (std::size_t zi = 0; zi < deep; ++zi) {
            const std::size_t z = z_falls ? zi : deep - 1 - zi;
            for (std::size_t xi = 0; xi < wide; ++xi) {
                const std::size_t x = x_falls ? xi : wide - 1 - xi;
                std::int16_t& top = ahead[z * wide + x];
                if (xi > 0) top = std::max(top, ahead[z * wide + (x_falls ? x - 1 : x + 1)]);
                if (zi > 0) top = std::max(top, ahead[(z_falls ? z - 1 : z + 1) * wide + x]);
            }
        }
    }
}

BlockRayHit WorldCells::solid_ray(glm::vec3 origin, glm::vec3 direction, float limit) {
    if (!grid_built_) build_solid_grid();
    if (!solid_box_) return {};
    const glm::ivec3 lo = solid_box_->first;
    const glm::uvec3 span(solid_box_->second - lo);
    const std::size_t row_words = static_cast<std::size_t>(grid_size_.x / 32);
    const std::size_t depth = static_cast<std::size_t>(grid_size_.z);
    const bool climbs = direction.y > 0.0f;
    const std::vector<std::int16_t>& ahead =
        ahead_tops_[2 * static_cast<std::size_t>(direction.x < 0.0f) + static_cast<std::size_t>(direction.z < 0.0f)];
    const std::size_t wide = static_cast<std::size_t>(grid_size_.x);
    bool escaped = false;
    const auto walked = scenes::kit::walk_cells(origin, direction, limit, [&](glm::ivec3 cell) {
        const glm::uvec3 r(cell - lo);
        if (r.x > span.x || r.y > span.y || r.z > span.z) [[unlikely]] {
            // Outside the box of the solid cells nothing is solid, and a ray heading away on an
            // axis past it can meet nothing more.
            for (int a = 0; a < 3; ++a)
                if ((cell[a] < lo[a] && !(direction[a] > 0.0f)) || (cell[a] > solid_box_->second[a] && !(direction[a] < 0.0f)))
                    escaped = true;
            return escaped;
        }
        // The grid holds what block_is_solid of the cell's block would say, without decoding it.
        const glm::uvec3 g(cell - grid_lo_);
        // Climbing above every column still ahead: nothing more to meet.
        if (climbs && cell.y > ahead[std::size_t{g.z} * wide + g.x]) {
            escaped = true;
            return true;
        }
        const std::size_t word = (std::size_t{g.y} * depth + g.z) * row_words + g.x / 32;
        return ((grid_[word] >> (g.x % 32)) & 1u) != 0;
    });
    if (!walked.hit || escaped) return {};
    BlockRayHit out;
    out.kind = BlockRayKind::Solid;
    out.cell = walked.cell;
    out.face = walked.normal;
    out.point = origin + direction / std::sqrt(glm::dot(direction, direction)) * walked.distance;
    return out;
}

void even_pixel_rays(const FireCheckContext& ctx, std::uint32_t y, std::vector<glm::vec3>& out) {
    // camera_ray, the quaternion's rotation and normalize written out per component in their own
    // order of operations, over plain arrays the compiler can work on several lanes at a time.
    const std::size_t n = (std::size_t{ctx.width} + 1) / 2;
    const float w = static_cast<float>(ctx.width), h = static_cast<float>(ctx.height);
    const float py = static_cast<float>(y) + 0.5f;
    const float b = (1.0f - 2.0f * py / h) * scenes::kit::TAN_30;
    const glm::quat q = ctx.camera.rotation;
    std::vector<float> rx(n), ry(n), rz(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float px = static_cast<float>(2 * i) + 0.5f;
        const float a = (2.0f * px / w - 1.0f) * scenes::kit::TAN_30 * w / h;
        const float vx = a, vy = b, vz = -1.0f;
        const float ux = q.y * vz - vy * q.z, uy = q.z * vx - vz * q.x, uz = q.x * vy - vx * q.y;
        const float uux = q.y * uz - uy * q.z, uuy = q.z * ux - uz * q.x, uuz = q.x * uy - ux * q.y;
        const float x = vx + (ux * q.w + uux) * 2.0f, yy = vy + (uy * q.w + uuy) * 2.0f, z = vz + (uz * q.w + uuz) * 2.0f;
        const float inv = 1.0f / std::sqrt(x * x + yy * yy + z * z);
        rx[i] = x * inv;
        ry[i] = yy * inv;
        rz[i] = z * inv;
    }
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = glm::vec3(rx[i], ry[i], rz[i]);
}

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
                                  std::optional<voxel_core::BlockId> grass) {
    CharSampleLists lists;
    if (ctx.world == nullptr) return lists;
    WorldCells cells(*ctx.world);
    std::vector<glm::vec3> rays;
    for (std::uint32_t y = 0; y < ctx.height; y += 2) {
        even_pixel_rays(ctx, y, rays);
        for (std::uint32_t x = 0; x < ctx.width; x += 2) {
            const BlockRayHit hit = cells.solid_ray(ctx.camera.translation, rays[x / 2], RAY_LIMIT);
            if (hit.kind == BlockRayKind::Nothing) continue;
            const std::uint64_t k = std::uint64_t{y} * ctx.width + x;
            const auto id = cells.at(hit.cell);
            if (id && hit.face.x == 0 && hit.face.y == 0 && hit.face.z != 0) {
                if (hit.face.z < 0 || !is_wood(*id)) continue;
                if (!voxel_core::worldgen::fire_fixture_block(hit.cell.x, hit.cell.y, hit.cell.z)) lists.unburnt.push_back(k);
                else if (fixture_fire_near(hit.cell)) {
                    lists.charred.push_back(k);
                    lists.charred_hits.push_back(hit);
                }
                continue;
            }
            if (hit.face != glm::ivec3(0, 1, 0)) continue;
            if (std::find(ash_cells.begin(), ash_cells.end(), hit.cell) != ash_cells.end()) {
                lists.ash.push_back(k);
                continue;
            }
            if (!block_is(cells, hit.cell, grass) || in_hut_footprint(hit.cell)) continue;
            const bool near_ash = std::any_of(ash_cells.begin(), ash_cells.end(), [&](glm::ivec3 a) {
                const float dx = hit.point.x - (static_cast<float>(a.x) + 0.5f), dz = hit.point.z - (static_cast<float>(a.z) + 0.5f);
                return dx * dx + dz * dz <= ASH_REACH * ASH_REACH;
            });
            if (near_ash) lists.grass.push_back(k);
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
    report_check(sink, "E252 char", char_line(ctx, lists));
    report_check(sink, "E252 ash", ash_line(ctx, lists));
    const bool unburnt = lists.unburnt.size() >= MIN_CHAR_SAMPLES;
    char_sample_look_checks(ctx, char_samples(ctx, lists.charred, lists.charred_hits), unburnt,
                            unburnt ? mean_linear_luma(ctx.pixels, lists.unburnt) : 0.0, sink,
                            platform::asset_root() / "blocks" / "planks");
}

}  // namespace client::scene_harness
