/*
 * Runs ReleaseSource against a small local HTTP server and a published folder, with key pairs made
 * fresh for the test. A feed fetch is followed from the served bytes through the signature, size
 * and text checks to the LastFeed object shared with the test. A package download is followed
 * through length and SHA-256 to the file left on disk. Results are mostly compared as message
 * text, so the exact wording of errors is part of what is held fixed here. The last test covers
 * the arithmetic of progress steps and time limits.
 */
#include "updater/release_source.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/channel.hpp"
#include "platform/fd.hpp"
#include "updater/digest.hpp"
#include "updater/http.hpp"
#include "updater/tests/http_fixture.hpp"
#include "updater/tests/scratch.hpp"

namespace updater::release_source_test {
namespace {

using test_support::Answer;
using test_support::TinyHttp;

// Each object has its own random pair, so two of them stand for the right signer and a stranger.
struct Keys {
    Ed25519KeyPair pair;
    ReleaseSource::PublicKey pub{};
    // The public half goes through the PEM parser, so the key given to ReleaseSource has the form
    // that parser yields.
    Keys() {
        auto k = generate_ed25519_key();
        EXPECT_TRUE(k);
        pair = *k;
        auto p = parse_public_key_pem(pair.public_pem);
        EXPECT_TRUE(p);
        pub = *p;
    }
    // Gives the text of a .sig file for exactly these bytes. Even one added space makes it a
    // signature of something else.
    std::string sign(std::string_view text) const {
        auto s = ed25519_sign(pair.private_pem, text);
        EXPECT_TRUE(s);
        return format_signature_file(*s);
    }
};

// Hash and size are computed from the body, so the entry is true for it. A test gets a mismatch by
// serving other bytes, not by editing the entry.
FeedEntry package_entry(const std::string& body, std::string name = "game-1.0.1.tar.gz") {
    return FeedEntry{"terravell-zint", "1.0.1", "full", std::move(name), "", sha256_hex(body), body.size(), "- new", ""};
}

// Success becomes "ok", which lets one EXPECT_EQ cover both accepted and refused cases in a table.
std::string message(const base::Status& s) { return s ? std::string("ok") : s.error().message; }
template <class T>
std::string message(const base::Result<T>& r) { return r ? std::string("ok") : r.error().message; }

TEST(ReleaseSource, ASignedFeedIsFetchedAndAnyOtherSignatureRefused) {
    TinyHttp http;
    const Keys keys, other;
    const std::string feed = feed_json({package_entry("abc")});
    http.set("/releases.linux-x64.json", {"200 OK", feed});
    auto last = std::make_shared<LastFeed>();
    const ReleaseSource signed_source(BaseUrl{http.base()}, keys.pub, last);

    // Set after the source was built: the signature is requested on each fetch, so it can be
    // swapped between calls on the same source.
    http.set("/releases.linux-x64.json.sig", {"200 OK", keys.sign(feed)});
    auto got = signed_source.fetch_feed("linux-x64");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(last->copy(), *got);

    // Emptied so that a refused feed that still got stored would show up in the check after the
    // loop.
    last->entries.clear();
    // In order: a stranger's key, the right key over text one space longer, a malformed signature,
    // and no signature file. All four give the same message.
    for (const Answer& sig : {Answer{"200 OK", other.sign(feed)}, Answer{"200 OK", keys.sign(feed + " ")},
                              Answer{"200 OK", "00"}, Answer{"404 Not Found", ""}}) {
        http.set("/releases.linux-x64.json.sig", sig);
        EXPECT_EQ(message(signed_source.fetch_feed("linux-x64")), "feed: bad signature") << sig.body;
    }
    EXPECT_TRUE(last->copy().empty());  // a refused feed leaves the last one as it was
    // Without an installed key no signature is asked for.
    EXPECT_TRUE(ReleaseSource(BaseUrl{http.base()}, std::nullopt, last).fetch_feed("linux-x64"));
    // One accepted fetch and four refused ones make 5. The fetch without a key adds none.
    EXPECT_EQ(http.requests("/releases.linux-x64.json.sig"), 5);
}

TEST(ReleaseSource, TheFeedRequestFollowsNoRedirectAndBoundsTheBody) {
    TinyHttp http;
    const ReleaseSource source(BaseUrl{http.base()}, std::nullopt, std::make_shared<LastFeed>());
    // The target is another port and path, so following the redirect could not end in the 302
    // message expected below.
    http.set("/releases.a.json", {"302 Found", "", "Location: http://127.0.0.1:1/x\r\n"});
    EXPECT_EQ(message(source.fetch_feed("a")), "feed: answered 302 Found");
    EXPECT_NE(message(source.fetch_feed("missing")).find("404"), std::string::npos);
    // The dot makes the channel name itself invalid, and the message quotes the name rather than
    // an HTTP status.
    EXPECT_EQ(message(source.fetch_feed("a.b")), "feed: bad channel \"a.b\"");
    // A valid feed of exactly 1 MiB is read; one byte more is refused before parsing.
    std::string feed = feed_json({});
    // Trailing spaces are legal JSON whitespace, so the padding changes the length and not the
    // content.
    feed += std::string(FEED_MAX_BYTES - feed.size(), ' ');
    http.set("/releases.big.json", {"200 OK", feed});
    EXPECT_EQ(message(source.fetch_feed("big")), "ok");
    http.set("/releases.big.json", {"200 OK", feed + " "});
    EXPECT_EQ(message(source.fetch_feed("big")), "feed: body over 1 MiB");
    // The stray byte lies after a complete object, and the answer is still the UTF-8 error rather
    // than a JSON one.
    http.set("/releases.bad.json", {"200 OK", "{\"Assets\":[]}\xff"});
    EXPECT_EQ(message(source.fetch_feed("bad")), "stream did not contain valid UTF-8");
    // Valid UTF-8 this time, but text after the object is refused too.
    http.set("/releases.bad.json", {"200 OK", "{\"Assets\":[]} x"});
    EXPECT_NE(message(source.fetch_feed("bad")), "ok");
}

// A server that stops sending mid-body fails the request at the stall limit, long before the
// whole-request limit that a large package is given.
TEST(ReleaseSource, ATransferThatStallsFailsAtTheStallLimit) {
    TinyHttp http;
    http.set("/p", {"200 OK", std::string(1000, 'p'), "", 100'000, true});
    std::size_t got = 0;
    // Two limits apply: two minutes for the whole request and one second without data. Only the
    // second can end this test quickly.
    const auto s = http_get("package", http.base() + "/p", std::chrono::minutes(2), [&](std::string_view piece) -> base::Status {
        got += piece.size();
        return {};
    }, std::chrono::seconds(1));
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("package: ")) << s.error().message;
    EXPECT_NE(s.error().message.find("too slow"), std::string::npos) << s.error().message;
    // Pieces reach the callback as they arrive, so a caller already holds partial data when the
    // request fails and must discard it.
    EXPECT_EQ(got, 1000u);
}

// The same rules for a package over HTTP and from a folder: exactly Size bytes with the right
// SHA-256, or the file is gone.
TEST(ReleaseSource, APackageIsKeptOnlyWhenItIsExactlyWhatTheFeedSays) {
    TinyHttp http;
    const auto dir = test_support::scratch("release-source-packages");
    const auto folder = dir / "published";
    std::filesystem::create_directories(folder);
    const std::string body(1000, 'p');
    const FeedEntry entry = package_entry(body);
    // The wanted message also decides whether the file may remain: it exists exactly when `want`
    // is "ok".
    struct Case {
        const char* what;
        std::string served;
        std::string want;
    };
    // Short and long miss the size of 1000 by one byte each way. The tampered body has the right
    // length, so only the hash can tell it apart.
    const Case cases[] = {
        {"exact", body, "ok"},
        {"short", body.substr(0, 999), "package: 999 bytes, expected 1000"},
        {"long", body + "x", "package: 1001 bytes, expected 1000"},
        {"tampered", std::string(999, 'p') + "q", "package: sha256 mismatch"},
    };
    for (const Case& c : cases) {
        http.set("/" + entry.file_name, {"200 OK", c.served});
        std::ofstream(folder / entry.file_name, std::ios::binary) << c.served;
        // The same bytes are offered both ways, and each way must give the same message and leave
        // the same result on disk.
        for (const ReleaseLocation& location : {ReleaseLocation{BaseUrl{http.base()}}, ReleaseLocation{folder}}) {
            const ReleaseSource source(location, std::nullopt, std::make_shared<LastFeed>());
            const auto local = dir / "got.partial";
            auto [tx, rx] = base::channel<std::int16_t>();
            EXPECT_EQ(message(source.download_package(entry, local, tx)), c.want) << c.what;
            EXPECT_EQ(std::filesystem::exists(local), c.want == "ok") << c.what;
            if (c.want == "ok") {
                auto text = platform::read_file(local, 4096);
                ASSERT_TRUE(text);
                EXPECT_EQ(*text, body);
                // Removed so that the next round's existence check sees only what that round left.
                std::filesystem::remove(local);
            }
        }
    }
    const ReleaseSource source(BaseUrl{http.base()}, std::nullopt, std::make_shared<LastFeed>());
    // The refusals from here on share the target "x", and one check at the end shows that none of
    // them left a file there.
    FeedEntry bad = entry;
    bad.file_name = "../escape";
    EXPECT_EQ(message(source.download_package(bad, dir / "x", {})), "feed: bad file name \"../escape\"");
    FeedEntry huge = entry;
    huge.size = PACKAGE_MAX_BYTES + 1;
    EXPECT_NE(message(source.download_package(huge, dir / "x", {})).find("over the 4 GiB limit"), std::string::npos);
    http.set("/moved", {"301 Moved Permanently", "", "Location: https://example.com/\r\n"});
    FeedEntry moved = entry;
    moved.file_name = "moved";
    EXPECT_EQ(message(source.download_package(moved, dir / "x", {})), "package: answered 301 Moved Permanently");
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
    std::filesystem::remove_all(dir);
}

// What an earlier run or anyone else left at the download's own name: the package is never
// written through a link or a second name there into the file it names elsewhere.
TEST(ReleaseSource, ADownloadIsNeverWrittenThroughWhatLiesAtItsName) {
    const auto dir = test_support::scratch("release-source-leftover");
    const std::string body(1000, 'p');
    const FeedEntry entry = package_entry(body);
    std::filesystem::create_directories(dir / "published");
    std::ofstream(dir / "published" / entry.file_name, std::ios::binary) << body;
    const ReleaseSource source(ReleaseLocation{dir / "published"}, std::nullopt, std::make_shared<LastFeed>());
    const auto elsewhere = dir / "elsewhere.txt";
    const auto local = dir / "got.partial";
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "a second name of a file" : "a link to a file");
        // On the second pass the package from the first lies here, and creating a hard link fails
        // when the name is taken. Removing a missing file is no error.
        std::filesystem::remove(local);
        std::ofstream(elsewhere) << "the player's own file";
        if (hard)
            std::filesystem::create_hard_link(elsewhere, local);
        else
            std::filesystem::create_symlink(elsewhere, local);
        auto [tx, rx] = base::channel<std::int16_t>();
        EXPECT_EQ(message(source.download_package(entry, local, tx)), "ok");
        // symlink_status looks at the name itself. Plain is_regular_file would follow a leftover
        // link and pass as well.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(local)));
        EXPECT_EQ(std::filesystem::hard_link_count(local), 1u);
        EXPECT_TRUE(*platform::read_file(elsewhere, 4096) == "the player's own file") << "written over with the package";
        EXPECT_EQ(*platform::read_file(local, 4096), body);
    }
    std::filesystem::remove_all(dir);
}

TEST(ReleaseSource, ProgressComesInFivePercentStepsEachOnce) {
    // A total of zero must not divide: nothing of nothing is 0, and any byte beyond it is 100.
    EXPECT_EQ(progress_percent(0, 0), 0);
    EXPECT_EQ(progress_percent(1, 0), 100);
    // Rounded down to a multiple of five, so 4 of 100 is 0 and 99 of 100 is 95.
    EXPECT_EQ(progress_percent(4, 100), 0);
    EXPECT_EQ(progress_percent(5, 100), 5);
    EXPECT_EQ(progress_percent(99, 100), 95);
    // Multiplying a count this large by 100 would wrap in 64 bits; the result must still be 95.
    EXPECT_EQ(progress_percent(~0ull - 1, ~0ull), 95);
    EXPECT_EQ(package_time_limit(0), std::chrono::milliseconds(60000));
    // 100 MiB adds 3,200,000 ms to the 60,000 of an empty package: 32 seconds per MiB, or 32 KiB
    // per second.
    EXPECT_EQ(package_time_limit(100ull << 20), std::chrono::milliseconds(3260000));
    // A folder package read in one piece reports a single 100.
    const auto dir = test_support::scratch("release-source-progress");
    const std::string body(100, 'b');
    std::ofstream(dir / "p.tar.gz", std::ios::binary) << body;
    auto [tx, rx] = base::channel<std::int16_t>();
    const ReleaseSource source(ReleaseLocation{dir}, std::nullopt, std::make_shared<LastFeed>());
    ASSERT_TRUE(source.download_package(package_entry(body, "p.tar.gz"), dir / "out", tx));
    // The loop below runs until the channel is closed, so the test's own sender has to go first.
    tx.reset();
    std::vector<std::int16_t> seen;
    while (auto v = rx.recv()) seen.push_back(*v);
    EXPECT_EQ(seen, std::vector<std::int16_t>{100});
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace updater::release_source_test
