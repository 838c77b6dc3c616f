/*
 * Marks and sweeps a flat list: get marks the entry it finds or makes, and end_frame destroys what
 * is unmarked, then clears the marks for the next frame.
 */
#include "renderer/texture_cache.hpp"

#include <algorithm>

namespace renderer {
namespace {

bool same(const TextureDesc& a, const TextureDesc& b) {
    return a.kind == b.kind && a.format == b.format && a.width == b.width && a.height == b.height &&
           a.depth_or_layers == b.depth_or_layers && a.mip_levels == b.mip_levels;
}

}  // namespace

TextureHandle FrameTextureCache::get(Device& device, const TextureDesc& desc, std::uint32_t slot) {
    for (Entry& e : entries_)
        if (e.slot == slot && same(e.desc, desc)) {
            e.used = true;
            return e.texture;
        }
    // Starts out marked, so the end of its first frame keeps it.
    entries_.push_back({desc, slot, device.create_texture(desc), true});
    return entries_.back().texture;
}

void FrameTextureCache::end_frame(Device& device) {
    for (Entry& e : entries_)
        if (!e.used) device.destroy_texture(e.texture);
    // Comes after the destroying loop, which still needs the handles held in these entries.
    std::erase_if(entries_, [](const Entry& e) { return !e.used; });
    for (Entry& e : entries_) e.used = false;
}

void FrameTextureCache::clear(Device& device) {
    for (Entry& e : entries_) device.destroy_texture(e.texture);
    entries_.clear();
}

}  // namespace renderer
