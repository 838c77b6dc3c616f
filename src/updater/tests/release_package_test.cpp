/*
 * Builds releases in a scratch folder with make_release and checks what lands on disk: the
 * package, the feed that lists it and the signature over that feed. ReleaseRig sets up a small
 * valid release, and each test runs it as it is or spoils one thing first. The result is then read
 * back through the updater's own readers, extractor and signature check, so the packaging side and
 * the installing side are held to the same formats. Key pair creation and the command line parser
 * are covered at the end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/json/reader.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "updater/digest.hpp"
#include "updater/install_source.hpp"
#include "updater/installer.hpp"
#include "updater/manifest.hpp"
#include "updater/release_package.hpp"
#include "updater/tests/scratch.hpp"

namespace updater::release_package_test {
namespace {

namespace fs = std::filesystem;
using test_support::scratch;
using test_support::slurp;

// A release that succeeds as set up: a tree with an executable client, a key pair, notes and
// options pointing at them. Tests change options or the files under dir before calling make.
struct ReleaseRig {
    fs::path dir;
    ReleaseOptions options;
    std::vector<std::string> lines;

    // The output folder is not created here, so a test that needs something in it beforehand has
    // to create it.
    explicit ReleaseRig(std::string_view name) : dir(scratch(name)) {
        fs::create_directories(dir / "tree" / "assets" / "ui");
        std::ofstream(dir / "tree" / "client") << "#!/bin/sh\n";
        // make_release refuses a tree whose client is not executable, and a freshly written file
        // is not.
        fs::permissions(dir / "tree" / "client", fs::perms::owner_all, fs::perm_options::add);
        std::ofstream(dir / "tree" / "assets" / "ui" / "a.txt") << "art";
        // A manifest of the tree's own is replaced by the generated one.
        std::ofstream(dir / "tree" / "manifest.json") << "stale";
        // The link leads to a file inside the tree, and the package is to hold that file's content
        // under the link's name.
        fs::create_symlink(dir / "tree" / "assets" / "ui" / "a.txt", dir / "tree" / "linked.txt");
        // Writes key.pem and key.pub from the one prefix. A fatal assertion cannot be used in a
        // constructor, so a failure here is only recorded and the test goes on.
        EXPECT_TRUE(write_key_pair(dir / "key"));
        std::ofstream(dir / "notes.md") << "# 1.0.1\n- faster\n";
        // The values are given by position: tree, version, channel, private key, base URL, output
        // folder, notes. A new field among them in ReleaseOptions would shift the rest.
        options = ReleaseOptions{dir / "tree", "1.0.1", "linux-x64", dir / "key.pem", "https://example.org/releases", dir / "out",
                                 dir / "notes.md"};
    }
    // The version given here overwrites options.version, so a test that has changed that option
    // must pass it in again.
    base::Result<ReleaseMade> make(std::string version) {
        options.version = std::move(version);
        return make_release(options, [&](std::string_view l) { lines.emplace_back(l); });
    }
    // Returns the versions in the order they stand in the feed, which the republishing test relies
    // on. A feed that does not parse gives an empty list, so a comparison with expected versions
    // then fails.
    std::vector<std::string> feed_versions() const {
        auto doc = base::json::parse(slurp(dir / "out" / feed_file_name("linux-x64")));
        std::vector<std::string> out;
        if (!doc) return out;
        for (const auto& e : *doc->find("Assets")->as_array()) out.push_back(*e.find("Version")->as_string());
        return out;
    }
    // Reads key, signature and feed from disk on each call, so a change made to the files between
    // calls is seen. The signature covers the feed's raw bytes, not its parsed content, and an
    // unreadable key or signature counts as not holding.
    bool signature_holds() const {
        auto key = read_public_key_file(dir / "key.pub");
        auto sig = parse_signature_file(slurp(dir / "out" / signature_file_name("linux-x64")));
        return key && sig && ed25519_verify(*key, slurp(dir / "out" / feed_file_name("linux-x64")), *sig);
    }
};

TEST(Release, PackageFeedEntryAndSignatureAgreeAndTheInstallerTakesThePackage) {
    ReleaseRig rig("release-made");
    const auto made = rig.make("1.0.1");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->package, rig.dir / "out" / "terravell-zint-1.0.1-linux-x64.tar.gz");
    const std::string package = slurp(made->package);
    // Size and digest are taken again from the file on disk, so the returned values must describe
    // the finished package. The feed entry is then compared with those same values.
    EXPECT_EQ(made->size, package.size());
    EXPECT_EQ(made->sha256_hex, sha256_hex(package));

    auto doc = base::json::parse(slurp(made->feed));
    ASSERT_TRUE(doc) << doc.error().message;
    const auto& entry = (*doc->find("Assets")->as_array())[0];
    EXPECT_EQ(*entry.find("PackageId")->as_string(), "terravell-zint");
    EXPECT_EQ(*entry.find("Version")->as_string(), "1.0.1");
    EXPECT_EQ(*entry.find("Type")->as_string(), "full");
    EXPECT_EQ(*entry.find("FileName")->as_string(), "terravell-zint-1.0.1-linux-x64.tar.gz");
    EXPECT_EQ(*entry.find("SHA256")->as_string(), made->sha256_hex);
    EXPECT_EQ(entry.find("Size")->as_u64(), made->size);
    EXPECT_EQ(*entry.find("NotesMarkdown")->as_string(), "# 1.0.1\n- faster\n");
    // These keys have to be present as strings; what they hold is not checked.
    for (const char* key : {"SHA1", "NotesHtml"}) EXPECT_TRUE(entry.find(key)->is_string()) << key;
    EXPECT_TRUE(rig.signature_holds());

    // The package holds the generated top files and the tree, links followed.
    auto fd = platform::open_for_reading(made->package);
    // The owner of the descriptor has to outlive extract_package, which gets only the bare number.
    ASSERT_TRUE(fd);
    ASSERT_TRUE(extract_package(fd->get(), rig.dir / "unpacked"));
    // The tree's own manifest.json held "stale", so reading a valid manifest here shows that the
    // generated one took its place.
    EXPECT_EQ(read_manifest_file(rig.dir / "unpacked" / MANIFEST_FILE), (Manifest{"1.0.1", "linux-x64"}));
    const auto config = read_update_config(slurp(rig.dir / "unpacked" / UPDATE_CONFIG), SourceEnvironment{});
    EXPECT_EQ(std::get<SourceLocation>(config), SourceLocation(HttpsSource{"https://example.org/releases"}));
    EXPECT_EQ(read_public_key_file(rig.dir / "unpacked" / UPDATE_KEY_FILE), read_public_key_file(rig.dir / "key.pub"));
    EXPECT_EQ(slurp(rig.dir / "unpacked" / "linked.txt"), "art");
    EXPECT_EQ(slurp(rig.dir / "unpacked" / "assets" / "ui" / "a.txt"), "art");
    // Without the execute bit surviving packing and unpacking, the installed client could not be
    // started.
    EXPECT_TRUE((fs::status(rig.dir / "unpacked" / "client").permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST(Release, ANewVersionIsAddedAndARepublishedOneReplacesItsEntry) {
    ReleaseRig rig("release-feed");
    ASSERT_TRUE(rig.make("1.0.1"));
    ASSERT_TRUE(rig.make("1.0.2"));
    EXPECT_EQ(rig.feed_versions(), (std::vector<std::string>{"1.0.1", "1.0.2"}));
    // Republishing removes the old 1.0.1 entry and puts the new one at the end, so the order
    // becomes 1.0.2, 1.0.1 and the feed still has two entries.
    ASSERT_TRUE(rig.make("1.0.1"));
    EXPECT_EQ(rig.feed_versions(), (std::vector<std::string>{"1.0.2", "1.0.1"}));
    EXPECT_TRUE(rig.signature_holds());
    // One changed byte of the feed and the signature no longer holds.
    std::string feed = slurp(rig.dir / "out" / feed_file_name("linux-x64"));
    // Flips the lowest bit of the middle byte, so the length stays the same and only the content
    // differs.
    feed[feed.size() / 2] ^= 1;
    // The temporary stream is flushed and closed at the end of this statement, so the check below
    // reads the changed feed.
    std::ofstream(rig.dir / "out" / feed_file_name("linux-x64"), std::ios::binary) << feed;
    EXPECT_FALSE(rig.signature_holds());
}

// Whatever an earlier run or anyone else left at the package's temporary name: the package is
// never written through it into a file elsewhere, nor is a link renamed into the package's
// place, nor does the release wait on a pipe for a reader that never comes.
TEST(Release, ThePackageIsNeverWrittenThroughWhatLiesAtItsTemporaryName) {
    const struct {
        const char* what;
        void (*leave)(const fs::path& tmp, const fs::path& elsewhere);
    } cases[] = {
        {"a link to a file", [](const fs::path& tmp, const fs::path& elsewhere) { fs::create_symlink(elsewhere, tmp); }},
        {"a second name of a file", [](const fs::path& tmp, const fs::path& elsewhere) { fs::create_hard_link(elsewhere, tmp); }},
        {"a named pipe", [](const fs::path& tmp, const fs::path&) { ASSERT_EQ(::mkfifo(tmp.c_str(), 0644), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseRig rig("release-tmp-leftover");
        const fs::path package = rig.dir / "out" / package_file_name("1.0.1", "linux-x64");
        const fs::path elsewhere = rig.dir / "elsewhere.txt";
        std::ofstream(elsewhere) << "the maintainer's own file";
        // The leftover has to be in place before the release runs, so the output folder is made by
        // hand.
        fs::create_directories(rig.dir / "out");
        c.leave(fs::path(package.string() + ".tmp"), elsewhere);
        const auto made = rig.make("1.0.1");
        ASSERT_TRUE(made) << made.error().message;
        // symlink_status does not follow links, so a link in the package's place would fail here
        // even if it led to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(package)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(package.string() + ".tmp")));
        // Compared inside EXPECT_TRUE so that a failure does not print the whole package into the
        // log.
        EXPECT_TRUE(slurp(elsewhere) == "the maintainer's own file") << "written over with the package";
        EXPECT_EQ(made->sha256_hex, sha256_hex(slurp(package)));
    }
}

TEST(Release, BadOptionsAndBadTreesAreRefusedBeforeAnythingIsWritten) {
    // Each case spoils one thing in an otherwise valid rig, so the refusal can only come from
    // that. The wanted text is a part of the message, since paths in it depend on the scratch
    // folder.
    struct Case {
        std::string label;
        std::function<void(ReleaseRig&)> spoil;
        std::string want;
    } cases[] = {
        {"version", [](ReleaseRig& r) { r.options.version = "1.0"; }, "version 1.0 is not a semantic version"},
        {"channel", [](ReleaseRig& r) { r.options.channel = "linux x64"; }, "channel linux x64 is not a valid channel"},
        {"base url", [](ReleaseRig& r) { r.options.base_url = "http://192.168.1.4/r"; }, "plain http off loopback"},
        {"public key", [](ReleaseRig& r) { r.options.key_file = r.dir / "key.pub"; }, "not a private key PEM"},
        {"no client", [](ReleaseRig& r) { fs::remove(r.options.from / "client"); }, "has no executable client"},
        // The signing key would go out to every player inside the package.
        {"key in the tree", [](ReleaseRig& r) {
             // The option follows the moved key, so the key is still found and valid; only its
             // place is the reason to refuse.
             fs::rename(r.options.key_file, r.options.from / "assets" / "key.pem");
             r.options.key_file = r.options.from / "assets" / "key.pem";
         }, "key.pem lies in the release folder"},
        {"out in the tree", [](ReleaseRig& r) { r.options.out = r.options.from / "out"; }, "lies in the release folder"},
        {"out the tree", [](ReleaseRig& r) { r.options.out = r.options.from; }, "lies in the release folder"},
        {"key linked into the tree", [](ReleaseRig& r) { fs::create_symlink(r.options.key_file, r.options.from / "signing.pem"); },
         "key.pem lies in the release folder"},
        {"fifo", [](ReleaseRig& r) { ASSERT_EQ(::mkfifo((r.options.from / "pipe").c_str(), 0644), 0); },
         "is not a regular file or folder"},
        // Refused at once, not waited on for a writer.
        {"key pipe", [](ReleaseRig& r) {
             r.options.key_file = r.dir / "key.pipe";
             ASSERT_EQ(::mkfifo(r.options.key_file.c_str(), 0600), 0);
         }, "key.pipe: not a regular file"},
        {"feed pipe", [](ReleaseRig& r) {
             fs::create_directories(r.dir / "out");
             ASSERT_EQ(::mkfifo((r.dir / "out" / feed_file_name("linux-x64")).c_str(), 0600), 0);
         }, feed_file_name("linux-x64") + ": not a regular file"},
        // An output folder on a drive not mounted is named, not refused as "File exists".
        {"out a link to nothing", [](ReleaseRig& r) { fs::create_symlink("unmounted", r.dir / "out"); },
         "out is a link to unmounted, which does not exist"},
        {"broken feed", [](ReleaseRig& r) {
             // The feed is valid JSON, but its key is in lower case, and names are matched
             // exactly.
             fs::create_directories(r.dir / "out");
             std::ofstream(r.dir / "out" / feed_file_name("linux-x64")) << R"({"assets": []})";
         }, "no \"Assets\" array; not touched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ReleaseRig rig("release-refusals");
        c.spoil(rig);
        // Passes the option back in because make overwrites it; a fixed version here would undo
        // the "version" case.
        const auto r = rig.make(rig.options.version);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.want), std::string::npos) << r.error().message;
        // Looks under the spoilt options, so a case that moves the output folder is checked at the
        // place it moved to.
        EXPECT_FALSE(fs::exists(rig.options.out / signature_file_name(rig.options.channel)));
        EXPECT_FALSE(fs::exists(rig.options.out / package_file_name(rig.options.version, rig.options.channel)));
    }
}

TEST(Release, KeyPairsAreNeverOverwrittenAndThePrivateHalfIsTheOwnersOnly) {
    const auto dir = scratch("release-keys");
    ASSERT_TRUE(write_key_pair(dir / "k"));
    // The whole mode is compared, so a bit for group or others fails the test, as does an execute
    // bit.
    EXPECT_EQ(fs::status(dir / "k.pem").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string first = slurp(dir / "k.pem");
    const auto again = write_key_pair(dir / "k");
    ASSERT_FALSE(again);
    // The kind matters as well as the failure: an existing key has to be told apart from a folder
    // that cannot be written.
    EXPECT_EQ(again.error().kind, base::ErrorKind::AlreadyExists);
    // A replaced private key would no longer match a public key already shipped inside installed
    // packages.
    EXPECT_EQ(slurp(dir / "k.pem"), first);
    // Deriving the public half from the private PEM and comparing the text shows that the two
    // files belong together.
    EXPECT_EQ(public_key_pem_of(first), slurp(dir / "k.pub"));
}

TEST(Release, CommandLineFormsAndTheirErrors) {
    // The arguments start with the first option; the program's name is not among them.
    const std::vector<std::string> full = {"--from", "t", "--version", "1.0.1", "--channel", "linux-x64", "--key", "k.pem",
                                           "--base-url", "https://e.org", "--out", "o", "--notes", "n.md"};
    const auto cmd = parse_release_args(full);
    ASSERT_TRUE(cmd && cmd->release) << (cmd ? "" : cmd.error().message);
    EXPECT_EQ(cmd->release->notes_file, fs::path("n.md"));
    EXPECT_EQ(cmd->release->key_file, fs::path("k.pem"));
    const std::vector<std::string> gen = {"--gen-key", "keys/k"};
    const auto g = parse_release_args(gen);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->gen_key_prefix, fs::path("keys/k"));
    // In order: required options missing, key generation mixed with a release option, an option
    // without its value, and an unknown option. The usage text has to be part of each message.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--from", "t"}, {"--gen-key", "k", "--out", "o"}, {"--gen-key"}, {"--what", "x"}}) {
        const auto r = parse_release_args(bad);
        ASSERT_FALSE(r) << bad[0];
        EXPECT_NE(r.error().message.find(RELEASE_USAGE), std::string::npos);
    }
    // A repeated option is refused by name, not settled by its last value; an unknown one last is
    // named as unknown, not as short of its value.
    for (const auto& [twice, named] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--from", "t", "--bogus"}, "unknown argument --bogus"},
             {{"--gen-key", "a", "--gen-key", "b"}, "--gen-key given twice"},
             {{"--from", "t", "--version", "1.0.0", "--version", "1.0.1"}, "--version given twice"},
             {{"--out", "o", "--from", "t", "--out", "p"}, "--out given twice"}}) {
        // The command lines for a repeated or unknown option also lack required ones, yet the
        // message has to begin with the named argument, so that check comes before the one for
        // missing options.
        const auto r = parse_release_args(twice);
        ASSERT_FALSE(r) << named;
        EXPECT_TRUE(r.error().message.starts_with(named)) << r.error().message;
    }
}

}  // namespace
}  // namespace updater::release_package_test
