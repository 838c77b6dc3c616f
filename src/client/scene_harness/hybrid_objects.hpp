#pragma once
// The "hybrid-objects" scene: five placed objects (a crate, a turned table, a doorway, a shut
// and an open door) on the checkerboard platform, drawn through the game's object models; the
// settle test waits until each of their model scenes is spawned.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "engine/app.hpp"
#include "game/objects/object_geometry.hpp"

namespace client::scene_harness {

// Resource: how many of the objects' model scenes are spawned so far.
struct HybridModels {
    std::uint64_t ready = 0;
};

struct HybridObject {
    std::uint64_t id = 0;
    game::objects::Cell cell{};
    std::uint32_t word = 0;  // kind in the low 16 bits, quarter turns in the next 8, open in the top 8
};

std::span<const HybridObject> hybrid_objects();

// The stored record an object word stands for at a cell.
game::objects::ObjectInstance object_of_word(std::uint64_t id, game::objects::Cell cell, std::uint32_t word);

// Places the five objects in WorldObjects, adds the objects' drawing, HybridModels and the
// observer that counts the spawned models; an error names an object that cannot be placed.
std::expected<void, std::string> add_hybrid_objects_scene(engine::App& app);

}  // namespace client::scene_harness
