/*
 * Turns typed or stored text into checked server entries and addresses, and moves the list between
 * memory and the settings document. The same two checks, valid_label and parse_server_address,
 * serve stored entries here and the dialog's fields on the servers screen, so what the dialog
 * saves passes again on the next load. Servers is the shared state: whoever edits its entries
 * calls save_server_list afterwards, as the raised revision is what makes the screen rebuild its
 * rows.
 */
#include "client/frontend/server_list.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "client/frontend/settings_io.hpp"
#include "platform/name_lookup.hpp"

namespace client::frontend {
namespace {

namespace json = base::json;

std::string port_error(std::string_view text) { return fmt::format("port `{}` is not 1 to 65535", text); }

// The limits are those of DNS: 253 bytes in all, 63 a label, no hyphen at either end of a label.
// An empty label fails too, so both "a..b" and a name with a final dot are refused.
bool valid_host_name(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (const char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Changes ASCII letters alone, whatever the locale. That is enough here, since valid_host_name has
// let nothing but ASCII through.
std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

// The code point of the well-formed sequence at pos (its length in n).
char32_t code_point_at(std::string_view s, std::size_t pos, std::size_t n) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
    // For example, the two bytes C3 A9 give 0x03 << 6 | 0x29, which is 0xE9. The caller has
    // already had the length checked, so the bytes read lie within the text.
    switch (n) {
        case 1: return b(0);
        case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
        case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    }
}

}  // namespace

std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    if (text.empty()) return std::unexpected(port_error(text));
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::unexpected(port_error(text));
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so value is at most 65535 before the next step and 655359
        // after it, and a long run of digits cannot overflow. Leading zeros pass: "00080" is port
        // 80.
        if (value > 65535) return std::unexpected(port_error(text));
    }
    if (value == 0) return std::unexpected(port_error(text));
    return static_cast<std::uint16_t>(value);
}

std::expected<ServerAddress, std::string> parse_server_address(std::string_view raw) {
    const std::string_view text = base::trim(raw, base::Spaces::Unicode);
    if (text.empty()) return std::unexpected("enter an address, host:port");
    if (text.size() > MAX_ADDRESS_BYTES) return std::unexpected("the address is too long");
    // Tried before any split at a colon, because IPv6 text holds colons itself: "::1" would
    // otherwise be read as host ":" with port 1.
    if (const auto ip = platform::parse_ip_literal(text)) return ServerAddress{platform::ip_text(*ip), DEFAULT_GAME_PORT};
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::unexpected("missing `]`");
        const std::string_view inside = text.substr(1, close - 1);
        const auto ip = platform::parse_ip_literal(inside);
        if (!ip) return std::unexpected(fmt::format("`{}` is not an IPv6 address", inside));
        const std::string host = platform::ip_text(*ip);
        // Must come before the next line, which reads the character after the bracket.
        if (close + 1 == text.size()) return ServerAddress{host, DEFAULT_GAME_PORT};
        if (text[close + 1] != ':') return std::unexpected("expected `:port` after `]`");
        auto port = parse_port(text.substr(close + 2));
        if (!port) return std::unexpected(port.error());
        return ServerAddress{host, *port};
    }
    std::string_view host = text;
    std::uint16_t port = DEFAULT_GAME_PORT;
    // A colon promises a port: "host:" fails on the empty port text instead of falling back to the
    // default.
    if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        auto parsed = parse_port(text.substr(colon + 1));
        if (!parsed) return std::unexpected(parsed.error());
        port = *parsed;
        host = text.substr(0, colon);
    }
    if (const auto ip = platform::parse_ip_literal(host)) return ServerAddress{platform::ip_text(*ip), port};
    if (valid_host_name(host)) return ServerAddress{lower(host), port};
    return std::unexpected(fmt::format("`{}` is not a host name or IP address", host));
}

bool valid_label(std::string_view text, std::size_t max_chars) {
    if (base::trim(text, base::Spaces::Unicode).empty()) return false;
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = base::utf8_sequence_length(text, pos);
        // Zero means ill-formed UTF-8. Going on would also leave pos where it is and the loop
        // without an end.
        if (n == 0) return false;
        const char32_t c = code_point_at(text, pos, n);
        if (c < 32 || (c >= 127 && c <= 159)) return false;
        // The count takes in spaces at either end, as the text is trimmed just for the blank
        // check.
        if (++chars > max_chars) return false;
        pos += n;
    }
    return chars >= 1;
}

std::vector<ServerEntry> servers_from_section(const json::Value* section) {
    std::vector<ServerEntry> out;
    const json::Array* array = section ? section->as_array() : nullptr;
    if (!array) return out;
    for (const json::Value& element : *array) {
        // Counts the entries kept, so skipped ones use up no places.
        if (out.size() == MAX_SERVERS) break;
        if (!element.is_object()) continue;
        const json::Value* name = element.find("name");
        const json::Value* addr = element.find("addr");
        const std::string* n = name ? name->as_string() : nullptr;
        const std::string* a = addr ? addr->as_string() : nullptr;
        if (!n || !a || !valid_label(*n, SERVER_NAME_CHARS) || !parse_server_address(*a)) continue;
        out.push_back({*n, *a});
    }
    return out;
}

json::Value servers_section(const std::vector<ServerEntry>& entries) {
    json::Value array = json::Value::array();
    for (const ServerEntry& e : entries) {
        json::Value item = json::Value::object();
        item.set("addr", e.addr);
        item.set("name", e.name);
        array.as_array()->push_back(std::move(item));
    }
    return array;
}

void load_server_list(engine::World& w) {
    const auto doc = read_settings_doc(w.get_resource<shell::SettingsFile>());
    Servers servers;
    if (doc) servers.entries = servers_from_section(doc->find("servers"));
    // Inserted even when no document could be read, so the screen then starts from an empty list.
    w.commands().insert_resource(std::move(servers));
}

base::Status save_server_list(Servers& servers, const shell::SettingsFile* file) {
    // Raised before the write and whether or not it succeeds: the rows must follow the list in
    // memory even if the file could not be saved.
    ++servers.revision;
    return save_settings_key(file, "servers", servers_section(servers.entries));
}

}  // namespace client::frontend
