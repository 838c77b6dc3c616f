#pragma once
// The sounds of debris bodies, followed along their replayed pose tracks at the delay they are
// drawn with: a crack as a body breaks off, an impact at every sharp change of its motion, a
// thud as it comes to rest and a landing impact as it turns back into blocks. Every sound is an
// event for the aggregator, so a collapse of hundreds of bodies folds into beds.
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "client/sound/aggregate.hpp"
#include "engine/entity.hpp"
#include "game/protocol/debris.hpp"

namespace client::sound::sources {

inline constexpr std::size_t DEBRIS_BODIES_MAX = 256;
inline constexpr std::size_t DEBRIS_EARLY_MAX = 1750;
inline constexpr double DEBRIS_DELAY_TICKS = 4.8;
inline constexpr double IMPACT_SPACING_S = 0.15;
inline constexpr double GONE_WAIT_S = 0.15;

struct DebrisBodyProps {
    std::uint32_t cells = 0;
    float mass = 0.0F;
    Vec3 centre{};
    std::optional<std::uint8_t> material;
};

struct TrackedBody {
    std::uint32_t id = 0;
    bool change_seen = false;
    double change_tick = 0.0;
    double change_clock = 0.0;
    bool gone = false;
    double gone_clock = 0.0;
    bool has_velocity = false;
    Vec3 velocity{};
    DebrisBodyProps props;
    double last_impact = -std::numeric_limits<double>::infinity();
    Vec3 position{};
    engine::Entity entity;
    bool first_seen = false;
    std::uint32_t first_tick = 0;
    bool has_keyframe = false;
    std::uint32_t last_tick = 0;
    Vec3 last_position{};
    bool settled = false;
    bool crack_pending = true;
};

// Resource.
struct DebrisSounds {
    struct Early {
        double tick = 0.0;
        double clock = 0.0;
    };
    std::unordered_map<std::uint32_t, TrackedBody> bodies;
    std::unordered_map<std::uint32_t, Early> early;
    std::vector<std::uint32_t> removals;
};

DebrisBodyProps debris_body_props(const game::protocol::debris::DebrisShape& shape);

// The sound id of an impact and of a crack.
SoundId impact_sound(std::uint8_t material, std::uint32_t cells);
SoundId crack_sound(std::uint8_t material);
// The impact of a body at speed u (also the landing's).
SoundEvent impact_event(const TrackedBody& b, double u);

void debris_impact(TrackedBody& b, const Vec3& v, double now, Aggregator& agg);

// A chunk change that names body `id`, at server tick `tick` and sound clock `now`.
void debris_chunk_change(DebrisSounds& d, std::uint32_t id, double tick, double now);
// Admits a body whose shape was just added; false when it is skipped.
bool admit_debris_body(DebrisSounds& d, const game::protocol::debris::DebrisShape& shape, engine::Entity e);

// What the frame shows of one body: whether it is still a debris body, its track and the
// track sampled at the drawing time.
struct DebrisBodyView {
    bool alive = false;
    const game::protocol::debris::DebrisPoseHistory* track = nullptr;
    struct Pose {
        Vec3 translation{};
        game::protocol::debris::Quat rotation{};
    };
    std::optional<Pose> sample;
};

// One body's frame (steps a to g); `tick` the server clock, `sample_tick` the drawing time.
void step_debris_body(TrackedBody& b, const DebrisBodyView& view, double tick, double sample_tick, double now, Aggregator& agg,
                      std::vector<std::uint32_t>& removals);

}  // namespace client::sound::sources
