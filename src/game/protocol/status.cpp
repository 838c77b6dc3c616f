/*
 * Builds, cleans, checks and encodes the server's status record. build_server_status fills the
 * record and then sanitises its texts; status_texts_valid applies the same character rule and byte
 * limits without changing anything. Both rest on each_char, which walks a string by UTF-8
 * sequence. The codec at the end only moves fields, so the limits are a separate step for whoever
 * reads a record.
 */
#include "game/protocol/status.hpp"

#include "base/utf8.hpp"
#include "game/protocol/messages.hpp"

namespace game::status {
namespace {

// Code point of the well-formed sequence at `pos` of length `len`.
char32_t code_point(std::string_view s, std::size_t pos, std::size_t len) {
    // Goes through unsigned char because plain char may be signed, and 0xC3 would then widen to
    // 0xFFFFFFC3.
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
    switch (len) {
        case 1: return b(0);
        // For C3 A9 this gives (3 << 6) | 0x29 = 0xE9.
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

// Calls fn(pos, len, cp) for each character; a byte that starts no valid sequence counts as a
// one-byte character with no code point (the record's texts are owned strings that may come
// from anywhere).
template <typename Fn>
void each_char(std::string_view s, Fn&& fn) {
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t len = base::utf8_sequence_length(s, pos);
        if (len == 0) {
            // The marker lies above 0x10FFFF, the last Unicode code point, so no real character
            // can equal it.
            fn(pos, std::size_t{1}, char32_t{0xFFFFFFFF});
            pos += 1;
        } else {
            fn(pos, len, code_point(s, pos, len));
            pos += len;
        }
    }
}

void sanitize_text(std::string& text, std::size_t limit) {
    std::string kept;
    kept.reserve(text.size());
    each_char(text, [&](std::size_t pos, std::size_t len, char32_t cp) {
        // A byte that is no character is dropped with the controls, so the result is UTF-8.
        if (cp == char32_t{0xFFFFFFFF} || is_status_control(cp)) return;
        kept.append(text, pos, len);
    });
    // Cutting after the removal keeps dropped bytes from using up the limit: 32 plain letters and
    // one control character still give a full name of 32 bytes.
    kept.resize(base::utf8_truncate(kept, limit).size());
    text = std::move(kept);
}

bool text_valid(std::string_view text, std::size_t limit) {
    // The limit counts bytes, not characters.
    if (text.size() > limit) return false;
    bool ok = true;
    each_char(text, [&](std::size_t, std::size_t, char32_t cp) {
        if (cp == char32_t{0xFFFFFFFF} || is_status_control(cp)) ok = false;
    });
    return ok;
}

}  // namespace

// A plain cast would wrap: 70000 would become 4464 instead of 65535.
std::uint16_t saturate_u16(std::uint64_t n) { return n > 65535 ? std::uint16_t{65535} : static_cast<std::uint16_t>(n); }

ServerStatus build_server_status(const StatusSettings& settings, std::uint16_t players) {
    ServerStatus s;
    s.protocol = protocol::PROTOCOL_REVISION;
    s.version = std::string(GAME_VERSION);
    s.name = settings.name;
    s.motd = settings.motd;
    s.worldgen = std::string(voxel_core::worldgen::worldgen_kind_name(settings.worldgen));
    s.reserved = 0;
    s.players = players;
    s.max_players = saturate_u16(settings.max_clients);
    // Has to follow the text assignments, since it edits the record in place.
    sanitize_status_texts(s);
    return s;
}

void sanitize_status_texts(ServerStatus& status) {
    sanitize_text(status.version, VERSION_LIMIT);
    sanitize_text(status.name, NAME_LIMIT);
    sanitize_text(status.motd, MOTD_LIMIT);
    sanitize_text(status.worldgen, WORLDGEN_LIMIT);
}

bool status_texts_valid(const ServerStatus& status) {
    return text_valid(status.version, VERSION_LIMIT) && text_valid(status.name, NAME_LIMIT) &&
           text_valid(status.motd, MOTD_LIMIT) && text_valid(status.worldgen, WORLDGEN_LIMIT);
}

}  // namespace game::status

namespace game::protocol {

void Codec<status::ServerStatus>::put(Writer& w, const status::ServerStatus& v) {
    w.u32(v.protocol);
    w.text(v.version);
    w.text(v.name);
    w.text(v.motd);
    w.text(v.worldgen);
    w.u8(v.reserved);
    w.u16(v.players);
    w.u16(v.max_players);
}

status::ServerStatus Codec<status::ServerStatus>::get(Cursor& in) {
    status::ServerStatus v;
    v.protocol = in.u32();
    v.version = in.text();
    v.name = in.text();
    v.motd = in.text();
    v.worldgen = in.text();
    v.reserved = in.u8();
    v.players = in.u16();
    v.max_players = in.u16();
    return v;
}

}  // namespace game::protocol
