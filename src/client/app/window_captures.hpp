#pragma once
// Screenshots of the primary window: its back buffer is read after the frame
// is drawn and before the swap, and the PNG is written off the main thread.
#include <cstdint>
#include <filesystem>
#include <future>

#include "base/error.hpp"
#include "client/app/window_images.hpp"
#include "engine/world.hpp"
#include "renderer/capture.hpp"

namespace client::app {

// Runs jobs on the world's I/O pool; empty (a thread per job) without task pools.
renderer::IoScheduler io_pool_scheduler(engine::World& world);

class WindowCaptures {
public:
    explicit WindowCaptures(renderer::IoScheduler io = {}) : queue_(std::move(io)) {}

    // Takes the window's pending requests and starts their readbacks of the
    // width x height back buffer; call between drawing and the swap.
    void take(engine::World& world, renderer::Device& device, std::uint32_t width, std::uint32_t height);
    // Hands finished readbacks to the writer; the writes that failed are logged and noted in
    // the world's FailedCaptures.
    void poll(engine::World& world, renderer::Device& device, bool wait = false);
    // Hands the finished readbacks of requests with a callback to their callbacks.
    void deliver(engine::World& world, renderer::Device& device);

    std::size_t in_flight() const { return writes_.size(); }
    std::uint64_t written() const { return written_; }
    std::uint64_t failed() const { return failed_; }

private:
    struct PendingWrite {
        std::filesystem::path path;
        std::shared_future<base::Status> done;
    };
    struct PendingImage {
        renderer::ReadbackHandle readback;
        CapturedImage on_image;
    };
    renderer::CaptureQueue queue_;
    std::vector<PendingWrite> writes_;
    std::vector<PendingImage> images_;
    std::uint64_t written_ = 0;
    std::uint64_t failed_ = 0;
};

}  // namespace client::app
