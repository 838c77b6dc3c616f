/*
 * Decides whether an executable runs from an install, and turns the text of update.json into a
 * typed release source or a refusal that carries a message. The configuration path parses the
 * JSON, checks its fields, then tries the source as https, as http and lastly as a folder. Both
 * URL forms share one check of host and characters, while the folder form expands %NAME% variables
 * from an environment passed in by the caller. Nothing is kept between calls. Failures come back
 * as empty optionals or refusal values.
 */
#include "updater/install_source.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/env.hpp"
#include "platform/fd.hpp"
#include "updater/manifest.hpp"

namespace updater {
namespace {

// Maps only A to Z and ignores the locale, so the bytes of a multi-byte UTF-8 character pass
// through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// An empty string is no number, which is what makes a version such as "1..2" fail.
bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Checks dot-separated parts of ASCII letters, digits and '-'. "rc.1" passes; "rc..1", "rc." and
// "" fail, because each leaves an empty part.
bool identifiers(std::string_view s) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        for (char c : part)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// The code point at `pos` of valid UTF-8 and its length.
std::pair<char32_t, std::size_t> code_point(std::string_view s, std::size_t pos) {
    const std::size_t n = base::utf8_sequence_length(s, pos);
    // The length of 1 keeps a caller that steps by the returned length moving forward.
    if (n == 0) return {0xFFFD, 1};
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    // The mask strips the length bits from the lead byte, then each further byte adds six bits.
    // For "é" (C3 A9), 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
    char32_t c = n == 1 ? b(0) : n == 2 ? (b(0) & 0x1Fu) : n == 3 ? (b(0) & 0x0Fu) : (b(0) & 0x07u);
    for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (b(i) & 0x3Fu);
    return {c, n};
}

// Rejects spaces of every listed Unicode kind, control characters, and '#' or '?': after either of
// these two, any path appended to the base URL would belong to the fragment or query.
bool refused_in_url(char32_t c) {
    if (c == ' ' || c == '#' || c == '?' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The value as compact JSON; a whole float keeps its ".0", so 1.0 does not read as the 1 it is not.
std::string compact(const base::json::Value* v) {
    // A missing member arrives as a null pointer, so an absent format is reported as "unknown
    // format null".
    if (!v) return "null";
    std::string text = base::json::to_json_text(*v, base::json::Style::compact());
    // Text with an exponent, or with the 'n' of nan or inf, already cannot be taken for an integer
    // and gets no suffix.
    if (v->is_float() && text.find_first_of(".eEnN") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

bool is_semantic_version(std::string_view text) {
    if (text.size() > VERSION_MAX) return false;
    std::string_view rest = text;
    // Build metadata is cut off first because it may itself contain '-': "1.2.3+a-b" must not be
    // split at that dash. The pre-release part goes next, since its dots would upset the count of
    // dots below.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        if (!identifiers(rest.substr(plus + 1))) return false;
        rest = rest.substr(0, plus);
    }
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        if (!identifiers(rest.substr(dash + 1))) return false;
        rest = rest.substr(0, dash);
    }
    const std::size_t a = rest.find('.');
    if (a == std::string_view::npos) return false;
    const std::size_t b = rest.find('.', a + 1);
    if (b == std::string_view::npos || rest.find('.', b + 1) != std::string_view::npos) return false;
    return digits(rest.substr(0, a)) && digits(rest.substr(a + 1, b - a - 1)) && digits(rest.substr(b + 1));
}

std::optional<std::string> manifest_version(std::string_view manifest) {
    std::string_view text = manifest;
    if (const std::size_t open = manifest.find("<version>"); open != std::string_view::npos) {
        // 9 is the length of "<version>". Without a closing tag the whole text stays selected, and
        // its '<' then fails the version check.
        const std::size_t from = open + 9;
        if (const std::size_t close = manifest.find("</version>", from); close != std::string_view::npos)
            text = manifest.substr(from, close - from);
    }
    const std::string_view v = base::trim(text);
    if (!is_semantic_version(v)) return std::nullopt;
    return std::string(v);
}

// Works from the path alone, then confirms with two files: /opt/game/current/client gives the app
// folder /opt/game/current and the root /opt/game. The root must hold the update program and the
// app folder a readable manifest. The name of the app folder is not checked.
std::optional<InstallInfo> locate_install(const std::filesystem::path& executable) {
    const std::filesystem::path app = executable.parent_path();
    // A bare file name has no parent, and a program directly under "/" has no room for a root
    // above its folder.
    if (app.empty() || app == executable.root_path()) return std::nullopt;
    const std::filesystem::path root = app.parent_path();
    if (root.empty() || root == app) return std::nullopt;
    // With an error code, a path that cannot be examined counts as no install instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(root / UPDATE_PROGRAM, ec)) return std::nullopt;
    auto manifest = read_manifest_file(app / MANIFEST_FILE);
    if (!manifest) return std::nullopt;
    return InstallInfo{root, app, std::move(manifest->version)};
}

SourceEnvironment SourceEnvironment::from_process() {
    return {platform::get_env("HOME"), platform::get_env("XDG_DATA_HOME")};
}

std::optional<std::string_view> strip_source_prefix(std::string_view text, std::string_view prefix) {
    // The size test comes first so that a text shorter than the prefix is never compared.
    if (text.size() < prefix.size() || !same_ascii_case(text.substr(0, prefix.size()), prefix)) return std::nullopt;
    // Never inside a character: the byte after the cut must start one.
    if (prefix.size() < text.size() && (static_cast<unsigned char>(text[prefix.size()]) & 0xC0u) == 0x80u)
        return std::nullopt;
    return text.substr(prefix.size());
}

// On success the result is a view into `rest`, so the caller's text must outlive it. `whole`
// serves the character scan and the message.
std::variant<std::string_view, std::string> parse_source_url(std::string_view whole, std::string_view rest) {
    const std::string_view authority = rest.substr(0, rest.find('/'));
    std::string_view host = authority;
    // A port is dropped only when digits follow the last colon: "localhost:8080" gives
    // "localhost", while "[::1]" stays whole because "1]" is not a number.
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos && digits(authority.substr(colon + 1)))
        host = authority.substr(0, colon);
    // An '@' would put user information before the host, so it is refused along with an empty
    // host.
    bool bad = host.empty() || authority.find('@') != std::string_view::npos;
    for (std::size_t i = 0; i < whole.size() && !bad;) {
        const auto [c, n] = code_point(whole, i);
        bad = refused_in_url(c);
        i += n;
    }
    if (bad) return fmt::format("{}: not a plain base URL", whole);
    return host;
}

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || same_ascii_case(host, "localhost"); }

bool is_valid_channel(std::string_view channel) {
    if (channel.empty() || channel.size() > 32) return false;
    for (char c : channel)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-')) return false;
    return true;
}

std::variant<SourceLocation, ConfigRefusal> resolve_update_source(std::string_view source, const SourceEnvironment& env) {
    using Kind = ConfigRefusal::Kind;
    if (const auto rest = strip_source_prefix(source, "https://")) {
        auto host = parse_source_url(source, *rest);
        if (auto* message = std::get_if<std::string>(&host)) return ConfigRefusal{Kind::Refused, std::move(*message)};
        return HttpsSource{std::string(source)};
    }
    if (const auto rest = strip_source_prefix(source, "http://")) {
        auto host = parse_source_url(source, *rest);
        if (auto* message = std::get_if<std::string>(&host)) return ConfigRefusal{Kind::Refused, std::move(*message)};
        // The host is compared without its port, so plain http works on any port of this machine.
        if (!is_loopback_host(std::get<std::string_view>(host)))
            return ConfigRefusal{Kind::Refused, fmt::format("{}: plain http off loopback", source)};
        return HttpSource{std::string(source)};
    }
    // A folder, with its variables expanded from left to right; a value is never expanded again.
    std::string out;
    std::string_view rest = source;
    for (;;) {
        const std::size_t open = rest.find('%');
        // A '%' without a partner is kept literally, so "/a%b" stays as it is. Two in a row form
        // an empty name, which is refused as unknown.
        const std::size_t close = open == std::string_view::npos ? open : rest.find('%', open + 1);
        if (close == std::string_view::npos) {
            out += rest;
            break;
        }
        const std::string_view name = rest.substr(open + 1, close - open - 1);
        std::optional<std::string> value;
        // Keeps the standard spelling of the name for the message, however the source wrote it.
        std::string_view listed;
        if (same_ascii_case(name, "USERPROFILE")) {
            listed = "USERPROFILE";
            value = env.home;
        } else if (same_ascii_case(name, "APPDATA") || same_ascii_case(name, "LOCALAPPDATA")) {
            listed = same_ascii_case(name, "APPDATA") ? "APPDATA" : "LOCALAPPDATA";
            // The data home as the platform takes it: an absolute XDG_DATA_HOME, else ~/.local/share.
            if (env.xdg_data_home && !env.xdg_data_home->empty() && env.xdg_data_home->front() == '/')
                value = env.xdg_data_home;
            else if (env.home && !env.home->empty())
                value = *env.home + "/.local/share";
        } else {
            return ConfigRefusal{Kind::Off, fmt::format("unknown variable %{}%", name)};
        }
        if (!value || value->empty()) return ConfigRefusal{Kind::Off, fmt::format("%{}% is unset", listed)};
        // With HOME=/home/u and no XDG_DATA_HOME, "%APPDATA%/rel" becomes
        // "/home/u/.local/share/rel".
        out += rest.substr(0, open);
        out += *value;
        rest = rest.substr(close + 1);
    }
    // Checked after expansion, so a relative value in a variable is caught too.
    if (out.empty() || out.front() != '/') return ConfigRefusal{Kind::Off, fmt::format("folder {} is not absolute", out)};
    return FolderSource{std::filesystem::path(out)};
}

std::string format_config_refusal(const ConfigRefusal& r) {
    return fmt::format("update.json: {}: {}", r.kind == ConfigRefusal::Kind::Off ? "updates off" : "source refused",
                       r.message);
}

std::variant<SourceLocation, ConfigRefusal> read_update_config(std::string_view json, const SourceEnvironment& env) {
    using Kind = ConfigRefusal::Kind;
    auto doc = base::json::parse(json);
    if (!doc) return ConfigRefusal{Kind::Off, doc.error().message};
    if (!doc->is_object()) return ConfigRefusal{Kind::Off, "not a JSON object"};
    const base::json::Value* format = doc->find("format");
    // Both sides are optionals, so an integer with no 64-bit value compares unequal to 1 and is
    // refused.
    if (!format || !format->is_integer() || format->as_i64() != std::optional<std::int64_t>(1))
        return ConfigRefusal{Kind::Off, fmt::format("unknown format {}", compact(format))};
    const base::json::Value* source = doc->find("source");
    if (!source || !source->as_string()) return ConfigRefusal{Kind::Off, "no source string"};
    // An explicit null counts as no channel given.
    if (const base::json::Value* channel = doc->find("channel"); channel && !channel->is_null())
        if (!channel->as_string() || !is_valid_channel(*channel->as_string()))
            return ConfigRefusal{Kind::Off, fmt::format("bad channel {}", compact(channel))};
    return resolve_update_source(*source->as_string(), env);
}

}  // namespace updater
