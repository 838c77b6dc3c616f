#pragma once
// The four operations the replication layer calls for each replicated component.
#include <cstdint>

#include "game/protocol/creature.hpp"
#include "game/protocol/debris.hpp"
#include "game/protocol/messages.hpp"

namespace game::protocol {

// What a component read knows of the update it belongs to.
template <typename Pose>
struct PoseReadContext {
    std::uint32_t tick = 0;
    PoseHistory<Pose>* history = nullptr;  // the entity's history of this pose type
};

// Reads a pose and, only when it reads cleanly, records it in the entity's history.
template <typename Pose>
WireResult<Pose> read_pose(const PoseReadContext<Pose>& ctx, Cursor& in) {
    auto pose = read<Pose>(in);
    if (pose && ctx.history != nullptr) ctx.history->record(ctx.tick, *pose);
    return pose;
}

template <typename T, typename Read>
WireResult<void> read_in_place(Read&& read_value, Cursor& in, T& existing) {
    auto v = read_value(in);
    if (!v) return std::unexpected(v.error());
    existing = std::move(*v);
    return {};
}

template <typename Read>
WireResult<void> skip_value(Read&& read_value, Cursor& in) {
    auto v = read_value(in);
    if (!v) return std::unexpected(v.error());
    return {};
}

}  // namespace game::protocol
