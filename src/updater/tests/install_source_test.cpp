/*
 * Checks how the updater settles where updates come from and whether the running program sits in
 * an updatable install. Source text goes straight to the resolver or arrives inside update.json,
 * and both routes give the same variant of a location or a refusal. One helper flattens that
 * variant into a single line, so whole tables of inputs can be compared as text. The last test
 * builds an install folder on disk step by step, and each step depends on what the ones before it
 * left there.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include "base/tests/scratch.hpp"
#include "updater/install_source.hpp"
#include "updater/manifest.hpp"
#include "test_paths.hpp"

namespace updater::install_source_test {
namespace {

using Kind = ConfigRefusal::Kind;
// Home is set and the data home is not, so %APPDATA% in the tables falls back to
// /home/ann/.local/share.
const SourceEnvironment ENV{"/home/ann", std::nullopt};

// The leading word comes from the variant's type, not from the text, so a URL filed under the
// wrong type shows up as a mismatch. The refusal has to be handled first, because std::get throws
// when the variant holds the other alternative.
std::string describe(const std::variant<SourceLocation, ConfigRefusal>& r) {
    if (const auto* f = std::get_if<ConfigRefusal>(&r)) return format_config_refusal(*f);
    const auto& s = std::get<SourceLocation>(r);
    if (const auto* h = std::get_if<HttpsSource>(&s)) return "https " + h->url;
    if (const auto* h = std::get_if<HttpSource>(&s)) return "http " + h->url;
    return "folder " + std::get<FolderSource>(s).folder.string();
}

TEST(UpdateSource, EverySourceFormAndRefusal) {
    struct Case {
        std::string_view source, want;
    } cases[] = {
        {"HTTPS://Example.org/Releases/", "https HTTPS://Example.org/Releases/"},
        {"http://localhost/r", "http http://localhost/r"},
        {"http://LocalHost:8080", "http http://LocalHost:8080"},
        {"http://127.0.0.1:99999/feed", "http http://127.0.0.1:99999/feed"},
        {"http://192.168.1.4/r", "update.json: source refused: http://192.168.1.4/r: plain http off loopback"},
        {"http://127.0.0.2/r", "update.json: source refused: http://127.0.0.2/r: plain http off loopback"},
        {"http://[::1]/r", "update.json: source refused: http://[::1]/r: plain http off loopback"},
        {"http://localhost:/r", "update.json: source refused: http://localhost:/r: plain http off loopback"},
        {"https://user@example.org/r", "update.json: source refused: https://user@example.org/r: not a plain base URL"},
        {"https://example.org:443@x/r", "update.json: source refused: https://example.org:443@x/r: not a plain base URL"},
        {"https://example.org/a@b", "https https://example.org/a@b"},
        {"https://example.org/r?x", "update.json: source refused: https://example.org/r?x: not a plain base URL"},
        {"https://example.org/r#x", "update.json: source refused: https://example.org/r#x: not a plain base URL"},
        {"https://example.org/a b", "update.json: source refused: https://example.org/a b: not a plain base URL"},
        {"https://example.org/a\tb", "update.json: source refused: https://example.org/a\tb: not a plain base URL"},
        {"https://example.org/a\u00a0b", "update.json: source refused: https://example.org/a\u00a0b: not a plain base URL"},
        {"https://", "update.json: source refused: https://: not a plain base URL"},
        {"https:///r", "update.json: source refused: https:///r: not a plain base URL"},
        {"ftp://example.org/r", "update.json: updates off: folder ftp://example.org/r is not absolute"},
        {"/srv/releases", "folder /srv/releases"},
        {"%userprofile%/rel", "folder /home/ann/rel"},
        {"%APPDATA%/game/releases", "folder /home/ann/.local/share/game/releases"},
        {"%appdata%/game/releases", "folder /home/ann/.local/share/game/releases"},
        {"/srv/100%/x", "folder /srv/100%/x"},
        {"%TEMP%/x", "update.json: updates off: unknown variable %TEMP%"},
        {"%%/x", "update.json: updates off: unknown variable %%"},
        {"releases", "update.json: updates off: folder releases is not absolute"},
    };
    // Comparison is exact, so letter case and trailing slashes of accepted URLs must survive. A
    // variable counts only at the start: %APPDATA%/game/releases becomes
    // /home/ann/.local/share/game/releases, while /srv/100%/x stays as written. Text with neither
    // http scheme is taken as a folder, which is why the ftp row is refused for not being
    // absolute. A port needs digits but has no upper bound here, so 99999 passes and an empty port
    // does not.
    for (const Case& c : cases) EXPECT_EQ(describe(resolve_update_source(c.source, ENV)), c.want) << c.source;
    // A data home of its own; no home at all.
    EXPECT_EQ(describe(resolve_update_source("%LOCALAPPDATA%/r", {"/home/ann", "/data"})), "folder /data/r");
    // The variable is matched in any letter case, but the refusal spells it in capitals whatever
    // the config wrote.
    EXPECT_EQ(describe(resolve_update_source("%UserProfile%/r", {std::nullopt, std::nullopt})),
              "update.json: updates off: %USERPROFILE% is unset");
    EXPECT_EQ(describe(resolve_update_source("%APPDATA%/r", {"", std::nullopt})), "update.json: updates off: %APPDATA% is unset");
}

TEST(UpdateSource, PrefixesChannelsAndHosts) {
    EXPECT_EQ(strip_source_prefix("HtTpS://x", "https://"), std::optional<std::string_view>("x"));
    // Text shorter than the prefix must give nullopt rather than be read past its end.
    EXPECT_EQ(strip_source_prefix("http", "http://"), std::nullopt);
    EXPECT_EQ(strip_source_prefix("h\xc3\xa9", "h\xc3"), std::nullopt);  // the cut would split é
    EXPECT_TRUE(is_loopback_host("LOCALHOST"));
    // Host names are matched whole apart from letter case, so even the trailing dot of a fully
    // qualified name makes it a different host.
    EXPECT_FALSE(is_loopback_host("localhost."));
    EXPECT_FALSE(is_loopback_host("::1"));
    // The longest allowed channel name is 32 bytes; the next line shows 33 refused.
    EXPECT_TRUE(is_valid_channel(std::string(32, 'a')));
    EXPECT_FALSE(is_valid_channel(std::string(33, 'a')));
    EXPECT_TRUE(is_valid_channel("beta-2"));
    EXPECT_TRUE(is_valid_channel("win_x64"));
    EXPECT_FALSE(is_valid_channel("a b"));
    EXPECT_FALSE(is_valid_channel("\xc3\xa9t\xc3\xa9"));
    EXPECT_FALSE(is_valid_channel(""));
}

TEST(UpdateConfig, ChecksInOrderAndNamesWhatIsWrong) {
    struct Case {
        std::string_view json, want;
    } cases[] = {
        {R"({"format":1,"source":"https://e.org/r","channel":"beta-2"})", "https https://e.org/r"},
        {R"({"format":1,"source":"https://e.org/r","channel":null,"extra":3})", "https https://e.org/r"},
        {R"({"format":1.0,"source":"https://e.org/r"})", "update.json: updates off: unknown format 1.0"},
        {R"({"format":"1","source":"https://e.org/r"})", "update.json: updates off: unknown format \"1\""},
        {R"({"format":2,"source":"https://e.org/r"})", "update.json: updates off: unknown format 2"},
        {R"({"source":"https://e.org/r"})", "update.json: updates off: unknown format null"},
        {R"({"format":1,"source":7})", "update.json: updates off: no source string"},
        {R"({"format":1})", "update.json: updates off: no source string"},
        {R"({"format":1,"source":"https://e.org/r","channel":"a b"})", "update.json: updates off: bad channel \"a b\""},
        {R"({"format":1,"source":"https://e.org/r","channel":5})", "update.json: updates off: bad channel 5"},
        {R"({"format":1,"source":"http://10.0.0.1/r"})", "update.json: source refused: http://10.0.0.1/r: plain http off loopback"},
    };
    // The format must be the integer 1: both 1.0 and the string "1" are refused, and a missing key
    // is reported as null. A null channel counts as none given, and unknown keys such as extra are
    // ignored. The last row shows that a source read from JSON meets the same loopback rule as one
    // resolved directly.
    for (const Case& c : cases) EXPECT_EQ(describe(read_update_config(c.json, ENV)), c.want) << c.json;
    // Malformed JSON has to come back as a refusal, not as an exception. Only its kind is
    // compared, so the wording of the parse error may change freely.
    const auto broken = read_update_config("{", ENV);
    ASSERT_TRUE(std::holds_alternative<ConfigRefusal>(broken));
    EXPECT_EQ(std::get<ConfigRefusal>(broken).kind, Kind::Off);
}

TEST(InstallLayout, VersionsAndTheFolderAroundTheGame) {
    // The version is found inside markup too, with the spaces around it trimmed and both the
    // pre-release and build parts kept.
    EXPECT_EQ(manifest_version("<m><version> 1.2.3-rc.1+build.5 </version><channel>linux-x64</channel></m>"),
              std::optional<std::string>("1.2.3-rc.1+build.5"));
    EXPECT_EQ(manifest_version("0.1.21\n"), std::optional<std::string>("0.1.21"));
    // Exactly three numeric parts are required, and a dash or plus must be followed by something.
    for (std::string_view bad : {"1.2", "1.2.3.4", "1.2.x", "1.2.3-", "1.2.3+", "1..3"})
        EXPECT_EQ(manifest_version(bad), std::nullopt) << bad;
    // The prefix is 6 bytes, so with 60 letters the text is 66 bytes long.
    EXPECT_EQ(manifest_version("1.2.3-" + std::string(60, 'a')), std::nullopt);  // over 64 bytes

    const auto root = test_scratch::test_folder(TZN_TEST_SCRATCH);
    const auto app = root / CURRENT_FOLDER;
    std::filesystem::create_directories(app);
    // The client file itself is never created: the lookup works from the path, so what decides
    // each answer below is what lies around it.
    const auto exe = app / "client";
    EXPECT_EQ(locate_install(exe), std::nullopt);  // no update program: a build tree
    std::filesystem::create_directories(root / UPDATE_PROGRAM);
    EXPECT_EQ(locate_install(exe), std::nullopt);  // a folder of that name does not count
    // The folder has to go first, since a file cannot be opened for writing where a folder of that
    // name stands.
    std::filesystem::remove(root / UPDATE_PROGRAM);
    std::ofstream(root / UPDATE_PROGRAM) << "#!/bin/sh\n";
    EXPECT_EQ(locate_install(exe), std::nullopt);  // no manifest
    // The unnamed stream closes at the end of the statement, so the manifest is on disk before the
    // next lookup reads it.
    std::ofstream(app / MANIFEST_FILE) << R"({"version": "1.0.0", "channel": "linux-x64"})";
    EXPECT_EQ(locate_install(exe), (InstallInfo{root, app, "1.0.0"}));
    // Opening the stream again truncates the valid manifest, so the byte 0xff, which can never
    // occur in UTF-8, is in the only version text left.
    std::ofstream(app / MANIFEST_FILE) << "{\"version\": \"\xff\"}";
    EXPECT_EQ(locate_install(exe), std::nullopt);  // not UTF-8
    // A program directly under the file system root has no install folder around it, and the walk
    // upwards must stop there.
    EXPECT_EQ(locate_install("/client"), std::nullopt);
}

}  // namespace
}  // namespace updater::install_source_test
