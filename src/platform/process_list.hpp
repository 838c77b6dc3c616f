#pragma once
// The processes running on the machine, as the proc file system lists them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace platform {

struct ProcessInfo {
    int pid = 0;
    std::string name;                           // comm: at most 15 bytes, may be cut mid-word
    std::optional<std::filesystem::path> exe;  // as program_file_of names it; none when unreadable (other users, kernel threads)
    int parent = 0;                             // 0 when none or when stat is unreadable
};

// The parent pid from the text of /proc/<pid>/stat: the field after the state, which follows
// the name in parentheses (the name itself may hold ")" and spaces). None when malformed.
std::optional<int> parent_from_stat(std::string_view stat);

// This process's pid.
int current_pid();

// Every numeric entry of proc_root with a readable comm, in ascending pid
// order. Processes that end while being read are left out.
base::Result<std::vector<ProcessInfo>> list_processes(
    const std::filesystem::path& proc_root = "/proc");

}  // namespace platform
