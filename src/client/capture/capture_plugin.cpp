#include "client/capture/capture_plugin.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "client/app/capture_target.hpp"
#include "client/capture/offscreen_app.hpp"
#include "engine/log.hpp"
#include "platform/atomic_write.hpp"
#include "platform/paths.hpp"

namespace client::capture {

std::expected<void, std::string> prepare_out_path(const std::filesystem::path& path) {
    // "" or "dir/" (or "dir/." and "dir/..", which name its folder) would be found out only by the
    // write once the frames are drawn, and "dir" made on the way.
    if (!path.has_filename() || path.filename() == "." || path.filename() == "..")
        return std::unexpected(fmt::format("no file name in \"{}\"", path.string()));
    // Only a file is replaced: remove would take an empty folder with it, or a pipe or a device
    // (as root, /dev/null).
    if (auto refusal = platform::output_path_refusal(path))
        return std::unexpected(fmt::format("cannot replace {}: {}", path.string(), *refusal));
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // A path through a plain file holds nothing either; creating its folder reports that.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        return std::unexpected(fmt::format("cannot replace {}: {}", path.string(), ec.message()));
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        if (auto made = platform::create_folders(folder); !made) return std::unexpected("cannot create " + made.error().message);
    }
    // A folder that stands but this user may not write in (read-only, another user's) would
    // refuse the image only once it is drawn.
    if (auto refusal = platform::unwritable_place_refusal(path))
        return std::unexpected(fmt::format("cannot write {}: {}", path.string(), *refusal));
    return {};
}

void ensure_out_dir(const std::filesystem::path& path) {
    auto prepared = prepare_out_path(path);
    if (prepared) return;
    engine::log::flush();
    std::fprintf(stderr, "%s\n", prepared.error().c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    // Before any app runs, with the task pools' threads already started: end here.
    std::_Exit(1);
}

void CaptureFrameAt::operator()(engine::World& world) {
    ++frame_;
    if (frame_ == target_) {
        client::app::capture_request_target(world, world.resource<client::app::CaptureTarget>(), path_);
        return;
    }
    if (frame_ < target_) return;
    std::error_code ec;
    // The write goes through a rename, so the file exists only once complete.
    if (std::filesystem::exists(path_, ec)) {
        world.send(engine::AppExit::success());
    } else if (client::app::capture_failed(world, path_) ||
               std::uint64_t{frame_} > std::uint64_t{target_} + CAPTURE_GRACE_UPDATES) {
        // A write the renderer has given up on is not waited for: the grace covers only a
        // readback still on its way.
        engine::log::error("capture", "{} was not written", path_.string());
        world.send(engine::AppExit::error(1));
    }
}

void CapturePlugin::build(engine::App& app) const {
    ensure_out_dir(path);
    // A windowed app (offscreen_app with an app) captures its window; an
    // image there would have no renderer to draw or read it.
    const client::app::CaptureTarget* target = app.world().get_resource<client::app::CaptureTarget>();
    if (target == nullptr || target->kind != client::app::CaptureTarget::Kind::PrimaryWindow) add_capture_target(app, width, height);
    app.add_systems(engine::Update, engine::system("capture::capture_frame_at", CaptureFrameAt(path, frames)));
}

}  // namespace client::capture
