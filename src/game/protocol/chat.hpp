/*
 * Defines the two chat messages and their wire form: one carries only text, the other puts a
 * 32-bit sender before it. FROM_SERVER shares the number space of `from`, so that value cannot
 * also name another sender.
 */
#pragma once
#include <cstdint>
#include <string>

#include "game/protocol/messages.hpp"

namespace game::protocol::chat {

// `from` of a line the server writes itself (command replies).
inline constexpr std::uint32_t FROM_SERVER = 0xFFFFFFFFu;

struct ChatSend {
    std::string text;
    friend bool operator==(const ChatSend&, const ChatSend&) = default;
};

struct ChatMsg {
    std::uint32_t from = 0;
    std::string text;
    friend bool operator==(const ChatMsg&, const ChatMsg&) = default;
};

}  // namespace game::protocol::chat

namespace game::protocol {
template <> struct Codec<chat::ChatSend> {
    static void put(Writer& w, const chat::ChatSend& v) { put_text_message(w, v.text); }
    static chat::ChatSend get(Cursor& in) { return chat::ChatSend{get_text_message(in)}; }
};
template <> struct Codec<chat::ChatMsg> {
    // get reads the sender before the text, so the two writes must keep this order.
    static void put(Writer& w, const chat::ChatMsg& v) {
        w.u32(v.from);
        w.text(v.text);
    }
    static chat::ChatMsg get(Cursor& in) {
        chat::ChatMsg v;
        v.from = in.u32();
        v.text = in.text();
        return v;
    }
};
}  // namespace game::protocol
