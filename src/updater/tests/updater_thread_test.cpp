/*
 * Drives the updater thread with a scripted framework and checks the states it publishes. A test
 * fills the Script, start() hands the thread a factory for a FakeFramework on it, send() queues
 * commands and reach() polls the shared state. stop() drops the handle and waits for the fake's
 * destructor, after which the recorded calls can be read. The script has to be filled before
 * start(), because the fake reads parts of it without the lock. The last two tests run the
 * progress relay directly, without that thread.
 */
#include "base/channel.hpp"
#include "base/tests/waits.hpp"
#include "updater/updater_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "base/tests/scratch.hpp"
#include "test_paths.hpp"

namespace updater::updater_thread_test {
namespace {

using Kind = UpdaterState::Kind;
using namespace std::chrono_literals;

// The hash is a fixed filler, which the fake framework never checks. The notes hold one bullet
// that names the version.
PackageInfo package(std::string version, std::uint64_t size = 100) {
    return PackageInfo{version, "game-" + version + ".tar.gz", size, "- notes of " + version, std::string(64, 'a')};
}

// What the fake framework answers and what it was asked, shared with the test.
struct Script {
    // Guards what download, apply and the destructor touch. The open error, the pending package
    // and the check result are read without it, so they are set before the start.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<FrameworkError> open_error;
    std::optional<PackageInfo> pending;
    // A successful check with no offer, which the thread reports as up to date.
    base::Result<std::optional<UpdateOffer>> check = std::optional<UpdateOffer>{};
    // Once the list is used up, further downloads succeed; the same goes for applies.
    std::vector<base::Status> downloads;  // one result per download, in order
    std::vector<base::Status> applies;
    std::vector<std::int16_t> progress;   // values sent during a download
    bool hold_download = false;           // each download waits for a permit
    int permits = 0;
    std::shared_ptr<UpdaterShared> shared;  // to see the percentage a download starts with
    std::vector<std::uint8_t> percent_at_start;
    int downloads_started = 0;
    // The silent flag and the arguments of each apply in call order, failed ones included.
    std::vector<std::pair<bool, std::vector<std::string>>> applied;
    bool ended = false;

    // Permits are counted, so one given before the download waits is not lost. Each lets one held
    // download finish.
    void release_download() {
        std::lock_guard lock(mutex);
        ++permits;
        changed.notify_all();
    }
};

class FakeFramework final : public UpdateFramework {
public:
    explicit FakeFramework(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    // Tells stop() that the thread has let the framework go. The script is shared, so it is still
    // there for the test afterwards.
    ~FakeFramework() override {
        std::lock_guard lock(s_->mutex);
        s_->ended = true;
        s_->changed.notify_all();
    }
    std::string installed_version() const override { return "1.0.0"; }
    std::optional<std::filesystem::path> packages_folder() const override { return std::nullopt; }
    std::optional<PackageInfo> pending_package() override { return s_->pending; }
    base::Result<std::optional<UpdateOffer>> check_for_updates() override { return s_->check; }
    base::Status download(const UpdateOffer&, ProgressSender progress) override {
        std::unique_lock lock(s_->mutex);
        ++s_->downloads_started;
        // Recorded before any progress is sent, so it shows the percentage the thread set for this
        // download and not one the fake caused.
        if (s_->shared) s_->percent_at_start.push_back(s_->shared->percent.load());
        s_->changed.notify_all();
        for (std::int16_t v : s_->progress) (void)progress.send(v);
        // Waiting gives up the mutex, so the test can read the counters and hand out a permit
        // while the download is held.
        s_->changed.wait(lock, [&] { return !s_->hold_download || s_->permits > 0; });
        if (s_->hold_download) --s_->permits;
        // Results are taken from the front, one per call, so a script of one failure makes the
        // next try succeed.
        base::Status result = s_->downloads.empty() ? base::Status{} : s_->downloads.front();
        if (!s_->downloads.empty()) s_->downloads.erase(s_->downloads.begin());
        return result;
    }
    base::Status apply_after_exit(const PackageInfo&, bool silent, const std::vector<std::string>& args) override {
        std::lock_guard lock(s_->mutex);
        s_->applied.emplace_back(silent, args);
        base::Status result = s_->applies.empty() ? base::Status{} : s_->applies.front();
        if (!s_->applies.empty()) s_->applies.erase(s_->applies.begin());
        return result;
    }

private:
    std::shared_ptr<Script> s_;
};

struct UpdaterRun {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<LastFeed> feed = std::make_shared<LastFeed>();
    std::optional<UpdaterHandle> handle;

    void start() {
        // The factory holds its own share of the script. With open_error set no framework is made,
        // so `ended` then stays false.
        handle = spawn_updater_with(
            [s = script]() -> std::expected<std::unique_ptr<UpdateFramework>, FrameworkError> {
                if (s->open_error) return std::unexpected(*s->open_error);
                return std::make_unique<FakeFramework>(s);
            },
            feed);
        // Known only after the spawn, hence the null check in download(). The tests send
        // StartDownload after this, so it is set by then.
        script->shared = handle->shared;
    }
    // Waits until the published state is of `kind` (states may follow each other faster than
    // this polls) and gives it.
    UpdaterState reach(Kind kind) {
        // Only the latest state can be seen, so wait for one the thread rests in, such as
        // Downloading while the download is held. A state that passes at once can be missed. On a
        // timeout the last state seen is returned and the test goes on.
        const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
        UpdaterState s = snapshot_state(*handle->shared);
        while (s.kind != kind && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
            s = snapshot_state(*handle->shared);
        }
        EXPECT_EQ(s.kind, kind) << "never reached";
        return s;
    }
    void send(UpdaterCommand c) { (void)handle->commands.send(std::move(c)); }
    // Drops the handle and waits for the thread to let the framework go.
    void stop() {
        // Usable only when a framework was opened, since its destructor sets the flag. Once the
        // flag is set nothing calls the fake again, so tests read the script without the lock.
        handle.reset();
        std::unique_lock lock(script->mutex);
        EXPECT_TRUE(script->changed.wait_for(lock, test_waits::LIMIT, [&] { return script->ended; }))
            << "the framework let go";
    }
    // Counts published states, which shows that nothing extra was published even when polling
    // could have missed it.
    std::uint32_t published() const { return handle->shared->generation.load(); }
};

UpdateOffer offer_of(std::string version) { return UpdateOffer{package(version), std::nullopt, {}}; }

TEST(UpdaterThread, WithoutAnInstallOnlyDisabledIsPublished) {
    UpdaterRun run;
    // The first field chooses the outcome: true publishes Disabled, false publishes a failed
    // check, as in the next test.
    run.script->open_error = FrameworkError{true, "not installed"};
    run.start();
    (void)run.reach(Kind::Disabled);
    // The thread has ended once it let go of the shared block (the script keeps the other
    // hold): nothing more can be published.
    const std::shared_ptr<UpdaterShared> shared = run.handle->shared;
    // stop() would wait in vain here because no framework exists. The shares left are the local
    // one, the script's and, until it ends, the thread's.
    run.handle.reset();
    const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (shared.use_count() > 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(shared.use_count(), 2) << "the updater thread's end";
    EXPECT_EQ(shared->generation.load(), 1u);
}

TEST(UpdaterThread, AnOtherOpenErrorFailsTheCheck) {
    UpdaterRun run;
    run.script->open_error = FrameworkError{false, "manifest unreadable"};
    run.start();
    EXPECT_EQ(run.reach(Kind::Failed), UpdaterState::failed("manifest unreadable", std::nullopt, FailStage::Check));
}

TEST(UpdaterThread, OffersDownloadsAndAppliesInOrder) {
    UpdaterRun run;
    {
        std::lock_guard lock(run.feed->mutex);
        // Lies between the installed 1.0.0 and the offered 1.0.2. The feed lists it first, yet its
        // notes must come second.
        FeedEntry skipped{"game", "1.0.1", "full", "g1", "", "", 1, "- skipped", ""};
        FeedEntry target{"game", "1.0.2", "full", "game-1.0.2.tar.gz", "", "", 100, "- notes of 1.0.2", ""};
        run.feed->entries = {skipped, target};
    }
    run.script->check = std::optional<UpdateOffer>{offer_of("1.0.2")};
    // The values go out of range both ways, and the last one, 120, must end as 100.
    run.script->progress = {5, 50, -3, 120};
    // Keeps the thread in Downloading long enough for the apply command to be queued behind it.
    run.script->hold_download = true;
    run.start();
    const UpdaterState available = run.reach(Kind::Available);
    EXPECT_EQ(available.release->version, "1.0.2");
    ASSERT_EQ(available.release->notes.size(), 2u);  // the target, then the release it skips
    EXPECT_EQ(available.release->notes[1].bullets, std::vector<std::string>{"skipped"});
    EXPECT_EQ(available.release->size, 100u);

    run.send(ApplyAndRestart{{"--menu"}});  // offered, not downloaded: ignored
    run.send(StartDownload{});
    (void)run.reach(Kind::Downloading);
    run.send(ApplyAndRestart{{"--menu", "--update-auto"}});  // waits for the download
    run.script->release_download();
    // Ready is passed at once because the apply is already waiting, so the test polls for Applying
    // and leaves Ready to the count below.
    EXPECT_EQ(run.reach(Kind::Applying), UpdaterState::with(Kind::Applying, *available.release));
    EXPECT_EQ(run.published(), 4u);  // available, downloading, ready, applying
    EXPECT_EQ(run.handle->shared->percent.load(), 100);  // clamped, from the framework's values
    run.send(StartDownload{});  // idle now
    run.stop();
    ASSERT_EQ(run.script->applied.size(), 1u);
    // Silent, since "--update-auto" is among the arguments, which are themselves handed on
    // unchanged.
    EXPECT_TRUE(run.script->applied[0].first);
    EXPECT_EQ(run.script->applied[0].second, (std::vector<std::string>{"--menu", "--update-auto"}));
    EXPECT_EQ(run.script->downloads_started, 1);
}

TEST(UpdaterThread, AFailedDownloadKeepsTheOfferAndCommandsQueuedMeanwhileFollowTheResult) {
    UpdaterRun run;
    run.script->check = std::optional<UpdateOffer>{offer_of("1.0.1")};
    // The third result is a success, so the download queued during the second failure can reach
    // Ready.
    run.script->downloads = {base::fail(base::ErrorKind::Corrupt, "package: sha256 mismatch"),
                             base::fail(base::ErrorKind::Corrupt, "package: 3 bytes, expected 100"), base::Status{}};
    run.script->hold_download = true;
    // Leaves the percentage at 50 after each download, so the zeros checked at the end show that
    // it is reset for each one.
    run.script->progress = {50};
    run.start();
    (void)run.reach(Kind::Available);
    run.send(StartDownload{});
    (void)run.reach(Kind::Downloading);
    run.script->release_download();
    const UpdaterState failed = run.reach(Kind::Failed);
    EXPECT_EQ(failed.stage, FailStage::Download);
    EXPECT_EQ(failed.message, "package: sha256 mismatch");
    // The release stays in the failed state, and StartDownload is accepted again from there.
    EXPECT_TRUE(failed.release);

    run.send(StartDownload{});
    (void)run.reach(Kind::Downloading);
    run.send(ApplyAndRestart{{"a"}});  // dropped: this download fails
    run.send(StartDownload{});         // taken: this download fails
    run.script->release_download();
    // Failed is left at once for the queued download, so polling for it could miss it. The start
    // counter tells the third download from the second.
    const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard lock(run.script->mutex);
            if (run.script->downloads_started == 3) break;
        }
        std::this_thread::sleep_for(1ms);
    }
    run.script->release_download();
    (void)run.reach(Kind::Ready);
    EXPECT_EQ(run.published(), 7u);  // available, then downloading and failed twice, downloading, ready
    run.stop();
    EXPECT_TRUE(run.script->applied.empty());
    EXPECT_EQ(run.script->percent_at_start, (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(UpdaterThread, APendingPackageIsReadyAtOnce) {
    {  // offered again by the feed: no second download
        UpdaterRun run;
        // Pending and offered versions are equal, so the package on disk counts as the finished
        // download.
        run.script->pending = package("1.0.1");
        run.script->check = std::optional<UpdateOffer>{offer_of("1.0.1")};
        run.start();
        (void)run.reach(Kind::Ready);
        run.send(StartDownload{});
        run.stop();
        EXPECT_EQ(run.script->downloads_started, 0);
    }
    {  // a failing feed still shows it, with its own notes and size
        UpdaterRun run;
        // Differs from the default of 100, so the size checked below can only come from the
        // pending package.
        run.script->pending = package("1.0.1", 777);
        run.script->check = base::fail(base::ErrorKind::Io, "feed: down");
        run.start();
        const UpdaterState ready = run.reach(Kind::Ready);
        EXPECT_EQ(ready.release->size, 777u);
        ASSERT_EQ(ready.release->notes.size(), 1u);
        // The feed list is empty here, so the notes are the package's own, with the leading dash
        // removed.
        EXPECT_EQ(ready.release->notes[0].bullets, std::vector<std::string>{"notes of 1.0.1"});
        run.stop();
    }
    {  // nothing newer: up to date, the pending package dropped
        UpdaterRun run;
        run.script->pending = package("1.0.1");
        run.start();
        (void)run.reach(Kind::UpToDate);
        run.send(ApplyAndRestart{{}});
        run.stop();
        EXPECT_TRUE(run.script->applied.empty());
    }
}

TEST(UpdaterThread, AFailedApplyStaysDownloadedForAnotherTry) {
    UpdaterRun run;
    run.script->pending = package("1.0.1");
    run.script->check = std::optional<UpdateOffer>{offer_of("1.0.1")};
    // The first apply fails and the second, past the end of the list, succeeds.
    run.script->applies = {base::fail(base::ErrorKind::Io, "update: no such file")};
    run.start();
    (void)run.reach(Kind::Ready);
    // Near misses in case and form: neither counts as the flag, so this apply is not silent.
    run.send(ApplyAndRestart{{"--Update-Auto", "--update-auto=1"}});
    const UpdaterState failed = run.reach(Kind::Failed);
    EXPECT_EQ(failed.stage, FailStage::Apply);
    EXPECT_EQ(failed.message, "update: no such file");
    // Accepted straight from the failed apply, with no new download. "--exit-after" makes this one
    // silent.
    run.send(ApplyAndRestart{{"--exit-after", "30"}});
    (void)run.reach(Kind::Applying);
    run.stop();
    ASSERT_EQ(run.script->applied.size(), 2u);
    EXPECT_FALSE(run.script->applied[0].first);
    EXPECT_TRUE(run.script->applied[1].first);
}

TEST(UpdaterThread, ACheckErrorFailsAndIgnoresCommands) {
    UpdaterRun run;
    run.script->check = base::fail(base::ErrorKind::Corrupt, "feed: bad signature");
    run.start();
    EXPECT_EQ(run.reach(Kind::Failed), UpdaterState::failed("feed: bad signature", std::nullopt, FailStage::Check));
    run.send(StartDownload{});
    run.send(ApplyAndRestart{{}});
    run.stop();
    EXPECT_EQ(run.script->downloads_started, 0);
    // The failed check is the one state published; neither command added another.
    EXPECT_EQ(run.published(), 1u);
}

// The relay on files: delta downloads climb with the files on disk, capped at 99 until the
// framework says 100, and never go down.
TEST(UpdaterProgress, FilesClimbCappedAndNeverDown) {
    const auto dir = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "relay");
    const auto a = dir / "a.partial";
    // Opening truncates, so the file holds exactly n bytes afterwards.
    const auto write = [](const std::filesystem::path& p, std::size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); };
    write(dir / "existing", 10);
    UpdaterShared shared;
    auto [tx, rx] = base::channel<std::int16_t>();
    std::vector<TrackedFile> files{{std::nullopt, a, 100, false}, {10, dir / "existing", 100, false}};
    // The relay owns the receiving end, and the lambda is mutable because the receiver is moved
    // out of its capture.
    std::thread relay([&, rx = std::move(rx)]() mutable { relay_download_progress(std::move(rx), std::move(files), 0, shared); });
    // A total of 0 counts as 1: any byte caps at 99.
    write(a, 50);
    // Returns the last value seen, so a timeout shows in the comparison where the percentage got
    // stuck.
    const auto wait_for = [&](std::uint8_t want) {
        const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (shared.percent.load() != want && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        return shared.percent.load();
    };
    EXPECT_EQ(wait_for(99), 99);
    // Both sources now point downward: the bytes are gone from disk and the framework says 10.
    std::filesystem::remove(a);
    (void)tx.send(10);
    // That nothing changes cannot be polled for, so the relay is given time to act on the lower
    // values.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(shared.percent.load(), 99);  // never down
    (void)tx.send(100);
    EXPECT_EQ(wait_for(100), 100);
    // Closing the channel ends the relay. Joining first would wait forever.
    tx.reset();
    relay.join();
}

TEST(UpdaterProgress, WithoutFilesFollowsTheFrameworkClamped) {
    UpdaterShared shared;
    auto [tx, rx] = base::channel<std::int16_t>();
    // With no files to measure, the percentage follows the framework's values, downward as well.
    std::thread relay([&, rx = std::move(rx)]() mutable { relay_download_progress(std::move(rx), {}, 100, shared); });
    for (std::int16_t v : {40, 20, -5}) (void)tx.send(v);
    // Values already sent are still delivered after the close, and the join makes sure all three
    // were handled before the check.
    tx.reset();
    relay.join();
    EXPECT_EQ(shared.percent.load(), 0);  // followed 40, 20, then -5 clamped to 0
}

}  // namespace
}  // namespace updater::updater_thread_test
