// The music page: the live music settings shown, changed at once, and only the changed key saved.
#include <gtest/gtest.h>

#include <fstream>

#include "base/json/reader.hpp"
#include "client/frontend/frontend_plugin.hpp"
#include "client/frontend/key_art.hpp"
#include "client/frontend/settings_screen.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/sound/music_context.hpp"
#include "platform/fd.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::frontend::frontend_music_page_test {
namespace {

using sound::music::MusicFrequency;
using sound::music::MusicSettings;

// Reads the file afresh on each call, so a result shows what is on disk at that moment. An
// unreadable or unparsable file fails the test without stopping it, and then, as with a missing
// "music" key, the caller gets a default value.
base::json::Value saved_music(const std::filesystem::path& settings) {
    auto text = platform::read_file(settings);
    EXPECT_TRUE(text);
    auto doc = base::json::parse(text ? *text : "{}");
    EXPECT_TRUE(doc);
    // `m` points into the local `doc`, so the value is returned as a copy that outlives it.
    const base::json::Value* m = doc ? doc->find("music") : nullptr;
    return m != nullptr ? *m : base::json::Value();
}

TEST(MusicPage, ShowsTheLiveValuesAndSavesOnlyWhatChanged) {
    const auto dir = shell::testing::sandbox();
    const auto settings = dir / "settings.json";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // app starts.
    std::ofstream(settings) << R"({"music": {"volume": 0.9, "frequency": "default"}, "name": "bob"})";
    shell::LaunchOptions launch;
    launch.settings = settings;
    shell::testing::ShellApp t{shell::FlowPlugin{launch, shell::Screen::Menu}};
    t.w.insert_resource(shell::SettingsFile{settings, false});
    t.w.insert_resource(KeyArtImage{dir / "none.jpg", std::nullopt, std::nullopt, 0, 0});
    // Both live values differ from the saved 0.9 and "default", so each check below can tell which
    // source the page used.
    t.w.insert_resource(MusicSettings{std::nullopt, 0.3F, MusicFrequency::Rare});
    t.app.add_plugin(FrontendPlugin{{std::nullopt, PAGE_SETTINGS}, std::string("bob")});
    ASSERT_TRUE(t.settle_fonts());
    for (int i = 0; i < 3; ++i) t.step();
    const auto press = [&](std::string_view id) {
        t.w.send(ui_toolkit::Activate{t.by_id(id)});
        t.step();
        t.step();
    };
    press("settings.tab.audio");
    EXPECT_FLOAT_EQ(t.w.get<ui_toolkit::Slider>(t.by_id("music.volume"))->value, 0.3F) << "the live volume, not the saved";
    EXPECT_EQ(t.w.get<ui::Selected>(t.by_id("music.frequency.rare"))->value, 1);
    EXPECT_EQ(t.w.get<ui::Selected>(t.by_id("music.frequency.default"))->value, 0);
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(t.by_id("music.volume.value"))->text, percent_text(0.3F));
    t.step();
    EXPECT_EQ(saved_music(settings).find("volume")->as_f64(), 0.9) << "opening the page writes nothing";

    press("music.frequency.off");
    EXPECT_EQ(t.w.resource<MusicSettings>().frequency, MusicFrequency::Off) << "at once";
    t.step();
    // One read serves both checks, so they judge the same state of the file.
    const base::json::Value off = saved_music(settings);
    EXPECT_EQ(*off.find("frequency")->as_string(), "off");
    EXPECT_EQ(off.find("volume")->as_f64(), 0.9) << "the unchanged key keeps its saved value";

    // The value is set with no pointer press on the slider, so this is not a drag whose save waits
    // for a release.
    t.w.get_mut<ui_toolkit::Slider>(t.by_id("music.volume"))->value = 0.55F;
    t.step();
    t.step();
    EXPECT_FLOAT_EQ(t.w.resource<MusicSettings>().volume, 0.55F);
    // 0.55F widened to a double is about 0.550000012, so this exact match needs the file to hold
    // the short decimal 0.55.
    EXPECT_EQ(saved_music(settings).find("volume")->as_f64(), 0.55);
    // Saving the volume must also leave the frequency written by the earlier press in place.
    EXPECT_EQ(*saved_music(settings).find("frequency")->as_string(), "off");

    press("music.frequency.off");
    EXPECT_EQ(t.w.resource<MusicSettings>().frequency, MusicFrequency::Off) << "the frequency in force again: nothing to do";
}

}  // namespace
}  // namespace client::frontend::frontend_music_page_test
