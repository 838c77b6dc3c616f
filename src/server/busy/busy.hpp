#pragma once
// The other programs of the project and of its tool chain running beside this
// server, leaving out the server's own process family (the shared report of the game library).
#include <cstdint>
#include <string>
#include <vector>

#include "game/process_report.hpp"

namespace server::busy {

using ProcessEntry = game::ProcessEntry;

// The names that count, from a snapshot in the system's order; sorted, duplicates kept.
inline std::vector<std::string> busy_among(const std::vector<ProcessEntry>& snapshot, std::uint32_t self) {
    return game::busy_among(snapshot, self);
}

// Takes the snapshot now; empty when the process list cannot be read.
inline std::vector<std::string> busy_processes() { return game::process_report(); }

}  // namespace server::busy
