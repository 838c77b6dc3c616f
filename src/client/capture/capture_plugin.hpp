#pragma once
// Takes one capture at a given update and ends the run once the file is on
// disk, or with status 1 when it has not appeared within the grace.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/app.hpp"

namespace client::capture {

// Updates after the request that the readback and write may take.
inline constexpr std::uint32_t CAPTURE_GRACE_UPDATES = 600;

// Removes a file left at path (a missing one is fine; a folder, pipe, socket or device is refused) and creates the
// missing folders above it; the error is "cannot replace {}: {}" or
// "cannot create {}: {}".
std::expected<void, std::string> prepare_out_path(const std::filesystem::path& path);

// prepare_out_path, or the error on standard error and status 1. A stale
// file removed here is never taken for this run's capture.
void ensure_out_dir(const std::filesystem::path& path);

// The per-update system: counts updates from 1, asks for the capture on
// update `target`, then asks for exit 0 on every update on which the file
// exists, or logs "capture: {} was not written" and asks for exit 1 once
// `target` + CAPTURE_GRACE_UPDATES updates have passed without it, or at once
// when the renderer has noted the write as failed.
class CaptureFrameAt {
public:
    CaptureFrameAt(std::filesystem::path path, std::uint32_t target) : path_(std::move(path)), target_(target) {}
    void operator()(engine::World& world);

private:
    std::filesystem::path path_;
    std::uint32_t frame_ = 0;
    std::uint32_t target_;
};

// Build: ensure_out_dir of path, a capture image of the size as the target
// (kept as the primary window when the app already captures its window), and
// the capture system in Update.
struct CapturePlugin {
    std::filesystem::path path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frames = 0;  // the update, counted from 1, on which the capture is asked for

    std::string_view name() const { return "client::capture::CapturePlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::capture
