/*
 * Checks and cleans what reaches the client as raw text or datagrams. Chat passes through a byte
 * limit, a decoder and the display filter in that order, while status replies and names are
 * accepted or refused whole. The functions share no state.
 */
#include "game/mirror/session.hpp"

#include "base/utf8.hpp"

namespace game::mirror {

bool is_display_char(char32_t c) { return c > 31 && (c < 127 || c > 159); }

namespace {

// The caller passes a length from utf8_sequence_length, so the bytes read lie within s. The lead
// and continuation marks are masked off and the rest joined: E2 82 AC gives 2 << 12 | 2 << 6 |
// 0x2C = 0x20AC.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t len) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
    switch (len) {
        case 1: return b(0);
        case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
        case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    }
}

}  // namespace

std::string clean_chat_text(std::string_view text) {
    // The cut comes before the filter, so characters dropped below still use up part of the 256
    // bytes.
    const std::string_view cut = base::utf8_truncate(text, CHAT_LINE_BYTES);
    std::string out;
    out.reserve(cut.size());
    for (std::size_t pos = 0; pos < cut.size();) {
        const std::size_t len = base::utf8_sequence_length(cut, pos);
        if (len == 0) {
            ++pos;  // a malformed byte is no character
            continue;
        }
        if (is_display_char(decode_at(cut, pos, len))) out.append(cut.substr(pos, len));
        pos += len;
    }
    return out;
}

std::optional<StatusReply> parse_status_reply(std::span<const std::uint8_t> d) {
    constexpr std::size_t HEADER = 9;
    // Keeps the reads up to d[8] and the subspan in range; exactly 9 bytes go on with an empty
    // record.
    if (d.size() < HEADER) return std::nullopt;
    const std::uint32_t nonce = static_cast<std::uint32_t>(d[5]) | static_cast<std::uint32_t>(d[6]) << 8 |
                                static_cast<std::uint32_t>(d[7]) << 16 | static_cast<std::uint32_t>(d[8]) << 24;
    auto record = protocol::decode<status::ServerStatus>(d.subspan(HEADER));
    if (!record) return std::nullopt;
    return StatusReply{nonce, std::move(*record)};
}

bool player_name_sendable(std::string_view name) {
    if (name.empty() || name.size() > 16) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace game::mirror
