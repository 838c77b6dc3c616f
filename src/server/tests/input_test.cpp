/*
 * Feeds text to the parsers of server::input and compares the parsed value or the exact refusal.
 * Control words and column pairs are refused with an empty optional; the mode, probe, survey and
 * warp parsers return an error string that the tests match in full, except where the JSON reader
 * words it. The warp tests build a whole survey document through one helper and vary its roles,
 * clock or seed. No test shares state with another, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "server/input/input.hpp"
#include "server/input/weather_warp.hpp"

namespace server_input_test {

namespace {

using namespace server::input;

// Matching is exact: case counts and spaces are not trimmed. One trailing carriage return is taken
// off, so lines ending in CRLF work, but a second one stays part of the word and spoils it.
TEST(InputParsers, ControlWords) {
    const std::pair<std::string_view, std::optional<server::input::ControlWord>> cases[] = {
        {"stop", ControlWord::Stop},    {"stop\r", ControlWord::Stop}, {"pause", ControlWord::Pause},
        {"resume\r", ControlWord::Resume}, {"Stop", std::nullopt},    {" stop", std::nullopt},
        {"stop ", std::nullopt},        {"stop\r\r", std::nullopt},     {"", std::nullopt},
        {"\r", std::nullopt},
    };
    for (const auto& [line, word] : cases) EXPECT_EQ(server::input::parse_control_word(line), word) << line;
}

TEST(InputParsers, CreatureModeAndProbe) {
    EXPECT_EQ(server::input::parse_creature_mode("stress"), CreatureMode::Stress);
    // The error repeats the word as it was typed, so a wrong case shows up beside the accepted
    // spelling.
    EXPECT_EQ(server::input::parse_creature_mode("OFF").error(), "--creatures OFF not on, off or stress");
    EXPECT_EQ(server::input::parse_weather_probe("fog-stuck"), WeatherProbe::FogStuck);
    EXPECT_EQ(server::input::parse_weather_probe("Dry").error(),
              "--weather-probe Dry not one of dry, anywhere, flat-cells, no-douse, no-wind-server, low-tops, "
              "no-melt, fog-stuck");
}

TEST(InputParsers, ColumnPairs) {
    // A pair is exactly two JSON integers within 32 bits. 3.0 and 1e2 are whole numbers by value
    // but are refused for how they are written, and 2147483648 is one past the largest allowed.
    const std::pair<std::string_view, std::optional<server::input::ColumnPair>> cases[] = {
        {"[3, -7]", ColumnPair{3, -7}},
        {"[-2147483648, 2147483647]", ColumnPair{INT32_MIN, INT32_MAX}},
        {"[3]", std::nullopt},
        {"[3, 4, 5]", std::nullopt},
        {"[3.0, 4]", std::nullopt},
        {"[3, \"4\"]", std::nullopt},
        {"[2147483648, 0]", std::nullopt},
        {"[1e2, 0]", std::nullopt},
    };
    for (const auto& [text, pair] : cases) {
        // Every text must be valid JSON and an array, because as_array() is dereferenced
        // unchecked; the refusal under test then comes from parse_column_pair and not from the
        // reader.
        auto v = base::json::parse(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(parse_column_pair(*v->as_array()), pair) << text;
    }
}

TEST(InputParsers, SurveyIntegers) {
    auto doc = base::json::parse(R"({"r": {"big": 2147483648, "half": 1.5, "s": "x", "nil": null, "ok": -5}})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(server::input::survey_i32_at(*doc, "/r", "ok"), -5);
    EXPECT_EQ(server::input::survey_i32_at(*doc, "/r", "big").error(), "/r/big 2147483648 out of range");
    EXPECT_EQ(server::input::survey_i32_at(*doc, "/r", "half").error(), "/r/half 1.5 not an integer");
    EXPECT_EQ(server::input::survey_i32_at(*doc, "/r", "s").error(), "/r/s \"x\" not an integer");
    // A null counts as absent: it gets the same message as a key that is not there, not the "not
    // an integer" one.
    EXPECT_EQ(server::input::survey_i32_at(*doc, "/r", "nil").error(), "the survey JSON has no /r/nil");
    EXPECT_EQ(server::input::survey_i32_at(*doc, "/r", "gone").error(), "the survey JSON has no /r/gone");
}

TEST(InputParsers, QuotedText) {
    EXPECT_EQ(server::input::quote_text(""), "\"\"");
    EXPECT_EQ(server::input::quote_text("a\tb\"c\\"), "\"a\\tb\\\"c\\\\\"");
    EXPECT_EQ(server::input::quote_text("\x01\xC2\x85\xC3\xA9"), "\"\\u{1}\\u{85}\xC3\xA9\"");
    // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
    // b is one. The stray byte and the cut-off sequence at the end each become one U+FFFD.
    EXPECT_EQ(server::input::lossy_utf8("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// The roles, clock and seed are spliced in as raw text, so a case can hold numbers that no C++
// integer argument could carry, such as a seed of 4294967296 or -1.
std::string survey(std::string_view roles, std::string_view clock = R"({"fraction": 0.25, "k0": 0, "day_len_s": 600})",
                   std::string_view seed = "7") {
    return std::string(R"({"seed": )") + std::string(seed) + R"(, "area_km": 64, "hours": 200, "centre": [10.5, -3], )" +
           R"("clock": )" + std::string(clock) + R"(, "roles": )" + std::string(roles) + "}";
}

TEST(WeatherWarp, TargetsAndRefusals) {
    auto ok = server::input::parse_weather_warp(survey(R"({"shower": {"x": 5, "z": -9, "s": 600}})"), "shower");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->start_s, 590u);
    EXPECT_EQ(ok->x, 5);
    EXPECT_EQ(ok->z, -9);
    EXPECT_EQ(ok->seed, 7u);
    EXPECT_EQ(ok->day_len_s, 600.0f);
    EXPECT_EQ(ok->centre_z, -3.0);
    // The survey text holds no processor count, so only the lower bound can be checked.
    EXPECT_GE(ok->processors, 1u);

    // An empty error means that only the start of the message is compared, since the rest is the
    // JSON reader's own wording.
    struct Case {
        std::string bytes;
        std::string role;
        std::string error;
    };
    // Most cases sit just past a limit: a day of 59.5 s against 60, a seed one above 32 bits, a
    // column of 15001 against 15000. A k0 of 10 puts the first step at 300 s, so one count is 30
    // s, and a hit 20 s after the first step is still too early. The last case fits 32 bits in
    // both coordinates, so it must be refused by the world's border; its z is the one value whose
    // absolute value overflows a 32-bit int.
    const Case cases[] = {
        {survey("{}"), "hail", "--weather-role hail not one of rain, shower, firerain, glide, storm, under"},
        {survey("{}") + " x", "rain", ""},  // checked by prefix below
        {survey("{}"), "shower", "the survey found no shower hit"},
        {survey(R"({"shower": null})"), "shower", "the survey found no shower hit"},
        {survey(R"({"rain": {"x": 0, "z": 0, "s": 20}})"), "rain",
         "the rain hit at 20 s starts before the survey's first step (0 s)"},
        {survey(R"({"rain": {"x": 0, "z": 0, "s": 320}})", R"({"fraction": 0, "k0": 10, "day_len_s": 600})"), "rain",
         "the rain hit at 320 s starts before the survey's first step (300 s)"},
        {survey(R"({"rain": {"x": 0, "z": 0, "s": 67108894}})"), "rain", "the rain hit at 67108894 s past the cloud times"},
        {survey(R"({"rain": {"x": 0, "z": 0, "s": 99}})", R"({"fraction": 0, "k0": 0, "day_len_s": 59.5})"), "rain",
         "/clock/day_len_s 59.5 not in 60.0..=86400.0"},
        {survey(R"({"rain": {"x": 0, "z": 0, "s": 99}})", R"({"fraction": 0, "k0": 0, "day_len_s": 600})", "4294967296"),
         "rain", "/seed 4294967296 not a 32-bit count"},
        {survey(R"({"rain": {"x": 0, "z": 0, "s": 99}})", R"({"fraction": 0, "k0": 0, "day_len_s": 600})", "-1"),
         "rain", "/seed -1 not a 32-bit count"},
        {survey(R"({"rain": {"x": 2147483648, "z": 0, "s": 99}})"), "rain", "/roles/rain/x 2147483648 out of range"},
        {survey(R"({"rain": {"x": 0, "z": 0}})"), "rain", "the survey JSON has no /roles/rain/s"},
        // A hit beyond the world's columns would spawn every player in the ground at the border.
        {survey(R"({"rain": {"x": 15001, "z": 0, "s": 99}})"), "rain",
         "the rain hit [15001, 0] is outside the world: |x|, |z| <= 15000"},
        {survey(R"({"glide": {"x": 0, "z": -15001, "s": 99}})"), "glide",
         "the glide hit [0, -15001] is outside the world: |x|, |z| <= 15000"},
        {survey(R"({"rain": {"x": 100000000, "z": -2147483648, "s": 99}})"), "rain",
         "the rain hit [100000000, -2147483648] is outside the world: |x|, |z| <= 15000"},
    };
    for (const Case& c : cases) {
        auto r = server::input::parse_weather_warp(c.bytes, c.role);
        ASSERT_FALSE(r.has_value()) << c.bytes;
        if (c.error.empty()) {
            EXPECT_TRUE(r.error().starts_with("not a survey JSON: ")) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // The largest seed and the longest day are both accepted, so these limits are inclusive.
    auto max_seed = server::input::parse_weather_warp(
        survey(R"({"rain": {"x": 0, "z": 0, "s": 99}})", R"({"fraction": 0, "k0": 0, "day_len_s": 86400})", "4294967295"),
        "rain");
    ASSERT_TRUE(max_seed) << max_seed.error();
    EXPECT_EQ(max_seed->seed, 4294967295u);
    // The border itself is still inside the world. The two corners have opposite signs, so each
    // axis is tried at both ends.
    for (const auto* corner :
         {R"({"rain": {"x": 15000, "z": -15000, "s": 99}})", R"({"rain": {"x": -15000, "z": 15000, "s": 99}})"}) {
        auto edge = server::input::parse_weather_warp(survey(corner), "rain");
        ASSERT_TRUE(edge) << edge.error();
        EXPECT_EQ(std::abs(edge->x), 15000);
    }
}

}  // namespace

}  // namespace server_input_test
