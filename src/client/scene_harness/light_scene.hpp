#pragma once
// The light scenes' live help: a light clock that stands still and, for the scenes whose checks compare the capture with views of
// the same moment without bloom, the bloom probe, which switches the camera's bloom off for
// settled frames 40 to 53, hides the fire meshes for 47 to 53 and shoots the view at 46 (no
// bloom) and at 53 (no bloom, no fire cubes) into files beside the capture.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "client/scene_harness/table.hpp"
#include "client/visuals/scene.hpp"
#include "engine/app.hpp"
#include "renderer/hierarchy/hierarchy.hpp"

namespace client::scene_harness {

// Resource of the probed scenes.
struct BloomProbe {
    std::vector<std::pair<engine::Entity, renderer::hierarchy::Visibility>> hidden;  // fire meshes the probe hid
    std::optional<visuals::CameraVisuals> saved;  // the camera's settings while its bloom is off
    std::uint32_t counter = 0;                    // consecutive settled frames
};

// The settled frames the probe spans; a probed scene draws from a few frames before the first.
inline constexpr std::uint32_t BLOOM_OFF_FIRST = 40, BLOOM_OFF_LAST = 53;
inline constexpr std::uint32_t CUBES_HIDDEN_FIRST = 47;
inline constexpr std::uint32_t BLOOM_SHOT = 46, CUBE_FREE_SHOT = 53;
// Frames drawn ahead of each shot, as ahead of the capture.
inline constexpr std::uint32_t PROBE_LEAD = 4;

// "light-night" and the "light-cave" scenes.
bool has_bloom_probe(std::string_view scene);

// A light world's scene: the light clock pinned at 0 for the whole run and, for a probed scene,
// the probe, its shots of an earlier run cleared; nothing for any other scene. `settled` tells whether the scene's world is settled this frame.
void add_light_scene(engine::App& app, const SceneRow& row, bool (*settled)(engine::World&));

// What one probe frame does at settled count c: bloom off, fire cubes hidden, which shot (0, 1) to take.
struct BloomProbeFrame {
    bool bloom_off = false;
    bool cubes_hidden = false;
    std::optional<unsigned> shot;
};
BloomProbeFrame bloom_probe_frame(std::uint32_t c);

// The fire cubes the probe hides are every mesh drawn with the fire material (a burning chunk's
// cubes, a torch chunk's flames and smoke, a burst's): each that shows is hidden, and what it
// showed with is appended to `hidden`; show_fire_meshes gives every one of them that back.
using HiddenMeshes = std::vector<std::pair<engine::Entity, renderer::hierarchy::Visibility>>;
void hide_fire_meshes(engine::World& w, HiddenMeshes& hidden);
void show_fire_meshes(engine::World& w, HiddenMeshes& hidden);

// Whether the probe needs settled frame c drawn: the lead up to each shot.
bool bloom_probe_draws(std::uint32_t c);

// Both shots written, or no probe in this run: the judgement may read the capture's folder.
bool light_shots_written(engine::World& w);
// A shot the renderer could not write: the judgement would wait for it in vain.
bool light_shot_failed(const engine::World& w);
// The first shot that failed or is not on disk, so that a missing capture's line names that file.
std::optional<std::filesystem::path> missing_light_shot(const engine::World& w);

}  // namespace client::scene_harness
