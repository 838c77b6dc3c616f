/*
 * Builds a fixed scene from a table of packed object words. Each word is unpacked into an object
 * record and placed in a local WorldObjects, which becomes a resource only once the whole table
 * stands. An observer then raises HybridModels::ready as model scenes arrive, so a waiting test
 * can compare that count with the table's size.
 */
#include "client/scene_harness/hybrid_objects.hpp"

#include <fmt/format.h>

#include "client/objects/objects.hpp"
#include "game/objects/world_objects.hpp"
#include "renderer/loader/asset_loader.hpp"

namespace client::scene_harness {

namespace {

constexpr HybridObject OBJECTS[] = {
    {1, {9, 66, 16}, 0},           {2, {13, 66, 15}, 0x00010001}, {3, {18, 66, 15}, 2},
    {4, {10, 66, 19}, 3},          {5, {12, 66, 19}, 0x01000003},
};

}  // namespace

std::span<const HybridObject> hybrid_objects() { return OBJECTS; }

// Unpacks by shift and mask: 0x01000003 gives kind 3, no turn, open 1, and 0x00010001 gives kind 1
// with one quarter turn.
game::objects::ObjectInstance object_of_word(std::uint64_t id, game::objects::Cell cell, std::uint32_t word) {
    return {id, static_cast<std::uint16_t>(word & 0xffffu), cell, static_cast<std::uint8_t>((word >> 16) & 0xffu),
            static_cast<std::uint8_t>(word >> 24)};
}

std::expected<void, std::string> add_hybrid_objects_scene(engine::App& app) {
    game::objects::WorldObjects placed;
    for (const HybridObject& o : OBJECTS) {
        if (!game::objects::place_object_checked(placed, object_of_word(o.id, o.cell, o.word)))
            return std::unexpected(fmt::format("scene hybrid-objects: object {} (word {:#010x}) cannot stand at ({}, {}, {})", o.id,
                                               o.word, o.cell[0], o.cell[1], o.cell[2]));
    }
    // Reached only when no placement failed, so an error leaves the app without any of these
    // resources.
    app.insert_resource(std::move(placed));
    app.insert_resource(HybridModels{});
    app.add_plugin(objects::ObjectsPlugin{});
    // A model counts once its scene is spawned under the object's root.
    app.world().observe<renderer::loader::SceneInstanceReady>(
        [](engine::World& w, const renderer::loader::SceneInstanceReady&, engine::Entity e) {
            if (w.has<objects::ObjectModel>(e)) ++w.resource_mut<HybridModels>().ready;
        });
    return {};
}

}  // namespace client::scene_harness
