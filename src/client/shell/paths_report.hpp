#pragma once
// The data paths in the log at start-up: each notice as a warning, then one
// summary line.
#include <string>

#include "client/shell/flow_types.hpp"
#include "client/shell/paths.hpp"
#include "engine/world.hpp"

namespace client::shell {

// "paths: installed={} version={} data={} assets={}".
std::string paths_summary(const DataPaths& paths, const LaunchOptions* launch, const std::filesystem::path& assets);
void report_paths(engine::World& world);

}  // namespace client::shell
