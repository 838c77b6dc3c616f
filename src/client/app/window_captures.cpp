/*
 * Carries window captures from request to result over several frames. take empties the world's
 * request lists and starts the readbacks; on later frames poll settles the file writes and deliver
 * hands finished images to their callbacks. present_frame calls poll and deliver before drawing
 * and take after it, so a capture is never finished by the frame that started it.
 */
#include "client/app/window_captures.hpp"

#include <chrono>

#include "client/app/capture_target.hpp"
#include "engine/log.hpp"
#include "engine/tasks.hpp"

namespace client::app {

renderer::IoScheduler io_pool_scheduler(engine::World& world) {
    auto* pools = world.get_resource_mut<engine::TaskPools>();
    if (pools == nullptr) return {};
    // Holds a pointer into the TaskPools resource, which must therefore stay in place for as long
    // as the scheduler is used.
    return [io = &pools->io](std::function<void()> job) { io->spawn(std::move(job)).detach(); };
}

void WindowCaptures::take(engine::World& world, renderer::Device& device, std::uint32_t width, std::uint32_t height) {
    if (auto* images = world.get_resource_mut<WindowImageRequests>()) {
        // A readback the device refuses never calls back; its requester owns that case.
        for (CapturedImage& on_image : images->pending) {
            const renderer::ReadbackHandle readback = device.start_window_readback(width, height);
            if (readback.valid()) images_.push_back({readback, std::move(on_image)});
        }
        images->pending.clear();
    }
    auto* requests = world.get_resource_mut<ScreenshotRequests>();
    if (requests == nullptr) return;
    // Image captures are left for the offscreen renderer.
    std::erase_if(requests->pending, [&](ScreenshotRequest& r) {
        if (r.target.kind != CaptureTarget::Kind::PrimaryWindow) return false;
        writes_.push_back({r.path, queue_.request_window(device, width, height, r.path)});
        return true;
    });
}

void WindowCaptures::poll(engine::World& world, renderer::Device& device, bool wait) {
    // The queue goes first, so a write that has completed by the end of this call is counted below
    // in the same frame.
    queue_.poll(device, wait);
    std::erase_if(writes_, [&](const PendingWrite& w) {
        // A zero wait only asks whether the write is done; an unfinished one stays listed for a
        // later poll.
        if (w.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        if (const base::Status& s = w.done.get(); s) {
            ++written_;
        } else {
            ++failed_;
            engine::log::error("capture", "cannot write {}: {}", w.path.string(), s.error().message);
            note_capture_failed(world, w.path);
        }
        return true;
    });
}

void WindowCaptures::deliver(engine::World& world, renderer::Device& device) {
    std::vector<std::pair<CapturedImage, renderer::image::Rgba8Image>> ready;
    std::erase_if(images_, [&](PendingImage& p) {
        // Asks without waiting, so an unready readback is kept and does not hold up those behind
        // it.
        auto pixels = device.poll_readback(p.readback, false);
        if (!pixels) return false;
        ready.emplace_back(std::move(p.on_image), std::move(*pixels));
        return true;
    });
    // Called after the list is settled: a callback may ask for the next capture.
    for (auto& [callback, image] : ready) callback(world, std::move(image));
}

}  // namespace client::app
