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

// Resource: the physical size of the last frame the primary window presented.
struct PresentedSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace client::app
