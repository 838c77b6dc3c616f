/*
 * Loads a JPEG away from the frame loop and lays it behind the menu. load_key_art queues the read
 * and decode and leaves the task in the KeyArtImage resource; show_key_art polls it, moves the
 * pixels into UiImages and gives the index to KeyArt nodes. fit_key_art works from the stored
 * width and height, which stay zero until a decode has succeeded.
 */
#include "client/frontend/key_art.hpp"

#include <turbojpeg.h>

#include "engine/log.hpp"
#include "platform/asset_root.hpp"
#include "platform/files.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::frontend {
namespace {

}  // namespace

std::optional<ui_toolkit::UiImage> decode_key_art(const std::string& bytes) {
    tjhandle h = tjInitDecompress();
    if (!h) return std::nullopt;
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    int w = 0, hh = 0, sub = 0, cs = 0;
    std::optional<ui_toolkit::UiImage> out;
    // The header is checked before the pixel buffer is allocated, so a picture claiming a side
    // above KEY_ART_MAX_SIDE costs no memory.
    if (tjDecompressHeader3(h, src, static_cast<unsigned long>(bytes.size()), &w, &hh, &sub, &cs) == 0 && w > 0 &&
        hh > 0 && w <= KEY_ART_MAX_SIDE && hh <= KEY_ART_MAX_SIDE) {
        ui_toolkit::UiImage img;
        img.width = static_cast<std::uint32_t>(w);
        img.height = static_cast<std::uint32_t>(hh);
        // Multiplied in std::size_t so the product does not wrap at 32 bits; 1920 x 1080 takes
        // 8,294,400 bytes.
        img.rgba.resize(std::size_t{img.width} * img.height * 4);
        // Pitch 0 means rows without padding, which the buffer's size relies on.
        if (tjDecompress2(h, src, static_cast<unsigned long>(bytes.size()), img.rgba.data(), w, 0, hh, TJPF_RGBA, 0) == 0)
            out = std::move(img);
    }
    tjDestroy(h);
    return out;
}

std::optional<ui_toolkit::UiImage> read_key_art(const std::filesystem::path& file) {
    auto bytes = platform::read_file(file.string(), KEY_ART_MAX_BYTES);
    if (!bytes) {
        // The read's error already names the file.
        engine::log::warn("client::frontend", "{}", bytes.error().message);
        return std::nullopt;
    }
    auto image = decode_key_art(*bytes);
    if (!image) engine::log::warn("client::frontend", "{}: not a JPEG picture", file.string());
    return image;
}

void load_key_art(engine::World& w) {
    auto& art = w.init_resource<KeyArtImage>();
    if (art.file.empty()) art.file = platform::asset_root() / KEY_ART_FILE;
    auto* pools = w.get_resource_mut<engine::TaskPools>();
    if (!pools) return;
    // The job gets its own copy of the path and so does not touch the world from another thread.
    art.task = pools->io.spawn([file = art.file]() { return read_key_art(file); });
}

void show_key_art(engine::World& w) {
    auto* art = w.get_resource_mut<KeyArtImage>();
    if (!art) return;
    if (art->task) {
        auto done = art->task->poll();
        // No outer value means still running; an empty inner one means the read or decode failed,
        // and image then stays empty.
        if (!done) return;
        art->task.reset();
        if (*done) {
            art->width = (*done)->width;
            art->height = (*done)->height;
            art->image = w.init_resource<ui_toolkit::UiImages>().add(std::move(**done));
        }
    }
    if (!art->image) return;
    const std::uint32_t index = *art->image;
    w.each<const KeyArt>([&](engine::Entity e, const KeyArt&) {
        if (!w.has<ui_toolkit::ImageNode>(e)) w.commands().entity(e).insert(ui_toolkit::ImageNode{index});
    });
}

void fit_key_art(engine::World& w) {
    const auto* art = w.get_resource<KeyArtImage>();
    if (!art || art->width == 0 || art->height == 0) return;
    const glm::vec2 view = w.resource<ui_toolkit::UiViewport>().size;
    // The larger ratio covers both sides: 1920 x 1080 in a 1600 x 1200 window gives 1.111, so at
    // UI factor 1 the width is 2133 and left is -267.
    const float scale = std::max(view.x / float(art->width), view.y / float(art->height));
    const float ui = w.resource<ui_toolkit::UiScale>().factor;
    // Logical pixels: the picture covers the window, its middle in the middle.
    const float width = float(art->width) * scale / ui;
    const float height = float(art->height) * scale / ui;
    const float left = (view.x / ui - width) / 2.0f;
    const float top = (view.y / ui - height) / 2.0f;
    w.each<const KeyArt>([&](engine::Entity e, const KeyArt&) {
        const auto* node = w.get<ui_toolkit::Node>(e);
        if (!node) return;
        ui_toolkit::Node want = *node;
        want.position_type = ui_toolkit::PositionType::Absolute;
        want.left = ui_toolkit::Val::px(left);
        want.top = ui_toolkit::Val::px(top);
        want.width = ui_toolkit::Val::px(width);
        want.height = ui_toolkit::Val::px(height);
        if (!(want == *node)) *w.get_mut<ui_toolkit::Node>(e) = want;
    });
}

}  // namespace client::frontend
