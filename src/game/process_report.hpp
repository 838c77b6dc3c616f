#pragma once
// The other programs that disturb a timed run: other copies of the project's programs and the
// build tools, leaving out the caller's own process family.
#include <cstdint>
#include <string>
#include <vector>

namespace game {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::uint32_t parent = 0;  // 0 when none
    std::string name;
};

// The names that count, from a snapshot in the system's order; sorted, duplicates kept.
std::vector<std::string> busy_among(const std::vector<ProcessEntry>& snapshot, std::uint32_t self);

// Takes the snapshot now; empty when the process list cannot be read.
std::vector<std::string> process_report();

}  // namespace game
