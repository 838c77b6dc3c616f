/*
 * Turns flare-up events and changes in the fire clusters into one-shot sound requests. Flare-ups
 * gather in the slots of Whooshes for a short window, and each closed group becomes a single
 * whoosh at the mean position of its flares. Burnouts come from comparing the clusters remembered
 * in Settle with the present ones whenever the generation changes. The systems at the end fetch
 * the resources from the world and pass them to these plain functions, which share one random
 * generator and one request list.
 */
#include "client/sound/source_fire_feeds.hpp"

#include <algorithm>
#include <cmath>

#include "client/sound/plugin.hpp"
#include "client/sound/source_common.hpp"
#include "engine/time.hpp"

namespace client::sound::sources {

namespace {

float distance(const Vec3& a, const Vec3& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The id lookup is dereferenced unchecked, so a name passed here has to exist in the sound table.
void push(SoundRequests& q, const SoundBank& bank, std::string_view name, const Vec3& at, SoundRng& rng) {
    const std::uint32_t seed = rng.next();  // drawn even when the list refuses it
    (void)q.push(plain_request(bank, *sound_id(name), at, 0.0F, seed));
}

}  // namespace

// Joins the flare to the first slot that matches in array order, or opens a free one. Matching
// slots are searched first, so a new group starts only when no open one takes the flare.
void add_whoosh(Whooshes& w, const Vec3& p, bool in_cluster, std::uint64_t key, double now) {
    for (Whooshes::Slot& s : w.slots) {
        if (s.state == 2) continue;
        // Two cluster flares are compared by key alone, however far apart they are. If either side
        // is loose, the distance to the group's first flare decides; the anchor doesn't move, so a
        // group can't creep along a line of flares.
        const bool match = s.state == 1 && in_cluster ? s.cluster == key : distance(s.anchor, p) <= WHOOSH_REACH;
        if (!match) continue;
        for (std::size_t i = 0; i < 3; ++i) s.sum[i] += p[i];
        ++s.count;
        // A loose group that takes in a cluster flare becomes that cluster's group, so later
        // flares of the same cluster find it by key. Its anchor and start time stay as they were.
        if (s.state == 0 && in_cluster) {
            s.state = 1;
            s.cluster = key;
        }
        return;
    }
    for (Whooshes::Slot& s : w.slots) {
        if (s.state != 2) continue;
        // The first flare is both the anchor and the start of the sum, with a count of 1, so the
        // count of an open group is never zero when the mean is taken.
        s = {in_cluster ? 1U : 0U, key, now, p, p, 1};
        return;
    }
    ++w.dropped;
}

void update_fire_whooshes(Whooshes& w, std::span<const game::mirror::FxEvent> events, double now,
                          const std::vector<FireClusterIn>* clusters, const SoundBank& bank, SoundRng& rng, SoundRequests& requests) {
    for (const game::mirror::FxEvent& e : events) {
        if (e.kind != FLARE_KIND || e.second_list) continue;
        const Vec3 p{static_cast<float>(e.pos.x) + 0.5F, static_cast<float>(e.pos.y) + 0.5F, static_cast<float>(e.pos.z) + 0.5F};
        std::optional<std::uint64_t> key;
        if (clusters != nullptr) {
            for (const FireClusterIn& c : *clusters) {
                bool inside = true;
                // The box is widened by the margin on both sides, as a flare-up can lie just
                // outside the cells already burning. Where widened boxes overlap, the first
                // cluster in the list wins.
                for (std::size_t i = 0; i < 3; ++i) inside = inside && c.lo[i] - CLUSTER_MARGIN <= p[i] && p[i] <= c.hi[i] + CLUSTER_MARGIN;
                if (inside) {
                    key = c.key;
                    break;
                }
            }
        }
        add_whoosh(w, p, key.has_value(), key.value_or(0), now);
    }
    for (Whooshes::Slot& s : w.slots) {
        // The window runs from the first flare and later ones don't extend it, so a steady fire
        // gives a series of whooshes instead of one that never closes.
        if (s.state == 2 || now - s.started < WHOOSH_WINDOW_S) continue;
        const float n = static_cast<float>(s.count);
        const std::string_view name = s.count == 1 ? "fire.whoosh_s" : s.count <= 5 ? "fire.whoosh_m" : "fire.whoosh_l";
        // Two flares at x 10.5 and 12.5 sum to 23.0 and play fire.whoosh_m at 11.5.
        push(requests, bank, name, {s.sum[0] / n, s.sum[1] / n, s.sum[2] / n}, rng);
        s.state = 2;
    }
}

void update_fire_burnouts(Settle& s, const std::vector<FireClusterIn>* clusters, std::uint64_t generation, const Vec3& listener,
                          const SoundBank& bank, SoundRng& rng, SoundRequests& requests) {
    // The same generation means the same clusters, so there is nothing to compare. Settle starts
    // at generation 0, so clusters must carry another number before they are first taken in.
    if (clusters == nullptr || generation == s.generation) return;
    s.generation = generation;
    const SoundId burnout = *sound_id("fire.burnout");
    const float hearing = usable(bank, burnout) ? bank.slot(burnout)->max_m : 96.0F;
    s.keys.clear();
    for (const FireClusterIn& c : *clusters) s.keys.push_back(c.key);
    std::sort(s.keys.begin(), s.keys.end());
    for (const Settle::Cluster& old : s.clusters) {
        double sum = 0.0;
        for (std::size_t i = 0; i < 3; ++i) {
            // Distance to the nearest point of the old box, zero inside it, so a large fire counts
            // as near even when its centre is far away.
            const double d = listener[i] - std::clamp(listener[i], old.min[i], old.max[i]);
            sum += d * d;
        }
        if (std::sqrt(sum) > hearing) continue;
        if (std::binary_search(s.keys.begin(), s.keys.end(), old.key)) continue;
        // A key can vanish while the fire burns on under another one. If a present box overlaps
        // the old one on all three axes, no burnout plays; boxes that only share a face don't
        // overlap.
        const bool moved = std::any_of(clusters->begin(), clusters->end(), [&](const FireClusterIn& c) {
            for (std::size_t i = 0; i < 3; ++i) {
                if (!(c.hi[i] > old.min[i] && old.max[i] > c.lo[i])) return false;
            }
            return true;
        });
        if (moved) continue;
        ++s.burnouts;
        push(requests, bank, "fire.burnout", old.position, rng);
    }
    // Replaced only after the comparison, which needs the previous clusters. Those out of hearing
    // are stored too, since the listener may be near them by the next generation.
    s.clusters.clear();
    for (const FireClusterIn& c : *clusters) s.clusters.push_back({c.key, c.position, c.lo, c.hi});
}

namespace {

const std::vector<FireClusterIn>* clusters_of(const engine::World& w) {
    const auto* in = w.get_resource<FireClustersIn>();
    return in != nullptr ? &in->clusters : nullptr;
}

double now_of(const engine::World& w) {
    const auto* t = w.get_resource<engine::Time>();
    return t != nullptr ? t->elapsed_secs() : 0.0;
}

// Without fire clusters every flare-up is a loose one.
void update_fire_whooshes_system(engine::World& w) {
    const auto events = w.read<game::mirror::FxEvent>();
    // The copy gives the contiguous storage that the span parameter needs.
    const std::vector<game::mirror::FxEvent> list(events.begin(), events.end());
    update_fire_whooshes(w.resource_mut<Whooshes>(), list, now_of(w), clusters_of(w), w.resource<SoundBank>(),
                         w.resource_mut<SoundRng>(), w.resource_mut<SoundRequests>());
}

void update_fire_sound_system(engine::World& w) {
    const auto* t = w.get_resource<engine::Time>();
    const auto* in = w.get_resource<FireClustersIn>();
    update_fire_sound(w.resource_mut<FireSound>(), now_of(w), t != nullptr ? t->delta_secs() : 0.0,
                      w.resource<Listener>().position, clusters_of(w), in != nullptr ? in->generation : 0,
                      w.resource<SoundBank>(), w.resource_mut<SoundRng>(), w.resource_mut<SoundRequests>());
}

void update_fire_burnouts_system(engine::World& w) {
    const auto* in = w.get_resource<FireClustersIn>();
    // Leaves Settle untouched, so losing the cluster resource doesn't sound like every fire going
    // out.
    if (in == nullptr) return;
    update_fire_burnouts(w.resource_mut<Settle>(), &in->clusters, in->generation, w.resource<Listener>().position,
                         w.resource<SoundBank>(), w.resource_mut<SoundRng>(), w.resource_mut<SoundRequests>());
}

}  // namespace

void fire_feeds_block(engine::App& app) {
    app.add_message<game::mirror::FxEvent>();
    if (!app.world().has_resource<Whooshes>()) app.insert_resource(Whooshes{});
    if (!app.world().has_resource<Settle>()) app.insert_resource(Settle{});
    if (!app.world().has_resource<FireSound>()) app.insert_resource(FireSound{});
    app.add_systems(engine::Update, engine::system("client::sound::update_fire_whooshes", update_fire_whooshes_system).in_set(SOUND_SOURCES));
    app.add_systems(engine::Update, engine::system("client::sound::update_fire_sound", update_fire_sound_system).in_set(SOUND_SOURCES));
    app.add_systems(engine::Update,
                    engine::system("client::sound::update_fire_burnouts", update_fire_burnouts_system).in_set(SOUND_SOURCES));
}

}  // namespace client::sound::sources
