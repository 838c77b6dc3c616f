/*
 * Moves each readback through two lists: pending_ until its buffer can be mapped, then reading_
 * until a job has copied the rows. Device calls stay on the thread that makes requests and polls;
 * jobs touch only mapped memory, the file and their promises. poll has to keep being called, since
 * it both starts the jobs and gives the buffers back.
 */
#include "renderer/capture.hpp"

#include <chrono>

#include "renderer/image/png_strips.hpp"

namespace renderer {

CaptureQueue::CaptureQueue(IoScheduler io) : io_(std::move(io)) {
    // The lambda holds this, which stays valid because the queue can be neither copied nor moved.
    if (!io_) io_ = [this](std::function<void()> job) { threads_.emplace_back(std::move(job)); };
}

CaptureQueue::~CaptureQueue() {
    // With a caller's scheduler threads_ stays empty, so these futures are the only wait for its
    // jobs' copies; its file writes are not waited for.
    for (const Reading& r : reading_) r.copied.wait();
    for (std::thread& t : threads_) t.join();
}

std::shared_future<base::Status> CaptureQueue::request(Device& device, TargetHandle target, std::filesystem::path path) {
    return enqueue(device.start_readback(target), std::move(path), "capture: no such render target");
}

std::shared_future<base::Status> CaptureQueue::request_window(Device& device, std::uint32_t width, std::uint32_t height,
                                                              std::filesystem::path path) {
    return enqueue(device.start_window_readback(width, height), std::move(path), "capture: the window has no pixels");
}

std::future<std::optional<image::Rgba8Image>> CaptureQueue::request_pixels(Device& device, TargetHandle target) {
    auto pixels = std::make_shared<std::promise<std::optional<image::Rgba8Image>>>();
    std::future<std::optional<image::Rgba8Image>> result = pixels->get_future();
    const ReadbackHandle readback = device.start_readback(target);
    // A readback that did not start never enters pending_; its future is ready on return.
    if (!readback.valid()) {
        pixels->set_value(std::nullopt);
        return result;
    }
    // Exactly one of done and pixels is set in an entry, and poll picks the kind of job by it.
    pending_.push_back({readback, {}, nullptr, std::move(pixels)});
    return result;
}

std::shared_future<base::Status> CaptureQueue::enqueue(ReadbackHandle readback, std::filesystem::path path,
                                                       std::string_view missing) {
    auto done = std::make_shared<std::promise<base::Status>>();
    std::shared_future<base::Status> result = done->get_future().share();
    if (!readback.valid()) {
        done->set_value(base::fail(base::ErrorKind::InvalidArgument, std::string(missing)));
        return result;
    }
    pending_.push_back({readback, std::move(path), std::move(done), nullptr});
    return result;
}

void CaptureQueue::poll(Device& device, bool wait) {
    // The job only signals; the release happens here because it belongs to the device's thread.
    // The zero timeout means this step does not block, even when wait is true.
    std::erase_if(reading_, [&](const Reading& r) {
        if (r.copied.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        device.release_readback(r.readback);
        return true;
    });
    // The index advances only past entries that are not ready, since erasing one moves the next
    // into its place.
    for (std::size_t i = 0; i < pending_.size();) {
        const std::optional<MappedReadback> pixels = device.map_readback(pending_[i].readback, wait);
        if (!pixels && wait) {
            // Waited for and still unreadable, it never will be: its waiter hears so now.
            Pending& p = pending_[i];
            if (p.pixels) p.pixels->set_value(std::nullopt);
            else p.done->set_value(base::fail(base::ErrorKind::Internal, "capture: the readback cannot be read"));
            device.release_readback(p.readback);
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (!pixels) {
            ++i;
            continue;
        }
        // The rows are copied out by the job, not here: a 2560 x 1440 frame's copy costs the
        // frame's thread milliseconds. A job dropped unrun breaks the promise, which also
        // counts as done with the buffer.
        auto copied = std::make_shared<std::promise<void>>();
        reading_.push_back({pending_[i].readback, copied->get_future().share()});
        // In strips on every processor: a 2560 x 1440 frame takes seconds through the
        // single-threaded writer and a scene's exit waits on it.
        if (pending_[i].pixels) {
            // The job captures the view and the promises by value, because the pending_ entry is
            // erased right after scheduling.
            io_([pixels = *pixels, copied, out = pending_[i].pixels] {
                image::Rgba8Image image = pixels.copy();
                copied->set_value();
                out->set_value(std::move(image));
            });
        } else {
            io_([pixels = *pixels, copied, path = pending_[i].path, done = pending_[i].done] {
                const image::Rgba8Image image = pixels.copy();
                // Signalled before the encoding, so a poll can give the buffer back while the PNG
                // is still being written.
                copied->set_value();
                done->set_value(image::save_png_strips(path, image));
            });
        }
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::optional<image::Rgba8Image> read_target(Device& device, TargetHandle target) {
    const ReadbackHandle r = device.start_readback(target);
    if (!r.valid()) return std::nullopt;
    // poll_readback releases the buffer after its copy, so the queue's lists are not involved.
    return device.poll_readback(r, true);
}

}  // namespace renderer
