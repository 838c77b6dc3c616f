#pragma once
// The block-light page store's figures as a scene last saw them, kept for the checks that judge
// the capture: the scene system that writes them and the checks that read them are different
// systems, so the figures wait in one process-wide slot behind a lock of its own.
#include <cstdint>
#include <optional>

namespace engine {
class World;
}

namespace client::scene_harness {

struct LightPagePair {
    std::uint64_t denied = 0;  // page requests the store turned down
    std::uint64_t peak = 0;    // the most pages in use at once
    friend bool operator==(const LightPagePair&, const LightPagePair&) = default;
};

// Overwrites the slot; none empties it.
void store_light_page_stats(std::optional<LightPagePair> stats);
std::optional<LightPagePair> read_light_page_stats();

// The scene system: the world's block-light figures into the slot, or nothing without block light.
void publish_light_page_stats(engine::World& world);

}  // namespace client::scene_harness
