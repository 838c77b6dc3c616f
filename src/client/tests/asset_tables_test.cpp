/*
 * Pins the client's compiled-in font, layer, sound and text tables to literal values, so a
 * reordered or renamed entry fails here. The tests share no state and call the lookups directly,
 * needing no window, audio or world. Name tables are also copied into sets, where a repeated name
 * shows up as a smaller size. The text test alone reads from disk, under TZN_UI_TEXT_DIR.
 */
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "client/materials/layer_names.hpp"
#include "client/sound/sound_ids.hpp"
#include "client/ui/builtin_texts.hpp"
#include "client/ui/font_faces.hpp"
#include "test_paths.hpp"

namespace client_asset_tables_test {

namespace {

TEST(AssetTables, FontPathsAndFileCount) {
    EXPECT_EQ(client::ui::font_path(1, 400), "fonts/ibm-plex-sans/IBMPlexSans-Regular.ttf");
    EXPECT_EQ(client::ui::font_path(34, 400), "fonts/fallback/noto-emoji/NotoEmoji-Regular.ttf");
    EXPECT_EQ(client::ui::font_path(0, 600),
              "fonts/saira-semi-condensed/SairaSemiCondensed-SemiBold.ttf");
    EXPECT_EQ(client::ui::font_path(2, 500), "fonts/ibm-plex-mono/IBMPlexMono-Medium.ttf");
    EXPECT_EQ(client::ui::font_path(35, 700), "fonts/fallback/noto-sans/NotoSans-Bold.ttf");
    // A weight without a name of its own falls back to "Regular" instead of failing.
    EXPECT_EQ(client::ui::weight_name(800), "Regular");
    EXPECT_EQ(client::ui::font_file_count(), 71u);

    std::set<std::string> paths;
    for (std::size_t row = 0; row < client::ui::FONT_FACES.size(); ++row) {
        // The row index doubles as the face number given to font_path, and only weights listed in
        // that row are asked for.
        for (auto w : client::ui::FONT_FACES[row].weights) paths.insert(client::ui::font_path(row, w));
    }
    EXPECT_EQ(paths.size(), 71u);
}

TEST(AssetTables, LayerNamesAndChannelPaths) {
    using namespace client::materials;
    std::set<std::string_view> names(LAYER_NAMES.begin(), LAYER_NAMES.end());
    EXPECT_EQ(names.size(), LAYER_COUNT);
    EXPECT_EQ(layer_index("stone"), 0u);
    EXPECT_EQ(layer_index("leaves"), 10u);
    EXPECT_EQ(layer_index("birch_bark"), 46u);
    EXPECT_EQ(layer_index("nope"), std::nullopt);
    EXPECT_EQ(layer_channel_path("/r", "planks", "albedo"), "/r/blocks/planks/albedo.jpg");
}

TEST(AssetTables, SoundIdsRoundTrip) {
    using namespace client::sound;
    std::set<std::string_view> names(SOUND_NAMES.begin(), SOUND_NAMES.end());
    EXPECT_EQ(names.size(), SOUND_ID_COUNT);
    EXPECT_EQ(sound_name(0), "break.rock");
    EXPECT_EQ(sound_name(38), "fuse");
    EXPECT_EQ(sound_name(81), "fire.roar");
    EXPECT_EQ(sound_name(116), "thunder");
    EXPECT_EQ(sound_name(118), "ringing");
    EXPECT_EQ(sound_name(119), "?");
    // This relies on the names being unique: if two ids shared a name, the lookup could return
    // only one of them and the other would fail.
    for (std::size_t i = 0; i < SOUND_ID_COUNT; ++i) {
        EXPECT_EQ(sound_id(SOUND_NAMES[i]), static_cast<SoundId>(i));
    }
    EXPECT_EQ(sound_id("music.piano"), std::nullopt);
}

TEST(AssetTables, BuiltInTextsAreTheAssetFiles) {
    auto file = [](const char* name) {
        // Binary mode keeps line endings untranslated, since the texts must match byte for byte. A
        // file that can't be opened reads as an empty string and so fails against any non-empty
        // text.
        std::ifstream in(std::string(TZN_UI_TEXT_DIR) + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(client::ui::TIPS_TEXT, file("tips.json"));
    EXPECT_EQ(client::ui::WHATS_NEW_TEXT, file("whats_new.json"));
    // Rules out a pass in which the built-in text and the file are both empty.
    EXPECT_NE(client::ui::TIPS_TEXT.find("\"Find your friends\""), std::string_view::npos);
}

}  // namespace

}  // namespace client_asset_tables_test
