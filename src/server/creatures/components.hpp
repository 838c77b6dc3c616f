#pragma once
// The creature model on the server: a herd is one entity with `Herd` whose children are its
// members; each member carries `Creature`, the replicated kind, pose and act, its body, its mind
// and its motor goal.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "engine/entity.hpp"
#include "engine/hierarchy.hpp"
#include "game/protocol/creature.hpp"
#include "life/steer_map.hpp"

namespace server::creatures {

using game::protocol::creature::CreatureAct;
using game::protocol::creature::CreatureKind;
using game::protocol::creature::CreaturePose;
// The framework keeps both sides of the herd relation in step, and despawns members with it.
using MemberOf = engine::ChildOf;
using HerdMembers = engine::Children;

using Vec3 = std::array<float, 3>;

inline constexpr std::uint8_t NO_THREAT = 255;

// Acts a client animates.
enum Act : std::uint8_t { ACT_NONE = 0, ACT_EAT, ACT_REST, ACT_SLEEP, ACT_ALERT, ACT_WATCH, ACT_SNIFF, ACT_POUNCE };
// By act byte, as the metrics and the developer methods name them.
inline constexpr std::string_view ACT_NAMES[8] = {"none", "eat", "rest", "sleep", "alert", "watch", "sniff", "pounce"};

struct Creature {
    std::uint64_t herd = 0;
    std::uint16_t species = 0;
    std::uint8_t index = 0;
};

// Bit of `CreatureBody::motor_flags`: the body falls by the slow settle, not by plain gravity.
inline constexpr std::uint8_t SLOW_FALL = 1;

struct CreatureBody {
    float yaw = 0.0f;
    Vec3 pos{};
    Vec3 vel{};
    std::uint8_t motor_flags = 0;
    std::uint8_t grounded = 0;
    std::uint8_t swimming = 0;
    std::uint8_t floating = 0;
    friend bool operator==(const CreatureBody&, const CreatureBody&) = default;
};

// The stuck watch of the steering (see life::Detour); every creature has one beside its body.
using Detour = life::Detour;

struct Mind {
    std::optional<Vec3> bed;
    std::uint64_t bed_until = 0;
    std::optional<std::array<std::int32_t, 3>> refuge;
    std::uint64_t refuge_until = 0;
    std::uint64_t waypoint_until = 0;
    std::optional<life::Vec2> waypoint;
    std::uint64_t threat_until = 0;
    std::uint64_t threat = 0;
    Vec3 threat_pos{};
    std::uint8_t threat_level = NO_THREAT;
    std::uint64_t since = 0;
    std::uint64_t next_think = 0;
    std::uint64_t thought = 0;
    std::uint8_t activity = 0;
    std::uint8_t act = 0;
    std::uint8_t hunger = 0;
    std::uint8_t fatigue = 0;
    std::uint8_t fear = 0;
};

struct MotorGoal {
    std::optional<life::Vec2> travel;
    std::optional<Vec3> face;
    std::uint8_t act = 0;
    std::uint8_t gait = 0;  // 0 Walk, 1 Run
};

enum class TierValue : std::uint8_t { Near = 0, Mid = 1, Far = 2 };
struct Tier {
    TierValue value = TierValue::Near;
};

// The chunk column the column index lists the creature under.
struct IndexedColumn {
    std::int32_t cx = 0;
    std::int32_t cz = 0;
    bool listed = false;
};

struct Herd {
    std::optional<Vec3> bed;
    std::uint64_t alarm_tick = 0;
    std::uint64_t alarm_threat = 0;
    Vec3 alarm_pos{};
    std::uint8_t alarm_level = NO_THREAT;
    std::uint64_t id = 0;
    life::Vec2 home{};
    std::optional<life::Vec2> waypoint;
    Vec3 centre{};
    std::uint16_t kind = 0;
    std::uint8_t watch = 0;
};

// Flagged by the tiers: the herd's ground paused or unloaded; residency folds it back.
struct Dormant {};

// Resources.

struct CreatureOptions {
    std::uint8_t stress = 0;
    std::uint8_t blind = 0;
};

struct HerdBook {
    std::set<std::uint64_t> tombstones;
    std::uint64_t next_id = 0;
};

struct CreatureFocus {
    std::optional<Vec3> point;
};

}  // namespace server::creatures
