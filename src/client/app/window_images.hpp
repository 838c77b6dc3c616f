#pragma once
// Frames of the primary window handed to a callback instead of a file, and the window's size as
// last presented: what a requester on the main thread needs to ask for one.
#include <cstdint>
#include <functional>
#include <vector>

#include "client/app/capture_target.hpp"
#include "engine/world.hpp"
#include "renderer/image/png.hpp"

namespace client::app {

// Called on the main thread with the read-back frame (8-bit RGBA, top row first).
using CapturedImage = std::function<void(engine::World&, renderer::image::Rgba8Image)>;

// Resource: callbacks waiting for the next presented frame.
struct WindowImageRequests {
    std::vector<CapturedImage> pending;
};

// Resource: callbacks waiting for the next frame drawn into a render image, served by the
// offscreen renderer as the window serves WindowImageRequests.
struct ImageReadbackRequest {
    ImageHandle image;
    CapturedImage on_image;
};
struct ImageReadbackRequests {
    std::vector<ImageReadbackRequest> pending;
};

// Asks for the capture target's next frame: a render image's read-back when the scene draws
// offscreen, the window's next present otherwise.
inline void request_target_frame(engine::World& w, CapturedImage on_image) {
    const CaptureTarget& target = w.resource<CaptureTarget>();
    if (target.kind == CaptureTarget::Kind::Image) {
        w.init_resource<ImageReadbackRequests>().pending.push_back({target.image, std::move(on_image)});
    } else {
        w.init_resource<WindowImageRequests>().pending.push_back(std::move(on_image));
    }
}

// Resource: the physical size of the last frame the primary window presented.
struct PresentedSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace client::app
