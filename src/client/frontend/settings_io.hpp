#pragma once
// The front end's reads and writes of settings.json through the shell's
// document: every write re-reads the newest file under its lock and replaces
// only the caller's section.
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "client/shell/flow_types.hpp"

namespace client::frontend {

// The document now on disk; none without a file or when it cannot be read.
std::optional<base::json::Value> read_settings_doc(const shell::SettingsFile* file);

// Without a file or a path: success, nothing written.
base::Status save_settings_key(const shell::SettingsFile* file, std::string_view key, base::json::Value value);

}  // namespace client::frontend
