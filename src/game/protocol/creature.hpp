#pragma once
// Creatures on the wire: fixed-width kind, pose word and act byte.
#include <cstdint>

#include "game/protocol/pose_history.hpp"
#include "game/protocol/wire.hpp"

namespace game::protocol::creature {

struct CreatureKind {
    std::uint16_t species = 0;
    std::uint8_t variant = 0;  // the per-species index
    friend bool operator==(const CreatureKind&, const CreatureKind&) = default;
};

// The client takes a kind only for a known species and a variant below its model count.
bool creature_kind_acceptable(const CreatureKind& kind);

// x, z in bits 0-19 and 20-39, y in 40-53, heading in 54-61, grounded in bit 62, swimming in 63.
struct CreaturePose {
    std::uint64_t bits = 0;
    friend bool operator==(const CreaturePose&, const CreaturePose&) = default;
};

struct CreaturePoseValues {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float heading = 0.0f;  // radians, in [-pi, pi)
    bool grounded = false;
    bool swimming = false;
};

CreaturePose pack_creature_pose(float x, float y, float z, float heading, bool grounded, bool swimming = false);
CreaturePoseValues unpack_creature_pose(const CreaturePose& pose);

struct CreatureAct {
    std::uint8_t act = 0;
    friend bool operator==(const CreatureAct&, const CreatureAct&) = default;
};

using CreaturePoseHistory = PoseHistory<CreaturePose>;

}  // namespace game::protocol::creature

namespace game::protocol {
template <> struct Codec<creature::CreatureKind> {
    static void put(Writer& w, const creature::CreatureKind& v) {
        w.le(v.species, 2);
        w.le(v.variant, 1);
    }
    static creature::CreatureKind get(Cursor& in) {
        auto b = in.raw(3);
        if (in.failed()) return {};
        return creature::CreatureKind{static_cast<std::uint16_t>(b[0] | b[1] << 8), b[2]};
    }
};
template <> struct Codec<creature::CreaturePose> {
    static void put(Writer& w, const creature::CreaturePose& v) { w.le(v.bits, 8); }
    static creature::CreaturePose get(Cursor& in) { return creature::CreaturePose{in.le(8)}; }
};
template <> struct Codec<creature::CreatureAct> {
    static void put(Writer& w, const creature::CreatureAct& v) { w.u8(v.act); }
    static creature::CreatureAct get(Cursor& in) { return creature::CreatureAct{in.u8()}; }
};
}  // namespace game::protocol
