/*
 * Keeps an impostor for each fire cluster that lies in the far band as seen from the first chunk
 * viewer. An update clears them all when a feature switch is off; otherwise it sorts the clusters
 * into bands, upserts the far ones, retires the others and ticks the fades. Sorting waits for a
 * new cluster generation or for the classification interval, while the set is refreshed either
 * way. The bands of one sorting feed the next, so a cluster near a limit does not flip back and
 * forth.
 */
#include "client/fire/far_impostors.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "client/spans/frame_spans.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "engine/stages.hpp"

namespace client::fire {

float cluster_distance(glm::vec3 at, const FireCluster& c) {
    // On an axis where the point lies between min and max both differences are zero or negative,
    // so that axis adds 0. A point 3 blocks outside on x and 4 outside on z gives 5.
    return glm::length(glm::max(glm::max(c.min - at, glm::vec3(0.0f)), at - c.max));
}

ImpostorDesc far_impostor_desc(const FireCluster& c) {
    ImpostorDesc d;
    d.centre = c.centroid;
    d.half = (c.max - c.min) * 0.5f;
    d.cells = c.count;
    // Both halves of the 64-bit id are folded together, so the seed stays the same for as long as
    // the cluster keeps its id.
    d.seed = static_cast<std::uint32_t>(c.id >> 32) ^ static_cast<std::uint32_t>(c.id & 0xFFFFFFFFu);
    d.fade_in = c.born;
    d.fade_out = std::numeric_limits<float>::infinity();
    return d;
}

std::optional<FireViewer> fire_viewer(engine::World& world) {
    std::optional<FireViewer> viewer;
    world.query<const visuals::Transform>().with<visuals::ChunkViewer>().each([&](engine::Entity e, const visuals::Transform& t) {
        if (!viewer) viewer = FireViewer{t.translation, viewer_height(world, e)};
    });
    return viewer;
}

void update_far_fires(engine::World& world) {
    auto* far = world.get_resource_mut<FarImpostors>();
    const auto* clusters = world.get_resource<FireClusters>();
    if (far == nullptr || clusters == nullptr) return;
    const auto begun = std::chrono::steady_clock::now();
    std::optional<ImpostorContext> ctx = impostor_context(world);
    if (!ctx) return;
    const auto* switches = world.get_resource<visuals::FeatureSwitches>();
    if (switches != nullptr && (!switches->is_on(visuals::Feature::FireFx) || !switches->is_on(visuals::Feature::Impostors))) {
        clear_impostors(far->set, *ctx);
        far->previous_bands.clear();
        if (auto* stats = world.get_resource_mut<FireStats>()) stats->impostors = 0;
        return;
    }
    // The box counts follow the fire detail.
    if (world.resource_changed<FireQuality>() && !world.resource_added<FireQuality>()) rebuild_impostors(far->set, *ctx);

    const std::optional<FireViewer> viewer = fire_viewer(world);
    if (viewer && (clusters->generation != far->last_generation || ctx->elapsed - far->last_classification >= FAR_CLASSIFY_S)) {
        far->last_generation = clusters->generation;
        far->last_classification = ctx->elapsed;
        const float s = viewer->height ? tier_scale(*viewer->height) : 1.0f;
        for (const FireCluster& c : clusters->clusters) {
            std::optional<std::uint8_t> previous;
            if (const auto p = far->previous_bands.find(c.id); p != far->previous_bands.end()) previous = p->second;
            const std::uint8_t band = banded_tier(cluster_distance(viewer->at, c), s, previous);
            // Filled from the current clusters alone, so after the swap below an id that has gone
            // leaves no old band behind.
            far->next_bands[c.id] = band;
            if (band == FAR_BAND) upsert_impostor(far->set, *ctx, c.id, far_impostor_desc(c));
        }
        far->set.retire.clear();
        for (const auto& [key, _] : far->set.entries) {
            const auto b = far->next_bands.find(key);
            if (b == far->next_bands.end() || b->second != FAR_BAND) far->set.retire.push_back(key);
        }
        // The keys are gathered before any impostor is retired, so the walk over the entries is
        // over by the time the set is changed.
        const std::vector<std::uint64_t> gone = std::move(far->set.retire);
        far->set.retire.clear();
        for (const std::uint64_t key : gone) retire_impostor(far->set, *ctx, key);
        std::swap(far->previous_bands, far->next_bands);
        far->next_bands.clear();
        tick_impostor_fades(far->set, *ctx);
        if (auto* stats = world.get_resource_mut<FireStats>()) stats->impostors = live_impostors(far->set);
    }
    refresh_impostors(far->set, *ctx);
    if (auto* spans = world.get_resource_mut<spans::FrameSpans>()) add_fire_span(*spans, std::chrono::steady_clock::now() - begun);
}

void FarPlugin::build(engine::App& app) const {
    app.world().init_resource<FarImpostors>();
    app.add_systems(engine::Update, engine::system("client::fire::update_far_fires", update_far_fires).after(FIRE_SYSTEMS));
}

}  // namespace client::fire
