#pragma once
// The updater's worker thread. It asks the framework for a newer release, publishes what it
// finds in a shared block that the menu's card reads each frame, downloads on request while a
// second thread turns progress into a percentage, and hands the package to the installer.
// The frame thread meets it only through the block (one lock, two atomics) and the commands.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "updater/framework.hpp"
#include "updater/install_source.hpp"
#include "updater/notes.hpp"
#include "updater/release_source.hpp"

namespace updater {

enum class FailStage : std::uint8_t { Check = 0, Config = 1, Download = 2, Apply = 3, Busy = 4 };
std::string_view fail_stage_name(FailStage stage);

struct OfferedRelease {
    std::string version;
    std::vector<ReleaseNotes> notes;  // the offered release first, then those it skips
    std::uint64_t size = 0;
    friend bool operator==(const OfferedRelease&, const OfferedRelease&) = default;
};

struct UpdaterState {
    enum class Kind : std::uint8_t { Disabled, Checking, UpToDate, Available, Downloading, Ready, Waiting, Applying, Failed };
    Kind kind = Kind::Checking;
    std::optional<OfferedRelease> release;  // always from Available to Applying; optional with Failed
    bool other_window = false;              // Waiting
    std::string message;                    // Failed
    FailStage stage = FailStage::Check;     // Failed

    static UpdaterState plain(Kind kind) { return UpdaterState{kind, std::nullopt, false, {}, FailStage::Check}; }
    static UpdaterState with(Kind kind, OfferedRelease release) { return UpdaterState{kind, std::move(release), false, {}, FailStage::Check}; }
    static UpdaterState waiting(OfferedRelease release, bool other_window) {
        return UpdaterState{Kind::Waiting, std::move(release), other_window, {}, FailStage::Check};
    }
    static UpdaterState failed(std::string message, std::optional<OfferedRelease> release, FailStage stage) {
        return UpdaterState{Kind::Failed, std::move(release), false, std::move(message), stage};
    }
    friend bool operator==(const UpdaterState&, const UpdaterState&) = default;
};
// "disabled", "checking", ..., "failed": the state's name in the update report.
std::string_view state_name(UpdaterState::Kind kind);

inline constexpr std::size_t STATE_HISTORY = 16;

struct UpdaterShared {
    mutable std::mutex mutex;
    UpdaterState state;
    // The latest states with their generations, the first state (generation 0) included, so a
    // reader slower than the thread can still show each state in turn.
    std::deque<std::pair<std::uint32_t, UpdaterState>> history{{0, UpdaterState{}}};
    std::atomic<std::uint32_t> generation{0};
    std::atomic<std::uint8_t> percent{0};
};

void publish_state(UpdaterShared& shared, UpdaterState state);
UpdaterState snapshot_state(const UpdaterShared& shared);
// The oldest state published after generation `seen` (any state when none was seen) with its
// generation; the latest state when the history no longer reaches back that far.
std::pair<std::uint32_t, UpdaterState> next_state_after(const UpdaterShared& shared, std::optional<std::uint32_t> seen);

struct StartDownload {};
struct ApplyAndRestart {
    std::vector<std::string> args;
};
using UpdaterCommand = std::variant<StartDownload, ApplyAndRestart>;

// Kept by the front end. Dropping the last handle ends the thread after its current command.
struct UpdaterHandle {
    base::Sender<UpdaterCommand> commands;
    std::shared_ptr<UpdaterShared> shared;
};

// The real updater for an install at `root`.
UpdaterHandle spawn_updater(const std::filesystem::path& root, const SourceLocation& location);
// The thread over any framework; `last_feed` is what the framework's source fills.
UpdaterHandle spawn_updater_with(FrameworkFactory factory, std::shared_ptr<LastFeed> last_feed);

// The silent flag of an apply: an argument exactly "--exit-after" or "--update-auto".
bool silent_apply(const std::vector<std::string>& args);

// One file that a delta download writes, watched for progress.
struct TrackedFile {
    std::optional<std::uint64_t> size_at_start;
    std::filesystem::path path;
    std::uint64_t expected_size = 0;
    bool counted = false;
};
// The "updater-progress" loop: percentages from the framework's values, or from the files on
// disk while delta packages download. Ends when every sender has gone.
void relay_download_progress(base::Receiver<std::int16_t> progress, std::vector<TrackedFile> files, std::uint64_t total,
                             UpdaterShared& shared);

}  // namespace updater
