#include "client/app/capture_target.hpp"

namespace client::app {

void capture_request_target(engine::World& world, const CaptureTarget& target, std::filesystem::path path) {
    world.init_resource<ScreenshotRequests>().pending.push_back({target, std::move(path)});
}

}  // namespace client::app
