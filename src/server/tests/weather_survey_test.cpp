// The survey's report text, its shower geometry and its ground spots.
#include <gtest/gtest.h>

#include <cmath>

#include "server/weather/survey/ground.hpp"
#include "server/weather/survey/report.hpp"
#include "server/weather/survey/roles.hpp"
#include "weather/storms.hpp"

namespace server_weather_survey_test {

namespace {

namespace sv = server::world_weather::survey;

std::string written(const sv::ReportValue& v) {
    std::string out;
    sv::write_report_value(v, out, 0);
    return out;
}

TEST(SurveyReport, NumbersStringsAndLayout) {
    struct Case {
        double v;
        const char* text;
    };
    // Numbers are rounded to four decimals and lose trailing zeros, so 2.71828 gives 2.7183. A
    // tiny negative rounds to 0 without a minus sign, 1e21 is spelled out without an exponent, and
    // NaN and infinity become null because JSON has no number for them.
    for (const Case& c : std::vector<Case>{{0.00004, "0"},
                                           {2.71828, "2.7183"},
                                           {-0.00004, "0"},
                                           {3600.0, "3600"},
                                           {0.375, "0.375"},
                                           {1.0 / 3.0, "0.3333"},
                                           {-2.5, "-2.5"},
                                           {1e21, "1000000000000000000000"},
                                           {NAN, "null"},
                                           {INFINITY, "null"}})
        EXPECT_EQ(written({c.v}), c.text) << c.v;
    // A quote and a backslash get a plain backslash, while control characters take the four-digit
    // form, the newline included.
    EXPECT_EQ(written({std::string("a\"b\\c\n\x01")}), "\"a\\\"b\\\\c\\u000a\\u0001\"");
    EXPECT_EQ(written({sv::ReportArray{}}), "[]");
    EXPECT_EQ(written({sv::ReportObject{}}), "{}");

    sv::SurveyResult r;
    r.params.seed = 7;
    r.params.centre_x = 1504.5;
    r.params.centre_z = -12.25;
    r.params.area_km = 16;
    r.params.hours = 2;
    // The NaN median must print as null and the 0.0 storms as 0, so a missing value and zero stay
    // apart.
    r.belts.push_back({.t_level = 2, .m_level = 1, .cells = 40,
                       .shares = {.rain_share = 0.5, .events_per_day = 1.0, .mean_event_min = 3.0,
                                  .showers_median_min = NAN, .fronts_median_min = 2.5, .storms_per_day = 0.0}});
    sv::RoleHit shower;
    shower.state = 1;
    shower.s = 630;
    shower.x = -5;
    shower.z = 9;
    shower.heading = 1.5f;
    shower.exit_s = 12.25f;
    // Slot 1 is printed under "shower"; the slots left empty print as null.
    r.roles[1] = shower;
    const std::string text = sv::survey_report_text(r);
    // Keys come out in alphabetical order, not in the order the fields were filled. The pair in
    // "centre" stays on one line, while the array of belts is broken up.
    const std::string head = "{\n  \"area_km\": 16,\n  \"belts\": [\n    {\n      \"cells\": 40,\n"
                             "      \"events_per_day\": 1,\n      \"fronts_median_min\": 2.5,\n"
                             "      \"m_level\": 1,\n      \"mean_event_min\": 3,\n      \"rain_share\": 0.5,\n"
                             "      \"showers_median_min\": null,\n      \"storms_per_day\": 0,\n"
                             "      \"t_level\": 2\n    }\n  ],\n  \"centre\": [1504.5, -12.25],\n"
                             "  \"clock\": {\n    \"day_len_s\": 3600,\n    \"fraction\": 0.375,\n    \"k0\": 0\n  },\n";
    EXPECT_TRUE(text.starts_with(head)) << text;
    const std::string roles = "  \"roles\": {\n    \"firerain\": null,\n    \"glide\": null,\n    \"rain\": null,\n"
                              "    \"shower\": {\n      \"s\": 630,\n      \"walk\": {\n        \"exit_s\": 12.25,\n"
                              "        \"heading\": 1.5\n      },\n      \"x\": -5,\n      \"z\": 9\n    },\n"
                              "    \"storm\": null,\n    \"under\": null\n  },\n  \"seed\": 7\n}\n";
    EXPECT_TRUE(text.ends_with(roles)) << text;
    EXPECT_NE(text.find("\"rain_share_halves\": [0, 0],"), std::string::npos);
    EXPECT_NE(text.find("\"mature_top_y\": [null, null],"), std::string::npos);
}

TEST(SurveyShower, EdgeAndWalkOut) {
    EXPECT_EQ(sv::rain_edge_radius(0.0f), 0.0f);
    EXPECT_EQ(sv::rain_edge_radius(NAN), 0.0f);
    const float edge = sv::rain_edge_radius(1600.0f);
    // The edge lies where the falloff over the outer 400 m has dropped to 0.1. With the usual 3t²
    // - 2t³ curve t is about 0.196, which puts the edge some 78 m inside the radius.
    EXPECT_NEAR(weather::smoothstep_unit((1600.0f - edge) / 400.0f), 0.1f, 1e-5f);

    // A disc that stands still: the walker leaves at 6 m/s straight away from its centre.
    weather::PackedStorm still;
    still.x = 1000;
    still.z = 2000;
    still.radius = 100;  // 1600 m
    still.strength = 128;
    // The start is 60 m inside the edge on the +x side, so at 6 m/s the way out takes 10 s.
    // Walking along +x gives the heading atan2(-1, 0), or -π/2.
    const auto walk = sv::shower_walk_out(still, nullptr, 0, 1000.0 + edge - 60.0, 2000.0);
    ASSERT_TRUE(walk);
    EXPECT_NEAR(walk->exit_s, 10.0f, 0.01f);
    EXPECT_NEAR(walk->heading, std::atan2(-1.0f, -0.0f), 1e-5f);
    EXPECT_FALSE(sv::shower_walk_out(still, nullptr, 0, 1000.0 + edge + 1.0, 2000.0));  // already outside
    // From 100 m off the centre the edge is about 1420 m away, some 237 s of walking.
    EXPECT_FALSE(sv::shower_walk_out(still, nullptr, 0, 1100.0, 2000.0));  // more than 80 s of rain to cross
    // A disc that grows faster than a walker gets no exit.
    weather::PackedStorm grown = still;
    // At 16 m per unit this is 4000 m, against 1600 m in the first record.
    grown.radius = 250;
    EXPECT_FALSE(sv::shower_walk_out(still, &grown, 0, 1010.0, 2000.0));

    const auto disc = sv::storm_disc_at(still, nullptr, 0);
    ASSERT_TRUE(disc);
    // The centre has no falloff, so the full rate for the strength byte is expected: 34 * 128 /
    // 255 + 6, about 23.07.
    EXPECT_FLOAT_EQ(sv::disc_rain_at(*disc, 1000.0, 2000.0), 34.0f * (128.0f / 255.0f) + 6.0f);
    weather::PackedStorm dead = still;
    dead.phase = 3;
    EXPECT_FALSE(sv::storm_disc_at(dead, nullptr, 0));
}

TEST(SurveyGround, SpotsOnFlatGround) {
    const sv::ground::Generator flat{5, voxel_core::worldgen::WorldgenKind::Flat};
    const auto s = sv::ground::surface_at(flat, 17, -40);
    EXPECT_FALSE(s.wet);
    // Any dry column: the point itself; open ground: the flat grass around it.
    EXPECT_EQ(sv::ground::ground_spot_search(flat, 17, -40, sv::ground::SpotKind::AnyDry, 0),
              (std::pair<std::int32_t, std::int32_t>{17, -40}));
    // The starting point wins over neighbours that would do as well. When no column fits, as in
    // the tree search below, the result is empty and not a fallback spot.
    EXPECT_EQ(sv::ground::ground_spot_search(flat, 17, -40, sv::ground::SpotKind::Open, 4),
              (std::pair<std::int32_t, std::int32_t>{17, -40}));
    // No trees on flat ground: nothing near a tree.
    EXPECT_FALSE(sv::ground::ground_spot_search(flat, 17, -40, sv::ground::SpotKind::NearTree, 12));
}

}  // namespace

}  // namespace server_weather_survey_test
