/*
 * Converts socket addresses between their text form and SocketAddr. parse_socket_addr splits the
 * host from the port, picks the IPv6 or the IPv4 parser by a leading bracket, and turns a failure
 * of either part into one error that quotes the input. The parsers report failure as an empty
 * optional and build on each other: parse_v6 hands a dotted tail to parse_v4, which reads its
 * numbers with parse_decimal. to_string goes the other way, with v6_text shortening runs of zeros.
 * No state is kept between calls.
 */
#include "game/net/address.hpp"

#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace game::net {
namespace {

// Five digits at most, so the largest value, 99999, fits long before the check against max. Signs
// and spaces are refused. Leading zeros pass here ("00080" gives 80); parse_v4 refuses them
// itself.
std::optional<std::uint32_t> parse_decimal(std::string_view s, std::uint32_t max) {
    if (s.empty() || s.size() > 5) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v > max) return std::nullopt;
    return v;
}

std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view s) {
    std::array<std::uint8_t, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        // The fourth part takes all that is left, so "1.2.3.4.5" ends in the part "4.5", whose dot
        // parse_decimal refuses.
        const std::size_t dot = i < 3 ? s.find('.') : s.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const std::string_view part = s.substr(0, dot);
        // Leading zeros are refused: some readers take them as octal.
        if (part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        const auto v = parse_decimal(part, 255);
        if (!v) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(*v);
        s = i < 3 ? s.substr(dot + 1) : std::string_view{};
    }
    return out;
}

std::optional<std::uint16_t> parse_hex_group(std::string_view s) {
    if (s.empty() || s.size() > 4) return std::nullopt;
    std::uint16_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    // from_chars stops without an error at the first character that is no hex digit, so "12g"
    // would read as 0x12 if the end were not checked.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Groups separated by ':', at most one "::", an optional dotted IPv4 tail.
std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view s) {
    // head holds the groups before "::", or all of them when there is none; tail holds those after
    // it.
    std::array<std::uint16_t, 8> head{};
    std::array<std::uint16_t, 8> tail{};
    std::size_t n_head = 0;
    std::size_t n_tail = 0;
    bool gap = false;

    const std::size_t dbl = s.find("::");
    std::string_view left = s;
    std::string_view right;
    if (dbl != std::string_view::npos) {
        gap = true;
        left = s.substr(0, dbl);
        right = s.substr(dbl + 2);
        // With two gaps the length of each could not be told.
        if (right.find("::") != std::string_view::npos) return std::nullopt;
    }
    auto split = [](std::string_view part, std::array<std::uint16_t, 8>& groups, std::size_t& n) -> bool {
        // An empty side is valid only here, beside "::" or as an empty address, which the group
        // count then refuses. A stray single colon leaves an empty group instead, which
        // parse_hex_group refuses.
        if (part.empty()) return true;
        while (true) {
            const std::size_t colon = part.find(':');
            const std::string_view g = part.substr(0, colon);
            if (colon == std::string_view::npos && g.find('.') != std::string_view::npos) {
                const auto v4 = parse_v4(g);
                if (!v4 || n + 2 > 8) return false;
                groups[n++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
                groups[n++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
                return true;
            }
            const auto v = parse_hex_group(g);
            if (!v || n >= 8) return false;
            groups[n++] = *v;
            if (colon == std::string_view::npos) return true;
            part = part.substr(colon + 1);
        }
    };
    if (!split(left, head, n_head) || !split(right, tail, n_tail)) return std::nullopt;
    // A dotted tail may only end the address.
    if (gap && left.find('.') != std::string_view::npos) return std::nullopt;
    // "::" has to stand for at least one group, so at most seven may be written beside it; without
    // it exactly eight are needed.
    if (gap ? n_head + n_tail > 7 : n_head != 8) return std::nullopt;

    std::array<std::uint16_t, 8> groups{};
    for (std::size_t i = 0; i < n_head; ++i) groups[i] = head[i];
    // The tail is aligned to the end: in "fe80::1:2" its two groups land at 6 and 7, and the zeros
    // between are the gap.
    for (std::size_t i = 0; i < n_tail; ++i) groups[8 - n_tail + i] = tail[i];
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
    }
    return out;
}

std::string v6_text(const std::array<std::uint8_t, 16>& ip) {
    std::array<std::uint16_t, 8> g{};
    for (std::size_t i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(ip[2 * i] << 8 | ip[2 * i + 1]);
    // The longest run of two or more zero groups becomes "::".
    std::size_t best = 8, best_len = 0;
    for (std::size_t i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && g[j] == 0) ++j;
        // Only a strictly longer run replaces the best one, so the first of equal runs wins.
        // 1:0:0:2:0:0:0:3 is written "1:0:0:2::3". Without such a run best stays 8, an index the
        // output loop never reaches.
        if (j - i > best_len && j - i >= 2) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best) {
            out += "::";
            // The loop's own step passes the last group of the run.
            i += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        out += fmt::format("{:x}", g[i]);
    }
    return out;
}

}  // namespace

SocketAddr SocketAddr::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    SocketAddr s;
    s.family = Family::V4;
    s.ip[0] = a;
    s.ip[1] = b;
    s.ip[2] = c;
    s.ip[3] = d;
    s.port = port;
    return s;
}

SocketAddr SocketAddr::v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port) {
    SocketAddr s;
    s.family = Family::V6;
    s.ip = ip;
    s.port = port;
    return s;
}

bool SocketAddr::is_loopback() const {
    if (family == Family::V4) return ip[0] == 127;
    for (std::size_t i = 0; i < 15; ++i) {
        if (ip[i] != 0) return false;
    }
    return ip[15] == 1;
}

std::string SocketAddr::to_string() const {
    if (family == Family::V4) return fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
    return fmt::format("[{}]:{}", v6_text(ip), port);
}

base::Result<SocketAddr> parse_socket_addr(std::string_view text) {
    auto bad = [&] {
        return base::fail(base::ErrorKind::InvalidArgument,
                          fmt::format("invalid socket address \"{}\" (expected IP:PORT)", text));
    };
    std::string_view host;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) return bad();
        host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
        const auto port = parse_decimal(port_text, 65535);
        const auto ip = parse_v6(host);
        if (!port || !ip) return bad();
        return SocketAddr::v6(*ip, static_cast<std::uint16_t>(*port));
    }
    // An IPv6 address without brackets fails here: "::1:5" gives the host "::1", which parse_v4
    // refuses for want of dots.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad();
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    const auto port = parse_decimal(port_text, 65535);
    const auto ip = parse_v4(host);
    if (!port || !ip) return bad();
    return SocketAddr::v4((*ip)[0], (*ip)[1], (*ip)[2], (*ip)[3], static_cast<std::uint16_t>(*port));
}

}  // namespace game::net
