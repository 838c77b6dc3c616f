/*
 * Keeps decoded world pictures in UI image slots and draws them in panel nodes. Each run of
 * show_world_pictures asks load_world_thumbnail for the slot of every live node with a picture; a
 * miss queues a read and decode on the I/O pool and the node shows a plain box meanwhile.
 * collect_thumbnails polls those tasks and files each result through insert_thumbnail, or notes
 * the path as failed, so a later run finds it. The Thumbs resource holds this state, and a path
 * moves from pending to either ready or failed.
 */
#include "client/singleplayer/thumb_cache.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include "client/frontend/key_art.hpp"
#include "client/ui/kit.hpp"
#include "engine/commands.hpp"
#include "platform/files.hpp"
#include "renderer/image/png.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::singleplayer {

namespace fs = std::filesystem;
using engine::Entity;
using engine::World;
using ui_toolkit::Color;
using ui_toolkit::Val;

namespace {

constexpr Color BOX = Color::srgba(1, 1, 1, 0.08f);
constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1A\n", 8);

// The caller makes sure four bytes exist at `at`. The cast to unsigned char keeps a byte of 0x80
// or more from being sign-extended over the bytes already gathered.
std::uint32_t big_endian_u32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The sides are read from the header first, so a file that claims a vast picture is refused
// before its pixels' memory is taken, at the same limit as a JPEG.
std::optional<ui_toolkit::UiImage> decode_png_picture(const std::string& bytes) {
    // A PNG starts with an 8-byte signature, then the header chunk's 4-byte length and 4-byte
    // type, so width sits at 16 and height at 20, and 24 bytes cover both.
    if (bytes.size() < 24) return std::nullopt;
    const std::uint32_t w = big_endian_u32(bytes, 16), h = big_endian_u32(bytes, 20);
    constexpr auto side = static_cast<std::uint32_t>(KEY_ART_MAX_SIDE);
    if (w == 0 || h == 0 || w > side || h > side) return std::nullopt;
    auto image = renderer::image::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!image) return std::nullopt;
    return ui_toolkit::UiImage{image->width, image->height, std::move(image->pixels), 1};
}

// Takes the most recently freed slot before growing the image list. The old version has to be read
// before the slot is overwritten, because the incoming image carries its own starting number.
std::uint32_t store_image(World& w, Thumbs& t, ui_toolkit::UiImage image) {
    auto& images = w.init_resource<ui_toolkit::UiImages>();
    if (t.free_slots.empty()) return images.add(std::move(image));
    const std::uint32_t slot = t.free_slots.back();
    t.free_slots.pop_back();
    // A new version makes the pass upload the slot's new pixels.
    image.version = images.images[slot].version + 1;
    images.images[slot] = std::move(image);
    return slot;
}

// Empties the slot but leaves it in the list, so the indices other pictures hold stay right and
// its version remains for store_image to count on from. Clearing alone would keep the capacity;
// the shrink is what asks for the memory back.
void release_slot(World& w, Thumbs& t, std::uint32_t slot) {
    auto& img = w.resource_mut<ui_toolkit::UiImages>().images[slot];
    img.rgba.clear();
    img.rgba.shrink_to_fit();
    t.free_slots.push_back(slot);
}

}  // namespace

std::optional<ui_toolkit::UiImage> decode_world_picture(const std::string& bytes) {
    // Recognised by content, whatever the file's name: a PNG by its signature, a JPEG by its
    // start-of-image marker.
    if (std::string_view(bytes).starts_with(PNG_SIGNATURE)) return decode_png_picture(bytes);
    if (bytes.size() < 3 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8 ||
        static_cast<unsigned char>(bytes[2]) != 0xFF)
        return std::nullopt;
    return frontend::decode_key_art(bytes);
}

std::optional<std::uint32_t> load_world_thumbnail(World& w, const fs::path& picture) {
    Thumbs& t = w.init_resource<Thumbs>();
    // Ready is searched before failed, so a picture filed directly through insert_thumbnail shows
    // even if an earlier load of its path failed.
    if (const auto it = std::find_if(t.ready.begin(), t.ready.end(), [&](const auto& r) { return r.first == picture; });
        it != t.ready.end()) {
        // Moves the hit to the back, the most recently used end: [A, B, C] with a hit on A becomes
        // [B, C, A]. Afterwards `it` points at another entry, hence the read from back().
        std::rotate(it, it + 1, t.ready.end());
        return t.ready.back().second;
    }
    // Nodes ask again on every run, so a path already being loaded must not start a second task.
    if (std::any_of(t.pending.begin(), t.pending.end(), [&](const auto& p) { return p.first == picture; })) return std::nullopt;
    if (std::find(t.failed.begin(), t.failed.end(), picture) != t.failed.end()) return std::nullopt;
    auto* pools = w.get_resource_mut<engine::TaskPools>();
    // Nothing is recorded without the pools, so the next call tries again.
    if (!pools) return std::nullopt;
    // The task owns a copy of the path and touches neither the world nor Thumbs; its result enters
    // the cache only when collect_thumbnails polls it.
    t.pending.emplace_back(picture, pools->io.spawn([picture]() -> std::optional<ui_toolkit::UiImage> {
        auto bytes = platform::read_file(picture.string(), THUMB_MAX_BYTES);
        if (!bytes) return std::nullopt;
        return decode_world_picture(*bytes);
    }));
    return std::nullopt;
}

void insert_thumbnail(World& w, const fs::path& picture, ui_toolkit::UiImage image) {
    Thumbs& t = w.init_resource<Thumbs>();
    for (auto it = t.ready.begin(); it != t.ready.end();) {
        if (it->first != picture) {
            ++it;
            continue;
        }
        // Released before the new image is stored, so a replacement gets the same slot back with a
        // higher version, and nodes already showing that slot need no new index.
        release_slot(w, t, it->second);
        it = t.ready.erase(it);
    }
    const std::uint32_t slot = store_image(w, t, std::move(image));
    t.ready.emplace_back(picture, slot);
    // The new picture was just added at the back, so the one dropped from the front is never the
    // one being inserted.
    if (t.ready.size() > THUMBS_KEPT) {
        release_slot(w, t, t.ready.front().second);
        t.ready.erase(t.ready.begin());
    }
    ++t.generation;
}

bool thumbs_pending(World& w) {
    const auto* t = w.get_resource<Thumbs>();
    return t && !t->pending.empty();
}

void collect_thumbnails(World& w) {
    Thumbs& t = w.resource_mut<Thumbs>();
    for (std::size_t i = 0; i < t.pending.size();) {
        // Two layers of optional: an empty outer one means the task is still running, an empty
        // inner one means the read or decode failed.
        auto done = t.pending[i].second.poll();
        if (!done) {
            ++i;
            continue;
        }
        fs::path picture = std::move(t.pending[i].first);
        // The last entry takes the finished one's place and `i` stays put, so it is polled next:
        // with A done in [A, B, C], the list becomes [C, B] and C is looked at. The path is moved
        // out first because the pop destroys its entry.
        std::swap(t.pending[i], t.pending.back());
        t.pending.pop_back();
        if (!*done) t.failed.push_back(std::move(picture));
        else insert_thumbnail(w, picture, std::move(**done));
    }
}

Entity spawn_world_picture(engine::Commands& c, Entity parent, ui_toolkit::Node node, std::optional<fs::path> picture) {
    node.overflow = ui_toolkit::Overflow::Clip;
    const Entity frame = ui::spawn_node({c, parent}, node);
    c.entity(frame).insert(ui_toolkit::BackgroundColor{BOX});
    ui_toolkit::Node in;
    // Out of the layout flow, so the picture can overhang the frame without changing its size. It
    // stays at zero size until show_world_pictures places it.
    in.position_type = ui_toolkit::PositionType::Absolute;
    in.width = in.height = Val::px(0);
    const Entity image = ui::spawn_node({c, frame}, in);
    c.entity(frame).insert(WorldPicture{std::move(picture), image});
    return frame;
}

void show_world_pictures(World& w) {
    // Copied out first, because the loop below inserts and removes components while it works
    // through the nodes.
    std::vector<std::pair<Entity, WorldPicture>> nodes;
    w.each<const WorldPicture>([&](Entity e, const WorldPicture& p) { nodes.push_back({e, p}); });
    const auto* images = w.get_resource<ui_toolkit::UiImages>();
    for (const auto& [frame, p] : nodes) {
        if (!w.is_alive(p.image)) continue;
        const std::uint32_t none = ~std::uint32_t{0};
        const std::uint32_t slot = p.picture ? load_world_thumbnail(w, *p.picture).value_or(none) : none;
        // Fetched after the load call, which may itself add a resource to the world.
        images = w.get_resource<ui_toolkit::UiImages>();
        const auto* cn = w.get<ui_toolkit::ComputedNode>(frame);
        if (slot == none || !images || !cn || slot >= images->images.size()) {
            // The image component has to go when a picture is no longer cached, since its old slot
            // may by now hold another world's picture.
            if (w.has<ui_toolkit::ImageNode>(p.image)) w.remove<ui_toolkit::ImageNode>(p.image);
            if (const auto* bg = w.get<ui_toolkit::BackgroundColor>(frame); bg && !(bg->color == BOX))
                w.get_mut<ui_toolkit::BackgroundColor>(frame)->color = BOX;
            continue;
        }
        // Cover: the picture scaled to fill the frame, its middle in the middle, the rest clipped.
        const ui_toolkit::UiImage& img = images->images[slot];
        const glm::vec2 box = cn->size * cn->inverse_scale_factor;
        const glm::vec2 pic{float(std::max(img.width, 1u)), float(std::max(img.height, 1u))};
        // The larger ratio covers both sides. A 400x300 picture in a 192x108 box gives max(0.48,
        // 0.36) = 0.48, so it is drawn at 192x144 and placed at (0, -18), losing 18 units at the
        // top and at the bottom.
        const float scale = std::max(box.x / pic.x, box.y / pic.y);
        const glm::vec2 size = pic * scale;
        const glm::vec2 at = (box - size) / 2.0f;
        ui_toolkit::Node want = *w.get<ui_toolkit::Node>(p.image);
        want.left = Val::px(at.x);
        want.top = Val::px(at.y);
        want.width = Val::px(size.x);
        want.height = Val::px(size.y);
        // Node, image and colour are written only when they differ, so a settled picture leaves
        // its components untouched on later runs.
        if (!(want == *w.get<ui_toolkit::Node>(p.image))) *w.get_mut<ui_toolkit::Node>(p.image) = want;
        if (const auto* im = w.get<ui_toolkit::ImageNode>(p.image); !im || im->image != slot)
            w.insert(p.image, ui_toolkit::ImageNode{slot});
        if (const auto* bg = w.get<ui_toolkit::BackgroundColor>(frame); bg && !(bg->color == Color::transparent()))
            w.get_mut<ui_toolkit::BackgroundColor>(frame)->color = Color::transparent();
    }
}

}  // namespace client::singleplayer
