/*
 * Carries values between the client's features and the sound, once a frame and in both directions.
 * Two feeds in PreUpdate hand over the sky, the wind and the fire clusters as the last frame left
 * them. In Update the debris system steps the known bodies into the aggregator, while the splash
 * system and the fire pops push requests. In PostUpdate the sound's measured span goes into the
 * frame's spans. Each system gives up early when the sound resource it depends on is missing, so
 * the plugin can be added to an app without sound.
 */
#include "client/sound_feeds/sound_feeds.hpp"

#include "client/spans/frame_spans.hpp"
#include "client/debris/plugin.hpp"
#include "client/debris/pose.hpp"
#include "client/fire/clusters.hpp"
#include "client/light/sky.hpp"
#include "client/sound_feeds/fire_pops.hpp"
#include "client/render/draw.hpp"
#include "client/sound/aggregate.hpp"
#include "client/sound/bank.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound/source_debris.hpp"
#include "client/sound/source_fire_feeds.hpp"
#include "client/sound/source_water.hpp"
#include "client/sound/surroundings.hpp"
#include "client/wind/wind.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/remote.hpp"

namespace client::sound_feeds {

// Copies the cells only after a rebuild but the cluster fields on every call, because heat changes
// between rebuilds while the cell list does not.
void fire_clusters_for_sound(const fire::FireClusters& from, sound::sources::FireClustersIn& to) {
    // The size is compared as well because equal generations do not prove equal lengths: a new
    // target and a source may both be at generation 0 while the source has three clusters. The
    // loop below indexes `to.clusters` by the source's count and relies on this.
    const bool rebuilt = to.generation != from.generation || to.clusters.size() != from.clusters.size();
    if (rebuilt) {
        // Each cluster's `burning` is a view into `to.cells`, and refilling the cells can move
        // their storage. The loop below sets every view again before the function returns; code
        // that changes `to.cells` elsewhere would leave them dangling.
        to.cells.clear();
        to.cells.reserve(from.cells.size());
        for (const fire::Int3& c : from.cells) to.cells.push_back({c.x, c.y, c.z});
        to.clusters.assign(from.clusters.size(), {});
        to.generation = from.generation;
    }
    const auto vec = [](const glm::vec3& v) { return sound::Vec3{v.x, v.y, v.z}; };
    for (std::size_t k = 0; k < from.clusters.size(); ++k) {
        const fire::FireCluster& c = from.clusters[k];
        sound::sources::FireClusterIn& out = to.clusters[k];
        out.key = c.id;
        out.cells = c.count;
        out.intensity = c.heat;
        out.leafy = c.leafy;
        out.lo = vec(c.min);
        out.hi = vec(c.max);
        out.centre = vec(c.centroid);
        // Put back to the centre on every call, so a position changed by a reader does not last
        // into the next frame.
        out.position = out.centre;
        out.axis_x = c.axis.x;
        // The axis is a two-component vector on the ground plane: its y is the world's z.
        out.axis_z = c.axis.y;
        out.length = c.extent;
        // Both ends are held inside the copied cells, and `first` is limited before it serves as
        // the lower bound of `end`, since clamp needs its bounds in order. With 10 cells a range
        // of 8 to 14 gives two cells, and 12 to 14 gives an empty view.
        const std::size_t first = std::min<std::size_t>(c.first, to.cells.size());
        const std::size_t end = std::clamp<std::size_t>(c.end, first, to.cells.size());
        out.burning = std::span<const std::array<std::int32_t, 3>>(to.cells).subspan(first, end - first);
    }
}

namespace {

namespace pd = game::protocol::debris;
using sound::sources::DebrisSounds;

// Last frame's values: the sky level settles after the update, and a frame late is inaudible.
void feed_sound_surroundings(engine::World& w) {
    auto* s = w.get_resource_mut<sound::Surroundings>();
    if (s == nullptr) return;  // an app without sound
    const auto* sky = w.get_resource<light::SkyLight>();
    // An absent resource gives an empty optional, which the sound can tell from a real level of 0.
    s->sky_level = sky ? std::optional<std::uint8_t>(sky->viewer_level) : std::nullopt;
    const auto* wind = w.get_resource<wind::Wind>();
    s->wind = wind ? std::optional(sound::Surroundings::WindIn{wind->seed, {wind->velocity.x, wind->velocity.y, wind->velocity.z}})
                   : std::nullopt;
}

// The fire renderer's clusters, a frame late: their cells when a rebuild changed them, the
// heat (which the renderer refreshes between rebuilds) every frame.
void feed_fire_clusters(engine::World& w) {
    const auto* fire = w.get_resource<fire::FireClusters>();
    if (fire == nullptr || !w.has_resource<sound::SoundEngine>()) return;
    // The target is made on the first frame that has both clusters and a sound engine, then kept,
    // so its generation can show whether a rebuild happened.
    if (!w.has_resource<sound::sources::FireClustersIn>()) w.insert_resource(sound::sources::FireClustersIn{});
    fire_clusters_for_sound(*fire, w.resource_mut<sound::sources::FireClustersIn>());
}

// Works in a fixed order: this frame's chunk changes, then newly arrived bodies, then one step for
// every known body, then the removals. A body admitted in this frame is therefore also stepped in
// it.
void play_debris_sounds(engine::World& w) {
    const auto changes = w.read<game::mirror::ChunkEvent>();
    auto* agg = w.get_resource_mut<sound::Aggregator>();
    const auto* clock = w.get_resource<game::mirror::ServerClock>();
    if (agg == nullptr || clock == nullptr || !clock->valid) return;  // no sound, or no clock yet
    const double tick = clock->now_tick;
    // Poses are read this many ticks behind the server's clock, while `now` is the sound bank's
    // own time; the step takes all three, and they are not interchangeable.
    const double sample_tick = tick - sound::sources::DEBRIS_DELAY_TICKS;
    const double now = w.resource<sound::SoundBank>().clock();
    DebrisSounds& d = w.resource_mut<DebrisSounds>();
    for (const game::mirror::ChunkEvent& e : changes) {
        if (e.kind == game::mirror::ChunkEventKind::Changed && e.debris_id != 0) {
            sound::sources::debris_chunk_change(d, e.debris_id, tick, now);
        }
    }
    w.query<const pd::DebrisShape>().added<pd::DebrisShape>().each(
        [&](engine::Entity e, const pd::DebrisShape& shape) { (void)sound::sources::admit_debris_body(d, shape, e); });
    for (auto& [id, body] : d.bodies) {
        sound::sources::DebrisBodyView view;
        // A body whose entity or shape is gone is still stepped, with no track and no sample, so
        // the step learns that it ended. A living body can also lack a sample, when it has no
        // history or the track gives no pose for that tick.
        view.alive = w.is_alive(body.entity) && w.has<pd::DebrisShape>(body.entity);
        if (view.alive) view.track = w.get<pd::DebrisPoseHistory>(body.entity);
        if (view.track != nullptr) {
            if (const auto s = debris::sample_debris_track(*view.track, sample_tick)) {
                view.sample = sound::sources::DebrisBodyView::Pose{
                    {s->translation.x, s->translation.y, s->translation.z},
                    {s->rotation.x, s->rotation.y, s->rotation.z, s->rotation.w}};
            }
        }
        sound::sources::step_debris_body(body, view, tick, sample_tick, now, *agg, d.removals);
    }
    // Erased only after the loop, because erasing from the map while walking it would invalidate
    // the iterator in use. Clearing the list afterwards keeps the ids from being erased again next
    // frame, when they might be in use anew.
    for (const std::uint32_t id : d.removals) d.bodies.erase(id);
    d.removals.clear();
}

// The debris pieces as drawn: the transform's translation (the pieces carry no bounding box, so
// each counts as small and splashes large only when fast).
void play_splash_sounds(engine::World& w) {
    auto* splashes = w.get_resource_mut<sound::sources::Splashes>();
    if (splashes == nullptr) return;
    const auto* time = w.get_resource<engine::Time>();
    // Without a clock the step gets a duration of zero, and without a mirrored world a null
    // pointer.
    const double dt = time != nullptr ? std::chrono::duration<double>(time->delta).count() : 0.0;
    const sound::Vec3 listener = w.resource<sound::Listener>().position;
    const auto* world = w.get_resource<game::mirror::ClientWorld>();
    const sound::SoundBank& bank = w.resource<sound::SoundBank>();
    sound::SoundRng& rng = w.resource_mut<sound::SoundRng>();
    sound::SoundRequests& requests = w.resource_mut<sound::SoundRequests>();
    w.query<const debris::DebrisVisual, const render::Transform>().each(
        [&](engine::Entity e, const debris::DebrisVisual&, const render::Transform& t) {
            sound::sources::splash_step(*splashes, e, {t.translation.x, t.translation.y, t.translation.z}, true, dt, world, listener,
                                        bank, rng, requests);
        });
    // Drops the remembered state of entities the query above no longer visits; otherwise the map
    // would grow with every piece that ever existed.
    std::erase_if(splashes->last, [&](const auto& kv) {
        return !w.is_alive(kv.first) || !w.has<debris::DebrisVisual>(kv.first) || !w.has<render::Transform>(kv.first);
    });
}

}  // namespace

void publish_sound_span(engine::World& w) {
    const auto* span = w.get_resource<sound::SoundSpan>();
    auto* spans = w.get_resource_mut<spans::FrameSpans>();
    if (span == nullptr || spans == nullptr) return;  // an app without sound
    spans->spans[spans::SPAN_SOUND] = span->span;
}

void SoundFeedsPlugin::build(engine::App& app) const {
    app.add_message<game::mirror::ChunkEvent>();
    // Resources already present are kept, so an earlier plugin or a test can supply its own.
    if (!app.world().has_resource<spans::FrameSpans>()) app.init_resource<spans::FrameSpans>();
    if (!app.world().has_resource<DebrisSounds>()) app.insert_resource(DebrisSounds{});
    if (!app.world().has_resource<Pops>()) app.insert_resource(Pops{});
    app.add_systems(engine::PreUpdate, engine::system("client::sound_feeds::feed_sound_surroundings", feed_sound_surroundings));
    app.add_systems(engine::PreUpdate, engine::system("client::sound_feeds::feed_fire_clusters", feed_fire_clusters));
    // This one joins the fold set because it writes to the aggregator; the two systems after it
    // push requests directly and join the sources.
    app.add_systems(engine::Update, engine::system("client::sound::play_debris_sounds", play_debris_sounds).in_set(sound::AGGREGATE_FOLD));
    app.add_systems(engine::Update, engine::system("client::sound::play_splash_sounds", play_splash_sounds)
                                        .in_set(sound::SOUND_SOURCES));
    app.add_systems(engine::Update, engine::system("client::sound::fire_pops", fire_pops_system).in_set(sound::SOUND_SOURCES));
    // Either named system may be absent from the schedule. Running after whichever exists lets the
    // span include the handing over of the commands.
    app.add_systems(engine::PostUpdate, engine::system("client::sound_feeds::publish_sound_span", publish_sound_span)
                                            .after_if_present("client::sound::play_audio_commands")
                                            .after_if_present("client::sound::drain_commands_without_device"));
}

}  // namespace client::sound_feeds
