/*
 * Carries one optional pair of block-light page figures from the scene's world to later readers,
 * copied in and out under a mutex so both halves belong together.
 */
#include "client/scene_harness/light_page_slot.hpp"

#include <mutex>

#include "client/light/light_pages.hpp"
#include "engine/world.hpp"

namespace client::scene_harness {
namespace {

std::mutex slot_lock;
std::optional<LightPagePair> slot;

}  // namespace

void store_light_page_stats(std::optional<LightPagePair> stats) {
    const std::scoped_lock hold(slot_lock);
    slot = stats;
}

std::optional<LightPagePair> read_light_page_stats() {
    const std::scoped_lock hold(slot_lock);
    return slot;
}

void publish_light_page_stats(engine::World& world) {
    // Stays empty without the resource, so storing it also clears figures from an earlier call.
    std::optional<LightPagePair> stats;
    if (const auto* light = world.get_resource<light::BlockLight>())
        stats = LightPagePair{light->pages.starved_total(), light->pages.peak_used()};
    store_light_page_stats(stats);
}

}  // namespace client::scene_harness
