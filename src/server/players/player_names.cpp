/*
 * Checks chosen names and makes them unique by comparing them with the name of every other
 * session.
 */
#include "server/players/player_names.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "server/players/name_session.hpp"

namespace server::players {

namespace {

bool name_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool valid_player_name(std::string_view name) {
    // The empty test is needed because all_of holds for an empty range.
    return !name.empty() && name.size() <= MAX_NAME_BYTES && std::ranges::all_of(name, name_byte);
}

bool name_taken_by_other(const engine::World& world, std::string_view name, engine::Entity asking) {
    const auto* sessions = world.storage<NameSession>();
    if (sessions == nullptr) return false;
    const auto owners = sessions->entities();
    for (std::size_t i = 0; i < owners.size(); ++i) {
        // The two arrays run in parallel: data()[i] belongs to owners[i].
        if (owners[i] != asking && sessions->data()[i].name == name) return true;
    }
    return false;
}

std::string unique_player_name(const engine::World& world, std::string_view name, engine::Entity asking) {
    if (!name_taken_by_other(world, name, asking)) return std::string(name);
    // At most one candidate per other session can be taken, so this ends.
    for (std::uint64_t n = 2;; ++n) {
        // If others hold bob and bob#2, the result is bob#3. The suffix comes on top of
        // MAX_NAME_BYTES, and valid_player_name refuses '#', so a client cannot choose such a name
        // itself.
        std::string candidate = fmt::format("{}#{}", name, n);
        if (!name_taken_by_other(world, candidate, asking)) return candidate;
    }
}

}  // namespace server::players
