// The install-and-update framework over a real install folder and a folder source.
#include "updater/install_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "base/channel.hpp"
#include "base/tests/waits.hpp"
#include "platform/file_lock.hpp"
#include "updater/digest.hpp"
#include "updater/feed.hpp"
#include "updater/install_source.hpp"
#include "updater/manifest.hpp"
#include "updater/release_package.hpp"
#include "updater/tests/http_fixture.hpp"
#include "updater/tests/scratch.hpp"
#include "updater/updater_thread.hpp"

namespace updater::install_manager_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::slurp;

// Gives the install the public half of a new signing key, as a packaged release carries it,
// and returns the private half for signing feeds.
std::string install_key(const fs::path& dir, const fs::path& root) {
    EXPECT_TRUE(write_key_pair(dir / "key"));
    fs::copy_file(dir / "key.pub", root / CURRENT_FOLDER / UPDATE_KEY_FILE, fs::copy_options::overwrite_existing);
    return slurp(dir / "key.pem");
}

// Publishes the channel's feed of `entries` with its signature.
void publish_feed(const fs::path& published, const std::vector<FeedEntry>& entries, const std::string& private_pem) {
    const std::string feed = feed_json(entries);
    const auto signature = ed25519_sign(private_pem, feed);
    ASSERT_TRUE(signature);
    std::ofstream(published / feed_file_name("linux-x64")) << feed;
    std::ofstream(published / signature_file_name("linux-x64")) << format_signature_file(*signature);
}

// After a restart whose install failed, the next restart into that package tells why instead of
// ending the game again; the one after that starts the update program again. Downloads into the
// install go one at a time.
TEST(InstallManager, AFailedInstallIsTheAnswerOfTheNextRestartOnceAndDownloadsGoOneAtATime) {
    const fs::path dir = test_support::scratch("install-manager-failed");
    const fs::path published = dir / "published";
    const fs::path root = dir / "root";
    fs::create_directories(published);
    fs::create_directories(root / CURRENT_FOLDER);
    // An update program that only records that it was started.
    std::ofstream(root / UPDATE_PROGRAM) << "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n";
    fs::permissions(root / UPDATE_PROGRAM, fs::perms::owner_all, fs::perm_options::add);
    std::ofstream(root / CURRENT_FOLDER / MANIFEST_FILE) << format_manifest({"1.0.0", "linux-x64"});
    const std::string private_pem = install_key(dir, root);
    const std::string body(2000, 'g');
    const FeedEntry entry{"terravell-zint", "1.0.1", "full", package_file_name("1.0.1", "linux-x64"), "", sha256_hex(body), body.size(), "", ""};
    std::ofstream(published / entry.file_name, std::ios::binary) << body;
    publish_feed(published, {entry}, private_pem);

    auto opened = open_install(root, FolderSource{published}, std::make_shared<LastFeed>());
    ASSERT_TRUE(opened);
    auto& framework = **opened;
    auto offer = framework.check_for_updates();
    ASSERT_TRUE(offer && offer->has_value());
    const fs::path package = root / PACKAGES_FOLDER / entry.file_name;
    const fs::path note = package.string() + std::string(INSTALL_FAILED_SUFFIX);
    // A note of an earlier copy of the package goes with a new download.
    fs::create_directories(root / PACKAGES_FOLDER);
    std::ofstream(note) << "stale\n";
    {
        // While another game window downloads into the same install, this one is told so.
        auto other = platform::lock_file(root / PACKAGES_FOLDER / "download.lock");
        ASSERT_TRUE(other);
        auto [tx, rx] = base::channel<std::int16_t>();
        const auto busy = framework.download(**offer, std::move(tx));
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().message, "package: another game window is downloading it");
        EXPECT_FALSE(fs::exists(package));
    }
    auto [tx, rx] = base::channel<std::int16_t>();
    ASSERT_TRUE(framework.download(**offer, std::move(tx)));
    EXPECT_FALSE(fs::exists(note));

    std::ofstream(note) << "package: ../x leaves the package folder; the install is unchanged\n";
    const PackageInfo& target = (*offer)->target;
    const auto refused = framework.apply_after_exit(target, true, {"--menu"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "package: ../x leaves the package folder; the install is unchanged");
    EXPECT_FALSE(fs::exists(note));
    EXPECT_FALSE(fs::exists(root / "started"));
    EXPECT_TRUE(fs::exists(package)) << "the package stays for the next try";

    ASSERT_TRUE(framework.apply_after_exit(target, true, {"--menu"}));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(root / "started") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fs::exists(root / "started"));
    fs::remove_all(dir);
}

// Every update leaves its package behind, and a game that ended mid-download its partial file;
// the next start keeps only the packages newer than the installed version.
TEST(InstallManager, PackagesNoNewerThanTheInstalledVersionAndPartialFilesAreRemoved) {
    const fs::path dir = test_support::scratch("install-manager-sweep");
    const fs::path root = dir / "root";
    fs::create_directories(root / CURRENT_FOLDER);
    fs::create_directories(root / PACKAGES_FOLDER);
    std::ofstream(root / UPDATE_PROGRAM) << "#!/bin/sh\n";
    std::ofstream(root / CURRENT_FOLDER / MANIFEST_FILE) << format_manifest({"1.0.1", "linux-x64"});
    (void)install_key(dir, root);  // only the private half signs, and nothing is published here
    struct Kept {
        std::string version;
        bool stays;
    };
    const Kept packages[] = {{"0.9.0", false}, {"1.0.1", false}, {"1.0.2", true}};
    for (const Kept& k : packages) {
        const std::string body = "package " + k.version;
        const FeedEntry e{"terravell-zint", k.version, "full", package_file_name(k.version, "linux-x64"), "", sha256_hex(body), body.size(), "", ""};
        std::ofstream(root / PACKAGES_FOLDER / e.file_name, std::ios::binary) << body;
        std::ofstream(root / PACKAGES_FOLDER / (e.file_name + ".entry.json")) << feed_json({e});
    }
    const fs::path partial = root / PACKAGES_FOLDER / "terravell-zint-1.0.3-linux-x64.tar.partial";
    std::ofstream(partial) << "cut short";
    auto opened = open_install(root, FolderSource{dir / "published"}, std::make_shared<LastFeed>());
    ASSERT_TRUE(opened);
    {
        // Not while a download writes it.
        auto downloading = platform::lock_file(root / PACKAGES_FOLDER / "download.lock");
        ASSERT_TRUE(downloading);
        (void)(*opened)->pending_package();
        EXPECT_TRUE(fs::exists(partial));
    }
    const auto pending = (*opened)->pending_package();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->version, "1.0.2");
    for (const Kept& k : packages) {
        SCOPED_TRACE(k.version);
        const fs::path p = root / PACKAGES_FOLDER / package_file_name(k.version, "linux-x64");
        EXPECT_EQ(fs::exists(p), k.stays);
        EXPECT_EQ(fs::exists(p.string() + ".entry.json"), k.stays);
    }
    EXPECT_FALSE(fs::exists(partial));
    fs::remove_all(dir);
}

// Without the install's key a feed cannot be told from a forged one, and a package is checked
// only against what that feed names: such an install never looks for an update, and says why.
TEST(InstallManager, WithoutAReadableKeyNoUpdateIsLookedForAndTheCheckFailsNamingTheKeyFile) {
    test_support::TinyHttp http;
    const std::string body(2000, 'u');
    const FeedEntry entry{"terravell-zint", "1.0.1", "full", package_file_name("1.0.1", "linux-x64"), "", sha256_hex(body), body.size(), "", ""};
    const std::string feed_path = "/" + feed_file_name("linux-x64");
    http.set(feed_path, {"200 OK", feed_json({entry})});  // unsigned, of a newer release
    http.set("/" + entry.file_name, {"200 OK", body});
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // of the key file's path
        std::string message_start;                  // the path stands for the key file's
    };
    const Case cases[] = {
        {"none", [](const fs::path&) {}, "update-key.pub missing: updates cannot be verified ("},
        {"empty", [](const fs::path& p) { std::ofstream{p}; }, "$: key: not a public key PEM"},
        {"garbage", [](const fs::path& p) { std::ofstream(p) << "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n"; },
         "$: key: not a public key PEM"},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "$: "},
    };
    const fs::path dir = test_support::scratch("install-manager-no-key");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir / c.name;
        fs::create_directories(root / CURRENT_FOLDER);
        std::ofstream(root / UPDATE_PROGRAM) << "#!/bin/sh\n";
        std::ofstream(root / CURRENT_FOLDER / MANIFEST_FILE) << format_manifest({"1.0.0", "linux-x64"});
        const fs::path key_file = root / CURRENT_FOLDER / UPDATE_KEY_FILE;
        c.make(key_file);

        const UpdaterHandle updater = spawn_updater(root, HttpSource{http.base()});
        const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
        UpdaterState state = snapshot_state(*updater.shared);
        while (state.kind == UpdaterState::Kind::Checking && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
            state = snapshot_state(*updater.shared);
        }
        ASSERT_EQ(state.kind, UpdaterState::Kind::Failed) << state_name(state.kind);
        EXPECT_EQ(state.stage, FailStage::Check);
        EXPECT_FALSE(state.release);
        std::string start = c.message_start;
        if (start.starts_with("$")) start.replace(0, 1, key_file.string());
        EXPECT_TRUE(state.message.starts_with(start)) << state.message;
        EXPECT_NE(state.message.find(key_file.string()), std::string::npos) << state.message;
        // The updater has ended with that state: nothing came into packages/, nor will.
        EXPECT_TRUE(!fs::exists(root / PACKAGES_FOLDER) || fs::is_empty(root / PACKAGES_FOLDER));
    }
    EXPECT_EQ(http.requests(feed_path), 0);
    EXPECT_EQ(http.requests("/" + entry.file_name), 0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace updater::install_manager_test
