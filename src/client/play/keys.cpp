/*
 * Takes a chat line from opening to sending. The optional text in ChatInput is the whole state: no
 * text means closed, so cancelling, refusing and sending all end by resetting it. On Enter a line
 * passes the size and control check, the blank test and the rate bucket, in that order, and only
 * then goes to the server. Notices about a line that was held back go to the local chat log alone.
 */
#include "client/play/keys.hpp"

#include <SDL_keycode.h>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "client/hud/markers.hpp"
#include "client/play/overlays.hpp"
#include "engine/time.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/protocol/chat.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/input.hpp"

namespace client::play {
namespace {

using std::chrono::seconds;

// Covers 0 to 31 and 127 to 159: a tab (9) is refused, 160 passes.
bool control_char(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

void local_line(engine::World& w, std::string text) {
    auto& log = w.resource_mut<game::mirror::ChatLog>();
    log.lines.push_back(game::mirror::ChatLine{std::move(text), w.resource<engine::RealTime>().elapsed, 0});
    while (log.lines.size() > game::mirror::CHAT_LINES) log.lines.pop_front();
}

// An input method still composing in the chat field keeps the keys for itself.
bool composing(engine::World& w) {
    bool found = false;
    w.query<const hud::chat::ChatInputText, const ui_toolkit::EditableText>().each(
        [&](const hud::chat::ChatInputText&, const ui_toolkit::EditableText& e) { found = found || e.composition.has_value(); });
    return found;
}

}  // namespace

std::string_view refusal_name(ChatRefusal r) {
    switch (r) {
        case ChatRefusal::Oversize: return "Oversize";
        case ChatRefusal::Control: return "Control";
        case ChatRefusal::Blank: return "Blank";
    }
    return "Blank";
}

// The limit counts bytes, not characters: 256 bytes pass, and of three-byte characters at most 85
// fit.
std::optional<ChatRefusal> check_chat_line(std::string_view line) {
    if (line.size() > CHAT_LIMIT_BYTES) return ChatRefusal::Oversize;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t n = base::utf8_sequence_length(line, at);
        // A sequence length of zero must end the loop, as adding it to the position would never
        // move on.
        if (n == 0) return ChatRefusal::Control;
        // Going through unsigned char keeps bytes above 127 from being sign-extended.
        const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(line[at + i])); };
        // The mask strips the length bits of the lead byte. For C2 85, C2 leaves 2, and 2 shifted
        // by six bits plus 5 gives 133, a control character.
        char32_t c = n == 1 ? byte(0) : n == 2 ? byte(0) & 0x1F : n == 3 ? byte(0) & 0x0F : byte(0) & 0x07;
        for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (byte(i) & 0x3F);
        if (control_char(c)) return ChatRefusal::Control;
        at += n;
    }
    return std::nullopt;
}

void ChatInputKeys::operator()(engine::World& w) {
    auto& chat = w.resource_mut<ChatInput>();
    const auto messages = w.read<ui_toolkit::KeyboardInput>();
    if (!chat.text) {
        const bool t = w.resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>().just_pressed.contains({SDLK_t});
        // Returns below without looking at this frame's key messages, so they cannot act on the
        // line just opened.
        if (t && !overlays_take_input(w) && !admin_open(w)) chat.text = std::string();
        return;
    }
    if (composing(w)) return;
    for (const ui_toolkit::KeyboardInput& key : messages) {
        // A key acts once a press: a held Enter's repeats would add a "please wait" line each
        // while the line waits for the bucket, pushing the others' lines out of the log, and
        // the repeats of an Enter or Escape held since before T would close the line it opened.
        if (!key.pressed || key.repeat) continue;
        if (key.keycode == SDLK_ESCAPE) {
            chat.text.reset();
            return;
        }
        if (key.keycode != SDLK_RETURN && key.keycode != SDLK_KP_ENTER) continue;
        if (const auto refusal = check_chat_line(*chat.text)) {
            chat.text.reset();
            local_line(w, fmt::format("chat: line not sent ({})", refusal_name(*refusal)));
            return;
        }
        // Tested ahead of the bucket, so a blank line closes quietly and uses up nothing.
        if (base::trim(*chat.text, base::Spaces::Unicode).empty()) {
            chat.text.reset();
            return;
        }
        const auto now = w.resource<engine::RealTime>().elapsed;
        // Made at the first attempt to send, because it needs the current time.
        if (!bucket_) bucket_ = game::mirror::RateBucket{seconds(5), seconds(5), now, seconds(1)};
        if (!bucket_->try_take(now)) {
            local_line(w, "chat: one line per second, please wait");
            // The text stays open for another Enter, and later keys of this frame still count,
            // such as an Escape.
            continue;
        }
        w.send(game::protocol::chat::ChatSend{std::move(*chat.text)});
        chat.text.reset();
        ++w.resource_mut<game::mirror::ClientNetStats>().chat_sent;
        return;
    }
}

// Drops an unsent line, so that it does not still hold the controls when play starts again.
void close_chat_on_exit(engine::World& w) {
    auto& chat = w.resource_mut<ChatInput>();
    if (chat.text) chat.text.reset();
}

}  // namespace client::play
