/*
 * Turns a finished UiDrawList into device calls: one instanced quad per batch, in list order, so
 * later batches blend over earlier ones. UiPass::create makes what stays fixed (program, quad,
 * samplers, white texel), while draw refills the instance and batch buffers on each call. For each
 * batch, texture_for finds the texture, uploading it only when its version differs from the one
 * last sent. Those textures and the grown buffers live in the pass and are shared by every camera
 * whose graph node calls draw.
 */
#include "ui_toolkit/draw/ui_pass.hpp"

#include <algorithm>
#include <cstring>

namespace ui_toolkit {
namespace {

constexpr std::size_t BATCH_STRIDE = 256;  // uniform offsets must be aligned to this on every driver we meet

// The size check matters because an empty vector's data may be null, which memcpy must not be
// given even for zero bytes.
std::vector<std::uint8_t> bytes_of(const void* p, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    if (n) std::memcpy(out.data(), p, n);
    return out;
}

}  // namespace

// Returns one more offset than there are levels, so level i spans out[i] to out[i + 1]. A 4 x 2
// picture has levels of 32, 8 and 4 bytes: 44 bytes of pixels give {0, 32, 40, 44}, while 32 or 40
// bytes give {0, 32}.
std::vector<std::size_t> level_offsets(const UiImage& img) {
    if (img.width == 0 || img.height == 0) return {};
    // Widened before multiplying, so a large picture's byte count does not wrap at 32 bits.
    const std::size_t top = std::size_t{img.width} * img.height * 4;
    if (img.rgba.size() < top) return {};
    std::vector<std::size_t> out{0, top};
    std::uint32_t w = img.width, h = img.height;
    while (w > 1 || h > 1) {
        // The shorter side stays at 1 while the longer one goes on halving.
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
        out.push_back(out.back() + std::size_t{w} * h * 4);
    }
    if (out.back() == img.rgba.size()) return out;
    return {0, top};
}

UiPass::~UiPass() {
    for (Uploaded& u : pages_)
        if (u.texture.valid()) device_.destroy_texture(u.texture);
    for (Uploaded& u : images_)
        if (u.texture.valid()) device_.destroy_texture(u.texture);
    if (white_.valid()) device_.destroy_texture(white_);
    if (quad_.valid()) device_.destroy_mesh(quad_);
    for (renderer::BufferHandle b : {corners_, instances_, batches_})
        if (b.valid()) device_.destroy_buffer(b);
}

base::Result<std::unique_ptr<UiPass>> UiPass::create(renderer::Device& device, const renderer::ShaderLoader& loader) {
    auto vert = loader.load("ui.vert", renderer::ShaderStage::Vertex);
    if (!vert) return std::unexpected(vert.error());
    auto frag = loader.load("ui.frag", renderer::ShaderStage::Fragment);
    if (!frag) return std::unexpected(frag.error());
    auto program = device.create_program({"ui", {std::move(*vert), std::move(*frag)}});
    if (!program) return std::unexpected(program.error());
    // Made only once the shaders and program exist, so the early returns above have nothing to
    // release. The constructor is private, which rules out make_unique.
    std::unique_ptr<UiPass> p(new UiPass(device));
    p->program_ = *program;
    // Two triangles covering the unit square, two floats per corner: hence the stride of 8 and the
    // count of 6 below.
    const float corners[12] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    p->corners_ = device.create_buffer({renderer::BufferKind::Vertex, sizeof(corners), false}, bytes_of(corners, sizeof(corners)));
    renderer::MeshDesc mesh;
    mesh.vertices = p->corners_;
    mesh.layout = {8, {{0, renderer::VertexFormat::Float2, 0}}};
    mesh.count = 6;
    p->quad_ = device.create_mesh(mesh);
    renderer::SamplerDesc s;
    s.mipmapped = false;
    s.wrap = renderer::Wrap::ClampToEdge;
    p->sampler_ = device.create_sampler(s);
    s.mipmapped = true;
    p->image_sampler_ = device.create_sampler(s);
    // Bound for batches that use no texture, and in place of a page or picture that cannot be
    // supplied.
    p->white_ = device.create_texture({renderer::TextureKind::Tex2D, renderer::PixelFormat::Rgba8, 1, 1, 1, 1});
    device.upload_texture(p->white_, {0, 0, {255, 255, 255, 255}});
    return p;
}

renderer::TextureHandle UiPass::texture_for(const UiBatch& batch, const text::GlyphAtlas& atlas, const UiImages* images) {
    using T = UiBatch::Texture;
    if (batch.texture == T::AtlasPage) {
        if (atlas.generation() != atlas_generation_ && atlas.pages().size() < pages_.size()) {
            // The atlas was cleared: its old pages are gone.
            for (Uploaded& u : pages_)
                if (u.texture.valid()) device_.destroy_texture(u.texture);
            // Dropping the slots also resets their versions to 0, so new pages are not mistaken
            // for ones already uploaded.
            pages_.clear();
        }
        atlas_generation_ = atlas.generation();
        if (batch.index >= atlas.pages().size()) return white_;
        if (pages_.size() <= batch.index) pages_.resize(batch.index + 1);
        Uploaded& u = pages_[batch.index];
        const auto& page = atlas.pages()[batch.index];
        if (!u.texture.valid())
            u.texture = device_.create_texture({renderer::TextureKind::Tex2D, renderer::PixelFormat::Rgba8,
                                                text::GlyphAtlas::PAGE_SIZE, text::GlyphAtlas::PAGE_SIZE, 1, 1});
        if (u.version != page.version) {
            device_.upload_texture(u.texture, {0, 0, page.rgba});
            u.version = page.version;
        }
        return u.texture;
    }
    if (batch.texture == T::Image && images && batch.index < images->images.size()) {
        const UiImage& img = images->images[batch.index];
        if (images_.size() <= batch.index) images_.resize(batch.index + 1);
        Uploaded& u = images_[batch.index];
        // Only the version is compared: whoever changes the pixels must change it too, or the old
        // texture stays in use.
        if (u.version != img.version) {
            const std::vector<std::size_t> offsets = level_offsets(img);
            // The version is not recorded here, so the picture is tried again at the next draw.
            if (offsets.empty()) return white_;
            // Recreated rather than refilled, since the new pixels may have another size or number
            // of levels.
            if (u.texture.valid()) device_.destroy_texture(u.texture);
            const auto levels = static_cast<std::uint32_t>(offsets.size() - 1);
            u.texture = device_.create_texture(
                {renderer::TextureKind::Tex2D, renderer::PixelFormat::Srgba8, img.width, img.height, 1, levels});
            for (std::uint32_t level = 0; level < levels; ++level) {
                const auto from = img.rgba.begin() + static_cast<std::ptrdiff_t>(offsets[level]);
                const auto to = img.rgba.begin() + static_cast<std::ptrdiff_t>(offsets[level + 1]);
                device_.upload_texture(u.texture, {level, 0, std::vector<std::uint8_t>(from, to)});
            }
            u.version = img.version;
        }
        return u.texture.valid() ? u.texture : white_;
    }
    return white_;
}

void UiPass::draw(const UiDrawList& list, const text::GlyphAtlas& atlas, const UiImages* images, std::uint32_t width,
                  std::uint32_t height) {
    if (list.instances.empty() || width == 0 || height == 0) return;
    const std::size_t ibytes = list.instances.size() * sizeof(UiInstance);
    if (ibytes > instance_capacity_) {
        if (instances_.valid()) device_.destroy_buffer(instances_);
        // Grows at least twofold, so a slowly growing list rarely reallocates. With 192-byte
        // instances, going from 100 to 101 raises the capacity from 19200 to 38400 bytes.
        instance_capacity_ = std::max(ibytes, instance_capacity_ * 2);
        instances_ = device_.create_buffer({renderer::BufferKind::Storage, instance_capacity_, true}, {});
    }
    device_.update_buffer(instances_, 0, bytes_of(list.instances.data(), ibytes));
    const std::size_t bbytes = list.batches.size() * BATCH_STRIDE;
    if (bbytes > batch_capacity_) {
        if (batches_.valid()) device_.destroy_buffer(batches_);
        batch_capacity_ = std::max(bbytes, batch_capacity_ * 2);
        batches_ = device_.create_buffer({renderer::BufferKind::Uniform, batch_capacity_, true}, {});
    }
    // Each batch fills the first 16 bytes of its 256-byte slot: viewport size, first instance and
    // a zero. Batch 2 starts at byte 512.
    std::vector<std::uint8_t> blocks(bbytes, 0);
    for (std::size_t i = 0; i < list.batches.size(); ++i) {
        const float vp[2] = {float(width), float(height)};
        const std::uint32_t base[2] = {list.batches[i].first, 0};
        std::memcpy(blocks.data() + i * BATCH_STRIDE, vp, sizeof(vp));
        std::memcpy(blocks.data() + i * BATCH_STRIDE + 8, base, sizeof(base));
    }
    device_.update_buffer(batches_, 0, blocks);

    renderer::PipelineState state;
    state.program = program_;
    // Stacking comes from draw order alone, so depth is neither tested nor written.
    state.depth_test = false;
    state.depth_write = false;
    state.depth_compare = renderer::CompareOp::Always;
    state.blend = renderer::BlendMode::Alpha;
    state.cull = renderer::CullMode::None;
    device_.set_pipeline(state);
    device_.bind_storage_buffer(0, instances_, 0, ibytes);
    for (std::size_t i = 0; i < list.batches.size(); ++i) {
        const UiBatch& b = list.batches[i];
        device_.bind_uniform_buffer(4, batches_, i * BATCH_STRIDE, 16);
        device_.bind_texture(0, texture_for(b, atlas, images), b.texture == UiBatch::Texture::Image ? image_sampler_ : sampler_);
        device_.draw(quad_, b.count);
    }
}

base::Status UiPass::add_to_graph(renderer::Renderer& r, ListFor list_for, const text::GlyphAtlas& atlas,
                                  const UiImages* images) {
    return r.graph().add(
        "ui",
        [this, list_for = std::move(list_for), &atlas, images](renderer::FrameContext& ctx) {
            // Runs for each camera's frame context, with that camera's size as the viewport.
            if (const UiDrawList* list = list_for(ctx)) draw(*list, atlas, images, ctx.camera.width, ctx.camera.height);
        },
        {"transparent"});
}

}  // namespace ui_toolkit
