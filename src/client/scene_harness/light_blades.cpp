/*
 * Drives a short timed sequence on a settled scene that yields two views of the same frame
 * content, one with grass blades and one without. Each frame blade_probe_step advances a counter,
 * asks blade_probe_frame what that count calls for, and applies it to the camera's bloom and the
 * blades' visibility. Requested shots come back through a callback into a store shared by the
 * whole program under one lock, from which blade_views hands them out.
 */
#include "client/scene_harness/light_blades.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "client/app/capture_target.hpp"
#include "client/app/window_images.hpp"
#include "client/foliage/foliage.hpp"
#include "client/scene_harness/light_scene.hpp"

namespace client::scene_harness {
namespace {

constexpr std::uint32_t BLADES_HIDDEN_LAST = 46;

void blade_probe_step(engine::World& w, bool settled_now) {
    const std::optional<engine::Entity> camera = visuals::sole_chunk_viewer(w);
    if (!camera) return;
    BladeProbe& probe = w.resource_mut<BladeProbe>();
    // One unsettled frame sends the count back to 0, so the whole sequence starts over. The same
    // step then restores a bloom that was switched off.
    probe.counter = settled_now ? probe.counter + 1 : 0;
    const BladeProbeFrame frame = blade_probe_frame(probe.counter);
    if (auto* lens = w.get_mut<visuals::CameraVisuals>(*camera)) {
        // The saved copy doubles as the flag that bloom is already off. Saving again on the next
        // frame would keep the zeroed intensity and lose the real one.
        if (frame.bloom_off && !probe.saved) {
            probe.saved = *lens;
            lens->bloom_intensity = 0.0f;
        } else if (!frame.bloom_off && probe.saved) {
            *lens = *probe.saved;
            probe.saved.reset();
        }
    }
    // After the foliage stream, which shows every blade in range again each frame.
    const bool shown = !frame.blades_hidden;
    w.query<const foliage::FoliageChunk, visuals::Visibility>().each(
        [&](const foliage::FoliageChunk&, visuals::Visibility& v) {
            if (v.visible != shown) v.visible = shown;
        });
    if (!frame.shot) return;
    // The slot is captured by value, so the callback does not depend on this frame's locals. An
    // image without pixels is passed on as none, which empties the slot.
    app::CapturedImage on_image = [slot = *frame.shot](engine::World&, renderer::image::Rgba8Image image) {
        record_blade_view(slot, image.pixels.empty() ? std::nullopt : std::optional<std::span<const std::uint8_t>>(image.pixels));
    };
    app::request_target_frame(w, std::move(on_image));
}

}  // namespace

BladeProbeStore& blade_probe_store() {
    static BladeProbeStore store;
    return store;
}

void record_blade_view(std::size_t slot, std::optional<std::span<const std::uint8_t>> pixels) {
    // Copied before the lock, so a reader never waits on the copy.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    if (pixels) bytes = std::make_shared<const std::vector<std::uint8_t>>(pixels->begin(), pixels->end());
    BladeProbeStore& store = blade_probe_store();
    const std::lock_guard hold(store.lock);
    if (slot >= store.slots.size()) {
        std::fprintf(stderr, "blade probe: slot index out of range: the index is %zu but the length is %zu\n", slot,
                     store.slots.size());
        std::abort();
    }
    // Only the pointer is replaced, so a reader still holding the earlier view keeps its bytes
    // alive.
    store.slots[slot] = std::move(bytes);
}

BladeViews blade_views() {
    BladeProbeStore& store = blade_probe_store();
    const std::lock_guard hold(store.lock);
    // Both pointers are copied under one lock, so no write can fall between them; the pixels
    // themselves are shared, not copied.
    return {store.slots[0], store.slots[1]};
}

BladeProbeFrame blade_probe_frame(std::uint32_t c) {
    BladeProbeFrame f;
    // Both ranges start together but the blades return first: at count 50 bloom is still off and
    // the blades are shown.
    f.bloom_off = c >= BLOOM_OFF_FIRST && c <= BLOOM_OFF_LAST;
    f.blades_hidden = c >= BLOOM_OFF_FIRST && c <= BLADES_HIDDEN_LAST;
    if (c == BLOOM_SHOT) f.shot = 0;
    if (c == CUBE_FREE_SHOT) f.shot = 1;
    return f;
}

void add_blade_probe(engine::App& app, std::string_view scene, bool (*settled)(engine::World&)) {
    if (scene != "light-night-nolantern") return;
    {
        // An earlier run's views must not pass for this run's.
        BladeProbeStore& store = blade_probe_store();
        const std::lock_guard hold(store.lock);
        store.slots = {};
    }
    app.insert_resource(BladeProbe{});
    // Running before the scene checks means a frame's count and visibility are up to date when
    // they run.
    app.add_systems(engine::PostUpdate, engine::system("client::scenes::light::blade_probe_step", [settled](engine::World& w) {
                        blade_probe_step(w, settled(w));
                    }).before("client::scenes::app::run_scene_checks"));
}

}  // namespace client::scene_harness
