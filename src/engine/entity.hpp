#pragma once
// Entity ids: an index into the world's entity table and the generation that
// tells a reused index from the entity that held it before.
#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>

namespace engine {

struct Entity {
    static constexpr std::uint32_t NO_INDEX = 0xFFFFFFFFu;

    std::uint32_t index = NO_INDEX;
    std::uint32_t generation = 0;

    // An id that names no entity (the target of an untargeted event).
    static constexpr Entity none() { return Entity{}; }
    constexpr bool is_none() const { return index == NO_INDEX; }

    friend constexpr bool operator==(Entity, Entity) = default;
    friend constexpr auto operator<=>(Entity, Entity) = default;
};

// "<index>v<generation>", as ids appear in logs.
std::string to_string(Entity e);

// Change ticks count system runs; 64 bits so a long-running server never wraps.
using Tick = std::uint64_t;

}  // namespace engine

template <>
struct std::hash<engine::Entity> {
    std::size_t operator()(engine::Entity e) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t{e.generation} << 32) | e.index);
    }
};

template <>
struct fmt::formatter<engine::Entity> : fmt::formatter<std::string_view> {
    auto format(engine::Entity e, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "{}v{}", e.index, e.generation);
    }
};
