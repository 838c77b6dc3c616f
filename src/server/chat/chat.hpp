#pragma once
// Chat lines from players: checked, rated, broadcast to every client, or handed on as chat
// commands when they begin with "/". Server lines to one player go out the same way.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "server/chat/chat_session.hpp"

namespace server::chat {

// The name of the system this header's code adds.
inline constexpr std::string_view ON_CHAT_SEND = "server::on_chat_send";

inline constexpr std::size_t MAX_LINE_BYTES = 256;
inline constexpr std::uint64_t MAX_LINES_PER_RUN = 8;

// A chat line beginning with "/": the rest of the line and the client that sent it.
struct ChatCommand {
    std::string text;
    engine::Entity client;
};

enum class ChatReject : std::uint8_t { Oversize = 0, Control = 1, Blank = 2 };

std::string_view chat_reject_name(ChatReject reason);

// The first check the line fails, in the order size, control characters, blank.
std::optional<ChatReject> check_chat_line(std::string_view line);

// A server line to this client alone; counts as delivered to it.
void reply_to_client(engine::World& world, ChatSession& session, engine::Entity client, std::string text);
// The same for a client given by its entity only; dropped when it has no session.
void send_chat_to_client(engine::World& world, engine::Entity client, std::string text);

// Every session gets its ChatSession; the ChatSend handler and the ChatCommand messages.
struct ChatPlugin {
    std::string_view name() const { return "server::chat::ChatPlugin"; }
    void build(engine::App& app) const;
};

// Takes this update's ChatSend messages. Needs ServerStats and the real-time clock.
void on_chat_send(engine::World& world);

}  // namespace server::chat
