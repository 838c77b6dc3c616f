/*
 * Holds two constant tables that give certain scenes a cloud field or a fire clock, and finds a
 * row by the scene's exact name. A scene may be absent from either table, and the lookups then
 * return an empty optional or null. The cloud lookup hands out a copy, the fire lookup a pointer
 * into its table.
 */
#include "client/scene_harness/setups.hpp"

#include <utility>

namespace client::scene_harness {
namespace {

// Values are time, cover, seed and moon. The three timelapse rows differ only in time, 120 s apart
// (1000, 1120, 1240), so any other change must be made to all three to keep them one sequence. The
// `cloud-world-flight` pair likewise differs only in seed.
constexpr std::pair<std::string_view, CloudSetup> CLOUD_SETUPS[] = {
    {"clouds-kinds", {1000.0, 0.5f, 0x5EEDC007u, true}},
    {"cloud-shadow", {1000.0, 0.5f, 0x5EEDC10Du, true}},
    {"afterglow-1", {1000.0, 0.5f, 0x5EEDC10Du, true}},
    {"afterglow-3", {1000.0, 0.5f, 0x5EEDC10Du, true}},
    {"night-starlit", {1000.0, 0.5f, 0x5EEDC10Du, false}},
    {"overcast-day", {1000.0, 1.0f, 0x5EEDC10Du, true}},
    {"overcast-night", {1000.0, 1.0f, 0x5EEDC10Du, true}},
    {"clouds-timelapse-0", {1000.0, 0.5f, 0x5EEDC10Du, true}},
    {"clouds-timelapse-1", {1120.0, 0.5f, 0x5EEDC10Du, true}},
    {"clouds-timelapse-2", {1240.0, 0.5f, 0x5EEDC10Du, true}},
    {"cloud-world-overhead-motion", {1000.0, 0.4f, 0x5EEDC10Du, true}},
    {"cloud-world-sun-motion", {1000.0, 0.4f, 0x5EEDC10Du, true}},
    {"cloud-world-flight", {1000.0, 0.4f, 0x5EEDC10Du, true}},
    {"cloud-world-flight-seed2", {1000.0, 0.4f, 0x5EEDC007u, true}},
    {"cloud-world-above-seed2", {1000.0, 0.4f, 0x5EEDC007u, true}},
    {"cloud-world-below", {1000.0, 0.4f, 0x5EEDC10Du, true}},
    {"cloud-world-inside", {1000.0, 0.4f, 0x5EEDC10Du, true}},
    {"cloud-world-above", {1000.0, 0.4f, 0x5EEDC10Du, true}},
    {"cloud-world-overcast", {1000.0, 1.0f, 0x5EEDC10Du, true}},
    {"cloud-world-wisps", {1000.0, 0.4f, 0x5EEDC10Du, true}},
    {"cloud-world-night", {1000.0, 0.4f, 0x5EEDC10Du, true}},
    {"cloud-world-ground-hut", {1000.0, 0.4f, 0x5EEDC10Du, true}},
    {"cloud-world-ground-peak", {1000.0, 0.4f, 0x5EEDC007u, true}},
    {"cloud-world-outside-side", {1000.0, 0.4f, 0x5EEDC10Du, true}},
    {"cloud-world-style-flight", {1000.0, 0.4f, 0x5EEDC10Du, true}},
};

// After the name come clock mode, first, start and final time, then the two flags. The blast rows
// all start at 30 s, so their final times read as an age: 30.05 is 0.05 s after the start, 40 is
// 10 s after. `magma-pool-2s` is `magma-pool` with the final time 2 s later.
constexpr FireSceneRecord FIRE_SCENES[] = {
    // The hut scene's clock jumps half a minute on, as the fire worlds' do, so the planks beside
    // its flames have burnt long enough to char before the capture.
    {"fire", 2, 0.0f, 0.0f, 30.0f, 0, 0},
    {"fire-night", 2, 0.0f, 0.0f, 30.0f, 0, 0},
    {"fire-night-seq", 2, 0.0f, 0.0f, 30.0f, 1, 0},
    {"fire-top", 2, 0.0f, 0.0f, 30.0f, 0, 0},
    {"fire-forest", 2, 0.0f, 0.0f, 30.0f, 0, 0},
    {"fire-forest-day", 2, 0.0f, 0.0f, 30.0f, 0, 0},
    {"fire-far", 2, 0.0f, 0.0f, 30.0f, 0, 0},
    {"fire-far-day", 2, 0.0f, 0.0f, 30.0f, 0, 0},
    {"torch-close", 2, 0.0f, 0.0f, 30.0f, 0, 0},
    {"torch-close-seq", 2, 0.0f, 0.0f, 30.0f, 1, 0},
    {"magma-pool", 2, 0.0f, 0.0f, 30.0f, 0, 0},
    {"magma-pool-2s", 2, 0.0f, 0.0f, 32.0f, 0, 0},
    {"fire-beyond", 2, 0.0f, 0.0f, 30.0f, 0, 1},
    {"fire-beyond-day", 2, 0.0f, 0.0f, 30.0f, 0, 1},
    {"fire-char", 1, 10.0f, 0.0f, 30.0f, 0, 0},
    {"blast-fireball", 0, 30.0f, 30.0f, 30.15f, 0, 0},
    {"blast-flash-0", 0, 30.0f, 30.0f, 30.05f, 0, 0},
    {"blast-flash-1", 0, 30.0f, 30.0f, 31.0f, 0, 0},
    {"blast-smoke", 0, 30.0f, 30.0f, 33.0f, 0, 0},
    {"blast-scorch", 0, 30.0f, 30.0f, 40.0f, 0, 0},
};

}  // namespace

// Whole names are compared, so `clouds-timelapse` without its number finds nothing.
std::optional<CloudSetup> cloud_setup_for(std::string_view name) {
    for (const auto& [scene, setup] : CLOUD_SETUPS)
        if (scene == name) return setup;
    return std::nullopt;
}

const FireSceneRecord* fire_scene_for(std::string_view name) {
    // Iterates by reference because the address of the row is returned; a loop copy would leave
    // the caller a dangling pointer. The table has static storage, so the pointer stays valid for
    // the whole program.
    for (const FireSceneRecord& record : FIRE_SCENES)
        if (record.name == name) return &record;
    return nullptr;
}

}  // namespace client::scene_harness
