/*
 * Feeds JSON literals to parse_manifest and compares either the version and feed channel or the
 * exact error message with the expected text. Manifest values then go through format_manifest and
 * back, which holds writer and reader to one format.
 */
#include <gtest/gtest.h>

#include "updater/manifest.hpp"

namespace updater::manifest_test {
namespace {

TEST(Manifest, ReadsVersionAndChannelAndRefusesEveryBadForm) {
    struct Case {
        std::string_view json;
        std::string_view want;  // "version channel", or the error message
    } cases[] = {
        {R"({"version": "1.0.0", "channel": "linux-x64"})", "1.0.0 linux-x64"},
        {R"({"version": "1.2.3-rc.1+build.5", "extra": [1, 2]})", "1.2.3-rc.1+build.5 win"},
        {R"({"version": "0.1.21", "channel": null})", "0.1.21 win"},
        {R"({"channel": "linux-x64"})", "manifest: no version string"},
        {R"({"version": 1})", "manifest: no version string"},
        {R"({"version": "1.2"})", "manifest: version \"1.2\" is not a semantic version"},
        {R"({"version": " 1.2.3"})", "manifest: version \" 1.2.3\" is not a semantic version"},
        {R"({"version": "1.0.0", "channel": "linux x64"})", "manifest: bad channel \"linux x64\""},
        {R"({"version": "1.0.0", "channel": ""})", "manifest: bad channel \"\""},
        {R"({"version": "1.0.0", "channel": 7})", "manifest: bad channel 7"},
        {R"(["1.0.0"])", "manifest: not a JSON object"},
    };
    for (const Case& c : cases) {
        const auto m = parse_manifest(c.json);
        // An absent or null channel reads as "win" through feed_channel, while an empty or
        // non-string one is an error, so both outcomes fit one string.
        const std::string got = m ? m->version + " " + std::string(m->feed_channel()) : m.error().message;
        EXPECT_EQ(got, c.want) << c.json;
    }
    // The reader's own refusals: broken JSON, a duplicate key, invalid UTF-8, over the size bound.
    for (std::string_view bad : {std::string_view("{"), std::string_view(R"({"version": "1.0.0", "version": "1.0.1"})"),
                                 std::string_view("{\"version\": \"1.0.0\", \"x\": \"\xff\"}"), std::string_view()}) {
        const auto m = parse_manifest(bad);
        ASSERT_FALSE(m) << bad;
        EXPECT_EQ(m.error().kind, base::ErrorKind::Corrupt);
    }
    // The JSON is well formed and the padding alone is MANIFEST_MAX_BYTES long, so the text around
    // it takes the total over the bound.
    EXPECT_FALSE(parse_manifest(R"({"version": "1.0.0", "pad": ")" + std::string(MANIFEST_MAX_BYTES, 'a') + "\"}"));
}

TEST(Manifest, WrittenTextReadsBackTheSame) {
    // The second value has no channel and has to come back as nullopt, not as the default name.
    for (const Manifest& m : {Manifest{"1.0.1", std::string(LINUX_CHANNEL)}, Manifest{"2.0.0-beta.1", std::nullopt}}) {
        const std::string text = format_manifest(m);
        EXPECT_EQ(parse_manifest(text), m) << text;
    }
    // Pins the exact bytes: no spaces, version before channel, one newline at the end.
    EXPECT_EQ(format_manifest({"1.0.0", std::string(LINUX_CHANNEL)}), "{\"version\":\"1.0.0\",\"channel\":\"linux-x64\"}\n");
}

}  // namespace
}  // namespace updater::manifest_test
