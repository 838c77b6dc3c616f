#pragma once
// Parsers that turn outside input (standard-input lines, option words, dev
// parameters, survey JSON) into server values, each exact about what it takes.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace server::input {

enum class ControlWord : std::uint8_t { Stop = 0, Pause = 1, Resume = 2 };

enum class CreatureMode : std::uint8_t { On = 0, Off = 1, Stress = 2 };

enum class WeatherProbe : std::uint8_t {
    Dry = 0,
    Anywhere = 1,
    FlatCells = 2,
    NoDouse = 3,
    NoWindServer = 4,
    LowTops = 5,
    NoMelt = 6,
    FogStuck = 7,
};

struct ColumnPair {
    std::int32_t cx = 0;
    std::int32_t cz = 0;
    friend bool operator==(const ColumnPair&, const ColumnPair&) = default;
};

// One line without its line feed; one trailing carriage return is dropped.
std::optional<ControlWord> parse_control_word(std::string_view line);

std::expected<CreatureMode, std::string> parse_creature_mode(std::string_view value);

std::string_view weather_probe_name(WeatherProbe probe);
std::expected<WeatherProbe, std::string> parse_weather_probe(std::string_view name);

// Exactly two integers within the i32 range, written as integers.
std::optional<ColumnPair> parse_column_pair(std::span<const base::json::Value> elements);

// Readers of the survey JSON; the error texts name the pointer and the value.
std::expected<std::int32_t, std::string> survey_i32_at(const base::json::Value& doc, std::string_view base,
                                                       std::string_view key);
std::expected<std::int64_t, std::string> survey_int_at(const base::json::Value& doc, std::string_view pointer);
std::expected<std::uint32_t, std::string> survey_count_at(const base::json::Value& doc, std::string_view pointer);
std::expected<double, std::string> survey_number_at(const base::json::Value& doc, std::string_view pointer);

// A text as a quoted, escaped literal: "a\tb", "\u{85}".
std::string quote_text(std::string_view text);
// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace server::input
