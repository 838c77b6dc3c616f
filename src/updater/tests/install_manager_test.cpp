// The install-and-update framework over a real install folder and a folder source.
#include "updater/install_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/channel.hpp"
#include "platform/file_lock.hpp"
#include "updater/digest.hpp"
#include "updater/feed.hpp"
#include "updater/install_source.hpp"
#include "updater/manifest.hpp"
#include "updater/release_package.hpp"
#include "updater/tests/scratch.hpp"

namespace updater::install_manager_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::slurp;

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
    const std::string body(2000, 'g');
    const FeedEntry entry{"terravell-zint", "1.0.1", "full", package_file_name("1.0.1", "linux-x64"), "", sha256_hex(body), body.size(), "", ""};
    std::ofstream(published / entry.file_name, std::ios::binary) << body;
    std::ofstream(published / feed_file_name("linux-x64")) << feed_json({entry});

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

}  // namespace
}  // namespace updater::install_manager_test
