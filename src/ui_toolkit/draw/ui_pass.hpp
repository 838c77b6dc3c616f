#pragma once
// The UI pass: draws a UiDrawList with one program through the renderer's
// device, inside whatever pass is open (a camera's window or offscreen target).
#include <functional>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "renderer/device.hpp"
#include "renderer/renderer.hpp"
#include "renderer/shader_loader.hpp"
#include "ui_toolkit/draw/draw_list.hpp"
#include "ui_toolkit/text/glyph_atlas.hpp"

namespace ui_toolkit {

// Where each level of a picture starts in its bytes, then where the last one ends. A picture
// whose bytes hold its whole chain (each level half the one before down to 1 x 1, largest
// first) has every level; any other with the bytes of its top level has that one; one without
// pixels, or shorter than its top level, has none.
std::vector<std::size_t> level_offsets(const UiImage& img);

class UiPass {
public:
    static base::Result<std::unique_ptr<UiPass>> create(renderer::Device& device, const renderer::ShaderLoader& loader);
    ~UiPass();
    UiPass(const UiPass&) = delete;
    UiPass& operator=(const UiPass&) = delete;

    // Uploads what changed (atlas pages, images, instances) and draws.
    void draw(const UiDrawList& list, const text::GlyphAtlas& atlas, const UiImages* images, std::uint32_t width,
              std::uint32_t height);

    // A render-graph node "ui" after the transparent phase that draws the list
    // the callback hands it for each camera (none: the camera gets no UI).
    // The pass, the atlas and the images must outlive the renderer's graph.
    using ListFor = std::function<const UiDrawList*(const renderer::FrameContext&)>;
    base::Status add_to_graph(renderer::Renderer& renderer, ListFor list_for, const text::GlyphAtlas& atlas,
                              const UiImages* images);

private:
    explicit UiPass(renderer::Device& device) : device_(device) {}
    renderer::TextureHandle texture_for(const UiBatch& batch, const text::GlyphAtlas& atlas, const UiImages* images);

    struct Uploaded {
        renderer::TextureHandle texture;
        std::uint64_t version = 0;
    };
    renderer::Device& device_;
    renderer::ProgramHandle program_;
    renderer::BufferHandle corners_;
    renderer::MeshHandle quad_;
    renderer::BufferHandle instances_, batches_;
    std::size_t instance_capacity_ = 0, batch_capacity_ = 0;
    renderer::SamplerHandle sampler_;
    renderer::SamplerHandle image_sampler_;  // between mip levels, for pictures shown smaller than they are
    renderer::TextureHandle white_;
    std::vector<Uploaded> pages_, images_;
    std::uint64_t atlas_generation_ = 0;
};

}  // namespace ui_toolkit
