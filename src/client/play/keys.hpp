#pragma once
// The chat line's keys: T opens it, Enter checks and sends it, Escape closes it, each once a
// press (a held key's repeats do nothing).
#include <optional>
#include <string_view>

#include "engine/world.hpp"
#include "game/mirror/column_tops.hpp"

namespace client::play {

inline constexpr std::size_t CHAT_LIMIT_BYTES = 256;

enum class ChatRefusal : std::uint8_t { Oversize, Control, Blank };
std::string_view refusal_name(ChatRefusal r);

// Oversize before control characters; a blank line is the caller's.
std::optional<ChatRefusal> check_chat_line(std::string_view line);

class ChatInputKeys {
public:
    void operator()(engine::World& world);

private:
    std::optional<game::mirror::RateBucket> bucket_;
};

void close_chat_on_exit(engine::World& world);

}  // namespace client::play
