#pragma once
// What captures are taken from and how they are asked for: the images that
// can be drawn into and read back, the capture target, and the queue of
// screenshot requests that whichever plugin owns the renderer serves.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/world.hpp"

namespace client::app {

// Index into RenderImages.
struct ImageHandle {
    std::uint32_t index = 0;
    friend bool operator==(ImageHandle, ImageHandle) = default;
};

// An 8-bit sRGB RGBA image that can be drawn into and read back.
struct RenderImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Resource: the app's render images; the render plugin makes their GPU targets.
struct RenderImages {
    std::vector<RenderImage> images;

    ImageHandle add(RenderImage image) {
        images.push_back(image);
        return ImageHandle{static_cast<std::uint32_t>(images.size() - 1)};
    }
    const RenderImage* get(ImageHandle h) const { return h.index < images.size() ? &images[h.index] : nullptr; }
};

// Resource: where captures are taken from.
struct CaptureTarget {
    enum class Kind : std::uint8_t { Image, PrimaryWindow };
    Kind kind = Kind::Image;
    ImageHandle image;
    float scale = 1.0f;

    static CaptureTarget of_image(ImageHandle h) { return {Kind::Image, h, 1.0f}; }
    static CaptureTarget primary_window() { return {Kind::PrimaryWindow, {}, 1.0f}; }
    friend bool operator==(const CaptureTarget&, const CaptureTarget&) = default;
};

struct ScreenshotRequest {
    CaptureTarget target;
    std::filesystem::path path;  // written as PNG once the frame is read back
};

// Resource: requests not yet taken by a renderer.
struct ScreenshotRequests {
    std::vector<ScreenshotRequest> pending;
};

// Resource: the paths whose capture the renderer could not write, since each was last asked
// for. A run waiting for its file ends on such a failure at once: the file will not come.
struct FailedCaptures {
    std::vector<std::filesystem::path> paths;
};

// Asks for a screenshot of the target, saved to path once read back; a failure noted for that
// path before is forgotten.
void capture_request_target(engine::World& world, const CaptureTarget& target, std::filesystem::path path);

// Called by the renderer that owns the request when its file cannot be written.
void note_capture_failed(engine::World& world, std::filesystem::path path);

// Whether the capture last asked for at path has failed.
bool capture_failed(const engine::World& world, const std::filesystem::path& path);

}  // namespace client::app
