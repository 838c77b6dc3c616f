#pragma once
// The other programs of the project and of its tool chain running beside this
// server, leaving out the server's own process family.
#include <cstdint>
#include <string>
#include <vector>

namespace server::busy {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::uint32_t parent = 0;  // 0 when none
    std::string name;
};

// The names that count, from a snapshot in the system's order; sorted, duplicates kept.
std::vector<std::string> busy_among(const std::vector<ProcessEntry>& snapshot, std::uint32_t self);

// Takes the snapshot now; empty when the process list cannot be read.
std::vector<std::string> busy_processes();

}  // namespace server::busy
