#include "updater/feed.hpp"

#include <gtest/gtest.h>

namespace updater::feed_test {
namespace {

TEST(ReleaseFeed, RoundTripsAndRefusesTrailingText) {
    FeedEntry e{"game", "1.0.1", "full", "game-1.0.1.tar.gz", "", std::string(64, 'a'), 1234, "- x", ""};
    const std::string text = feed_json({e});
    auto back = parse_feed(text + " \n\t\r");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::vector<FeedEntry>{e});
    EXPECT_FALSE(parse_feed(text + "x"));
    EXPECT_FALSE(parse_feed(R"({"Assets":[{"PackageId":"g"}]})"));
    EXPECT_FALSE(parse_feed(R"({"Assets":{}})"));
    EXPECT_FALSE(parse_feed(std::string(FEED_MAX_BYTES + 1, ' ')));
}

TEST(ReleaseFeed, ChannelsAndFileNames) {
    EXPECT_TRUE(check_feed_channel(std::string(32, 'a')));
    EXPECT_TRUE(check_feed_channel("linux-x64_2"));
    for (std::string bad : {std::string(33, 'a'), std::string(), std::string("a.b"), std::string("a b"), std::string("\xC3\xA9")})
        EXPECT_FALSE(check_feed_channel(bad)) << bad;
    EXPECT_EQ(check_feed_channel("a b").error().message, "feed: bad channel \"a b\"");
    EXPECT_TRUE(check_file_name(std::string(255, 'f')));
    EXPECT_TRUE(check_file_name("game-1.0.1_x.tar.gz"));
    for (std::string bad : {std::string(256, 'f'), std::string(".hidden"), std::string("a/b"), std::string("a b"),
                            std::string("\xC3\xA9"), std::string()})
        EXPECT_FALSE(check_file_name(bad)) << bad;
    EXPECT_EQ(check_file_name("../x").error().message, "feed: bad file name \"../x\"");
}

}  // namespace
}  // namespace updater::feed_test
