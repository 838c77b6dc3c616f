/*
 * Takes the chat lines clients sent, filters them and fans the survivors out. on_chat_send zeroes
 * the per-run counts, then puts each line through line_admitted, which applies the count, the
 * content checks and the rate in that order. An admitted line starting with "/" leaves as a
 * ChatCommand message; the others are gathered and go out after the loop, so the clients get the
 * same batch in the same order. The counters in ChatSession record how each line ended.
 */
#include "server/chat/chat.hpp"

#include <string>
#include <utility>
#include <vector>

#include "engine/log.hpp"
#include "engine/query.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/messages.hpp"
#include "server/chat/white_space.hpp"
#include "server/options/options.hpp"
#include "game/replication/sets.hpp"
#include "server/players/client_session.hpp"
#include "server/players/gate.hpp"
#include "server/players/join.hpp"

namespace server::chat {

namespace {

constexpr std::string_view TARGET = "server::chat";

using game::protocol::chat::ChatMsg;
using game::protocol::chat::ChatSend;
using game::replication::FromClient;
using game::replication::SendMode;
using game::replication::ToClients;

// Yields 0 when the player entity carries no PlayerId, so such a line still goes out.
std::uint32_t sender_player_id(const engine::World& world, const players::ClientSession& session) {
    const auto* id = world.get<game::protocol::PlayerId>(session.player);
    return id ? id->value : 0;
}

// The per-run line count, the checks and the rate for one line; true when the line goes on.
bool line_admitted(engine::World& world, engine::Entity client, ChatSession& chat, std::string_view line) {
    // The count is compared before it grows: lines one to eight of a run are examined, the ninth
    // and later are dropped unexamined. Rejected lines use up the count too, which bounds the
    // checking work one client can cause per run.
    if (chat.chat_lines_this_tick >= MAX_LINES_PER_RUN) {
        ++chat.chat_dropped;
        engine::log::debug(TARGET, "client {}: chat queue full, line dropped", client);
        return false;
    }
    ++chat.chat_lines_this_tick;
    // Content is judged before the rate, so a line refused here never reaches the rate bucket.
    if (const auto reason = check_chat_line(line)) {
        ++chat.chat_rejected;
        engine::log::debug(TARGET, "client {}: chat line rejected: {}", client, chat_reject_name(*reason));
        return false;
    }
    if (!chat.chat_rate.try_take(players::elapsed_now(world))) {
        ++chat.chat_rejected;
        engine::log::debug(TARGET, "client {}: chat over the rate", client);
        return false;
    }
    return true;
}

}  // namespace

std::string_view chat_reject_name(ChatReject reason) {
    switch (reason) {
        case ChatReject::Oversize: return "Oversize";
        case ChatReject::Control: return "Control";
        case ChatReject::Blank: return "Blank";
    }
    return "Unknown";
}

// The limit counts bytes, not characters: 100 characters of three bytes each make 300 bytes and
// are Oversize, while exactly 256 bytes pass. A lone tab is reported as Control, since that check
// precedes the blank one.
std::optional<ChatReject> check_chat_line(std::string_view line) {
    if (line.size() > MAX_LINE_BYTES) return ChatReject::Oversize;
    // The same control characters a server listing refuses: below U+0020 and U+007F..=U+009F.
    if (!options::listing_text_ok(line, 0, line.size())) return ChatReject::Control;
    if (is_blank(line)) return ChatReject::Blank;
    return std::nullopt;
}

void reply_to_client(engine::World& world, ChatSession& session, engine::Entity client, std::string text) {
    ++session.chat_delivered;
    world.send(ToClients<ChatMsg>{SendMode::direct(client), ChatMsg{game::protocol::chat::FROM_SERVER, std::move(text)}});
}

void send_chat_to_client(engine::World& world, engine::Entity client, std::string text) {
    if (auto* session = world.get_mut<ChatSession>(client)) reply_to_client(world, *session, client, std::move(text));
}

void on_chat_send(engine::World& world) {
    // Resets idle sessions along with the senders; it must come before the loop, or the limit
    // would span several runs.
    world.query<ChatSession>().each([](ChatSession& s) { s.chat_lines_this_tick = 0; });

    std::vector<ChatMsg> kept;
    for (const FromClient<ChatSend>& m : world.read<FromClient<ChatSend>>()) {
        ChatSession* session = players::sender_part<ChatSession>(world, m.client, players::ClientMessageKind::Chat);
        if (session == nullptr) continue;
        const std::string& line = m.message.text;
        if (!line_admitted(world, m.client, *session, line)) continue;
        // Commands have already passed the same checks and spent rate. "/time" is handed on as
        // "time", a lone "/" as an empty text, and neither counts as accepted or reaches other
        // players.
        if (line.starts_with('/')) {
            world.send(ChatCommand{line.substr(1), m.client});
            continue;
        }
        ++session->chat_accepted;
        kept.push_back(ChatMsg{sender_player_id(world, *world.get<players::ClientSession>(m.client)), line});
    }
    if (kept.empty()) return;

    // Each client gets the lines addressed to it alone, the sender included.
    world.query<ChatSession>().each([&](engine::Entity client, ChatSession& s) {
        // Grows by the whole batch: three kept lines and five sessions add 3 to each session and
        // send 15 messages.
        s.chat_delivered += static_cast<std::uint32_t>(kept.size());
        for (const ChatMsg& line : kept) world.send(ToClients<ChatMsg>{SendMode::direct(client), line});
    });
}

void ChatPlugin::build(engine::App& app) const {
    app.world().require<players::ClientSession, ChatSession>();
    app.add_message<ChatCommand>();
    app.add_systems(engine::PreUpdate, engine::system(std::string(ON_CHAT_SEND), on_chat_send)
                                           .after(game::replication::ServerSet::Receive)
                                           .after(players::JOIN_NEW_CLIENTS));
}

}  // namespace server::chat
