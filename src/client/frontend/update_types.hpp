#pragma once
// The client's side of self-updating: the copy of the updater's state the card shows, the link
// to the updater thread, the test hooks, and the wait for other copies of the game before a
// restart into a downloaded release.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updater/running_copies.hpp"
#include "updater/updater_thread.hpp"

namespace client::frontend {

// Resource: the updater's state as this frame sees it; rewritten only when it really changed.
using UpdateState = updater::UpdaterState;
using UpdateKind = updater::UpdaterState::Kind;
using Release = updater::OfferedRelease;

// Resource: the updater generation the inserted UpdateState came from.
struct UpdateStateGeneration {
    std::uint32_t value = 0;
};

// Resource: the test hooks --update-report and --update-auto.
struct UpdateHooks {
    std::optional<std::filesystem::path> report;
    bool auto_press = false;
};

// Resource, present while updates are on.
struct UpdaterLink {
    updater::UpdaterHandle handle;
    std::vector<std::string> hook_args;       // what the restarted client is given after its own arguments
    std::optional<std::uint32_t> restart_mark;  // the generation at the last request; presses wait for it to move
    // The other running programs of the install's program folder.
    std::function<std::vector<updater::GameProcess>()> process_check;

    std::uint32_t generation() const { return handle.shared->generation.load(); }
    std::uint8_t percent() const { return handle.shared->percent.load(); }
};

// Resource, present while a restart waits for other copies of the game to end.
struct Guard {
    Release release;
    double since = 0.0;
    double next_poll = 0.0;
};

// Resource: the download percentage last reported.
struct UpdatePct {
    std::uint8_t value = 0;
};

// Message: the card's action button was pressed.
struct UpdatePress {};

// Markers of the download bar's parts.
struct ProgressFill {};
struct ProgressText {};

}  // namespace client::frontend
