// The audio page in play: the saved channel levels set the sound engine's buses at start, and
// what the page changes reaches the engine at once (bus gains, master volume, output, dynamics).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string_view>
#include <vector>

#include "audio/hrtf.hpp"
#include "audio/mixer.hpp"
#include "client/frontend/frontend_plugin.hpp"
#include "client/frontend/key_art.hpp"
#include "client/frontend/settings_screen.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/sound/plugin.hpp"
#include "test_paths.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::frontend::frontend_audio_page_test {
namespace {

namespace fs = std::filesystem;

// The gain of each channel bus as the mixer holds it.
std::vector<float> bus_levels(engine::World& w) {
    std::vector<float> out;
    const audio::Mixer& m = *w.resource<sound::SoundEngine>().mixer;
    for (std::size_t bus = 0; bus < 5; ++bus) out.push_back(m.bus_level_db(bus));
    return out;
}

// The engine with its page, over a settings file holding `audio`.
struct Page {
    fs::path dir = shell::testing::sandbox();
    fs::path settings = dir / "settings.json";
    shell::testing::ShellApp t{shell::FlowPlugin{}};

    // `headphones`: the output the start-up took from the saved section.
    explicit Page(std::string_view audio, bool headphones = false) {
        std::ofstream(settings) << "{\"audio\": " << audio << "}\n";
        std::ofstream(dir / "manifest.json") << R"({"format": 1, "slots": {}})" << "\n";
        sound::SoundOptions o;
        o.offline = true;  // the mixer renders on this thread, a block a frame
        o.manifest = dir / "manifest.json";
        o.sound_log = dir / "sound.jsonl";
        o.headphones = headphones;
        sound::add_sound_plugins(t.app, o);
        t.w.insert_resource(shell::SettingsFile{settings, false});
        t.w.insert_resource(KeyArtImage{dir / "none.jpg", std::nullopt, std::nullopt, 0, 0});
        t.app.add_plugin(FrontendPlugin{{std::nullopt, PAGE_SETTINGS}, std::string("bob")});
        EXPECT_TRUE(t.settle_fonts());
        for (int i = 0; i < 3; ++i) t.step();
        activate("settings.tab.audio");
    }
    void activate(std::string_view id) {
        const engine::Entity e = t.by_id(id);
        ASSERT_FALSE(e.is_none()) << id;
        t.w.send(ui_toolkit::Activate{e});
        t.step();
        t.step();
    }
    void slide(std::string_view id, float value) {
        const engine::Entity e = t.by_id(id);
        ASSERT_FALSE(e.is_none()) << id;
        t.w.get_mut<ui_toolkit::Slider>(e)->value = value;
        t.step();
        t.step();
    }
    // The channel-bus commands the engine was given, as (bus, dB), oldest first; the music's
    // bus follows the master on its own.
    std::vector<std::pair<int, float>> bus_commands() {
        std::vector<std::pair<int, float>> out;
        t.w.resource<sound::SoundLog>().for_each([&](const sound::SoundLogRecord& r) {
            if (r.kind == sound::LogKind::Bus && r.bus_kind == 0 && r.bus_index < 5) out.emplace_back(r.bus_index, r.gain_db);
        });
        return out;
    }
};

TEST(AudioPageLive, TheSavedChannelLevelsSetTheBusesAtStart) {
    // Full levels queue nothing: 1.3 clamps to full and a string reads as full.
    Page p(R"({"master": 0.8, "world": 0.5, "water": 1.0, "ambience": 1.3, "players": "loud", "ui": 0})");
    const std::vector<float> want{-6.0206F, 0.0F, 0.0F, 0.0F, -120.0F};
    const std::vector<float> got = bus_levels(p.t.w);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << "bus " << i;
    EXPECT_EQ(p.bus_commands().size(), 2U) << "world and ui only";
    // The master is the start-up options' (here the plugin's own 1), not the hook's.
    EXPECT_EQ(p.t.w.resource<sound::OutputOptions>().volume, 1.0F);
}

TEST(AudioPageLive, WhatThePageChangesReachesTheEngineAtOnce) {
    Page p(R"({"output": "headphones"})", true);
    ASSERT_TRUE(p.bus_commands().empty());
    auto& engine = p.t.w.resource<sound::SoundEngine>();

    // Each channel on its own bus; the others keep their gain.
    struct Move {
        std::string_view id;
        float value;
        std::size_t bus;
        float db;
        std::string_view text;
    };
    const Move moves[] = {
        {"settings.audio.world", 0.25F, 0, -12.0412F, "25 %"},
        {"settings.audio.water", 0.5F, 1, -6.0206F, "50 %"},
        {"settings.audio.ambience", 0.05F, 2, -26.0206F, "5 %"},
        {"settings.audio.players", 0.0F, 3, -120.0F, "0 %"},
        {"settings.audio.ui", 0.75F, 4, -2.4988F, "75 %"},
        {"settings.audio.world", 1.0F, 0, 0.0F, "100 %"},
    };
    std::vector<float> expected(5, 0.0F);
    for (const Move& m : moves) {
        p.slide(m.id, m.value);
        expected[m.bus] = m.db;
        const std::vector<float> got = bus_levels(p.t.w);
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-3) << m.id << ", bus " << i;
        const engine::Entity text = p.t.by_id(std::string(m.id) + ".value");
        ASSERT_FALSE(text.is_none()) << m.id;
        EXPECT_EQ(p.t.w.get<ui_toolkit::Text>(text)->text, m.text);
    }
    EXPECT_EQ(p.bus_commands().size(), std::size(moves)) << "one command a change";

    // The master and the output: the engine sends them on to the mixer.
    p.slide("settings.audio.master", 0.5F);
    EXPECT_EQ(p.t.w.resource<sound::OutputOptions>().volume, 0.5F);
    EXPECT_EQ(engine.sent_output.volume, 0.5F);
    EXPECT_TRUE(p.t.w.resource<sound::OutputOptions>().headphones) << "the output is left as it was";
    p.activate("settings.audio.output.mono");
    EXPECT_EQ(engine.sent_output, (sound::OutputOptions{0.5F, true, false})) << "headphones off, mono on, in one step";
    p.activate("settings.audio.dynamics.cinematic");
    EXPECT_TRUE(p.t.w.resource<sound::Dynamics>().cinematic);
    EXPECT_TRUE(engine.sent_cinematic);
    EXPECT_EQ(p.bus_commands().size(), std::size(moves)) << "no channel bus moved for the others";
    // The choice already in force changes nothing.
    const sound::OutputOptions before = engine.sent_output;
    p.activate("settings.audio.output.mono");
    EXPECT_EQ(engine.sent_output, before);
}

// Headphones chosen after a start on speakers: the mixer gets its binaural filters with the
// first switch and keeps them through quick switches back and forth.
TEST(AudioPageLive, HeadphonesChosenLaterRenderBinaurally) {
    Page p(R"({"output": "speakers"})");
    auto& engine = p.t.w.resource<sound::SoundEngine>();
    EXPECT_FALSE(engine.mixer->has_hrtf());
    p.activate("settings.audio.output.headphones");
    ASSERT_TRUE(engine.mixer->has_hrtf());
    const audio::HrtfSet* set = engine.hrtf.get();
    for (const std::string_view id : {"settings.audio.output.speakers", "settings.audio.output.mono",
                                      "settings.audio.output.headphones", "settings.audio.output.speakers"}) {
        p.activate(id);
    }
    p.activate("settings.audio.output.headphones");
    EXPECT_EQ(engine.hrtf.get(), set) << "loaded once";
    EXPECT_TRUE(engine.binaurals.empty()) << "the mixer took the convolvers";

    std::vector<float> tone(24000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5F * static_cast<float>(std::sin(0.04 * static_cast<double>(i)));
    const audio::Sample s{tone.data(), tone.size(), 1, 48000};
    audio::Command c;
    c.kind = audio::CommandKind::Start;
    c.handle = 77777;
    c.category = audio::SoundCategory::World;
    c.mode = audio::SpatialMode::Hrtf;
    c.has_position = true;
    c.position = {3.0F, 0.0F, 0.0F};
    c.sample = &s;
    c.start_frame = engine.mixer->frames_rendered();  // now, not half a second ago
    ASSERT_TRUE(engine.mixer->commands().push(c));
    p.t.step();
    EXPECT_EQ(engine.mixer->counters().binaural_active.load(), 1U);
    c.kind = audio::CommandKind::Stop;
    ASSERT_TRUE(engine.mixer->commands().push(c));
    // The tone is the one binaural voice: music may have begun meanwhile on the mixer's clock, which
    // runs a block for every frame the fonts took to load.
    for (int i = 0; i < 8 && engine.mixer->counters().binaural_active.load() > 0; ++i) p.t.step();
    EXPECT_EQ(engine.mixer->counters().binaural_active.load(), 0U) << "the tone is gone before its samples are";
}

}  // namespace
}  // namespace client::frontend::frontend_audio_page_test
