#pragma once
// The client's first question at start: is this a plain launch of an installed copy with no other
// program of the install running? Only then may an update already downloaded be applied before the game
// opens. Any doubt (an argument, no install, a process list that cannot be read) answers no.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace updater {

bool updater_startup_hook(std::span<const std::string> arguments, const std::filesystem::path& executable,
                          std::uint32_t own_pid, const std::filesystem::path& proc_root = "/proc");

}  // namespace updater
