// The loading wait's stage and fraction tables, the detail texts and the thumbnail's crop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/tests/waits.hpp"

#include "client/render/water_meshing.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/singleplayer/loading.hpp"
#include "client/singleplayer/loading_view.hpp"
#include "client/singleplayer/thumbs.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/builtin_texts.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"
#include "ui_toolkit/text/text_layout.hpp"

namespace client_singleplayer_loading_test {

namespace {

using namespace client::singleplayer;
using S = StageState;

LoadProgress local(std::optional<ChunkCounts> chunks, bool connected, bool ready, std::uint64_t meshes = 0,
                   std::uint64_t water = 0) {
    LoadProgress p;
    p.chunks = chunks;
    p.connected = connected;
    p.server = ready ? ServerProgress{ServerReady{5}} : ServerProgress{ServerStarting{5}};
    p.meshes_pending = meshes;
    p.water_pending = water;
    return p;
}

TEST(LoadingStages, LabelsFractionsAndStatesFollowTheTables) {
    struct Case {
        const char* what;
        LoadProgress p;
        std::string_view label;
        float fraction;
        std::array<S, 7> states;
    };
    LoadProgress remote;
    const Case cases[] = {
        {"remote, nothing yet", remote, "Connecting to server", 0.0f,
         {S::Pending, S::Active, S::Done, S::Pending, S::Pending, S::Done, S::Pending}},
        {"local, starting, welcome already", local(ChunkCounts{0, 100}, true, false), "Starting world", 0.05f,
         {S::Active, S::Done, S::Done, S::Pending, S::Pending, S::Done, S::Pending}},
        {"half the chunks", local(ChunkCounts{50, 100}, true, true, 50), "Receiving nearby chunks", 0.35f,
         {S::Done, S::Done, S::Done, S::Active, S::Pending, S::Done, S::Pending}},
        {"all chunks, meshes pending", local(ChunkCounts{100, 100}, true, true, 40), "Building meshes", 0.88f,
         {S::Done, S::Done, S::Done, S::Done, S::Active, S::Done, S::Done}},
        {"meshed, water pending", local(ChunkCounts{100, 100}, true, true, 0, 3), "Settling water", 0.9f,
         {S::Done, S::Done, S::Done, S::Done, S::Done, S::Done, S::Active}},
        {"nothing needed", local(ChunkCounts{0, 0}, true, true), "Entering the world", 1.0f,
         {S::Done, S::Done, S::Done, S::Done, S::Done, S::Done, S::Done}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stage_label(c.p), c.label) << c.what;
        EXPECT_NEAR(loading_fraction(c.p), c.fraction, 1e-5f) << c.what;
        for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(stage_state(c.p, static_cast<LoadStage>(i)), c.states[i]) << c.what << " stage " << i;
    }
    // A remote server leaves stage 0 out: the weights sum to 0.95.
    LoadProgress r = remote;
    r.connected = true;
    EXPECT_NEAR(loading_fraction(r), 0.05f / 0.95f, 1e-6f);
    EXPECT_TRUE(loading_complete(local(ChunkCounts{0, 0}, true, true)));
    EXPECT_FALSE(loading_complete(local(ChunkCounts{100, 100}, true, true, 0, 1)));
    // Far terrain never holds the wait, and runs beside the rest once the meshes are built.
    LoadProgress far = local(ChunkCounts{100, 100}, true, true, 0, 2);
    far.far = FarPart{100, 4096};
    EXPECT_EQ(stage_state(far, LoadStage::Far), S::Active);
    EXPECT_EQ(stage_detail_text(far, LoadStage::Far), "100 / 4,096 m");
    far.water_pending = 0;
    EXPECT_TRUE(loading_complete(far));
    EXPECT_EQ(stage_detail_text(far, LoadStage::Far), "continues in game");
}

// The far stage's distance: to the nearest expected tile not yet in, at most the radius.
TEST(LoadingStages, FarCoverageIsTheDistanceToTheFirstMissingTile) {
    using voxel_core::lod::LodTileKey;
    const std::vector<LodTileKey> plan{{0, 0, 1}, {2, 0, 1}, {0, 3, 1}};  // level-1 tiles are 64 blocks
    game::mirror::LodStore store;
    const auto have = [&](std::vector<LodTileKey> keys) {
        store.tiles.clear();
        for (const LodTileKey& k : keys) store.tiles[{k.level, k.tx, k.tz}] = {};
    };
    const struct {
        std::vector<LodTileKey> expected, shown;
        std::uint32_t radius, want;
    } cases[] = {
        {{}, {}, 4096, 4096},                               // nothing expected: all there
        {plan, {}, 4096, 0},                                // the centre's own tile is missing
        {plan, {{0, 0, 1}}, 4096, 118},                     // next: the tile from 128 blocks east
        {plan, {{0, 0, 1}, {2, 0, 1}}, 4096, 182},          // then the one from 192 blocks south
        {plan, {{0, 0, 1}, {2, 0, 1}}, 100, 100},           // never past the radius
        {plan, {{0, 0, 1}, {2, 0, 1}, {0, 3, 1}}, 4096, 4096},
    };
    for (const auto& c : cases) {
        have(c.shown);
        EXPECT_EQ(client::singleplayer::far_coverage_distance(c.expected, 10, 10, &store, c.radius), c.want)
            << c.shown.size() << " shown";
    }
}

// The water stage waits only for chunks that still have no water surface: a chunk queued again
// for a new mesh keeps its old one on screen, and a chunk both queued and meshing counts once.
TEST(LoadingStages, WaterPendingCountsChunksWithoutTheirFirstWaterMesh) {
    using client::render::WaterMeshing;
    using voxel_core::ChunkPos;
    const ChunkPos a{0, 0, 0}, b{1, 0, 0};
    struct Case {
        const char* what;
        std::vector<ChunkPos> queued, running, meshed;
        std::uint64_t want;
    };
    const Case cases[] = {
        {"nothing to mesh", {}, {}, {}, 0},
        {"a new chunk queued", {a}, {}, {}, 1},
        {"a new chunk meshing", {}, {a}, {}, 1},
        {"a new chunk queued again while meshing", {a}, {a}, {}, 1},
        {"a meshed chunk queued again", {a}, {}, {a}, 0},
        {"a meshed chunk meshing again", {}, {a}, {a}, 0},
        {"one of each", {a, b}, {b}, {a}, 1},
    };
    for (const Case& c : cases) {
        engine::World w;
        w.insert_resource(LoadProgress{});
        w.insert_resource(FarCoverage{});
        WaterMeshing water;
        for (const ChunkPos& p : c.queued) water.dirty.insert(p);
        for (const ChunkPos& p : c.running) {
            water.jobs.push_back({p, {}});
            water.in_flight.insert(p);
        }
        for (const ChunkPos& p : c.meshed) water.entities.emplace(p, w.spawn());
        w.insert_resource(std::move(water));
        UpdateLoadProgress{}(w);
        EXPECT_EQ(w.resource<LoadProgress>().water_pending, c.want) << c.what;
    }
}

TEST(LoadingView, FixtureTextsPercentAndSegments) {
    const LoadProgress p = loading_fixture_progress();
    EXPECT_EQ(percent_of(p.fraction), 62u);
    EXPECT_EQ(segments_of(p.fraction), 19u);
    EXPECT_EQ(stage_detail_text(p, LoadStage::Starting), "840 ms");
    EXPECT_EQ(stage_detail_text(p, LoadStage::Connecting), "12 ms");
    EXPECT_EQ(stage_detail_text(p, LoadStage::Materials), "21 PBR sets");
    EXPECT_EQ(stage_detail_text(p, LoadStage::Chunks), "2,823 / 3,528");
    EXPECT_EQ(stage_detail_text(p, LoadStage::Meshes), "");  // pending
    const std::pair<float, std::pair<std::uint32_t, std::uint64_t>> bars[] = {
        {0.5f, {50, 16}}, {0.99f, {99, 31}}, {1.0f, {100, 32}}, {0.0f, {0, 0}}};
    for (const auto& [f, want] : bars) {
        EXPECT_EQ(percent_of(f), want.first) << f;
        EXPECT_EQ(segments_of(f), want.second) << f;
    }
    EXPECT_EQ(loading_header_text(game::net::SocketAddr::v4(127, 0, 0, 1, 5000), "player", "terrain-v4", 42),
              "Joining 127.0.0.1:5000 as player \xC2\xB7 world terrain-v4 \xC2\xB7 seed 42");
    EXPECT_EQ(loading_header_text(std::nullopt, std::nullopt, std::nullopt, std::nullopt), "Joining");
    const auto tips = parse_tips(client::ui::TIPS_TEXT);
    ASSERT_EQ(tips.size(), 12u);
    EXPECT_EQ(tips[0].title, "Support from below");
    EXPECT_EQ(tips[11].title, "Find your friends");
    EXPECT_TRUE(parse_tips(R"({"format": 2, "tips": []})").empty());
    EXPECT_TRUE(parse_tips("{broken").empty());
    // One entry without its body voids the whole list; keys beyond the two are read past.
    EXPECT_TRUE(parse_tips(R"({"format": 1, "tips": [{"title": "a", "body": "b"}, {"title": "c"}]})").empty());
    EXPECT_TRUE(parse_tips(R"({"format": 1, "tips": [{"title": "a", "body": "b"}, 7]})").empty());
    EXPECT_EQ(parse_tips(R"({"format": 1, "tips": [{"title": "a", "body": "b", "src": "s"}]})").size(), 1u);
}

// The meshes row reads the meshed share in whole per cent, truncated, as the counts give it:
// 29 of 100 is 29 %, though 0.29 times 100 in doubles falls just short of 29.
TEST(LoadingView, TheMeshesDetailIsTheTruncatedWholePerCentOfTheCounts) {
    const std::tuple<std::uint64_t, std::uint64_t, const char*> cases[] = {
        {100, 71, "29%"}, {100, 43, "57%"}, {3, 1, "66%"}, {1000, 1, "99%"}, {100, 0, "100%"}, {100, 100, "0%"}};
    for (const auto& [needed, pending, want] : cases)
        EXPECT_EQ(stage_detail_text(local(ChunkCounts{needed, needed}, true, true, pending), LoadStage::Meshes), want)
            << needed << " needed, " << pending << " pending";
}

// A client started straight into a join shows the wait before its fonts have loaded: the view
// waits for them, as every other screen does, since a text built earlier keeps the stand-in face
// for good (the header line showed in the body face instead of its own).
TEST(LoadingView, IsBuiltOnceTheFontsAreLoadedAndInTheirFaces) {
    client::shell::testing::ShellApp t{client::shell::FlowPlugin{}, true};
    t.app.add_plugin(LoadingPlugin{});
    t.w.resource_mut<engine::NextState<client::shell::Screen>>().set(client::shell::Screen::Loading);
    const auto built = [&] {
        const auto* roots = t.w.storage<LoadingRoot>();
        return roots && !roots->entities().empty();
    };
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (!t.w.has_resource<client::ui::FontsReady>() && std::chrono::steady_clock::now() < give_up) {
        t.step();
        ASSERT_TRUE(!built() || t.w.has_resource<client::ui::FontsReady>()) << "built before the fonts were loaded";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(t.w.has_resource<client::ui::FontsReady>());
    t.step();
    ASSERT_TRUE(built());
    const engine::Entity header = t.by_id("loading.header");
    ASSERT_FALSE(header.is_none());
    const auto& fonts = t.w.resource<client::ui::UiFonts>();
    const auto mono = ui_toolkit::text::FontSelector::of_face(client::ui::ui_font(fonts, client::ui::UiFamily::Mono, 400));
    bool seen = false;
    for (const engine::Entity line : t.w.children(header)) {
        const auto* text = t.w.get<ui_toolkit::Text>(line);
        if (!text || !text->text.starts_with("Joining")) continue;
        seen = true;
        EXPECT_EQ(t.w.get<ui_toolkit::TextFont>(line)->font, mono);
    }
    EXPECT_TRUE(seen) << "no header line";
}

// The loading view in 4:3, 5:4 and 16:9 windows at the interface scales the settings offer: the
// title keeps one line, the header, the stage list, the tip card (where it is shown) and the
// progress row are drawn apart and inside the window, each text inside its part; in the window the
// view is drawn for, its boxes are the defined ones.
TEST(LoadingView, ItsPartsKeepApartInNarrowWindowsAtLargeScales) {
    using client::ui::NodeRect;
    const struct {
        glm::vec2 viewport;
        float user;
        bool tip;  // the tip card shown
    } cases[] = {{{1024, 768}, 1.5f, true},   {{1280, 1024}, 1.5f, false}, {{1280, 720}, 1.5f, true},
                 {{1024, 768}, 1.25f, true},  {{1280, 1024}, 1.25f, true}, {{1280, 720}, 1.25f, true},
                 {{1080, 1920}, 1.0f, false}, {{1920, 1080}, 1.0f, true},
                 // Short windows, at the interface's smallest scale: laid out 640 and 600 high.
                 {{570, 320}, 1.0f, true},    {{500, 300}, 1.0f, false}};
    for (const auto& k : cases) {
        const std::string at = std::to_string(int(k.viewport.x)) + "x" + std::to_string(int(k.viewport.y)) + " at " +
                               std::to_string(int(k.user * 100)) + " %";
        client::shell::testing::ShellApp t{client::shell::FlowPlugin{}, true, k.viewport};
        t.app.add_plugin(LoadingPlugin{});
        const float scale = client::ui::fit_scale(k.viewport.y, 1.0f, k.user);
        t.w.insert_resource(ui_toolkit::UiScale{scale});
        ASSERT_TRUE(t.settle_fonts()) << at;
        loading_fixture(t.w);
        for (int i = 0; i < 4; ++i) t.step();  // the view is fitted to the room the layout gave it
        const LoadingUi& ui = t.w.resource<LoadingUi>();
        // In layout units, from the drawn boxes.
        const auto box = [&](engine::Entity e) {
            const auto r = client::ui::node_screen_rect(t.w, e);
            return r ? NodeRect{r->min / scale, r->max / scale} : NodeRect{};
        };
        const auto ink = [&](engine::Entity e) {
            const NodeRect b = box(e);
            const auto* info = t.w.get<ui_toolkit::TextLayoutInfo>(e);
            return NodeRect{b.min, b.min + (info ? info->size : glm::vec2(0.0f))};
        };
        const auto apart = [](NodeRect a, NodeRect b) {
            return a.max.x <= b.min.x + 0.5f || b.max.x <= a.min.x + 0.5f || a.max.y <= b.min.y + 0.5f ||
                   b.max.y <= a.min.y + 0.5f;
        };
        const auto inside = [](NodeRect a, NodeRect in) {
            return a.min.x >= in.min.x - 0.5f && a.max.x <= in.max.x + 0.5f && a.min.y >= in.min.y - 0.5f &&
                   a.max.y <= in.max.y + 0.5f;
        };
        const glm::vec2 room = k.viewport / scale;
        const NodeRect window{{0.0f, 0.0f}, room};
        const engine::Entity header_node = t.by_id("loading.header");
        NodeRect header = box(header_node);
        for (const engine::Entity line : t.w.children(header_node)) {
            EXPECT_TRUE(inside(ink(line), header)) << "\"" << t.w.get<ui_toolkit::Text>(line)->text << "\" at " << at;
        }
        ASSERT_TRUE(t.w.has<ui_toolkit::TextLayoutInfo>(ui.title)) << at;
        EXPECT_EQ(t.w.get<ui_toolkit::TextLayoutInfo>(ui.title)->layout.lines.size(), 1u) << at;
        const NodeRect stages = box(ui.stages);
        for (const StageRow& row : ui.rows)
            for (const engine::Entity e : {row.label, row.detail}) {
                if (t.w.get<ui_toolkit::Text>(e)->text.empty()) continue;  // a pending stage's detail
                EXPECT_TRUE(inside(ink(e), stages)) << "\"" << t.w.get<ui_toolkit::Text>(e)->text << "\" at " << at;
            }
        std::vector<std::pair<std::string, NodeRect>> parts = {
            {"header", header},
            {"cancel", box(t.by_id("loading.cancel"))},
            {"stages", stages},
            {"current", ink(ui.current)},
            {"percent", ink(ui.percent)},
            {"bar", box(t.by_id("loading.segments"))}};
        const bool shown = t.w.get<ui_toolkit::Node>(ui.tip)->display != ui_toolkit::Display::None;
        EXPECT_EQ(shown, k.tip) << at;
        if (shown) {
            const NodeRect card = box(ui.tip);
            parts.emplace_back("tip", card);
            for (const engine::Entity e : {ui.tip_counter, ui.tip_title})
                EXPECT_TRUE(inside(ink(e), card)) << "\"" << t.w.get<ui_toolkit::Text>(e)->text << "\" at " << at;
            EXPECT_TRUE(inside(box(t.by_id("loading.next_tip")), card)) << at;
        }
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_TRUE(inside(parts[i].second, window)) << parts[i].first << " at " << at;
            for (std::size_t j = i + 1; j < parts.size(); ++j)
                EXPECT_TRUE(apart(parts[i].second, parts[j].second)) << parts[i].first << " over " << parts[j].first << " at " << at;
        }
        if (k.viewport == glm::vec2(1920, 1080)) {
            const auto near = [](NodeRect r, float x, float y, float w, float h) {
                return std::abs(r.min.x - x) < 0.5f && std::abs(r.min.y - y) < 0.5f && std::abs(r.max.x - r.min.x - w) < 0.5f &&
                       std::abs(r.max.y - r.min.y - h) < 0.5f;
            };
            EXPECT_TRUE(near(stages, 80.0f, 642.0f, 560.0f, 266.0f));
            EXPECT_TRUE(near(box(ui.tip), 1380.0f, 661.3f, 460.0f, 246.7f));
            EXPECT_EQ(t.w.get<ui_toolkit::TextFont>(ui.title)->size.pixels(), 96.0f);
        }
    }
}

// The loading view's tips over a real-time clock that starts `start` seconds in.
struct TipClock {
    engine::World w;
    double start;
    explicit TipClock(double start_s = 0.0) : start(start_s) {
        w.insert_resource(engine::RealTime(engine::Instant{}));
        w.insert_resource(TipCycle{parse_tips(client::ui::TIPS_TEXT), 0, start});
    }
    // The tip shown `s` seconds after the start, once the rotation has run.
    std::size_t at(double s) {
        w.resource_mut<engine::RealTime>().elapsed =
            std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(start + s));
        rotate_tips(w);
        return w.resource<TipCycle>().index;
    }
};

// Tips move on every 8 s of the real-time clock, which a slow frame does not hold back; Next
// tip moves on at once and starts the wait again.
TEST(LoadingView, TipsMoveOnEveryEightRealSecondsAndNextTipRestartsTheWait) {
    TipClock clock;
    engine::World& w = clock.w;
    EXPECT_EQ(clock.at(7.9), 0u);
    EXPECT_EQ(clock.at(8.0), 1u);
    EXPECT_EQ(clock.at(15.0), 1u);
    EXPECT_EQ(clock.at(16.5), 2u);
    next_tip(w);
    EXPECT_EQ(w.resource<TipCycle>().index, 3u);
    EXPECT_EQ(clock.at(24.0), 3u);  // 8 s from the click, not from the last turn
    EXPECT_EQ(clock.at(24.5), 4u);
}

// The same 8 s after 100 days of uptime, where a float of the clock steps in whole seconds.
TEST(LoadingView, TipsKeepTheirEightSecondsAfterLongUptimes) {
    TipClock clock(100.0 * 86400.0 + 0.4);
    EXPECT_EQ(clock.at(7.7), 0u);
    EXPECT_EQ(clock.at(8.0), 1u);
    EXPECT_EQ(clock.at(15.7), 1u);
    EXPECT_EQ(clock.at(16.1), 2u);
}

TEST(WorldThumbnail, CropsAboutTheCentreAndWritesABaselineJfif) {
    // A wide picture with red bars at both ends that the 16:9 crop cuts away.
    renderer::image::Rgba8Image wide{800, 216, std::vector<std::uint8_t>(800 * 216 * 4, 0)};
    for (std::uint32_t y = 0; y < 216; ++y)
        for (std::uint32_t x = 0; x < 800; ++x) {
            std::uint8_t* p = &wide.pixels[(y * 800 + x) * 4];
            const bool bar = x < 208 || x >= 592;
            p[0] = bar ? 255 : 0;
            p[1] = bar ? 0 : 200;
            p[3] = 255;
        }
    auto t = thumbnail_pixels(wide);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 384u);
    EXPECT_EQ(t->height, 216u);
    for (std::uint32_t x : {0u, 383u}) {
        const std::uint8_t* p = &t->pixels[(100 * 384 + x) * 4];
        EXPECT_LT(p[0], 10) << x;
        EXPECT_GT(p[1], 190) << x;
    }
    // A tall one keeps its middle band; a picture with a zero side has none.
    renderer::image::Rgba8Image tall{384, 1000, std::vector<std::uint8_t>(384 * 1000 * 4, 255)};
    EXPECT_TRUE(thumbnail_pixels(tall));
    renderer::image::Rgba8Image thin{1, 100, std::vector<std::uint8_t>(400, 255)};
    auto refused = thumbnail_pixels(thin);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "a 1x100 image has no thumbnail");

    auto jpeg = encode_thumbnail(wide);
    ASSERT_TRUE(jpeg);
    const std::vector<std::uint8_t>& j = *jpeg;
    ASSERT_GT(j.size(), 200u);
    EXPECT_EQ((std::vector<std::uint8_t>(j.begin(), j.begin() + 4)), (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0}));
    EXPECT_EQ(std::string(j.begin() + 6, j.begin() + 11), std::string("JFIF\0", 5));
    EXPECT_EQ((std::vector<std::uint8_t>(j.begin() + 11, j.begin() + 18)), (std::vector<std::uint8_t>{1, 2, 0, 0, 1, 0, 1}));
    // The luminance table is the standard one at quality 85: its first entry 16 becomes 5.
    std::size_t dqt = 0;
    while (dqt + 1 < j.size() && !(j[dqt] == 0xFF && j[dqt + 1] == 0xDB)) ++dqt;
    ASSERT_LT(dqt + 5, j.size());
    EXPECT_EQ(j[dqt + 5], 5);
    std::size_t sof = 0;
    while (sof + 1 < j.size() && !(j[sof] == 0xFF && j[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 17, j.size());
    EXPECT_EQ(j[sof + 5] << 8 | j[sof + 6], 216);
    EXPECT_EQ(j[sof + 7] << 8 | j[sof + 8], 384);
    EXPECT_EQ(j[sof + 9], 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(j[sof + 11 + 3 * c], 0x11);
}

}  // namespace

}  // namespace client_singleplayer_loading_test
