/*
 * Works out how much block light and sky light reach the inspected block and writes both, with a
 * colour swatch, to the card's nodes. update_inspect_light compares the live target with the one
 * kept in InspectLight and computes again only when they differ: block_light_at marks the open
 * cells of a cube, seeds and floods one emitter layer at a time, then samples the middle.
 * invalidate_inspect_light drops the kept target when a chunk close by changes, which makes the
 * next update compute afresh. The cube's vectors stay in the InspectLight resource and are
 * refilled for each computation.
 */
#include "client/hud/inspect_light.hpp"
#include "client/hud/support_span.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/visuals/sky_view.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/light/block_light.hpp"

namespace client::hud::inspect {

namespace {

using voxel_core::CHUNK_SIZE;
// 33 is the middle cell and 16 on both sides of it. A source of level 15 is down to 1 after 14
// steps, so one that lights the block or a face neighbour is at most 15 steps from the middle,
// inside the cube.
constexpr std::int32_t N = LIGHT_CUBE;
constexpr std::size_t CELLS = static_cast<std::size_t>(N) * N * N;

// The counted layers in the emitter table's order: lantern, glow crystal, magma.
constexpr std::array<std::uint16_t, 3> COUNTED = {27, 28, 29};

// The difference of the ids indexes the emitter table, so an id added to COUNTED must not be below
// FIRST_EMITTER_ID.
std::array<std::uint8_t, 3> layer_colour(std::size_t layer) {
    const auto& l = voxel_core::light::EMITTER_LIGHT[COUNTED[layer] - voxel_core::light::FIRST_EMITTER_ID].level;
    return {l[0], l[1], l[2]};
}

// x runs fastest, then z, then y; flood takes the number apart in the same order. The middle (16,
// 16, 16) is 16 + 33 * (16 + 33 * 16) = 17968.
std::size_t index(std::int32_t x, std::int32_t y, std::int32_t z) {
    return static_cast<std::size_t>(x + N * (z + N * y));
}

const voxel_core::Chunk* chunk_at(const game::mirror::ClientWorld& world, voxel_core::ChunkPos c) {
    const auto found = world.chunks.find(c);
    return found == world.chunks.end() ? nullptr : found->second.get();
}

voxel_core::LocalPos local_of(voxel_core::BlockPos p) {
    return {static_cast<std::uint8_t>(voxel_core::local_coord_of(p.x)), static_cast<std::uint8_t>(voxel_core::local_coord_of(p.y)),
            static_cast<std::uint8_t>(voxel_core::local_coord_of(p.z))};
}

// Light spreads from its sources through open cells, one level less a step.
void flood(InspectLight& light, std::vector<std::uint8_t>& levels) {
    // The queue grows while it is walked, and push_back may move its storage, so the loop goes by
    // position. The seeds of one layer share one level, so cells come up in falling order of level
    // and the first level a cell gets is its highest.
    for (std::size_t head = 0; head < light.queue.size(); ++head) {
        const std::uint32_t i = light.queue[head];
        const std::uint8_t level = levels[i];
        // A neighbour of a level 1 cell would get 0, which stands for not reached.
        if (level <= 1) continue;
        const std::int32_t x = static_cast<std::int32_t>(i % N), z = static_cast<std::int32_t>((i / N) % N),
                           y = static_cast<std::int32_t>(i / (N * N));
        for (const auto& s : voxel_core::FACE_STEPS) {
            const std::int32_t nx = x + s[0], ny = y + s[1], nz = z + s[2];
            if (nx < 0 || ny < 0 || nz < 0 || nx >= N || ny >= N || nz >= N) continue;
            const std::size_t n = index(nx, ny, nz);
            // Only the cell being entered has to be open. A seed is never asked, so a solid
            // emitter still gives off light, while other solid cells stop it.
            if (!light.open[n] || levels[n] >= level - 1) continue;
            levels[n] = static_cast<std::uint8_t>(level - 1);
            light.queue.push_back(static_cast<std::uint32_t>(n));
        }
    }
}

}  // namespace

std::array<std::uint8_t, 4> block_light_at(InspectLight& light, const game::mirror::ClientWorld& world,
                                           voxel_core::BlockPos cell) {
    const voxel_core::BlockPos low{cell.x - 16, cell.y - 16, cell.z - 16};
    // Wipes what the last computation left; assign keeps the vectors' storage, so later runs can
    // reuse it.
    light.open.assign(CELLS, 0);
    for (auto& l : light.levels) l.assign(CELLS, 0);
    // Cells of chunks not loaded count as solid.
    for (std::int32_t y = 0; y < N; ++y) {
        for (std::int32_t z = 0; z < N; ++z) {
            for (std::int32_t x = 0; x < N; ++x) {
                const voxel_core::BlockPos p{low.x + x, low.y + y, low.z + z};
                const voxel_core::Chunk* chunk = chunk_at(world, voxel_core::chunk_pos_of(p));
                light.open[index(x, y, z)] = chunk && !chunk->solid_at(local_of(p));
            }
        }
    }
    // The seeds are looked for in two chunks along each axis, from the one that holds the low
    // corner. That covers the cube only while CHUNK_SIZE is at least 32: from the last cell of a
    // chunk, the 33 cells split into 1 and 32.
    const voxel_core::ChunkPos first = voxel_core::chunk_pos_of(low);
    for (std::size_t layer = 0; layer < COUNTED.size(); ++layer) {
        light.queue.clear();
        // The brightest channel is the level that spreads: a colour of {12, 6, 3} would start at
        // 12 and end at 1 after 11 steps.
        const std::uint8_t source = std::ranges::max(layer_colour(layer));
        for (std::int32_t cy = first.y; cy <= first.y + 1; ++cy) {
            for (std::int32_t cz = first.z; cz <= first.z + 1; ++cz) {
                for (std::int32_t cx = first.x; cx <= first.x + 1; ++cx) {
                    const voxel_core::Chunk* chunk = chunk_at(world, {cx, cy, cz});
                    // A look at the palette spares the cell by cell scan of chunks without this
                    // emitter.
                    if (!chunk || std::ranges::find(chunk->palette(), COUNTED[layer]) == chunk->palette().end()) continue;
                    // The chunk's cells inside the cube.
                    const std::int32_t x0 = std::max(low.x, cx * CHUNK_SIZE), x1 = std::min(low.x + N, cx * CHUNK_SIZE + CHUNK_SIZE);
                    const std::int32_t y0 = std::max(low.y, cy * CHUNK_SIZE), y1 = std::min(low.y + N, cy * CHUNK_SIZE + CHUNK_SIZE);
                    const std::int32_t z0 = std::max(low.z, cz * CHUNK_SIZE), z1 = std::min(low.z + N, cz * CHUNK_SIZE + CHUNK_SIZE);
                    for (std::int32_t y = y0; y < y1; ++y)
                        for (std::int32_t z = z0; z < z1; ++z)
                            for (std::int32_t x = x0; x < x1; ++x) {
                                if (chunk->block_at(local_of({x, y, z})) != COUNTED[layer]) continue;
                                const std::size_t i = index(x - low.x, y - low.y, z - low.z);
                                light.levels[layer][i] = source;
                                light.queue.push_back(static_cast<std::uint32_t>(i));
                            }
                }
            }
        }
        flood(light, light.levels[layer]);
    }
    std::array<std::uint8_t, 4> out{};
    // The flood does not enter a solid block, so an ordinary inspected block has no level of its
    // own and is judged by the six cells at its faces. An emitter counts through its own cell.
    const std::array<std::array<std::int32_t, 3>, 7> samples = {
        {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
    for (const auto& s : samples) {
        std::array<std::uint8_t, 3> c{};
        const std::size_t i = index(16 + s[0], 16 + s[1], 16 + s[2]);
        for (std::size_t layer = 0; layer < COUNTED.size(); ++layer)
            if (light.levels[layer][i] > 0) c = layer_colour(layer);
        // Channels are compared one by one: samples of {10, 5, 0} and {3, 8, 12} give {10, 8, 12}.
        // The fourth byte of the result stays 0.
        for (std::size_t k = 0; k < 3; ++k) out[k] = std::max(out[k], c[k]);
    }
    return out;
}

void invalidate_inspect_light(engine::World& w) {
    auto& light = w.resource_mut<InspectLight>();
    for (const game::mirror::ChunkEvent& e : w.read<game::mirror::ChunkEvent>()) {
        if (!light.target.present) continue;
        // Distance is counted in chunks: with the target in chunk x 4, z -2, an event at x 5, z -3
        // drops it and one at x 6 does not.
        const voxel_core::ChunkPos t = voxel_core::chunk_pos_of(light.target.cell);
        // The sky level follows the tops of the nine columns around the block, which a chunk of
        // any layer in them sets or changes (they are there only once every layer is): read once
        // before they were, it answered open sky, 15, in a cave.
        if (std::abs(e.pos.x - t.x) <= 1 && std::abs(e.pos.z - t.z) <= 1) light.target.present = false;
    }
}

void update_inspect_light(engine::World& w) {
    const SupportSpan span(w);
    const InspectTarget target = w.resource<Inspect>().target;
    auto& light = w.resource_mut<InspectLight>();
    // Nodes that have just appeared need their text even when the target has not changed.
    bool refresh = any_added<LightField>(w) || any_added<LightSwatch>(w);
    if (!target.present && light.target.present) {
        light.target = target;
        light.sky_state = SkyState::Pending;
        refresh = true;
    } else if (target.present && !(light.target == target)) {
        light.target = target;
        // Pending lasts until a computation has run, so without a ClientWorld the card keeps
        // showing the ellipsis.
        light.sky_state = SkyState::Pending;
        refresh = true;
        if (const auto* world = w.get_resource<game::mirror::ClientWorld>()) {
            ++light.computations;
            light.colour = block_light_at(light, *world, target.cell);
            if (const auto* sky = w.get_resource<visuals::SkyLevelAt>(); sky && sky->level) {
                const auto at = sky->level;  // the call may touch the world's resources
                const std::uint8_t level = at(w, target.cell);
                auto& l = w.resource_mut<InspectLight>();
                l.sky = level;
                l.sky_state = SkyState::Valid;
            } else {
                light.sky_state = SkyState::None;
            }
        }
    }
    if (!refresh) return;
    std::string block = "\u2026", sky = "\u2026";
    ui_toolkit::Color swatch = ui_toolkit::Color::srgba(0.0f, 0.0f, 0.0f, 1.0f);
    if (light.sky_state != SkyState::Pending) {
        const std::uint8_t m = std::max({light.colour[0], light.colour[1], light.colour[2]});
        block = fmt::format("{} / 15", m);
        sky = light.sky_state == SkyState::Valid ? fmt::format("{} / 15", light.sky) : std::string("\u2014");
        // Dividing by the brightest channel shows the hue at full brightness: {12, 6, 3} reads "12
        // / 15" and gives 1.0, 0.5, 0.25. The floor of 1 avoids 0 / 0 when no light arrives, which
        // leaves the swatch black.
        const float d = static_cast<float>(std::max<std::uint8_t>(m, 1));
        swatch = ui_toolkit::Color::srgba(light.colour[0] / d, light.colour[1] / d, light.colour[2] / d, 1.0f);
    }
    for (engine::Entity e : entities_with<LightField>(w))
        set_text(w, e, *w.get<LightField>(e) == LightField::Block ? block : sky);
    for (engine::Entity e : entities_with<LightSwatch>(w)) set_background(w, e, swatch);
}

}  // namespace client::hud::inspect
