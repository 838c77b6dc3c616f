/*
 * Keeps a small set of fire impostors in step with the server's list of far fires. A recompute,
 * run when the list changes or the interval has passed, picks the eligible fires, upserts an
 * impostor for each and retires those no longer picked. Between recomputes the set is only
 * refreshed. The choice depends on which chunks the client mirror holds, and that can change while
 * the list does not, hence the timed recompute.
 */
#include "client/fire/beyond_impostors.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "client/spans/frame_spans.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/visuals/profile.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/chunk.hpp"

namespace client::fire {

// With now at 102, seen at 100 and t at 50, the fade starts at fire time 48, before wrapping. A
// first sighting that is not finite gives minus infinity, a fade long over. The end is infinite
// because retirement, not the description, ends an impostor.
ImpostorDesc beyond_impostor_desc(const game::mirror::FarFireEntry& e, double now, float t) {
    const auto& f = e.fire;
    ImpostorDesc d;
    d.centre = glm::vec3(static_cast<float>(f.pos.x) + 0.5f, static_cast<float>(f.pos.y) + 0.5f, static_cast<float>(f.pos.z) + 0.5f);
    d.half = glm::vec3(f.half_x, f.half_y, f.half_z);
    d.cells = f.cells;
    d.seed = f.tag;
    // Measured back to when the fire was first seen: a fire known for 2 s shows without a fade.
    d.fade_in = std::isfinite(e.seen) ? wrap_fire(t - static_cast<float>(now - e.seen)) : -std::numeric_limits<float>::infinity();
    d.fade_out = std::numeric_limits<float>::infinity();
    return d;
}

void update_beyond_fires(engine::World& world) {
    auto* beyond = world.get_resource_mut<BeyondImpostors>();
    const auto* list = world.get_resource<game::mirror::FarFireList>();
    if (beyond == nullptr || list == nullptr) return;
    const auto begun = std::chrono::steady_clock::now();
    std::optional<ImpostorContext> ctx = impostor_context(world);
    if (!ctx) return;
    const auto* switches = world.get_resource<visuals::FeatureSwitches>();
    // A missing switch resource counts as everything on. Switched off, the set is emptied at once
    // and the recompute time left alone, so after switching on the impostors return at the next
    // due recompute.
    if (switches != nullptr && (!switches->is_on(visuals::Feature::FireFx) || !switches->is_on(visuals::Feature::Impostors))) {
        clear_impostors(beyond->set, *ctx);
        if (auto* stats = world.get_resource_mut<FireStats>()) stats->beyond = 0;
        return;
    }
    // A resource that was just added also counts as changed; there is nothing built under an older
    // quality then, so no rebuild.
    if (world.resource_changed<FireQuality>() && !world.resource_added<FireQuality>()) rebuild_impostors(beyond->set, *ctx);

    const auto* real = world.get_resource<engine::RealTime>();
    // Without a real-time clock this stays 0, and only a changed list leads to a recompute.
    const double now = real != nullptr ? real->elapsed_secs() : 0.0;
    if (world.resource_changed<game::mirror::FarFireList>() || now - beyond->last_recompute >= BEYOND_RECOMPUTE_S) {
        beyond->last_recompute = now;
        beyond->seen.clear();
        const auto* mirror = world.get_resource<game::mirror::ClientWorld>();
        for (const game::mirror::FarFireEntry& e : list->fires) {
            // The limit goes by list order: the first eligible fires win, not the nearest.
            if (beyond->seen.size() >= BEYOND_MAX) break;
            // A finite end time means the fire is over. Left out of seen, its impostor is retired
            // below.
            if (e.gone != std::numeric_limits<double>::infinity()) continue;
            const voxel_core::ChunkPos chunk = voxel_core::chunk_pos_of(e.fire.pos);
            // Its chunk is here: the clusters of the loaded world draw it.
            if (mirror != nullptr && mirror->chunks.contains(chunk)) continue;
            beyond->seen.push_back(e.fire.tag);
            upsert_impostor(beyond->set, *ctx, e.fire.tag, beyond_impostor_desc(e, now, ctx->fire_t));
        }
        beyond->set.retire.clear();
        for (const auto& [key, _] : beyond->set.entries)
            if (std::find(beyond->seen.begin(), beyond->seen.end(), key) == beyond->seen.end()) beyond->set.retire.push_back(key);
        // The keys are taken out of the set first, because retire_impostor is handed the whole set
        // while this loop is still walking them. A moved-from vector has no specified content,
        // hence the clear.
        const std::vector<std::uint64_t> gone = std::move(beyond->set.retire);
        beyond->set.retire.clear();
        for (const std::uint64_t key : gone) retire_impostor(beyond->set, *ctx, key);
        tick_impostor_fades(beyond->set, *ctx);
        if (auto* stats = world.get_resource_mut<FireStats>()) stats->beyond = live_impostors(beyond->set);
    }
    refresh_impostors(beyond->set, *ctx);
    if (auto* spans = world.get_resource_mut<spans::FrameSpans>()) add_fire_span(*spans, std::chrono::steady_clock::now() - begun);
}

void BeyondPlugin::build(engine::App& app) const {
    app.world().init_resource<game::mirror::FarFireList>();
    app.world().init_resource<BeyondImpostors>();
    app.add_systems(engine::Update, engine::system("client::fire::update_beyond_fires", update_beyond_fires).after(FIRE_SYSTEMS));
}

}  // namespace client::fire
