/*
 * Parses the small text inputs of the server: control words, mode and probe names, and values out
 * of a survey's JSON. The survey readers build on each other, with survey_int_at finding and
 * typing the value and the 32-bit readers narrowing its result, and their errors name the JSON
 * pointer at fault. lossy_utf8 and quote_text make arbitrary bytes printable by walking them one
 * UTF-8 sequence at a time. Nothing here keeps state, so calls may come in any order.
 */
#include "server/input/input.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "base/utf8.hpp"
#include "game/cli.hpp"

namespace server::input {

namespace {

// Indexed by the value of WeatherProbe in both directions, so the order here must match the
// enum's; a new probe needs its name at the same position.
constexpr std::array<std::string_view, 8> PROBE_NAMES = {
    "dry", "anywhere", "flat-cells", "no-douse", "no-wind-server", "low-tops", "no-melt", "fog-stuck",
};

std::string json_text(const base::json::Value& v) { return base::json::to_json_text(v, base::json::Style::compact()); }

std::string missing(std::string_view pointer) { return fmt::format("the survey JSON has no {}", pointer); }

// Decodes one code point of valid UTF-8 at pos.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t len) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    switch (len) {
        case 1: return b(0);
        case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
                   (b(3) & 0x3F);
    }
}

}  // namespace

std::optional<ControlWord> parse_control_word(std::string_view line) {
    // Drops one carriage return, so lines ended the Windows way match. Nothing else is trimmed and
    // case counts: "stop " and "Stop" are no control words.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "stop") return ControlWord::Stop;
    if (line == "pause") return ControlWord::Pause;
    if (line == "resume") return ControlWord::Resume;
    return std::nullopt;
}

std::expected<CreatureMode, std::string> parse_creature_mode(std::string_view value) {
    static constexpr game::cli::Choice<CreatureMode> MODES[] = {
        {"on", CreatureMode::On}, {"off", CreatureMode::Off}, {"stress", CreatureMode::Stress}};
    return game::cli::parse_choice("creatures", value, MODES);
}

std::string_view weather_probe_name(WeatherProbe probe) { return PROBE_NAMES[static_cast<std::size_t>(probe)]; }

std::expected<WeatherProbe, std::string> parse_weather_probe(std::string_view name) {
    // The index found in PROBE_NAMES is itself the enum value, which makes the cast below valid.
    auto index = game::cli::parse_choice_index("weather-probe", name, PROBE_NAMES, game::cli::ChoiceRefusal::NotOneOf);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<WeatherProbe>(*index);
}

// Takes exactly two integers, each within 32 bits; a longer array is refused rather than cut
// short.
std::optional<ColumnPair> parse_column_pair(std::span<const base::json::Value> elements) {
    if (elements.size() != 2) return std::nullopt;
    std::int32_t out[2];
    for (std::size_t i = 0; i < 2; ++i) {
        const auto v = elements[i].as_i64();
        // Checked while still 64 bits wide, as the cast would otherwise turn an oversized number
        // into a different column.
        if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        out[i] = static_cast<std::int32_t>(*v);
    }
    return ColumnPair{out[0], out[1]};
}

std::expected<std::int64_t, std::string> survey_int_at(const base::json::Value& doc, std::string_view pointer) {
    const base::json::Value* v = doc.at_pointer(pointer);
    // An explicit null is reported as missing, the same as an absent member.
    if (!v || v->is_null()) return std::unexpected(missing(pointer));
    const auto i = v->as_i64();
    if (!i) return std::unexpected(fmt::format("{} {} not an integer", pointer, json_text(*v)));
    return *i;
}

std::expected<std::int32_t, std::string> survey_i32_at(const base::json::Value& doc, std::string_view base,
                                                       std::string_view key) {
    // Joins base and key with a slash: "/a" and "b" read "/a/b", and the errors show that full
    // pointer.
    const std::string pointer = fmt::format("{}/{}", base, key);
    auto i = survey_int_at(doc, pointer);
    if (!i) return std::unexpected(i.error());
    if (*i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(fmt::format("{} {} out of range", pointer, *i));
    return static_cast<std::int32_t>(*i);
}

std::expected<std::uint32_t, std::string> survey_count_at(const base::json::Value& doc, std::string_view pointer) {
    auto i = survey_int_at(doc, pointer);
    if (!i) return std::unexpected(i.error());
    // Zero and 4294967295 pass, -1 and 4294967296 do not. The comparison is made in 64 bits, so a
    // negative value cannot wrap into range.
    if (*i < 0 || *i > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(fmt::format("{} {} not a 32-bit count", pointer, *i));
    return static_cast<std::uint32_t>(*i);
}

std::expected<double, std::string> survey_number_at(const base::json::Value& doc, std::string_view pointer) {
    const base::json::Value* v = doc.at_pointer(pointer);
    if (!v || v->is_null()) return std::unexpected(missing(pointer));
    const auto d = v->as_f64();
    if (!d) return std::unexpected(fmt::format("{} {} not a number", pointer, json_text(*v)));
    return *d;
}

// Valid sequences are copied unchanged, and each byte that starts none becomes U+FFFD, three bytes
// long. The output can therefore outgrow the reserved size: "a", FF, "b" goes from 3 bytes to 5.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t len = base::utf8_sequence_length(bytes, pos);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Moving on by a single byte lets a valid character right after a bad one still be
            // found.
            ++pos;
        } else {
            out.append(bytes.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t len = base::utf8_sequence_length(text, pos);
        if (len == 0) {
            out += "\\u{fffd}";
            ++pos;
            continue;
        }
        const char32_t c = decode_at(text, pos, len);
        switch (c) {
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            case U'\0': out += "\\0"; break;
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    out.append(text.substr(pos, len));
                }
        }
        pos += len;
    }
    out += '"';
    return out;
}

}  // namespace server::input
