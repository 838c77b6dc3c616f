/*
 * Turns queued height changes into texture writes and compute dispatches for the relief map. Each
 * frame runs in order: extract_relief queues clears and uploads and notes the camera and sun,
 * prepare_relief_render applies them to the textures and has the tile grid choose the work, and
 * run_relief_pass records that work. The three share a ReliefRender, whose pending dispatch lives
 * from prepare until it is recorded. Tiles leave the dirty grid when they are chosen, so a
 * dispatch that was not recorded has to be marked dirty again.
 */
#include "client/lod/relief_render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/numeric.hpp"
#include "renderer/assets.hpp"
#include "voxel_core/chunk.hpp"

namespace client::lod {
namespace {

constexpr float DEG = 0.017453292f;

// The result serves as a tile index, so this holds only while a chunk is RELIEF_TILE wide.
std::int32_t floor_div32(std::int32_t v) { return voxel_core::chunk_coord_of(v); }

void put_i32(std::uint8_t* at, std::int32_t v) { std::memcpy(at, &v, 4); }
void put_u32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
void put_f32(std::uint8_t* at, float v) { std::memcpy(at, &v, 4); }

// Heights go to the driver in the machine's own byte order, as GL expects.
std::span<const std::uint8_t> texel_bytes(std::span<const std::uint16_t> texels) {
    return {reinterpret_cast<const std::uint8_t*>(texels.data()), texels.size() * 2};
}

// A clear of a world rectangle: zero heights, open relief, in pieces that stay on the torus
// and bands that fit the fixed buffers.
void apply_clear(ReliefRender& r, renderer::Device& device, renderer::TextureHandle heights,
                 renderer::TextureHandle relief, const HeightRect& rect) {
    const auto side = static_cast<std::int32_t>(r.side);
    const std::int32_t x = base::floor_mod(rect.x0, side), z = base::floor_mod(rect.z0, side);
    const std::int32_t w = rect.x1 - rect.x0, h = rect.z1 - rect.z0;
    r.tiles.mark_dirty(x, z, w, h);
    // The rectangle is cut where it crosses the torus edge. With side 1024, a clear from x 1000 to
    // 1040 has w1 = 24 texels at x 1000 and w2 = 16 at x 0. Without a crossing w2 and h2 are 0 and
    // the loop skips those pieces.
    const std::int32_t w1 = std::min(side - x, w), w2 = w - w1, h1 = std::min(side - z, h), h2 = h - h1;
    const std::array<std::array<std::int32_t, 4>, 4> pieces{{{x, z, w1, h1}, {0, z, w2, h1}, {x, 0, w1, h2}, {0, 0, w2, h2}}};
    for (const auto& [px, pz, pw, ph] : pieces) {
        if (pw <= 0 || ph <= 0) continue;
        // 131072 texels of two bytes fill RELIEF_CLEAR_BYTES exactly. A piece 1024 wide goes up in
        // bands of 128 rows.
        const std::int32_t band = std::max(1, 131072 / pw);
        for (std::int32_t row = 0; row < ph; row += band) {
            const std::int32_t rows = std::min(band, ph - row);
            const renderer::TextureRegion region{0, static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(pz + row),
                                                 static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(rows)};
            const std::size_t bytes = static_cast<std::size_t>(pw) * static_cast<std::size_t>(rows) * 2;
            device.upload_texture_region(heights, region, std::span(r.zero_bytes).first(bytes));
            device.upload_texture_region(relief, region, std::span(r.full_bytes).first(bytes));
        }
    }
}

}  // namespace

ReliefTileGrid::ReliefTileGrid(std::uint32_t side) : side_(side) {
    const auto n = static_cast<std::int32_t>(side / RELIEF_TILE);
    dirty_.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0);
    // Offsets run over n consecutive values on each axis (n = 8 gives -4 to 3), so after wrapping
    // each tile is visited exactly once from any camera tile.
    for (std::int32_t dz = -(n / 2); dz < n - n / 2; ++dz)
        for (std::int32_t dx = -(n / 2); dx < n - n / 2; ++dx) offsets_.push_back({dx, dz});
    // Nearest first. The ties on z and then x make the order total, so tiles at equal distance are
    // always taken in the same order.
    std::ranges::sort(offsets_, [](const auto& a, const auto& b) {
        const std::int64_t da = std::int64_t{a[0]} * a[0] + std::int64_t{a[1]} * a[1];
        const std::int64_t db = std::int64_t{b[0]} * b[0] + std::int64_t{b[1]} * b[1];
        if (da != db) return da < db;
        if (a[1] != b[1]) return a[1] < b[1];
        return a[0] < b[0];
    });
}

// Wraps both indices onto the torus. The count moves only when a clean cell turns dirty, which
// keeps dirty_count_ equal to the number of set cells; next_dispatch relies on that to stop early.
bool ReliefTileGrid::mark_tile(std::int32_t a, std::int32_t b) {
    const auto n = static_cast<std::int32_t>(side_ / RELIEF_TILE);
    if (n == 0) return false;
    std::uint8_t& d = dirty_[static_cast<std::size_t>(base::floor_mod(a, n) + n * base::floor_mod(b, n))];
    if (d != 0) return false;
    d = 1;
    ++dirty_count_;
    return true;
}

void ReliefTileGrid::mark_dirty(std::int32_t x, std::int32_t z, std::int32_t w, std::int32_t h) {
    const auto n = static_cast<std::int32_t>(side_ / RELIEF_TILE);
    if (n == 0) return;
    // For x = 100 and w = 10 the reach is texels 36 to 173, tiles 1 to 5. Indices may be negative
    // here and are wrapped by mark_tile. The cap at n tiles stops a wide rectangle from going
    // round the torus twice.
    const std::int32_t a0 = floor_div32(x - 64), a1 = std::min(floor_div32(x + w + 63), a0 + n - 1);
    const std::int32_t b0 = floor_div32(z - 64), b1 = std::min(floor_div32(z + h + 63), b0 + n - 1);
    for (std::int32_t b = b0; b <= b1; ++b)
        for (std::int32_t a = a0; a <= a1; ++a) mark_tile(a, b);
}

// The low four bits of c map one to one onto the 16 cell texels, so any 16 consecutive counts
// refresh the whole cell. Successive texels lie apart: counts 0 to 4 give (0,0), (2,2), (2,0),
// (0,2), (1,1).
std::array<std::int32_t, 2> relief_phase(std::uint32_t c) {
    const auto px = static_cast<std::int32_t>((((c >> 3) ^ (c >> 2)) & 1u) | ((c ^ (2 * c)) & 2u));
    const auto pz = static_cast<std::int32_t>(((2 * c) & 2u) | ((c >> 2) & 1u));
    return {px, pz};
}

// Chooses the sun refresh, then takes up to RELIEF_MAX_TILES dirty tiles. Sun and camera are
// compared with the previous call, not with the last full refresh, so a slow drift stays on the
// partial path and is caught up over 16 frames.
ReliefDispatch ReliefTileGrid::next_dispatch(std::array<std::int32_t, 2> cam, glm::vec3 sun) {
    ReliefDispatch d;
    d.full = force_full_ || !last_sun_;
    if (!d.full) {
        // atan2 of the cross and dot products keeps small angles exact where acos of a dot near 1 does not.
        const glm::dvec3 a = glm::normalize(glm::dvec3(*last_sun_)), b = glm::normalize(glm::dvec3(sun));
        const double angle = std::atan2(glm::length(glm::cross(a, b)), glm::dot(a, b));
        // The negated comparison also selects a full refresh when the angle is NaN. The camera
        // differences are taken in 64 bits because texel coordinates may be saturated at the
        // 32-bit limits.
        d.full = !(angle < double(RELIEF_FULL_ANGLE_DEG) * 0.017453292519943295) ||
                 std::max(std::abs(std::int64_t{cam[0]} - last_camera_[0]), std::abs(std::int64_t{cam[1]} - last_camera_[1])) >
                     std::int64_t{side_ / 4};
    }
    const auto phase = relief_phase(frame_);
    d.px = phase[0];
    d.pz = phase[1];
    // This state advances before the early return below, so the sun phase keeps moving in frames
    // without dirty tiles.
    force_full_ = false;
    last_sun_ = sun;
    last_camera_ = cam;
    ++frame_;
    const auto n = static_cast<std::int32_t>(side_ / RELIEF_TILE);
    if (dirty_count_ == 0 || n == 0) return d;
    const auto side = static_cast<std::int32_t>(side_);
    // The camera's tile on the torus: with side 1024, texel -10 wraps to 1014 and falls in tile
    // 31.
    const std::int32_t bx = base::floor_mod(cam[0], side) / 32, bz = base::floor_mod(cam[1], side) / 32;
    for (const auto& [dx, dz] : offsets_) {
        // Tiles beyond the limit stay dirty and compete again in the next call, measured from the
        // camera's new place.
        if (d.count == RELIEF_MAX_TILES || dirty_count_ == 0) break;
        const std::int32_t a = base::floor_mod(bx + dx, n), b = base::floor_mod(bz + dz, n);
        std::uint8_t& cell = dirty_[static_cast<std::size_t>(a + n * b)];
        if (cell == 0) continue;
        cell = 0;
        --dirty_count_;
        d.tiles[d.count++] = {32 * a, 32 * b};
    }
    return d;
}

// Azimuth 0 points to -z and 90 to +x. Azimuth 150 with elevation 30 gives about (0.433, 0.5,
// 0.75).
glm::vec3 relief_sun_dir(float azimuth_deg, float elevation_deg) {
    float a = azimuth_deg, e = elevation_deg;
    if (e < 0.0f) {
        a = std::fmod(a + 180.0f, 360.0f);
        // fmod keeps the sign of its argument, so a negative azimuth needs one more turn.
        if (a < 0.0f) a += 360.0f;
        e = -e;
    }
    const float ar = a * DEG, er = e * DEG;
    return {std::sin(ar) * std::cos(er), std::sin(er), -std::cos(ar) * std::cos(er)};
}

// Writes fields at fixed byte offsets that the shaders' uniform block has to match. The tile list
// starts at 48 with a stride of 16 bytes, and 48 + 32 * 16 is the full 560. Gaps and unused tile
// slots stay zero.
std::array<std::uint8_t, RELIEF_UNIFORM_BYTES> encode_relief_uniform(std::int32_t origin_x, std::int32_t origin_z,
                                                                     std::uint32_t side, glm::vec3 sun,
                                                                     const ReliefDispatch& d) {
    std::array<std::uint8_t, RELIEF_UNIFORM_BYTES> out{};
    put_i32(&out[0], origin_x);
    put_i32(&out[4], origin_z);
    put_u32(&out[8], side);
    put_u32(&out[12], d.full ? 1u : 0u);
    put_f32(&out[16], sun.x);
    put_f32(&out[20], sun.y);
    put_f32(&out[24], sun.z);
    put_i32(&out[32], d.px);
    put_i32(&out[36], d.pz);
    put_u32(&out[40], d.count);
    for (std::uint32_t k = 0; k < d.count; ++k) {
        put_i32(&out[48 + 16 * k], d.tiles[k][0]);
        put_i32(&out[52 + 16 * k], d.tiles[k][1]);
    }
    return out;
}

void extract_relief(ReliefRender& r, const ReliefHeights& heights, std::optional<glm::vec3> camera,
                    std::optional<std::pair<float, float>> sun_angles) {
    // Waiting operations belong to the old torus size and are dropped. The new grid has no last
    // sun, so its first dispatch is full.
    if (heights.side != r.tiles.side()) {
        r.tiles = ReliefTileGrid(heights.side);
        r.ops.clear();
        r.upload_texels.clear();
        r.pending.reset();
    }
    r.origin_x = heights.origin_x;
    r.origin_z = heights.origin_z;
    r.side = heights.side;
    if (r.side == 0) return;
    // Clears are queued ahead of the same frame's uploads; the other way round, a clear could wipe
    // heights that had just arrived.
    for (const HeightRect& rect : heights.dirty_rects) r.ops.push_back({true, rect, {}});
    // Several extracts can gather before a prepare, so offsets are moved past the texels already
    // waiting: with 5000 waiting, offset 100 becomes 5100.
    const std::size_t base = r.upload_texels.size();
    for (HeightUpload u : heights.uploads) {
        u.offset += base;
        r.ops.push_back({false, {}, u});
    }
    r.upload_texels.insert(r.upload_texels.end(), heights.upload_texels.begin(), heights.upload_texels.end());
    const auto [a, e] = sun_angles.value_or(std::pair(150.0f, 30.0f));
    r.sun_dir = relief_sun_dir(a, e);
    // A texel spans 4 blocks, and floor keeps negative positions in the right one (x = -1 is texel
    // -1). Without a camera the last texel stays in use.
    if (camera)
        r.camera_texel = {base::saturating_cast<std::int32_t>(std::floor(camera->x * 0.25f)),
                          base::saturating_cast<std::int32_t>(std::floor(camera->z * 0.25f))};
}

void prepare_relief_render(ReliefRender& r, renderer::Device& device, renderer::TextureHandle heights,
                           renderer::TextureHandle relief, bool pipelines) {
    // Returning here leaves the operations queued until both textures exist.
    if (r.side == 0 || !heights.valid() || !relief.valid()) return;
    if (r.zero_bytes.empty()) {
        r.zero_bytes.assign(RELIEF_CLEAR_BYTES, 0x00);
        r.full_bytes.assign(RELIEF_CLEAR_BYTES, 0xFF);
    }
    // Operations run in queue order, since later ones may overwrite earlier ones. Clears carry
    // world texels that apply_clear wraps, while uploads already carry torus texels.
    for (const ReliefOp& op : r.ops) {
        if (op.clear) {
            apply_clear(r, device, heights, relief, op.rect);
            continue;
        }
        const HeightUpload& u = op.write;
        r.tiles.mark_dirty(u.x, u.z, u.w, u.h);
        const std::span<const std::uint16_t> texels =
            std::span(r.upload_texels).subspan(u.offset, static_cast<std::size_t>(u.w) * static_cast<std::size_t>(u.h));
        device.upload_texture_region(heights,
                                     {0, static_cast<std::uint32_t>(u.x), static_cast<std::uint32_t>(u.z),
                                      static_cast<std::uint32_t>(u.w), static_cast<std::uint32_t>(u.h)},
                                     texel_bytes(texels));
    }
    r.ops.clear();
    r.upload_texels.clear();
    // Heights are up to date by now even without pipelines; the dirty marks wait in the grid.
    if (!pipelines) return;
    // The last dispatch was never recorded, but next_dispatch had already cleared its tiles and
    // the full flag. Both are restored before choosing again, otherwise those tiles would keep
    // stale sky values.
    if (r.pending) {
        for (std::uint32_t k = 0; k < r.pending->count; ++k)
            r.tiles.mark_tile(r.pending->tiles[k][0] / 32, r.pending->tiles[k][1] / 32);
        if (r.pending->full) r.tiles.force_full();
    }
    r.pending = r.tiles.next_dispatch(r.camera_texel, r.sun_dir);
    r.uniform_bytes = encode_relief_uniform(r.origin_x, r.origin_z, r.side, r.sun_dir, *r.pending);
    if (!r.uniform.valid())
        r.uniform = device.create_buffer({renderer::BufferKind::Uniform, RELIEF_UNIFORM_BYTES, true}, r.uniform_bytes);
    else
        device.update_buffer(r.uniform, 0, r.uniform_bytes);
}

void run_relief_pass(ReliefRender& r, renderer::Device& device, renderer::TextureHandle heights,
                     renderer::TextureHandle relief, const renderer::PipelineState* ao,
                     const renderer::PipelineState* sun) {
    // Leaving early keeps pending set, which is how the next prepare knows to put the work back.
    if (!r.pending || ao == nullptr || sun == nullptr || !r.uniform.valid() || !heights.valid() || !relief.valid()) return;
    if (!r.heights_sampler.valid()) {
        renderer::SamplerDesc nearest;
        nearest.min = nearest.mag = nearest.mip = renderer::Filter::Nearest;
        nearest.mipmapped = false;
        r.heights_sampler = device.create_sampler(nearest);
    }
    const ReliefDispatch d = *r.pending;
    const auto bind = [&](const renderer::PipelineState& p) {
        device.set_pipeline(p);
        device.bind_texture(0, heights, r.heights_sampler);
        device.bind_image(1, relief, 0, renderer::ImageAccess::ReadWrite);
        device.bind_uniform_buffer(renderer::MATERIAL_BINDING, r.uniform, 0, RELIEF_UNIFORM_BYTES);
    };
    if (d.count > 0) {
        bind(*ao);
        device.dispatch(4, 4, d.count);
    }
    bind(*sun);
    // A partial refresh computes one texel in each 4 x 4 cell, so it needs a quarter of the groups
    // on each axis: for side 1024, 32 x 32 groups instead of 128 x 128.
    const std::uint32_t m = d.full ? r.side / 8 : r.side / 32;
    device.dispatch(m, m, 1);
    ++r.dispatches;
    // Marks the work as recorded, so the next prepare does not put its tiles back.
    r.pending.reset();
}

}  // namespace client::lod
