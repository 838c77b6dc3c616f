/*
 * Checks the font scene's sample lines and its report of glyphs the fonts lack. A per-line counter
 * goes into count_tofu, which keeps the lines with a nonzero count, and tofu_list_text prints such
 * pairs as a list.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "client/scene_harness/fonts_scene.hpp"

namespace client::scene_harness::scene_harness_fonts_test {
namespace {

TEST(FontsScene, ListsOnlyTheLinesWithMissingGlyphs) {
    const auto lines = font_sample_lines();
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[2], "שלום עולם");
    EXPECT_EQ(lines[15], "Ana: مرحبا 42 friends, שלום! 你好 👋 see you at 18:30");

    // A stack without Tibetan: only line 13, with its count.
    const auto tibetan = count_tofu([](std::string_view line) -> std::uint32_t {
        return line.find("བཀྲ") != std::string_view::npos ? 7 : 0;
    });
    ASSERT_EQ(tibetan.size(), 1u);
    EXPECT_EQ(tibetan[0].first, 7u);
    EXPECT_EQ(tibetan[0].second, lines[12]);
    EXPECT_TRUE(count_tofu([](std::string_view) -> std::uint32_t { return 0; }).empty());

    const std::vector<std::pair<std::uint32_t, std::string_view>> two = {{4, "a b"}, {1, "c"}};
    EXPECT_EQ(tofu_list_text(two), "[(4, \"a b\"), (1, \"c\")]");
    // An empty list still prints its brackets.
    EXPECT_EQ(tofu_list_text({}), "[]");
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_fonts_test
