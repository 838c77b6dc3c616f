#pragma once
// A coarse survey of the terrain and water around the listener, rebuilt four times a second:
// one block column in every 4x4-block cell of a 64x64-block square, over 32 blocks of height.
// The ambience and water sounds place their beds from it.
#include <array>
#include <cstdint>
#include <limits>

#include "client/sound/commands.hpp"
#include "engine/app.hpp"
#include "game/mirror/client_world.hpp"

namespace client::sound {

inline constexpr std::int32_t GRID_SIDE = 16;
inline constexpr std::size_t GRID_CELLS = GRID_SIDE * GRID_SIDE;
inline constexpr std::int32_t GRID_STEP = 4;  // blocks a cell
inline constexpr double GRID_PERIOD_S = 0.25;

// One sampled column.
struct ListenCell {
    std::uint32_t water = 0;  // a water surface below open air
    std::int32_t surface_y = 0;
    std::uint8_t surface_level = 0;
    std::uint32_t floor = 0;  // the open run ends on a solid floor
    std::int32_t end_y = 0;
    std::uint32_t roofed = 0;
    std::int32_t cover_y = 0;
    std::uint32_t open_air = 0;
    std::int32_t air_top_y = 0;
    std::uint16_t shore = 0;
    std::uint16_t shore_block = 0;
    std::int32_t x = 0;
    std::int32_t z = 0;
    float surface_height = 0.0F;
    float current = 0.0F;
    float height = 0.0F;  // the listener's y above the column's reference height
    std::uint16_t floor_block = 0;
    std::uint8_t valid = 0;
    std::uint8_t rising = 0;
    std::uint8_t floor_class = 255;
    std::uint8_t fall = 0;
};

// Resource. Cell index = 16 * row + column; columns count along x, rows along z.
struct ListenGrid {
    std::array<ListenCell, GRID_CELLS> cells_a{};
    std::array<ListenCell, GRID_CELLS> cells_b{};
    bool a_is_latest = true;  // the two arrays swap at each build, never copied
    std::array<std::int32_t, 2> origin{};
    std::array<std::int32_t, 2> previous_origin{};
    std::uint64_t builds = 0;
    double next_refresh = -std::numeric_limits<double>::infinity();
    Vec3 listener{};
    float ground_height = 0.0F;
    float water_fraction = 0.0F;
    float build_us = 0.0F;

    const std::array<ListenCell, GRID_CELLS>& cells() const { return a_is_latest ? cells_a : cells_b; }
    const std::array<ListenCell, GRID_CELLS>& previous() const { return a_is_latest ? cells_b : cells_a; }
    const ListenCell& at(std::int32_t column, std::int32_t row) const {
        return cells()[static_cast<std::size_t>(row * GRID_SIDE + column)];
    }
};

void build_listen_grid(ListenGrid& grid, const game::mirror::ClientWorld& world, const Vec3& listener);

// Builds when a world exists and the time has come; true when it built.
bool refresh_listen_grid(ListenGrid& grid, const game::mirror::ClientWorld* world, const Vec3& listener, double now);

void listen_grid_block(engine::App& app);

}  // namespace client::sound
