#pragma once
// The fire's one-shots: a whoosh for every burst of flare-up events, sized by how many arrive
// together, and a burnout when a burning cluster goes out.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "client/sound/bank.hpp"
#include "client/sound/source_fire.hpp"
#include "client/sound/voices.hpp"
#include "engine/app.hpp"
#include "game/mirror/session.hpp"

namespace client::sound::sources {

inline constexpr std::size_t WHOOSH_SLOTS = 16;
inline constexpr double WHOOSH_WINDOW_S = 0.3;
inline constexpr float WHOOSH_REACH = 8.0F;
inline constexpr float CLUSTER_MARGIN = 4.0F;
inline constexpr std::uint8_t FLARE_KIND = 4;

// Resource.
struct Whooshes {
    struct Slot {
        std::uint64_t state = 2;  // 0 loose, 1 of a cluster, 2 free
        std::uint64_t cluster = 0;
        double started = 0.0;
        Vec3 anchor{};
        Vec3 sum{};
        std::uint32_t count = 0;
    };
    std::array<Slot, WHOOSH_SLOTS> slots{};
    std::uint64_t dropped = 0;
};

// Resource.
struct Settle {
    struct Cluster {
        std::uint64_t key = 0;
        Vec3 position{};
        Vec3 min{}, max{};
    };
    std::vector<Cluster> clusters;
    std::vector<std::uint64_t> keys;
    std::uint64_t generation = 0;
    std::uint64_t burnouts = 0;
    Settle() {
        clusters.reserve(256);
        keys.reserve(256);
    }
};

void add_whoosh(Whooshes& w, const Vec3& p, bool in_cluster, std::uint64_t key, double now);
// The frame's flare-ups, then the groups whose window has closed.
void update_fire_whooshes(Whooshes& w, std::span<const game::mirror::FxEvent> events, double now,
                          const std::vector<FireClusterIn>* clusters, const SoundBank& bank, SoundRng& rng, SoundRequests& requests);
void update_fire_burnouts(Settle& s, const std::vector<FireClusterIn>* clusters, std::uint64_t generation, const Vec3& listener,
                          const SoundBank& bank, SoundRng& rng, SoundRequests& requests);

// Resource: the fire renderer's clusters as the sound reads them, written by the feeder above
// the sound once the renderer has them; absent without a fire renderer. `clusters[k].burning`
// points into `cells`.
struct FireClustersIn {
    std::vector<FireClusterIn> clusters;
    std::vector<std::array<std::int32_t, 3>> cells;
    std::uint64_t generation = 0;
};

// The fire's sound: the beds and grains, the whooshes and the burnouts.
void fire_feeds_block(engine::App& app);

}  // namespace client::sound::sources
