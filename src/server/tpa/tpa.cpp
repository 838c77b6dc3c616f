/*
 * Lets a player ask to be moved to another player, who accepts or denies by chat command. A
 * request arrives as a TpaRequest message or as a tpa command; both end in tpa_request, which
 * writes the asker and the time on the target's TpaSession. tpa_accept reads that pair back,
 * clears the time and moves the asker if accepted. A target holds one pending request, so a newer
 * one replaces the older. tpa_command drives it all once an update, messages first, and removing a
 * ClientSession clears the requests that client had pending.
 */
#include "server/tpa/tpa.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/log.hpp"
#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/players.hpp"
#include "game/replication/messages.hpp"
#include "server/chat/chat.hpp"
#include "server/chat/white_space.hpp"
#include "server/movement/input_session.hpp"
#include "server/players/client_session.hpp"
#include "server/players/gate.hpp"
#include "server/players/name_session.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/tpa/tpa_session.hpp"

namespace server::tpa {

namespace {

constexpr std::string_view TARGET = "server::tpa";

using game::protocol::PlayerId;
using game::protocol::PlayerState;
using players::ClientSession;

// Whole seconds from `then` to `now`; a clock that reads earlier counts as no time.
std::uint64_t whole_secs_since(BucketTime now, BucketTime then) { return now < then ? 0 : (now - then).secs; }

// Returns a copy, empty when the client has no name session.
std::string name_of(const engine::World& world, engine::Entity client) {
    const players::NameSession* s = world.get<players::NameSession>(client);
    return s ? s->name : std::string();
}

void tell(engine::World& world, engine::Entity client, std::string text) {
    chat::send_chat_to_client(world, client, std::move(text));
}

// The first session in query order that matches.
template <typename Pred>
engine::Entity find_session(engine::World& world, Pred&& pred) {
    engine::Entity found = engine::Entity::none();
    world.query<const ClientSession, const players::NameSession>().each(
        [&](engine::Entity e, const ClientSession& s, const players::NameSession& n) {
            // The query has no early exit, so the is_none test is what keeps the first match from
            // being overwritten by later ones.
            if (found.is_none() && pred(s, n)) found = e;
        });
    return found;
}

// The id is compared on the player entity, but the result is the client entity, which is what
// carries the sessions.
engine::Entity session_of_player_id(engine::World& world, std::uint32_t id) {
    return find_session(world, [&](const ClientSession& s, const players::NameSession&) {
        const PlayerId* pid = world.get<PlayerId>(s.player);
        return pid && pid->value == id;
    });
}

// The name must match exactly, including case.
engine::Entity session_named(engine::World& world, std::string_view name) {
    return find_session(world, [&](const ClientSession&, const players::NameSession& n) { return n.name == name; });
}

// The asker lands where the answerer stands, at rest, glider folded away, springs spent. The
// inputs taken before count as applied and are dropped, so that they do not walk the player on
// from the new place; the client snaps and replays only the inputs after them.
void teleport_onto(PlayerState& asker, const PlayerState& answerer, movement::InputSession* input) {
    asker.pos = answerer.pos;
    asker.vel = {};
    asker.glider_heading = 0.0f;
    asker.spring_delay = 0;
    asker.spring_charge = 0;
    asker.spring_launch_charge = 0;
    asker.spring_flags = 0;
    // The held bit is set whatever it was before, while the open and folded bits are both cleared;
    // the other flags stay.
    asker.flags = static_cast<std::uint8_t>((asker.flags & ~(GLIDER_OPEN | GLIDER_FOLDED)) | GLIDER_TOGGLE_HELD);
    // The counter wraps, 255 being followed by 0, so it can be compared for change but not for
    // size.
    asker.teleports = static_cast<std::uint8_t>(asker.teleports + 1);
    if (input != nullptr) {
        // If the last input taken is 120 and 118 to 120 are still queued, last_input becomes 120
        // and all three are discarded.
        asker.last_input = input->last_input_seq;
        while (!input->input_queue.empty()) input->input_queue.pop_front();
    }
}

// PlayerState sits on the player entities and InputSession on the client entity, hence both kinds
// of argument. Nothing moves unless both states exist; the input session may be absent.
void move_asker(engine::World& world, engine::Entity asker_client, const ClientSession& asker,
                const ClientSession& answerer) {
    const PlayerState* to = world.get<PlayerState>(answerer.player);
    PlayerState* moved = world.get_mut<PlayerState>(asker.player);
    if (to != nullptr && moved != nullptr) teleport_onto(*moved, *to, world.get_mut<movement::InputSession>(asker_client));
}

void on_tpa_request(engine::World& world, engine::Entity client, std::uint32_t target_id, BucketTime now) {
    TpaSession* session = players::sender_part<TpaSession>(world, client, players::ClientMessageKind::TpaRequest);
    if (session == nullptr) return;
    // A client gets one TpaRequest an update, which bounds the id searches it can cause.
    // tpa_command clears the mark.
    if (session->tpa_taken) {
        ++session->tpa_throttled;
        engine::log::debug(TARGET, "client {}: second TpaRequest in one update dropped", client);
        return;
    }
    // Set before the lookup, so a request for an unknown id uses up the turn as well.
    session->tpa_taken = true;
    const engine::Entity target = session_of_player_id(world, target_id);
    if (target.is_none() || target == client) {
        ++session->tpa_unknown;
        engine::log::debug(TARGET, "client {}: TpaRequest for unknown or own id", client);
        return;
    }
    tpa_request(world, client, target, now);
}

// Unlike the message path, this one tells the asker why a target was refused, and it neither reads
// nor sets tpa_taken.
void tpa_by_name(engine::World& world, engine::Entity client, std::string_view name, BucketTime now) {
    const engine::Entity target = session_named(world, name);
    if (target.is_none()) {
        tell(world, client, fmt::format("no player {}", name));
    } else if (target == client) {
        tell(world, client, "you cannot teleport to yourself");
    } else {
        tpa_request(world, client, target, now);
    }
}

}  // namespace

void tpa_request(engine::World& world, engine::Entity asker, engine::Entity target, BucketTime now) {
    TpaSession* from = world.get_mut<TpaSession>(asker);
    TpaSession* to = world.get_mut<TpaSession>(target);
    if (from == nullptr || to == nullptr) return;
    TpaSession& wait = *from;
    // Fractions are cut off: with a gap of 5, a request 4.9 s after the last counts as 4 and is
    // refused, and one at 5.0 s passes. A refused try leaves tpa_last_request alone, so trying
    // again does not lengthen the wait.
    if (wait.tpa_last_request && whole_secs_since(now, *wait.tpa_last_request) < REQUEST_GAP_S) {
        ++wait.tpa_throttled;
        // The notice has its own clock, so a burst of refused tries yields one chat line per gap
        // while each still counts as throttled.
        if (!wait.tpa_last_notice || whole_secs_since(now, *wait.tpa_last_notice) >= REQUEST_GAP_S) {
            wait.tpa_last_notice = now;
            tell(world, asker, "wait 5 s between /tpa requests");
        }
        return;
    }
    wait.tpa_last_request = now;

    // The old pair must be read before it is overwritten, since the notice to the replaced asker
    // needs it.
    const engine::Entity previous_from = to->tpa_pending_from;
    const std::optional<BucketTime> previous_at = to->tpa_pending_at;
    to->tpa_pending_from = asker;
    to->tpa_pending_at = now;

    const std::string target_name = name_of(world, target);
    const std::string asker_name = name_of(world, asker);
    // Only another asker whose request was still alive is told. Asking the same target again just
    // renews the time.
    if (previous_at && previous_from != asker && whole_secs_since(now, *previous_at) < REQUEST_LIFE_S) {
        tell(world, previous_from, fmt::format("your /tpa to {} was replaced by a newer request", target_name));
    }
    tell(world, target, fmt::format("{} wants to teleport to you: /tpaccept or /tpdeny", asker_name));
    tell(world, asker, fmt::format("teleport request sent to {}", target_name));
}

void tpa_accept(engine::World& world, engine::Entity answerer, bool accept, BucketTime now) {
    TpaSession* self = world.get_mut<TpaSession>(answerer);
    if (self == nullptr) return;
    const engine::Entity asker = self->tpa_pending_from;
    const std::optional<BucketTime> at = self->tpa_pending_at;
    // The time alone marks a request as pending; the asker field may keep an old value. Clearing
    // it before the checks means one answer uses the request up, whether accepted, denied or
    // expired.
    self->tpa_pending_at.reset();
    const ClientSession* from = at ? world.get<ClientSession>(asker) : nullptr;
    // No request, an asker whose session is gone and an expired request all get the same reply. A
    // request aged exactly REQUEST_LIFE_S has expired, which agrees with the test in tpa_request.
    // The null test comes first and guards the read of the time.
    if (from == nullptr || whole_secs_since(now, *at) >= REQUEST_LIFE_S) {
        tell(world, answerer, "no pending /tpa request");
        return;
    }
    const std::string asker_name = name_of(world, asker);
    const std::string answerer_name = name_of(world, answerer);
    if (accept) {
        move_asker(world, asker, *from, *world.get<ClientSession>(answerer));
        tell(world, asker, fmt::format("teleported to {}", answerer_name));
        tell(world, answerer, fmt::format("{} teleported to you", asker_name));
    } else {
        tell(world, asker, fmt::format("{} denied your teleport request", answerer_name));
        tell(world, answerer, fmt::format("denied {}", asker_name));
    }
}

void run_chat_command(engine::World& world, engine::Entity client, std::string_view text, BucketTime now) {
    const std::vector<std::string_view> words = chat::split_words(text);
    // Blank text gives an empty command, which falls through to the unknown command reply.
    const std::string_view command = words.empty() ? std::string_view() : words.front();
    if (command == "tpa") {
        // Exactly one word must follow the command, so a name split into two words gets the usage
        // line.
        if (words.size() == 2) {
            tpa_by_name(world, client, words[1], now);
        } else {
            tell(world, client, "usage: /tpa <name>");
        }
    } else if (command == "tpaccept" || command == "tpdeny") {
        // Further words after either answer are ignored.
        tpa_accept(world, client, command == "tpaccept", now);
    } else {
        tell(world, client, "unknown command");
    }
}

void tpa_command(engine::World& world) {
    // Must come before the messages are read, or the marks of the last update would block every
    // new TpaRequest.
    world.query<TpaSession>().each([](TpaSession& s) { s.tpa_taken = false; });
    // One time serves the whole pass, so requests and answers handled in it are measured against
    // the same clock.
    const BucketTime now = players::elapsed_now(world);
    using game::protocol::players::TpaRequest;
    for (const auto& m : world.read<game::replication::FromClient<TpaRequest>>()) {
        on_tpa_request(world, m.client, m.message.target, now);
    }
    for (const chat::ChatCommand& c : world.read<chat::ChatCommand>()) {
        run_chat_command(world, c.client, c.text, now);
    }
}

void forget_requests_from(engine::World& world, engine::Entity leaving) {
    world.query<TpaSession>().each([&](TpaSession& s) {
        // Without this the target could still answer a request whose asker has left. Clearing the
        // time is enough, as tpa_accept looks at it first.
        if (s.tpa_pending_at && s.tpa_pending_from == leaving) s.tpa_pending_at.reset();
    });
}

void TpaPlugin::build(engine::App& app) const {
    app.add_message<chat::ChatCommand>();
    app.world().require<ClientSession, TpaSession>();
    // Placed after the chat system so that the commands it emits are handled in the same update.
    app.add_systems(engine::PreUpdate, engine::system(std::string(TPA_COMMAND), tpa_command)
                                           .after(chat::ON_CHAT_SEND));
    app.world().on_remove<ClientSession>([](engine::World& world, engine::Entity e) { forget_requests_from(world, e); });
}

}  // namespace server::tpa
