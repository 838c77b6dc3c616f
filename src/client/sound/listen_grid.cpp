/*
 * Surveys solid blocks, open air and water around the listener into a square of sampled columns,
 * at most once per refresh period. Each build swaps the two cell arrays, scans the columns from
 * top to bottom, then makes a second pass over the water cells for shores, spills and rising
 * water. That pass reads neighbouring columns and the build before, so it can only run once the
 * scans are complete. A final walk straight down from the listener gives its height above ground
 * or water. Block reads go through one Reader, which keeps its chunk cursor from cell to cell.
 */
#include "client/sound/listen_grid.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/numeric.hpp"
#include "client/sound/plugin.hpp"
#include "engine/time.hpp"
#include "game/mirror/chunk_cursor.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::sound {

namespace {

// Together with SCAN_DOWN this makes 32 cells: a listener in block y 70 is scanned from 85 down to
// 54.
constexpr std::int32_t SCAN_UP = 15;
constexpr std::int32_t SCAN_DOWN = 16;
constexpr std::int32_t GROUND_DEPTH = 32;
constexpr std::int32_t MAX_FALL = 32;
// Equal to GRID_STEP, so a spill walk covers the blocks from one sampled column up to, but not
// including, the next.
constexpr std::int32_t EDGE_STEPS = 4;
// Half of a water level step, which is 1/16 block, so a rise by a single level already counts.
constexpr float RISE_MIN = 1.0F / 32.0F;

struct Cell {
    bool loaded = false;
    std::uint16_t id = 0;
    std::uint8_t level = 0;

    bool solid() const { return voxel_core::block_is_solid(id); }
    bool outside_table() const { return id >= voxel_core::BLOCK_KIND_COUNT; }
    bool water() const { return level != 0 && !solid(); }
    bool dry_open() const { return level == 0 && !solid(); }
    // Water, solid or an unknown id: what blocks a spill or stands over an edge.
    bool closed() const { return level != 0 || solid(); }
};

// Reads cells through the mirror, looking a chunk up again only when the walk leaves it.
struct Reader {
    game::mirror::MirrorChunkCursor cursor;

    bool in_generated_water(voxel_core::ChunkPos c, voxel_core::LocalPos l) const {
        if (cursor.gen_water == nullptr) return false;
        const std::uint32_t column = voxel_core::column_index(l.x, l.z);
        const std::int32_t y = l.y;
        return y >= cursor.gen_water->bottom[column] && y <= voxel_core::water_level_at(*cursor.gen_water, c.y, column);
    }

    Cell at(std::int32_t x, std::int32_t y, std::int32_t z) {
        const voxel_core::BlockPos p{x, y, z};
        const voxel_core::ChunkPos c = voxel_core::chunk_pos_of(p);
        cursor.seek(c);
        if (cursor.chunk == nullptr) return {};
        const voxel_core::LocalPos l = voxel_core::local_pos_of(p);
        const std::uint32_t i = voxel_core::cell_index(l);
        Cell out{true, cursor.chunk->block_at(i), 0};
        // Stored levels take precedence. Generated water is consulted only where a chunk has none,
        // fills only cells that are not solid, and counts as the full level 15.
        if (cursor.levels != nullptr) {
            out.level = (*cursor.levels)[i] & 0x0F;
        } else if (in_generated_water(c, l) && !cursor.chunk->solid_at(i)) {
            out.level = 15;
        }
        return out;
    }

    // The column's current byte at a water cell (direction high, speed low four bits).
    std::uint8_t current_at(std::int32_t x, std::int32_t y, std::int32_t z) {
        const voxel_core::BlockPos p{x, y, z};
        const voxel_core::ChunkPos c = voxel_core::chunk_pos_of(p);
        cursor.seek(c);
        if (cursor.chunk == nullptr) return 0;
        const voxel_core::LocalPos l = voxel_core::local_pos_of(p);
        const std::uint32_t column = voxel_core::column_index(l.x, l.z);
        if (cursor.levels != nullptr) {
            if (((*cursor.levels)[voxel_core::cell_index(l)] & 0x0F) == 0) return 0;
            return cursor.currents != nullptr ? (*cursor.currents)[column] : std::uint8_t{0};
        }
        if (!in_generated_water(c, l) || cursor.chunk->solid_at(voxel_core::cell_index(l))) return 0;
        return cursor.gen_water->aux ? (*cursor.gen_water->aux)[column] : std::uint8_t{0};
    }
};

std::uint8_t floor_class_of(std::uint16_t id) {
    const voxel_core::BlockDef* def = voxel_core::block_def(id);
    return def != nullptr ? static_cast<std::uint8_t>(def->material) : std::uint8_t{255};
}

// Walks down through three stages: closed cells above, the first open run, then water or a floor.
// Expects a freshly reset cell with x and z set, because it writes only what it finds. A column
// that is closed all the way stays valid with open_air 0.
void scan_column(ListenCell& cell, Reader& r, std::int32_t by, float listener_y) {
    bool in_run = false;
    bool cover_solid = false;
    bool have_cover = false;
    std::int32_t cover_y = 0;
    bool stopped = false;
    for (std::int32_t y = by + SCAN_UP; y >= by - SCAN_DOWN; --y) {
        const Cell c = r.at(cell.x, y, cell.z);
        if (!c.loaded) {
            // An unloaded chunk ends the scan; what was found above it stays.
            cell.valid = 0;
            cell.floor = 0;
            cell.floor_block = 0;
            cell.floor_class = 255;
            cell.height = 0.0F;
            cell.roofed = have_cover && cover_solid ? 1 : 0;
            if (cell.roofed != 0) cell.cover_y = cover_y;
            return;
        }
        if (!in_run) {
            if (c.closed()) {
                have_cover = true;
                cover_solid = c.solid();
                // Overwritten by each closed cell, so it ends as the lowest one above the open
                // run. If that one is water, the column is not roofed.
                cover_y = y;
                continue;
            }
            in_run = true;
            cell.open_air = 1;
            cell.air_top_y = y;
            continue;
        }
        if (c.solid()) {
            cell.floor = 1;
            cell.end_y = y;
            cell.floor_block = c.id;
            cell.floor_class = c.outside_table() ? std::uint8_t{255} : floor_class_of(c.id);
            stopped = true;
            break;
        }
        if (c.water()) {
            // Only the topmost water cell sets the surface; deeper ones are passed over on the way
            // to the floor.
            if (cell.water == 0) {
                cell.water = 1;
                cell.surface_y = y;
                cell.surface_level = c.level;
                // Level 15 fills the block to y + 1, level 7 reaches y + 0.5.
                cell.surface_height = static_cast<float>(y) + static_cast<float>(c.level + 1) / 16.0F;
                cell.current = static_cast<float>(r.current_at(cell.x, y, cell.z) & 0x0F) * 0.25F;
            }
            continue;
        }
        if (cell.water != 0) {
            // Water hanging over air: no floor.
            cell.end_y = y;
            stopped = true;
            break;
        }
    }
    // Neither floor nor hanging water was met, so the run is taken to end at the lowest scanned
    // cell.
    if (!stopped) cell.end_y = by - SCAN_DOWN;
    if (cell.open_air != 0 && have_cover && cover_solid) {
        cell.roofed = 1;
        cell.cover_y = cover_y;
    }
    // The water surface comes before the floor, and the scan's lower limit stands in when there is
    // neither. With a dry floor block at y 63 the reference is 64, so a listener at 65.5 gets
    // height 1.5.
    const float reference = cell.water != 0   ? cell.surface_height
                            : cell.floor != 0 ? static_cast<float>(cell.end_y + 1)
                                              : static_cast<float>(by - SCAN_DOWN);
    cell.height = listener_y - reference;
    cell.valid = 1;
}

// The largest drop where the water of a column spills over an edge, walking one way.
std::int32_t spill_drop(Reader& r, std::int32_t x, std::int32_t z, std::int32_t y, std::int32_t dx, std::int32_t dz) {
    std::int32_t best = 0;
    for (std::int32_t j = 0; j < EDGE_STEPS; ++j) {
        const std::int32_t px = x + j * dx;
        const std::int32_t pz = z + j * dz;
        if (!r.at(px, y, pz).water()) break;
        const Cell above = r.at(px, y + 1, pz);
        // Covered water ends the walk. An unloaded cell above does not count as a cover.
        if (above.loaded && above.closed()) break;
        for (const auto& s : voxel_core::SIDE_STEPS) {
            const std::int32_t sx = px + s[0];
            const std::int32_t sz = pz + s[1];
            const Cell at_y = r.at(sx, y, sz);
            const Cell below = r.at(sx, y - 1, sz);
            // The side must be open at the water's height and one below, otherwise it is a bank or
            // a mere step and not an edge.
            if ((at_y.loaded && at_y.closed()) || (below.loaded && below.closed())) continue;
            std::int32_t drop = 0;
            // Counts open cells from the water's own height down: with water at y 70 and solid
            // ground at y 66 beside it, cells 70 to 67 give a drop of 4. Unloaded cells and water
            // end the count as well.
            while (drop < MAX_FALL) {
                const Cell c = r.at(sx, y - drop, sz);
                if (!c.loaded || !c.dry_open()) break;
                ++drop;
            }
            best = std::max(best, drop);
        }
    }
    return best;
}

}  // namespace

void build_listen_grid(ListenGrid& g, const game::mirror::ClientWorld& world, const Vec3& listener) {
    // 1. The build before becomes the previous one.
    g.a_is_latest = !g.a_is_latest;
    g.previous_origin = g.origin;
    // Floor and not a plain cast, which would round towards zero and put -0.5 into block 0 instead
    // of -1.
    const auto bx = static_cast<std::int32_t>(std::floor(listener[0]));
    const auto by = static_cast<std::int32_t>(std::floor(listener[1]));
    const auto bz = static_cast<std::int32_t>(std::floor(listener[2]));
    // For bx 10 the origin is 2 - 8 = -6, so the sampled x run from -22 to 38 and column 8 falls
    // on x 10.
    g.origin = {base::floor_div(bx, GRID_STEP) - 8, base::floor_div(bz, GRID_STEP) - 8};
    g.listener = listener;
    auto& cells = g.a_is_latest ? g.cells_a : g.cells_b;
    const auto& previous = g.a_is_latest ? g.cells_b : g.cells_a;
    Reader r{game::mirror::MirrorChunkCursor(world)};

    // 2. Column scans.
    for (std::int32_t row = 0; row < GRID_SIDE; ++row) {
        for (std::int32_t col = 0; col < GRID_SIDE; ++col) {
            ListenCell& c = cells[static_cast<std::size_t>(row * GRID_SIDE + col)];
            // The array still holds the build before last, and the scan does not write every
            // field.
            c = ListenCell{};
            c.x = GRID_STEP * (g.origin[0] + col) + 2;
            c.z = GRID_STEP * (g.origin[1] + row) + 2;
            scan_column(c, r, by, listener[1]);
        }
    }

    // 3. Water: shores, spills and rising water.
    const bool has_previous = g.builds > 0;
    std::uint32_t water = 0;
    for (std::int32_t row = 0; row < GRID_SIDE; ++row) {
        for (std::int32_t col = 0; col < GRID_SIDE; ++col) {
            ListenCell& c = cells[static_cast<std::size_t>(row * GRID_SIDE + col)];
            if (c.water == 0) continue;
            ++water;
            const std::int32_t y = c.surface_y;
            std::int32_t fall = 0;
            for (const auto& d : voxel_core::SIDE_STEPS) {
                const std::int32_t nc = col + d[0];
                const std::int32_t nr = row + d[1];
                if (nc < 0 || nr < 0 || nc >= GRID_SIDE || nr >= GRID_SIDE) continue;
                const ListenCell& n = cells[static_cast<std::size_t>(nr * GRID_SIDE + nc)];
                // An invalid neighbour met unloaded chunks, so its missing floor must not be read
                // as a drop.
                if (n.valid == 0) continue;
                // The first dry neighbour with a floor, in the order of SIDE_STEPS, supplies the
                // shore block; later ones leave it alone.
                if (n.water == 0 && n.floor != 0 && c.shore == 0) {
                    c.shore = 1;
                    c.shore_block = n.floor_block;
                }
                // A cheap test on the scanned columns, which spares level ground the block walk. A
                // neighbour with neither water nor floor counts as a drop.
                const bool drop = n.water != 0 ? n.surface_y <= y - 2 : n.floor != 0 ? n.end_y <= y - 2 : true;
                if (drop) fall = std::max(fall, spill_drop(r, c.x, c.z, y, d[0], d[1]));
            }
            c.fall = static_cast<std::uint8_t>(fall);
            if (has_previous && c.valid != 0) {
                // Finds the same world column in the previous build: if the origin moved from -6
                // to -5, column 3 now was column 4 then.
                const std::int32_t oc = col + g.origin[0] - g.previous_origin[0];
                const std::int32_t orow = row + g.origin[1] - g.previous_origin[1];
                if (oc >= 0 && orow >= 0 && oc < GRID_SIDE && orow < GRID_SIDE) {
                    const ListenCell& o = previous[static_cast<std::size_t>(orow * GRID_SIDE + oc)];
                    // The old open run must have begun at or above the present surface; otherwise
                    // the old scan says nothing about water at this height.
                    if (o.valid != 0 && o.open_air != 0 && o.air_top_y >= y) {
                        const bool rose = o.water != 0 ? o.surface_height < c.surface_height - RISE_MIN : (o.floor != 0 && o.end_y < y);
                        c.rising = rose ? 1 : 0;
                    }
                }
            }
        }
    }

    // 4. How much of the surroundings is water.
    g.water_fraction = static_cast<float>(water) / static_cast<float>(GRID_CELLS);

    // 5. The ground or water under the listener.
    float reference = static_cast<float>(by - GROUND_DEPTH);
    for (std::int32_t y = by; y >= by - GROUND_DEPTH; --y) {
        const Cell c = r.at(bx, y, bz);
        if (!c.loaded || c.solid()) {
            reference = static_cast<float>(y + 1);
            break;
        }
        if (c.water()) {
            // Can lie above the listener: at y 60.5 in a cell of level 15 the reference is 61 and
            // ground_height is -0.5.
            reference = static_cast<float>(y) + static_cast<float>(c.level + 1) / 16.0F;
            break;
        }
    }
    g.ground_height = listener[1] - reference;

    // 6.
    ++g.builds;
}

bool refresh_listen_grid(ListenGrid& g, const game::mirror::ClientWorld* world, const Vec3& listener, double now) {
    if (world == nullptr || now < g.next_refresh) return false;
    // Counted from now and not from the missed time, so a long frame is not followed by a burst of
    // builds. The initial minus infinity makes the first call with a world build at once.
    g.next_refresh = now + GRID_PERIOD_S;
    const auto began = std::chrono::steady_clock::now();
    build_listen_grid(g, *world, listener);
    g.build_us = std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - began).count();
    return true;
}

namespace {

void refresh_listen_grid_system(engine::World& w) {
    const auto* time = w.get_resource<engine::Time>();
    (void)refresh_listen_grid(w.resource_mut<ListenGrid>(), w.get_resource<game::mirror::ClientWorld>(),
                              w.resource<Listener>().position, time ? time->elapsed_secs() : 0.0);
}

}  // namespace

void listen_grid_block(engine::App& app) {
    if (!app.world().has_resource<ListenGrid>()) app.insert_resource(ListenGrid{});
    // Runs after the listener has been moved, so the survey is centred on this frame's position.
    app.add_systems(engine::Update, engine::system("client::sound::refresh_listen_grid", refresh_listen_grid_system)
                                        .in_set(SOUND_SOURCES)
                                        .after("client::sound::follow_listener"));
}

}  // namespace client::sound
