#pragma once
// Swapping two folders (or files) in one step: a reader sees either both old or both new names.
#include <filesystem>

#include "base/error.hpp"

namespace platform {

// renameat2 with RENAME_EXCHANGE: both paths must exist. A file system that cannot exchange
// gives Unsupported, and nothing has moved.
base::Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// rename(2): from replaces to (an empty folder, or a file), in one step.
base::Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform
