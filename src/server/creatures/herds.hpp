#pragma once
// The one way a herd enters the world and the one way a live herd becomes a stored record.
#include <cstdint>
#include <vector>

#include "engine/world.hpp"
#include "life/herd_record.hpp"
#include "server/creatures/components.hpp"

namespace server::creatures {

struct MemberBundle {
    Mind mind;
    Vec3 pos{};
    float yaw = 0.0f;
    std::uint8_t variant = 0;
};

// Queues the herd entity and its members (in member order) through the deferred commands.
engine::Entity spawn_herd(engine::World& world, const Herd& herd, const std::vector<MemberBundle>& members);

// The herd as a record taken at `tick`; its members ascending by index.
life::HerdRecord live_herd_record(const engine::World& world, engine::Entity herd, std::uint64_t tick);

// The sun's elevation in degrees from the day clock.
float sun_now(const engine::World& world);
std::uint64_t sim_now(const engine::World& world);
std::uint64_t world_seed(const engine::World& world);

// The 16 hex digits of a herd id, and "<herd>:<index>".
std::string herd_text(std::uint64_t herd);
std::string creature_text(std::uint64_t herd, std::uint8_t index);

}  // namespace server::creatures
