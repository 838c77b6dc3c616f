#include "client/scene_harness/fire_measures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness {
namespace {

constexpr double WR = 0.2126f, WG = 0.7152f, WB = 0.0722f;

double srgb_decode(std::uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// One direction of the running-window pass: `at(i)` reads and writes the i-th of n cells.
template <class In, class Out>
void sweep(std::size_t n, std::uint32_t r, In in, Out out) {
    std::size_t last = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < n; ++i) {
        if (in(i)) last = i;
        if (last != std::numeric_limits<std::size_t>::max() && i - last <= r) out(i);
    }
    last = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = n; i-- > 0;) {
        if (in(i)) last = i;
        if (last != std::numeric_limits<std::size_t>::max() && last - i <= r) out(i);
    }
}

}  // namespace


glm::dvec3 fire_linear_rgb(const std::uint8_t* px) { return {srgb_decode(px[0]), srgb_decode(px[1]), srgb_decode(px[2])}; }

const std::array<double, 256>& srgb_linear_table() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = srgb_decode(static_cast<std::uint8_t>(v));
        return t;
    }();
    return table;
}

double fire_linear_luma(const std::uint8_t* px) {
    const glm::dvec3 c = fire_linear_rgb(px);
    return c.r * WR + c.g * WG + c.b * WB;
}

std::optional<glm::vec2> project_point(const FireCheckContext& ctx, glm::vec3 p) {
    const glm::vec3 c = glm::conjugate(ctx.camera.rotation) * (p - ctx.camera.translation);
    if (!(c.z < 0.0f)) return std::nullopt;
    const float a = static_cast<float>(ctx.width) / static_cast<float>(ctx.height);
    const float nx = c.x / (a * -c.z * scenes::kit::TAN_30);
    const float ny = c.y / (-c.z * scenes::kit::TAN_30);
    return glm::vec2((nx + 1.0f) / 2.0f * static_cast<float>(ctx.width), (1.0f - ny) / 2.0f * static_cast<float>(ctx.height));
}

glm::vec3 view_ray(const FireCheckContext& ctx, std::uint32_t i, std::uint32_t j) {
    return glm::normalize(scenes::kit::camera_ray(ctx.camera.rotation, static_cast<float>(i) + 0.5f,
                                                  static_cast<float>(j) + 0.5f, ctx.width, ctx.height));
}

bool is_flame_change(const std::uint8_t* a, const std::uint8_t* b) { return is_flame_change_of(a, fire_luma(b)); }

std::vector<std::uint8_t> flame_change_mask(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const std::size_t n = std::min(a.size(), b.size()) / 4;
    std::vector<std::uint8_t> mask(n, 0);
    for (std::size_t k = 0; k < n; ++k) mask[k] = is_flame_change(a.data() + 4 * k, b.data() + 4 * k) ? 1 : 0;
    return mask;
}

std::vector<std::uint8_t> dilate_mask(std::span<const std::uint8_t> mask, std::uint32_t width, std::uint32_t r) {
    if (mask.empty()) return {};
    const std::size_t w = width == 0 ? 1 : width;
    std::vector<std::uint8_t> out(mask.size(), 0);
    if (width == 0 || mask.size() < w) return out;
    const std::size_t rows = mask.size() / w;
    std::vector<std::uint8_t> row(mask.size(), 0);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t o = y * w;
        sweep(w, r, [&](std::size_t i) { return mask[o + i] != 0; }, [&](std::size_t i) { row[o + i] = 1; });
    }
    for (std::size_t x = 0; x < w; ++x) {
        sweep(rows, r, [&](std::size_t i) { return row[i * w + x] != 0; }, [&](std::size_t i) { out[i * w + x] = 1; });
    }
    return out;
}

std::uint64_t take_four_connected(std::span<std::uint8_t> mask, std::size_t width, std::size_t seed, std::vector<std::size_t>& stack) {
    const std::size_t n = mask.size();
    std::uint64_t taken = 0;
    mask[seed] = 2;
    stack.assign(1, seed);
    while (!stack.empty()) {
        const std::size_t p = stack.back();
        stack.pop_back();
        ++taken;
        const auto visit = [&](std::size_t q) {
            if (mask[q] == 1) {
                mask[q] = 2;
                stack.push_back(q);
            }
        };
        if (p % width != 0) visit(p - 1);
        if (p % width + 1 < width) visit(p + 1);
        if (p >= width) visit(p - width);
        if (p + width < n) visit(p + width);
    }
    return taken;
}

std::vector<MaskBlob> mask_blobs(std::span<const std::uint8_t> mask, std::uint32_t width, std::span<const std::size_t> seeds,
                                 std::span<const std::uint8_t> marks) {
    std::vector<MaskBlob> blobs;
    std::vector<std::uint8_t> seen(mask.size(), 0);
    std::vector<std::size_t> stack;
    const std::size_t w = width;
    const std::size_t rows = (mask.size() + w - 1) / w;
    for (const std::size_t seed : seeds) {
        if (seed >= mask.size() || mask[seed] == 0 || seen[seed] != 0) continue;
        blobs.push_back(grow_blob(
            seed, w, rows, stack, [&](std::size_t q) { return q < mask.size() && mask[q] != 0 && seen[q] == 0; },
            [&](std::size_t q) { seen[q] = 1; }, [&](std::size_t p) { return p < marks.size() && marks[p] != 0; }));
    }
    return blobs;
}

std::vector<std::uint8_t> smoke_mask(std::span<const std::uint8_t> main, std::span<const std::uint8_t> off,
                                     std::span<const std::uint8_t> flames) {
    const std::size_t n = std::min({main.size() / 4, off.size() / 4, flames.size()});
    std::vector<std::uint8_t> mask(n, 0);
    for (std::size_t k = 0; k < n; ++k)
        mask[k] = flames[k] == 0 && std::fabs(fire_luma(main.data() + 4 * k) - fire_luma(off.data() + 4 * k)) >= 8.0 / 255.0;
    return mask;
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    const double at = std::round(static_cast<double>(values.size() - 1) * q);
    const std::size_t i = !(at > 0.0) ? 0 : at >= static_cast<double>(values.size() - 1) ? values.size() - 1 : static_cast<std::size_t>(at);
    return values[i];
}

std::optional<glm::vec4> project_quad(const FireCheckContext& ctx, std::span<const glm::vec3, 4> points) {
    std::array<glm::vec2, 4> at{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto p = project_point(ctx, points[i]);
        if (!p) return std::nullopt;
        at[i] = *p;
    }
    glm::vec4 out(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
    for (const glm::vec2 p : at) {
        if (p.x < out.x) out.x = p.x;
        if (p.y < out.y) out.y = p.y;
        if (p.x > out.z) out.z = p.x;
        if (p.y > out.w) out.w = p.y;
    }
    return out;
}

std::optional<glm::vec4> project_box(const FireCheckContext& ctx, const WorldBox& box) {
    glm::vec4 out(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
    for (int i = 0; i < 8; ++i) {
        const glm::vec3 corner((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y, (i & 4) ? box.max.z : box.min.z);
        const auto p = project_point(ctx, corner);
        if (!p) return std::nullopt;
        out = glm::vec4(std::min(out.x, p->x), std::min(out.y, p->y), std::max(out.z, p->x), std::max(out.w, p->y));
    }
    return out;
}

std::vector<PlaneHit> mask_plane_hits(const FireCheckContext& ctx, std::span<const std::uint8_t> mask, glm::vec3 point,
                                      glm::vec3 axis, glm::vec3 normal) {
    std::vector<PlaneHit> hits;
    for (std::size_t k = 0; k < mask.size(); ++k) {
        if (mask[k] == 0) continue;
        const glm::vec3 d = view_ray(ctx, static_cast<std::uint32_t>(k % ctx.width), static_cast<std::uint32_t>(k / ctx.width));
        const float den = glm::dot(normal, d);
        if (std::fabs(den) <= 0.000001f) continue;
        const float t = glm::dot(normal, point - ctx.camera.translation) / den;
        if (!(t > 0.0f)) continue;
        const glm::vec3 h = ctx.camera.translation + d * t;
        hits.push_back({k, glm::dot(h - point, axis), h.y});
    }
    return hits;
}

std::vector<glm::ivec3> fire_cells(const game::mirror::ClientWorld& world) {
    std::vector<glm::ivec3> cells;
    for (const auto& [pos, chunk] : world.chunks) {
        if (!chunk) continue;
        const auto& palette = chunk->palette();
        if (std::find(palette.begin(), palette.end(), voxel_core::blocks::FIRE) == palette.end()) continue;
        for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
            if (chunk->block_at(cell) != voxel_core::blocks::FIRE) continue;
            const voxel_core::BlockPos b = voxel_core::block_pos_of(pos, voxel_core::local_pos_of_cell(cell));
            cells.emplace_back(b.x, b.y, b.z);
        }
    }
    std::sort(cells.begin(), cells.end(), [](glm::ivec3 a, glm::ivec3 b) {
        if (a.y != b.y) return a.y < b.y;
        if (a.z != b.z) return a.z < b.z;
        return a.x < b.x;
    });
    return cells;
}

BlockRayHit cast_block_ray(const game::mirror::ClientWorld& world, glm::vec3 origin, glm::vec3 direction, bool fire,
                           float limit) {
    BlockRayHit out;
    const auto walked = scenes::kit::walk_cells(origin, direction, limit, [&](glm::ivec3 cell) {
        const auto id = world.block_at({cell.x, cell.y, cell.z});
        if (id && voxel_core::block_is_solid(*id)) {
            out.kind = BlockRayKind::Solid;
            return true;
        }
        if (!fire) return false;
        for (int down = 0; down <= 3; ++down) {
            const glm::ivec3 c = cell - glm::ivec3(0, down, 0);
            const auto below = down == 0 ? id : world.block_at({c.x, c.y, c.z});
            if (!below || voxel_core::block_is_solid(*below)) break;
            if (*below == voxel_core::blocks::FIRE) {
                out.kind = BlockRayKind::Burning;
                out.fire_cell = c;
                return true;
            }
        }
        return false;
    });
    if (!walked.hit) return {};
    const float len = std::sqrt(glm::dot(direction, direction));
    out.cell = walked.cell;
    out.face = walked.normal;
    out.point = origin + direction / len * walked.distance;
    return out;
}

}  // namespace client::scene_harness
