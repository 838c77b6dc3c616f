#pragma once
// Where the fire renderer draws a burning cell's smoke and ember cubes, on the processor: the
// same boxes, counts and clock as the fire shader, so a caller can count what is on screen.
// The embers are the shared slot model's; the smoke follows the shader's smoke boxes.
#include <array>
#include <cstdint>
#include <optional>

#include <glm/glm.hpp>

#include "client/fire/clusters.hpp"
#include "client/fire/flame_cubes.hpp"
#include "client/fire/slots.hpp"

namespace client::fire {

// What every cube of a frame reads besides its cell.
struct CubeLook {
    glm::vec2 lean{0.0f};  // the material's lean, blocks at the top of the smoke
    float detail = 1.0f;   // the fire quality's detail, which thins the boxes
    bool fixed_seed = false;
};

// A clustered cell as the cube builder records it.
FlameCubeCell flame_cell_of(const ClusterCell& c);

// The cubes the renderer gives a cell of its distance tier before and after the detail.
struct CellCubes {
    std::uint32_t smoke = 0, embers = 0, burst = 0;
};
CellCubes cell_cube_counts(const ClusterCell& c, float detail);

// A cell made ready for its cubes once: its record, its counts and its embers' source.
struct CubeCell {
    ClusterCell cell;
    CellCubes counts;
    EmberSource embers;
    SlotContext context;
    glm::vec3 origin{0.0f};  // the chunk's
    // What each smoke box reads of the cell and the look alone, taken once.
    std::uint32_t smoke_seed = 0;  // the cell's, or the fixed one in step
    glm::vec3 smoke_base{0.0f};  // the chunk's origin plus the cell's centre
    glm::vec2 smoke_lean{0.0f};  // the lean as the top of the smoke follows it
    float smoke_low = 0.0f, smoke_rise = 0.0f, smoke_grow = 1.0f;
};
CubeCell cube_cell(const ClusterCell& c, const CubeLook& look);

// World positions, or none while that cube is folded away.
std::optional<glm::vec3> smoke_cube_at(const CubeCell& c, std::uint32_t box, float t);
// The cell's ember slots: `box` of its embers, then `box` of the burst of a cell catching fire.
std::optional<glm::vec3> ember_cube_at(const CubeCell& c, std::uint32_t box, float t);
std::optional<glm::vec3> burst_ember_at(const CubeCell& c, std::uint32_t box, float t);

// Every cube of a kind the cell shows at t, in box order, the folded ones left out; returns how
// many it wrote. The same places as above, the cell's work at t taken once for all its cubes.
inline constexpr std::uint32_t MAX_SMOKE_CUBES = 39, MAX_EMBER_CUBES = 3 + 8;
std::uint32_t smoke_cubes_at(const CubeCell& c, float t, std::array<glm::vec3, MAX_SMOKE_CUBES>& out);
// Its embers, then its burst.
std::uint32_t ember_cubes_at(const CubeCell& c, float t, std::array<glm::vec3, MAX_EMBER_CUBES>& out);

}  // namespace client::fire
