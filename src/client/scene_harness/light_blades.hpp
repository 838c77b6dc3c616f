#pragma once
// The blade probe of the lantern-off scene: with bloom off for settled frames 40 to 53 it hides
// the grass blades for 40 to 46 and shoots the view at 46 (no blades) and at 53 (blades back),
// each shot kept in memory in the blade probe store, where the grass check takes both.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "client/scene_harness/light_lantern_off.hpp"
#include "client/visuals/scene.hpp"
#include "engine/app.hpp"

namespace client::scene_harness {

// Slot 0 the blade-free view, slot 1 the bladed view: RGBA8 as delivered, or empty.
struct BladeProbeStore {
    std::mutex lock;
    std::array<std::shared_ptr<const std::vector<std::uint8_t>>, 2> slots;
};
BladeProbeStore& blade_probe_store();

// Keeps a copy of the delivered pixels in the slot (none empties it); a slot past 1 is a
// defect and stops the program, the store untouched.
void record_blade_view(std::size_t slot, std::optional<std::span<const std::uint8_t>> pixels);

// The store's two views, as held now.
BladeViews blade_views();

// What one probe frame does at settled count c.
struct BladeProbeFrame {
    bool bloom_off = false;
    bool blades_hidden = false;
    std::optional<unsigned> shot;
};
BladeProbeFrame blade_probe_frame(std::uint32_t c);

// Resource of "light-night-nolantern".
struct BladeProbe {
    std::uint32_t counter = 0;
    std::optional<visuals::CameraVisuals> saved;  // the camera's settings while its bloom is off
};

// The probe for "light-night-nolantern", its store emptied; nothing for any other scene.
void add_blade_probe(engine::App& app, std::string_view scene, bool (*settled)(engine::World&));

}  // namespace client::scene_harness
