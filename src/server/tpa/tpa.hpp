#pragma once
// Teleport requests: a player asks ("/tpa <name>" or a TpaRequest), the asked player answers
// ("/tpaccept" or "/tpdeny"), and an accepted request moves the asker to the one who accepted.
// The same system answers every chat command.
#include <cstdint>
#include <string_view>

#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "server/players/rate_bucket.hpp"

namespace server::tpa {

// The names of the systems this header's code adds.
inline constexpr std::string_view TPA_COMMAND = "server::tpa::tpa_command";

// One request every 5 s per player; a request waits 60 s for its answer.
inline constexpr std::uint64_t REQUEST_GAP_S = 5;
inline constexpr std::uint64_t REQUEST_LIFE_S = 60;

// PlayerState flag bits the teleport touches.
inline constexpr std::uint8_t GLIDER_OPEN = 1u << 5;
inline constexpr std::uint8_t GLIDER_TOGGLE_HELD = 1u << 6;
inline constexpr std::uint8_t GLIDER_FOLDED = 1u << 7;

// The asker's wait, then the request goes onto the target's session and both are told.
void tpa_request(engine::World& world, engine::Entity asker, engine::Entity target, players::BucketTime now);

// The answerer's pending request is taken; accepted, its asker is moved to the answerer.
void tpa_accept(engine::World& world, engine::Entity answerer, bool accept, players::BucketTime now);

// Runs one chat command (the line without its "/") from this client.
void run_chat_command(engine::World& world, engine::Entity client, std::string_view text, players::BucketTime now);

// This update's TpaRequest messages, then its chat commands. Needs ServerStats.
void tpa_command(engine::World& world);

// The client left: requests it made that still wait for an answer are forgotten.
void forget_requests_from(engine::World& world, engine::Entity leaving);

struct TpaPlugin {
    std::string_view name() const { return "server::tpa::TpaPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::tpa
