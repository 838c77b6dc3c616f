#pragma once
// Offscreen capture: the target's pixels come back through a pixel buffer
// behind a fence, then the PNG is encoded and written through the atomic
// write off the render thread (a capture written in place could be cut short
// by an immediate exit that follows it).
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "renderer/device.hpp"

namespace renderer {

// Runs a job somewhere else; the default starts a thread per job.
using IoScheduler = std::function<void(std::function<void()>)>;

class CaptureQueue {
public:
    explicit CaptureQueue(IoScheduler io = {});
    ~CaptureQueue();  // waits for writes still running on its own threads
    CaptureQueue(const CaptureQueue&) = delete;
    CaptureQueue& operator=(const CaptureQueue&) = delete;

    // Starts the readback now; the file is written once the GPU is done.
    std::shared_future<base::Status> request(Device& device, TargetHandle target, std::filesystem::path path);
    // The same for the window's back buffer: call after drawing, before the swap.
    std::shared_future<base::Status> request_window(Device& device, std::uint32_t width, std::uint32_t height,
                                                    std::filesystem::path path);

    // Hands finished readbacks to the writer; wait blocks on their fences.
    void poll(Device& device, bool wait = false);
    std::size_t in_flight() const { return pending_.size(); }

private:
    struct Pending {
        ReadbackHandle readback;
        std::filesystem::path path;
        std::shared_ptr<std::promise<base::Status>> done;
    };
    std::shared_future<base::Status> enqueue(ReadbackHandle readback, std::filesystem::path path,
                                             std::string_view missing);
    IoScheduler io_;
    std::vector<Pending> pending_;
    std::vector<std::thread> threads_;
};

// Reads a target back at once, waiting for the GPU.
std::optional<image::Rgba8Image> read_target(Device& device, TargetHandle target);

}  // namespace renderer
