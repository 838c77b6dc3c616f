/*
 * Runs the update work on one detached thread: it checks for a release once, then serves download
 * and apply commands in the order they arrive. Two optionals decide what a command may do: a held
 * offer allows a download, a held package allows an apply, and otherwise the command is ignored.
 * States go out through publish_state under the lock, while the percentage travels apart in an
 * atomic written during a download by a second thread. Readers follow the numbered history, so a
 * short-lived state is not lost between two looks.
 */
#include "updater/updater_thread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/channel.hpp"
#include "platform/thread_name.hpp"

namespace updater {
namespace {

// Compares against max - b because a + b itself could wrap. With b = 10, an a above max - 10 gives
// max, so huge sizes pin the total at the top instead of turning it small.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The error_code overload keeps a missing file from throwing. Nullopt (no readable size) stays
// distinct from an empty file's 0, and the progress relay depends on that difference.
std::optional<std::uint64_t> size_on_disk(const std::filesystem::path& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return n;
}

// Only the last extension is replaced: "app-1.2.nupkg" becomes "app-1.2.partial".
std::filesystem::path partial(const std::filesystem::path& folder, const std::string& file_name) {
    return (folder / file_name).replace_extension("partial");
}

OfferedRelease release_of_package(const PackageInfo& p) {
    return OfferedRelease{p.version, {release_notes_for(p.version, p.notes_markdown)}, p.size};
}

FeedEntry entry_of(const PackageInfo& p) {
    FeedEntry e;
    e.version = p.version;
    e.file_name = p.file_name;
    e.size = p.size;
    e.notes_markdown = p.notes_markdown;
    e.type = "full";
    return e;
}

// offer_ and downloaded_ are never both set, and offered_ is filled before either, so the code
// that tests one of them may dereference offered_. Apart from shared_, the members are used by the
// worker thread alone and need no lock.
class UpdaterRun {
public:
    UpdaterRun(std::shared_ptr<UpdaterShared> shared, base::Receiver<UpdaterCommand> commands, FrameworkFactory factory,
               std::shared_ptr<LastFeed> last_feed)
        : shared_(std::move(shared)), commands_(std::move(commands)), factory_(std::move(factory)), last_feed_(std::move(last_feed)) {}

    void run() {
        auto made = factory_();
        if (!made) {
            // Without a framework the thread ends here, so this is the last state published and
            // later commands have no effect.
            publish_state(*shared_, made.error().not_installed ? UpdaterState::plain(UpdaterState::Kind::Disabled)
                                                               : UpdaterState::failed(made.error().text, std::nullopt, FailStage::Check));
            return;
        }
        framework_ = std::move(*made);
        packages_ = framework_->packages_folder();
        check();
        while (auto command = commands_.recv()) {
            if (std::holds_alternative<StartDownload>(*command)) {
                if (offer_) download();
            } else if (downloaded_) {
                apply(std::get<ApplyAndRestart>(*command).args);
            }
        }
    }

private:
    void check() {
        // Read before the feed is asked, so that a failed check can still end in Ready with the
        // package already at hand.
        std::optional<PackageInfo> pending = framework_->pending_package();
        auto offer = framework_->check_for_updates();
        if (!offer) {
            if (pending) {
                OfferedRelease release = release_of_package(*pending);
                return show_downloaded(std::move(release), std::move(*pending));
            }
            return publish_state(*shared_, UpdaterState::failed(offer.error().message, std::nullopt, FailStage::Check));
        }
        if (!*offer) return publish_state(*shared_, UpdaterState::plain(UpdaterState::Kind::UpToDate));
        UpdateOffer& o = **offer;
        std::vector<FeedEntry> entries = last_feed_ ? last_feed_->copy() : std::vector<FeedEntry>{};
        FeedEntry target = entry_of(o.target);
        // The feed's own entry carries the package id the skipped releases must share.
        for (const FeedEntry& e : entries)
            if (e.version == o.target.version && e.file_name == o.target.file_name) target = e;
        // The size shown is what must be fetched: a full package of 80 MB with deltas of 3 and 4
        // MB shows 7 MB.
        std::uint64_t size = o.target.size;
        if (!o.deltas.empty()) {
            size = 0;
            for (const PackageInfo& d : o.deltas) size = add_saturating(size, d.size);
        }
        OfferedRelease release{o.target.version, collect_release_notes(entries, framework_->installed_version(), target), size};
        if (pending && pending->version == o.target.version) return show_downloaded(std::move(release), std::move(*pending));
        offered_ = std::move(release);
        offer_ = std::move(o);
        publish_state(*shared_, UpdaterState::with(UpdaterState::Kind::Available, *offered_));
    }

    void show_downloaded(OfferedRelease release, PackageInfo package) {
        offered_ = std::move(release);
        downloaded_ = std::move(package);
        offer_.reset();
        publish_state(*shared_, UpdaterState::with(UpdaterState::Kind::Ready, *offered_));
    }

    void download() {
        // Reset before the state is published, so a reader that sees Downloading does not pair it
        // with the percentage of an earlier attempt.
        shared_->percent.store(0);
        publish_state(*shared_, UpdaterState::with(UpdaterState::Kind::Downloading, *offered_));
        auto [progress_tx, progress_rx] = base::channel<std::int16_t>();
        std::vector<TrackedFile> files;
        // The list is filled only for a delta download. Left empty, it tells the relay to pass on
        // the framework's own values.
        if (packages_ && offer_->base && !offer_->deltas.empty()) {
            for (const PackageInfo& d : offer_->deltas) {
                for (const auto& path : {partial(*packages_, d.file_name), *packages_ / d.file_name})
                    files.push_back({size_on_disk(path), path, d.size, false});
            }
            const auto target = partial(*packages_, offer_->target.file_name);
            files.push_back({size_on_disk(target), target, offer_->target.size, false});
        }
        // Deltas count on top of the target because the tracked files include both: 80 MB with
        // deltas of 3 and 4 MB makes 87 MB.
        std::uint64_t total = offer_->target.size;
        for (const PackageInfo& d : offer_->deltas) total = add_saturating(total, d.size);
        std::thread relay;
        try {
            relay = std::thread([rx = std::move(progress_rx), files = std::move(files), total, shared = shared_]() mutable {
                (void)platform::set_thread_name("updater-progress");  // a name is for debuggers only
                relay_download_progress(std::move(rx), std::move(files), total, *shared);
            });
        } catch (const std::system_error&) {
            progress_tx.reset();  // no relay: the download runs without progress values
        }
        // The sender is moved away because the relay ends only when every sender is gone; one kept
        // here would make the join below wait forever.
        const base::Status done = framework_->download(*offer_, std::move(progress_tx));
        // Joined before the outcome is published, so no late percentage is written after Ready or
        // Failed.
        if (relay.joinable()) relay.join();
        // offer_ stays set on failure, so another StartDownload tries again.
        if (!done) return publish_state(*shared_, UpdaterState::failed(done.error().message, *offered_, FailStage::Download));
        downloaded_ = offer_->target;
        offer_.reset();
        publish_state(*shared_, UpdaterState::with(UpdaterState::Kind::Ready, *offered_));
    }

    void apply(const std::vector<std::string>& args) {
        const base::Status started = framework_->apply_after_exit(*downloaded_, silent_apply(args), args);
        // downloaded_ is kept here, so the apply can be repeated; after a successful start it is
        // cleared and further applies are ignored.
        if (!started) return publish_state(*shared_, UpdaterState::failed(started.error().message, *offered_, FailStage::Apply));
        publish_state(*shared_, UpdaterState::with(UpdaterState::Kind::Applying, *offered_));
        downloaded_.reset();
    }

    std::shared_ptr<UpdaterShared> shared_;
    base::Receiver<UpdaterCommand> commands_;
    FrameworkFactory factory_;
    std::shared_ptr<LastFeed> last_feed_;
    std::unique_ptr<UpdateFramework> framework_;
    std::optional<std::filesystem::path> packages_;
    std::optional<OfferedRelease> offered_;
    std::optional<UpdateOffer> offer_;         // phase Offered
    std::optional<PackageInfo> downloaded_;    // phase Downloaded
};

}  // namespace

std::string_view fail_stage_name(FailStage stage) {
    switch (stage) {
        case FailStage::Check: return "Check";
        case FailStage::Config: return "Config";
        case FailStage::Download: return "Download";
        case FailStage::Apply: return "Apply";
        case FailStage::Busy: return "Busy";
    }
    return "Check";
}

// The table is indexed by the enum's value, so its order must match Kind: Ready is 5 and names[5]
// is "ready".
std::string_view state_name(UpdaterState::Kind kind) {
    static constexpr std::string_view names[] = {"disabled", "checking", "up_to_date", "available", "downloading",
                                                 "ready",    "waiting",  "applying",   "failed"};
    return names[static_cast<std::size_t>(kind)];
}

void publish_state(UpdaterShared& shared, UpdaterState state) {
    {
        std::lock_guard lock(shared.mutex);
        shared.history.emplace_back(shared.generation.load() + 1, state);
        // Generation 0 takes a place too: publishing generation 16 makes 17 entries, drops 0 and
        // leaves 1 to 16.
        if (shared.history.size() > STATE_HISTORY) shared.history.pop_front();
        // The old state ends up in the parameter, so its strings and notes are freed after the
        // lock is released.
        std::swap(shared.state, state);
        // Raised under the lock so that a history entry never runs ahead of the counter.
        shared.generation.fetch_add(1);
    }
}

std::pair<std::uint32_t, UpdaterState> next_state_after(const UpdaterShared& shared, std::optional<std::uint32_t> seen) {
    std::lock_guard lock(shared.mutex);
    if (!seen) return shared.history.front();
    // The signed difference keeps the order across counter wrap: entry 0 after seen 4294967295
    // gives 1, which is newer. If the history holds 4 to 19 and seen is 1, the first newer entry
    // is 3 ahead, so the reader skips to 19.
    for (const auto& entry : shared.history)
        if (static_cast<std::int32_t>(entry.first - *seen) > 0) {
            if (entry.first - *seen == 1) return entry;
            break;
        }
    return {shared.generation.load(), shared.state};
}

UpdaterState snapshot_state(const UpdaterShared& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.state;
}

bool silent_apply(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--exit-after" || a == "--update-auto"; });
}

// The thread and the handle share ownership of the block, so the detached thread can still publish
// after the handle is gone.
UpdaterHandle spawn_updater_with(FrameworkFactory factory, std::shared_ptr<LastFeed> last_feed) {
    auto shared = std::make_shared<UpdaterShared>();
    auto [tx, rx] = base::channel<UpdaterCommand>();
    try {
        std::thread([run = std::make_shared<UpdaterRun>(shared, std::move(rx), std::move(factory), std::move(last_feed))] {
            (void)platform::set_thread_name("updater");  // a name is for debuggers only
            run->run();
        }).detach();
    } catch (const std::system_error& e) {
        // The caller still gets a usable handle and learns of the failure as a state, not as an
        // exception.
        publish_state(*shared, UpdaterState::failed(fmt::format("updater thread: {}", e.what()), std::nullopt, FailStage::Check));
    }
    return UpdaterHandle{std::move(tx), std::move(shared)};
}

void relay_download_progress(base::Receiver<std::int16_t> progress, std::vector<TrackedFile> files, std::uint64_t total,
                             UpdaterShared& shared) {
    std::uint8_t pct = 0;
    const auto file_based = [&] {
        std::uint64_t sum = 0;
        for (TrackedFile& f : files) {
            const auto now = size_on_disk(f.path);
            // A file left from before counts only once its size changes, then with its whole size;
            // one absent at the start counts from its first byte.
            if (!f.size_at_start || now != f.size_at_start) f.counted = true;
            if (f.counted) sum = add_saturating(sum, std::min(f.expected_size, now.value_or(0)));
        }
        const std::uint64_t denom = std::max<std::uint64_t>(total, 1);
        const std::uint64_t product = sum > std::numeric_limits<std::uint64_t>::max() / 100 ? std::numeric_limits<std::uint64_t>::max() : sum * 100;
        // Stops at 99 because files at full size do not prove the download finished; 100 comes
        // only from the framework's value. With 30 of 87 MB, 3000 / 87 gives 34, and an earlier 40
        // would stay.
        const auto value = static_cast<std::uint8_t>(std::min<std::uint64_t>(product / denom, 99));
        return std::max(value, pct);
    };
    for (;;) {
        std::int16_t v = 0;
        // The timeout lets the files be measured four times a second even while the framework
        // sends nothing.
        const base::Received got = progress.recv_for(std::chrono::milliseconds(250), v);
        if (got == base::Received::Closed) return;
        if (got == base::Received::Value) {
            if (files.empty()) pct = static_cast<std::uint8_t>(std::clamp<std::int16_t>(v, 0, 100));
            else pct = v >= 100 ? 100 : file_based();
        } else if (!files.empty()) {
            pct = file_based();
        }
        shared.percent.store(pct);
    }
}

}  // namespace updater
