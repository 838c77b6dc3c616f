#pragma once
// The files the final save tried to write and what became of each. Files cannot all be written
// at once, so a stop on a full disk can leave some holding the stop and others an earlier save;
// when any is left behind, one report names both groups, each stale file with the time its
// contents were written.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "engine/world.hpp"

namespace server::persistence {

inline constexpr std::string_view REPORT_FINAL_SAVE_FILES = "server::persistence::report_final_save_files";

struct FinalSaveFiles {
    std::vector<std::filesystem::path> written;
    std::vector<std::filesystem::path> unsaved;  // failed, or not tried after an earlier failure
};

// Each feature's final save notes its files here; without the resource (no world folder)
// nothing is kept.
void note_final_file(engine::World& world, const std::filesystem::path& path, bool written);

// The report's lines: empty when nothing was left unsaved. `folder` shortens the paths under it.
std::vector<std::string> final_save_report(const FinalSaveFiles& files, const std::filesystem::path& folder,
                                           std::uint64_t tick);

// Last, after every final save and before the exit.
void report_final_save_files(engine::World& world);

}  // namespace server::persistence
