/*
 * Answers what happened to one numbered edit by searching the records its connection still holds.
 * game_edit_result checks the request, finds the session whose live player has the given id and
 * passes that session's EditSession to edit_history_result, which builds the main part of the
 * reply. The handler then adds the connection, tick and player fields. Nothing here changes the
 * world.
 */
#include "server/dev/edit_results.hpp"

#include <limits>
#include <string>
#include <variant>

#include "game/devbridge/registry.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/tick.hpp"
#include "server/dev/session_parts.hpp"
#include "server/edits/edit_session.hpp"
#include "server/players/client_session.hpp"

namespace server::dev {

using base::json::Value;
using game::devbridge::INVALID_PARAMS;
using game::devbridge::refuse;
using game::devbridge::REFUSED;

namespace {

// The tests run at compile time for each alternative of the variant, so a kind of edit without its
// own line is reported as "object".
std::string_view op_name(const game::protocol::EditOp& op) {
    namespace e = game::protocol::edit;
    return std::visit(
        [](const auto& o) -> std::string_view {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, e::Set>) return "set";
            if constexpr (std::is_same_v<T, e::Pour>) return "pour";
            if constexpr (std::is_same_v<T, e::Ignite>) return "ignite";
            if constexpr (std::is_same_v<T, e::Cannon>) return "cannon";
            if constexpr (std::is_same_v<T, e::Wreck>) return "wreck";
            return "object";
        },
        op);
}

// Zero is refused along with anything above 4294967295, so the narrowing cast cannot lose bits.
std::optional<std::uint32_t> id_param(const game::devbridge::Params& p, std::string_view key) {
    const auto n = game::devbridge::json_u64(p.find(key));
    if (!n || *n == 0 || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

}  // namespace

// A kept outcome wins over a waiting edit with the same sequence. The reply has the same keys in
// each state, with null where there is nothing to tell.
Value edit_history_result(const edits::EditSession& session, std::uint32_t sequence) {
    const edits::EditOutcome* entry = nullptr;
    for (const auto& o : session.edit_outcomes) {
        if (o.request.seq == sequence) {
            entry = &o;
            break;
        }
    }
    std::optional<std::string_view> pending;
    // The parked edit is held apart from the queue, so it is checked first and reported as "held"
    // rather than "queued".
    if (session.parked_edit && session.parked_edit->request.seq == sequence) {
        pending = "held";
    } else {
        for (const auto& q : session.pending_edits) {
            if (q.seq == sequence) pending = "queued";
        }
    }
    Value v = Value::object();
    const bool accepted = entry && entry->reason == edits::EDIT_ACCEPTED;
    // Null, not false, when no outcome is kept, so that unknown or pending is not mistaken for
    // rejected.
    v.set("accepted", entry ? Value(accepted) : Value());
    const auto* set = entry ? std::get_if<game::protocol::edit::Set>(&entry->request.op) : nullptr;
    // Filled for a `Set` edit; other kinds leave it null.
    v.set("block", set ? Value(set->kind) : Value());
    v.set("capacity", static_cast<std::uint64_t>(edits::EDIT_OUTCOMES_KEPT));
    // Constant, because this function reads the recorded outcome and not the blocks in the world.
    v.set("effect_asserted", false);
    v.set("op", entry ? Value(op_name(entry->request.op)) : Value());
    v.set("pending", !entry && pending ? Value(*pending) : Value());
    if (entry) {
        Value pos = Value::array();
        pos.push_back(entry->request.pos.x);
        pos.push_back(entry->request.pos.y);
        pos.push_back(entry->request.pos.z);
        v.set("pos", std::move(pos));
    } else {
        v.set("pos", nullptr);
    }
    v.set("processed_server_tick", entry ? Value(entry->tick) : Value());
    // The stored reason doubles as the accepted marker, so it is turned into a reject name just
    // for edits that were not accepted.
    v.set("reason", entry && !accepted ? Value(edits::edit_reject_name(static_cast<edits::EditReject>(entry->reason)))
                                       : Value());
    v.set("scope", "player_connection");
    v.set("sequence", sequence);
    v.set("state", entry ? (accepted ? "accepted" : "rejected") : (pending ? "pending" : "unknown"));
    return v;
}

game::devbridge::MethodResult game_edit_result(engine::World& world, const Value& params) {
    auto p = game::devbridge::require_params_object(params, {"player_id", "sequence", "expect"});
    if (!p) return std::unexpected(p.error());
    // When the caller states which server it expects, a mismatch is refused before any player is
    // looked up.
    if (const auto* expect = p->find("expect")) {
        const auto* identity = game::devbridge::served_identity(world);
        if (!identity) return refuse(REFUSED, "bridge_disabled");
        if (auto ok = game::devbridge::check_expect_block(*identity, expect); !ok) return std::unexpected(ok.error());
    }
    const auto player_id = id_param(*p, "player_id");
    if (!player_id) return refuse(INVALID_PARAMS, "player_id: integer 1..4294967295");
    const auto sequence = id_param(*p, "sequence");
    if (!sequence) return refuse(INVALID_PARAMS, "sequence: integer 1..4294967295");
    std::optional<Value> reply;
    world.query<const players::ClientSession>().each([&](engine::Entity e, const players::ClientSession& s) {
        // The visit runs on after a match, so later sessions are skipped by hand. The alive test
        // comes before the player's components are read.
        if (reply || !world.is_alive(s.player)) return;
        const auto* id = world.get<game::protocol::PlayerId>(s.player);
        if (!id || id->value != *player_id) return;
        Value v = edit_history_result(part_of<edits::EditSession>(world, e), *sequence);
        // Generation in the high 32 bits, index in the low: generation 2 and index 5 give
        // "8589934597". Sent as text, it stays exact for readers that hold numbers as doubles,
        // which lose digits above 2^53.
        v.set("connection_id", std::to_string((std::uint64_t{e.generation} << 32) | e.index));
        const auto* tick = world.get_resource<game::replication::ReplicationTick>();
        v.set("observed_server_tick", tick ? Value(tick->value) : Value());
        v.set("player_id", *player_id);
        reply = std::move(v);
    });
    if (!reply) return refuse(REFUSED, "player_missing: no live player connection");
    return std::move(*reply);
}

}  // namespace server::dev
