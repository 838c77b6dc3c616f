/*
 * Keeps a small set of point lights on the flicker clusters nearest the camera. choose_pool_lights
 * gathers the clock, switches and camera into a PoolFrame, run_pool updates the slots kept in
 * PoolState, and the results are copied to the light entities by index. Within a run, slots with
 * vanished chunks are dropped first, then the candidate list is rebuilt if due, free slots are
 * filled, and levels are faded last. The slot count fixed in finish must match the number of
 * spawned entities.
 */
#include "client/light/pool.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/numeric.hpp"
#include "client/fire/slots.hpp"
#include "client/light/light_plugin.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/chunk_material.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "engine/commands.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "voxel_core/chunk.hpp"

namespace client::light {
namespace {

// A chunk spans 8 cells per axis, so cell 17 lies in chunk 2 and cell -1 in chunk -1.
ChunkPos chunk_of_cell(glm::ivec3 c) { return {base::floor_div(c.x, 8), base::floor_div(c.y, 8), base::floor_div(c.z, 8)}; }

const voxel_core::light::ChunkLightEntry* record(const BlockLight& light, ChunkPos p) {
    auto it = light.scan.entries.find(p);
    return it == light.scan.entries.end() ? nullptr : &it->second;
}

// The local index is x + 8y + 64z: cell (17, 0, -1) is local (1, 0, 7) of chunk (2, 0, -1), index
// 449. The binary search relies on the clusters being sorted by index.
bool cell_exists(const BlockLight& light, glm::ivec3 cell) {
    const ChunkPos c = chunk_of_cell(cell);
    const auto* r = record(light, c);
    if (r == nullptr) return false;
    const glm::ivec3 l = cell - glm::ivec3(c.x, c.y, c.z) * 8;
    const auto index = static_cast<std::int16_t>(l.x + 8 * l.y + 64 * l.z);
    return std::binary_search(r->clusters.begin(), r->clusters.end(), voxel_core::light::FlickerCluster{index},
                              [](const auto& a, const auto& b) { return a.index < b.index; });
}

void free_slot(PoolSlot& s) { s = PoolSlot{}; }

// Lists the n + 2 nearest clusters of the 27 chunks around the camera, then refreshes the occupied
// slots from that list.
void rebuild(PoolState& s, const BlockLight& light, glm::vec3 cam, std::size_t n) {
    s.candidates.clear();
    const voxel_core::BlockPos b = camera_block(cam);
    const ChunkPos cc = voxel_core::chunk_pos_of(b);
    std::vector<std::pair<float, ChunkPos>> boxes;
    for (int k = 0; k < 27; ++k) {
        const ChunkPos c{cc.x - 1 + k % 3, cc.y - 1 + (k / 3) % 3, cc.z - 1 + k / 9};
        // The multiplication is done unsigned so that extreme chunk coordinates wrap instead of
        // overflowing a signed integer.
        const glm::vec3 lo(float(std::int32_t(std::uint32_t(c.x) * 32u)), float(std::int32_t(std::uint32_t(c.y) * 32u)),
                           float(std::int32_t(std::uint32_t(c.z) * 32u)));
        // The distance to the nearest point of the chunk's box, zero when the camera is inside,
        // ranks the chunk before its clusters are read.
        const glm::vec3 d = glm::clamp(cam, lo, lo + 33.0f) - cam;
        boxes.emplace_back(glm::dot(d, d), c);
    }
    std::sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    float bound = POOL_REACH2;
    for (const auto& [box, c] : boxes) {
        // The boxes are sorted, so once one is too far the rest are as well.
        if (box > bound) break;
        const auto* r = record(light, c);
        if (r == nullptr) continue;
        for (const voxel_core::light::FlickerCluster& cl : r->clusters) {
            const float count = float(cl.count);
            // Cluster coordinates are sums over its blocks; dividing by the count gives the mean
            // position, here moved to the block's middle in x and z.
            const glm::vec3 pos(float(cl.x) / count + float(voxel_core::chunk_origin(c.x)) + 0.5f,
                                float(cl.y) / count + float(voxel_core::chunk_origin(c.y)) + 0.77500004f,
                                float(cl.z) / count + float(voxel_core::chunk_origin(c.z)) + 0.5f);
            const glm::vec3 d = pos - cam;
            const float dist2 = glm::dot(d, d);
            if (dist2 > POOL_REACH2) continue;
            const auto level = [&](std::int16_t sum) {
                return std::clamp(std::round(float(sum) / count), 0.0f, 255.0f);
            };
            const auto rgb = block_light_color(level(cl.r), level(cl.g), level(cl.b), render::light_law_on());
            const float lum = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
            // Rejects black and NaN, which also guards the division by lum below.
            if (!(lum > 0.0f)) continue;
            PoolCandidate p;
            // The colour is scaled to luminance one and the brightness goes into the intensity: 4
            // blocks at lum 0.5 give 4 * 4.3982296 * 0.5, about 8.8.
            p.color = glm::vec4(rgb[0] / lum, rgb[1] / lum, rgb[2] / lum, 1.0f);
            p.cell = glm::ivec3(c.x * 8 + cl.index % 8, c.y * 8 + (cl.index / 8) % 8, c.z * 8 + cl.index / 64);
            p.dist2 = dist2;
            p.position = pos;
            p.intensity = count * POOL_INTENSITY * lum;
            s.candidates.push_back(p);
        }
        // Once n + 2 candidates exist, the farthest one kept becomes the new bound. With n = 4,
        // six are kept and element 5 sets it, so chunks beyond it are skipped.
        if (s.candidates.size() >= n + 2) {
            std::nth_element(s.candidates.begin(), s.candidates.begin() + static_cast<std::ptrdiff_t>(n + 1),
                             s.candidates.end(), pool_order);
            s.candidates.resize(n + 2);
            bound = s.candidates[n + 1].dist2;
        }
    }
    std::sort(s.candidates.begin(), s.candidates.end(), pool_order);
    for (PoolSlot& slot : s.slots) {
        if (!slot.light) continue;
        auto it = std::find_if(s.candidates.begin(), s.candidates.end(),
                               [&](const PoolCandidate& c) { return c.cell == slot.light->cell; });
        // A slot whose cell fell off the list keeps its last light data, which the fade-out still
        // draws.
        slot.wanted = it != s.candidates.end();
        if (slot.wanted) slot.light = *it;
    }
}

}  // namespace

// The cell breaks distance ties, so the choice does not depend on the order in which clusters were
// visited.
bool pool_order(const PoolCandidate& a, const PoolCandidate& b) {
    if (a.dist2 != b.dist2) return a.dist2 < b.dist2;
    return std::tie(a.cell.x, a.cell.y, a.cell.z) < std::tie(b.cell.x, b.cell.y, b.cell.z);
}

std::vector<PoolOutput> run_pool(PoolState& s, const BlockLight& light, const PoolFrame& f) {
    const std::size_t n = s.slots.size();
    s.since_rebuild += f.dt;
    // A changed reset count drops all lights at once, without a fade, and clearing has_last makes
    // a rebuild due even for a still camera.
    if (s.last_resets && *s.last_resets != light.resets) {
        for (PoolSlot& slot : s.slots) free_slot(slot);
        s.candidates.clear();
        s.has_last = false;
    }
    s.last_resets = light.resets;
    // A light whose chunk record is gone goes out immediately instead of fading.
    for (PoolSlot& slot : s.slots)
        if (slot.light && record(light, chunk_of_cell(slot.light->cell)) == nullptr) free_slot(slot);

    // A camera off the finite numbers keeps the candidates: the order needs finite distances.
    if (f.camera && std::isfinite(f.camera->x) && std::isfinite(f.camera->y) && std::isfinite(f.camera->z)) {
        const voxel_core::BlockPos b = camera_block(*f.camera);
        const ChunkPos cc = voxel_core::chunk_pos_of(b);
        // An empty stamp means no record, so a chunk that appears, vanishes or changes version
        // makes the arrays differ.
        std::array<std::optional<std::uint32_t>, 27> stamps{};
        for (int k = 0; k < 27; ++k) {
            const auto* r = record(light, {cc.x - 1 + k % 3, cc.y - 1 + (k / 3) % 3, cc.z - 1 + k / 9});
            if (r != nullptr) stamps[std::size_t(k)] = r->version;
        }
        const glm::vec3 moved = *f.camera - s.last_camera;
        // The interval must have passed in each case; a move counts only beyond one block, since
        // the squared length is compared with 1.
        const bool due = s.since_rebuild >= POOL_REBUILD_SECONDS &&
                         (!s.has_last || glm::dot(moved, moved) > 1.0f || stamps != s.last_stamps);
        if (due) {
            s.since_rebuild = 0.0f;
            s.has_last = true;
            s.last_camera = *f.camera;
            s.last_stamps = stamps;
            rebuild(s, light, *f.camera, n);
        }
    }

    // Only the first n candidates may start a light; the two extra ones merely let a lit cell keep
    // its slot, which stops swapping at the edge.
    for (std::size_t j = 0; j < std::min(n, s.candidates.size()); ++j) {
        const PoolCandidate& c = s.candidates[j];
        if (std::any_of(s.slots.begin(), s.slots.end(), [&](const PoolSlot& x) { return x.light && x.light->cell == c.cell; }))
            continue;
        // The list can be older than the light records, so the cluster is looked up again before
        // it gets a slot.
        if (!cell_exists(light, c.cell)) continue;
        auto free = std::find_if(s.slots.begin(), s.slots.end(), [](const PoolSlot& x) { return !x.light; });
        // With each slot taken, a new cell waits until a fading light frees one.
        if (free == s.slots.end()) break;
        *free = PoolSlot{c, 0.0f, true};
    }

    // A full fade takes half a second: at dt 0.1 the level moves by 0.2 a run.
    const float step = 2.0f * f.dt;
    for (PoolSlot& slot : s.slots) {
        // Wanted lights keep their slots while held, so they fade in from zero afterwards.
        if (f.held) {
            slot.level = 0.0f;
            if (!slot.wanted) free_slot(slot);
        } else if (slot.wanted) {
            slot.level = std::min(slot.level + step, 1.0f);
        } else {
            slot.level = std::max(slot.level - step, 0.0f);
            if (slot.level == 0.0f) free_slot(slot);
        }
    }

    std::vector<PoolOutput> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        const PoolSlot& slot = s.slots[k];
        if (!slot.light || !(slot.level > 0.0f)) continue;
        const glm::ivec3 c = slot.light->cell;
        // Offsetting the cell's x by a different amount per axis gives each axis its own flicker
        // value. The unsigned addition wraps at the coordinate limit.
        const auto shifted = [&](std::uint32_t by) {
            return fire::cell_flicker({std::int32_t(std::uint32_t(c.x) + by), c.y, c.z}, f.flicker_time);
        };
        out[k].visible = true;
        out[k].translation = slot.light->position + glm::vec3(f.sway * shifted(4096), 0.25f * f.sway * shifted(8192),
                                                              f.sway * shifted(12288));
        out[k].color = slot.light->color;
        out[k].intensity = slot.level * slot.light->intensity * (1.0f + 0.2f * fire::cell_flicker(c, f.flicker_time));
    }
    return out;
}

void choose_pool_lights(engine::World& world) {
    PoolState& s = world.resource_mut<PoolState>();
    PoolFrame f;
    const LightClock& clock = world.resource<LightClock>();
    const auto& time = world.resource<engine::Time>();
    const bool live = std::holds_alternative<LightClock::Live>(clock.value);
    // Off the live clock, each run advances by a fixed sixtieth of a second and the flicker time
    // comes from the stamped clock.
    f.dt = live ? time.delta_secs() : 0.016666668f;
    // Reducing the elapsed time modulo an hour before narrowing to float preserves its fine
    // fractions in long sessions.
    f.flicker_time = live ? wrap_clock(static_cast<float>(std::fmod(time.elapsed_secs(), 3600.0))) : stamped_clock(clock).second;
    f.held = world.has_resource<PoolHeld>();
    if (const auto* sw = world.get_resource<visuals::FeatureSwitches>(); sw != nullptr && !sw->is_on(visuals::Feature::FireSway)) f.sway = 0.0f;
    // The first viewer found counts. With none, run_pool keeps its candidates and still fades the
    // slots.
    world.query<const visuals::Transform>().with<visuals::ChunkViewer>().each([&](const visuals::Transform& t) {
        if (!f.camera) f.camera = t.translation;
    });
    const std::vector<PoolOutput> out = run_pool(s, world.resource<BlockLight>(), f);
    world.query<const PoolLight, visuals::Transform, visuals::PointLightC, visuals::Visibility>().each(
        [&](const PoolLight& p, visuals::Transform& t, visuals::PointLightC& l, visuals::Visibility& v) {
            const bool show = p.index < out.size() && out[p.index].visible;
            if (v.visible != show) v.visible = show;
            // A hidden light keeps its old transform and colour; both are overwritten before it is
            // visible again.
            if (!show) return;
            t.translation = out[p.index].translation;
            l.light.color = glm::vec3(out[p.index].color);
            l.light.intensity = out[p.index].intensity;
        });
}

void PoolPlugin::build(engine::App& app) const {
    using engine::system;
    // Runs after the light pages are built, and only when finish created a PoolState.
    app.add_systems(engine::PostUpdate, system(std::string(frame_order::CHOOSE_POOL_LIGHTS), choose_pool_lights)
                                            .after(frame_order::BUILD_LIGHT_PAGES)
                                            .run_if([](engine::World& w) { return w.has_resource<PoolState>(); }));
}

void PoolPlugin::finish(engine::App& app) const {
    engine::World& w = app.world();
    const auto* size = w.get_resource<visuals::PointLightPoolSize>();
    const auto* sw = w.get_resource<visuals::FeatureSwitches>();
    std::size_t n = size ? size->n : 0;
    if (sw != nullptr && !sw->is_on(visuals::Feature::PointLights)) n = 0;
    // With size zero neither the state nor the entities exist, so the system above does not run.
    if (n == 0) return;
    PoolState state;
    state.slots.resize(n);
    w.insert_resource(std::move(state));
    for (std::size_t i = 0; i < n; ++i) {
        renderer::lit::PointLight light;
        light.color = glm::vec3(1.0f);
        light.intensity = 0.0f;
        light.range = 10.0f;
        light.radius = 0.1f;
        light.shadows = renderer::lit::PointShadows{0.08f, 0.6f, 0.19999999f};
        // Index i reads output i. The lights start hidden and dark until a slot is lit.
        w.spawn(PoolLight{i}, visuals::Transform{}, visuals::PointLightC{light}, visuals::Visibility{false});
    }
}

}  // namespace client::light
