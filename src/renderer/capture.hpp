#pragma once
// Offscreen capture: the target's pixels come back through a pixel buffer
// behind a fence; once it is done the buffer is mapped and handed as it is to
// an I/O job, which copies the rows out, then encodes the PNG and writes it
// through the atomic write (a capture written in place could be cut short by
// an immediate exit that follows it). The render thread only starts the copy,
// maps the buffer and, once the job has its rows, gives the buffer back. A request for the
// pixels themselves has the job hand the copied image to a future instead of a file.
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
    // Waits for the jobs still reading mapped buffers (the device frees those buffers with
    // itself) and for writes still running on its own threads.
    ~CaptureQueue();
    CaptureQueue(const CaptureQueue&) = delete;
    CaptureQueue& operator=(const CaptureQueue&) = delete;

    // Starts the readback now; the file is written once the GPU is done.
    std::shared_future<base::Status> request(Device& device, TargetHandle target, std::filesystem::path path);
    // The same for the window's back buffer: call after drawing, before the swap.
    std::shared_future<base::Status> request_window(Device& device, std::uint32_t width, std::uint32_t height,
                                                    std::filesystem::path path);
    // The target's pixels once the GPU is done; none when the readback could not start.
    std::future<std::optional<image::Rgba8Image>> request_pixels(Device& device, TargetHandle target);

    // Gives back the buffers whose rows their jobs have copied, then hands finished readbacks
    // to the writer; wait blocks on their fences, and fails those that cannot be read even so.
    void poll(Device& device, bool wait = false);
    // Readbacks not handed to the writer yet.
    std::size_t in_flight() const { return pending_.size(); }
    // Mapped buffers a job still reads, or that the next poll gives back.
    std::size_t mapped() const { return reading_.size(); }

private:
    struct Pending {
        ReadbackHandle readback;
        std::filesystem::path path;
        std::shared_ptr<std::promise<base::Status>> done;
        std::shared_ptr<std::promise<std::optional<image::Rgba8Image>>> pixels;  // set: no file
    };
    struct Reading {
        ReadbackHandle readback;
        std::shared_future<void> copied;  // ready once the job needs the buffer no more
    };
    std::shared_future<base::Status> enqueue(ReadbackHandle readback, std::filesystem::path path,
                                             std::string_view missing);
    IoScheduler io_;
    std::vector<Pending> pending_;
    std::vector<Reading> reading_;
    std::vector<std::thread> threads_;
};

// Reads a target back at once, waiting for the GPU.
std::optional<image::Rgba8Image> read_target(Device& device, TargetHandle target);

}  // namespace renderer
