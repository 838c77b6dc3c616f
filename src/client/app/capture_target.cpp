/*
 * Keeps the queue of screenshot requests and the list of failed paths as world resources, each
 * made on first use; asking for a path again clears its failure.
 */
#include "client/app/capture_target.hpp"

#include <algorithm>

namespace client::app {

void capture_request_target(engine::World& world, const CaptureTarget& target, std::filesystem::path path) {
    // Must come before the push, which moves `path` away.
    if (auto* failed = world.get_resource_mut<FailedCaptures>()) std::erase(failed->paths, path);
    world.init_resource<ScreenshotRequests>().pending.push_back({target, std::move(path)});
}

void note_capture_failed(engine::World& world, std::filesystem::path path) {
    auto& failed = world.init_resource<FailedCaptures>().paths;
    // Each path is kept once, so repeated failures do not grow the list.
    if (std::find(failed.begin(), failed.end(), path) == failed.end()) failed.push_back(std::move(path));
}

bool capture_failed(const engine::World& world, const std::filesystem::path& path) {
    const auto* failed = world.get_resource<FailedCaptures>();
    return failed != nullptr && std::find(failed->paths.begin(), failed->paths.end(), path) != failed->paths.end();
}

}  // namespace client::app
