/*
 * Turns one frame's extracted world into device work. frame() has the caller fill world_, then
 * prepare() brings pipelines, assets and uniform blocks up to date on the device, queue() builds
 * and sorts the draw lists, and draw() runs the node graph once per camera over them. The order
 * matters: queue() reads the per-frame tables that prepare() fills, and draw() binds the buffers
 * that prepare() wrote. A mesh's index in world_.meshes ties the steps together, since it picks
 * the object block and lets a draw item find its model again. Device copies are keyed by handle
 * and remade when the asset's version differs.
 */
#include "renderer/renderer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include <glm/gtc/type_ptr.hpp>

#include "base/hash.hpp"

namespace renderer {
namespace {

// View, projection and their product at 64 bytes each, then the eye position as a vec4 at offset
// 192, 208 bytes in all; prepare() must write exactly this layout.
constexpr std::size_t VIEW_BLOCK_BYTES = 3 * 64 + 16;
// The model, its normal matrix, and the motion: this frame's world position to last frame's.
constexpr std::size_t OBJECT_BLOCK_BYTES = 3 * 64;

template <typename Tag>
std::uint64_t key_of(Handle<Tag> h) {
    // Handles with the same index but different generations get different keys, so a cached copy
    // is not taken for that of another generation. Generation 2, index 5 gives 0x0000000200000005.
    return (std::uint64_t{h.generation} << 32) | h.index;
}

// Next multiple of a: 208 with a = 256 gives 256, while 192 with a = 16 stays 192. An alignment of
// 0 leaves n as it is instead of dividing by it.
std::size_t round_up(std::size_t n, std::size_t a) { return a == 0 ? n : (n + a - 1) / a * a; }

// Positive floats order like their bit patterns; NaN and negatives go first.
std::uint32_t distance_bits(float d) {
    // Written as a negated test because every comparison with NaN is false, so NaN ends here too.
    if (!(d > 0.0f)) return 0;
    // 1.0 is 0x3F800000 and 2.0 is 0x40000000, so comparing the integers compares the distances.
    return std::bit_cast<std::uint32_t>(d);
}

// How far the eye stands from the nearest point of the model's box (0 inside it).
float distance_to_box(const glm::vec3& eye, const glm::mat4& model, const Aabb& box) {
    const glm::vec3 centre(model * glm::vec4(box.center, 1.0f));
    const glm::mat3 m(model);
    // Summing the absolute columns scaled by the half extents gives the world-aligned box around
    // the turned one: a unit half extent turned 45 degrees about z reaches 1.41 along x. The
    // distance is to that larger box, so it can come out shorter than to the turned box itself.
    const glm::vec3 half = glm::abs(m[0]) * box.half_extents.x + glm::abs(m[1]) * box.half_extents.y +
                           glm::abs(m[2]) * box.half_extents.z;
    // An axis on which the eye lies within the box goes negative and is clamped to 0. An eye 5
    // from the centre along x with a half extent of 2 is 3 away.
    return glm::length(glm::max(glm::abs(eye - centre) - half, glm::vec3(0.0f)));
}

// Copies the 16 floats unchanged, column by column, which lets prepare() compare a block with a
// matrix by memcmp.
void put_mat4(std::uint8_t* dst, const glm::mat4& m) { std::memcpy(dst, glm::value_ptr(m), 64); }

// The inverse transpose of the model's upper 3 x 3, for normals: its columns
// are the cross products of the model's columns over the determinant.
glm::mat4 normal_matrix(const glm::mat4& model) {
    const glm::vec3 a(model[0]), b(model[1]), c(model[2]);
    const glm::vec3 bc = glm::cross(b, c), ca = glm::cross(c, a), ab = glm::cross(a, b);
    // The determinant must not be 0. For a scale of (2, 1, 1), bc is (1, 0, 0) and the determinant
    // 2, so the first column becomes (0.5, 0, 0), as the inverse transpose asks.
    const float inv_det = 1.0f / glm::dot(a, bc);
    glm::mat4 n(1.0f);
    n[0] = glm::vec4(bc * inv_det, 0.0f);
    n[1] = glm::vec4(ca * inv_det, 0.0f);
    n[2] = glm::vec4(ab * inv_det, 0.0f);
    return n;
}

}  // namespace

// Given projection times view, the planes are in world space with normals pointing inwards: a
// point p is inside a plane where dot(n, p) + w is at least 0. Near and far are not among them, so
// depth alone does not rule a box out.
std::array<glm::vec4, 4> side_planes(const glm::mat4& m) {
    // Rows of the matrix: clip x and y within ±w.
    const glm::vec4 x(m[0][0], m[1][0], m[2][0], m[3][0]);
    const glm::vec4 y(m[0][1], m[1][1], m[2][1], m[3][1]);
    const glm::vec4 w(m[0][3], m[1][3], m[2][3], m[3][3]);
    // Clip x >= -w is the same as w + x >= 0, and x <= w the same as w - x >= 0; y works alike.
    std::array<glm::vec4, 4> planes{w + x, w - x, w + y, w - y};
    for (glm::vec4& p : planes) {
        const float len = glm::length(glm::vec3(p));
        // Unit normals make the plane test a distance in world units, which the fixed slack in
        // box_in_view() depends on. A zero normal is left alone so as not to divide by 0.
        if (len > 0.0f) p /= len;
    }
    return planes;
}

// Errs towards true: only a box wholly outside one plane is refused, so one beyond a corner of the
// view, outside no single plane, is still kept.
bool box_in_view(const std::array<glm::vec4, 4>& planes, const glm::mat4& model, const Aabb& box) {
    const glm::vec3 centre(model * glm::vec4(box.center, 1.0f));
    const glm::mat3 m(model);
    const glm::vec3 half = glm::abs(m[0]) * box.half_extents.x + glm::abs(m[1]) * box.half_extents.y +
                           glm::abs(m[2]) * box.half_extents.z;
    // A sliver of room for the jitter of temporal anti-aliasing.
    constexpr float SLACK = 0.05f;
    for (const glm::vec4& p : planes) {
        const glm::vec3 n(p);
        // The last term is how far the box reaches along the normal, so the sum belongs to its
        // innermost point. A centre 3 outside with a reach of 2 gives -1 and is refused; a reach
        // of 3 gives 0 and is kept.
        if (glm::dot(n, centre) + p.w + glm::dot(glm::abs(n), half) < -SLACK) return false;
    }
    return true;
}

// Walks the runs in index order, which they must come in, without overlap, or indices would be
// emitted twice. Indices that no run covers are always kept. The eye must be in the mesh's own
// space. With 30 indices, an unseen run 0..12 and a seen run 12..24, the result is the single
// range of 18 from 12, as the tail joins the seen run.
void facing_index_ranges(const std::vector<FacingRange>& facing, std::uint32_t index_count, const glm::vec3& eye,
                         std::vector<IndexRange>& out) {
    out.clear();
    const auto add = [&](std::uint32_t first, std::uint32_t end) {
        // Clamping keeps a run that reaches past the index buffer from drawing beyond its end.
        end = std::min(end, index_count);
        if (first >= end) return;
        // Ranges that touch are joined, so a mesh with every run seen comes out as one range,
        // which draw_item() recognises as the whole mesh.
        if (!out.empty() && out.back().first + out.back().count == first) out.back().count += end - first;
        else out.push_back({first, end - first});
    };
    // A centimetre of room: an eye on a plane sees its faces edge on, which covers no pixel.
    constexpr float SLACK = 0.01f;
    std::uint32_t at = 0;
    for (const FacingRange& f : facing) {
        add(at, f.indices.first);
        const float e = eye[std::min<std::uint8_t>(f.axis, 2)];
        // A run stays if even one of its planes could show its front. With low 2 and high 6, an
        // eye at 3 keeps a run of either direction, while an eye at 1 keeps only a negative one.
        const bool seen = f.positive ? e > f.low - SLACK : e < f.high + SLACK;
        if (seen) add(f.indices.first, f.indices.first + f.indices.count);
        at = std::max(at, f.indices.first + f.indices.count);
    }
    add(at, index_count);
}

// Sorting ascending puts items of one pipeline together, then those of one material, then the
// nearest first. Pipeline 1, material 2 at distance 1.0 gives 0x001000023F800000. Numbers too
// large for their field wrap and share a group, which affects only the order, as each item carries
// its own pipeline and material.
std::uint64_t opaque_sort_key(std::uint32_t pipeline, std::uint32_t material, float distance) {
    // 12 bits of pipeline, 20 of material, the top 32 bits of distance order.
    return (std::uint64_t{pipeline & 0xFFF} << 52) | (std::uint64_t{material & 0xFFFFF} << 32) |
           distance_bits(distance);
}

std::uint64_t transparent_sort_key(float value) {
    // Floats in the order of their values: negatives flip every bit, positives the sign.
    if (std::isnan(value)) value = 0.0f;
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // -2.0 becomes 0x3FFFFFFF, -1.0 becomes 0x407FFFFF and 1.0 becomes 0xBF800000, so unsigned
    // order matches the order of the floats.
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

Renderer::Renderer(Device& device, ShaderLoader loader) : device_(device), loader_(std::move(loader)) {
    // Each block is bound by its offset, so the strides must be multiples of the device's
    // alignment: at 256, the 192 bytes of an object block take up 256.
    const std::size_t align = std::max<std::size_t>(device_.limits().uniform_offset_alignment, 16);
    object_stride_ = round_up(OBJECT_BLOCK_BYTES, align);
    view_stride_ = round_up(VIEW_BLOCK_BYTES, align);

    // Shared by all four nodes. In the prepass an item without a depth pipeline is skipped and
    // leaves its depth to the colour pass.
    auto draw_phase = [](FrameContext& ctx, const std::vector<DrawItem>& items, bool prepass) {
        for (const DrawItem& item : items) {
            if (prepass && item.depth == nullptr) continue;
            ctx.renderer.draw_item(item, prepass ? *item.depth : *item.pipeline, &ctx.camera);
        }
    };
    constexpr std::string_view FRESH = "four distinct node names on a new graph";
    // add() refuses only a name already taken. Whether the nodes a node follows exist is checked
    // later, when the graph works out its order.
    base::must_succeed(graph_.add("depth_prepass",
                                  [draw_phase](FrameContext& ctx) {
                                      if (ctx.camera.depth_prepass) draw_phase(ctx, ctx.opaque, true);
                                  }),
                       FRESH);
    // GreaterEqual in the colour pass shades exactly what the prepass laid down,
    // and works as well when a camera skips the prepass.
    base::must_succeed(
        graph_.add("opaque", [draw_phase](FrameContext& ctx) { draw_phase(ctx, ctx.opaque, false); }, {"depth_prepass"}),
        FRESH);
    // Only a frame with transmissive items runs it, so it leaves no span otherwise.
    base::must_succeed(graph_.add(
                           "transmissive", [draw_phase](FrameContext& ctx) { draw_phase(ctx, ctx.transmissive, false); },
                           NodeOrder{Stage::Main, {"opaque"}, {}}, [](FrameContext& ctx) { return !ctx.transmissive.empty(); }),
                       FRESH);
    // A node that is not active still keeps its place in the order, so this one comes after the
    // opaque items even in frames where the transmissive node is skipped.
    base::must_succeed(graph_.add("transparent",
                                  [draw_phase](FrameContext& ctx) { draw_phase(ctx, ctx.transparent, false); },
                                  {"transmissive"}),
                       FRESH);
}

// Each buffer has one owner here: storages_ owns the shared storage buffers and materials merely
// hold their handles, so they are destroyed once. External textures never enter textures_ and are
// left to whoever made them.
Renderer::~Renderer() {
    timer_.release(device_);
    for (auto& [_, m] : meshes_) free_mesh(m);
    for (auto& [_, m] : materials_) free_material(m);
    for (auto& [_, t] : textures_) device_.destroy_texture(t.texture);
    for (BufferHandle b : {object_buffer_, view_buffer_, frame_buffer_}) device_.destroy_buffer(b);
    for (auto& [_, b] : storages_) device_.destroy_buffer(b);
}

// Leaves the old handles in the entry, so the caller must erase it or fill it anew at once, as
// prepare() and upload_mesh() do.
void Renderer::free_mesh(GpuMesh& m) {
    device_.destroy_mesh(m.mesh);
    device_.destroy_buffer(m.vertices);
    device_.destroy_buffer(m.indices);
}

// Frees only what the material owns. Its textures and shared storage may be bound by other
// materials too.
void Renderer::free_material(GpuMaterial& m) {
    device_.destroy_buffer(m.uniforms);
    for (auto& [_, b] : m.storage) device_.destroy_buffer(b);
}

// Returns an invalid handle when the size is over the device's limit, so callers must test it; the
// report may also stop rendering. Otherwise the buffer starts as all zeros.
BufferHandle Renderer::storage_buffer(std::size_t size) {
    if (size > device_.limits().max_storage_block_bytes) {
        report_error({RenderErrorKind::Validation, "storage buffer of " + std::to_string(size) +
                                                       " bytes exceeds the device's storage block limit of " +
                                                       std::to_string(device_.limits().max_storage_block_bytes)});
        return {};
    }
    return device_.create_buffer({BufferKind::Storage, size, true}, std::vector<std::uint8_t>(size, 0));
}

std::optional<BufferHandle> Renderer::storage_buffer_of(StorageId id) const {
    // A buffer that could not be made leaves an entry with an invalid handle, which counts here as
    // having none.
    auto it = storages_.find(key_of(id));
    if (it == storages_.end() || !it->second.valid()) return std::nullopt;
    return it->second;
}

TextureHandle Renderer::texture_of(TextureId id) {
    const auto* tex = assets_.texture(id);
    if (tex == nullptr) return {};
    // An external texture is passed through as it stands, with no copy, no version check and no
    // entry of its own.
    if (tex->value.external.valid()) return tex->value.external;
    GpuTexture& gt = textures_[key_of(id)];
    // Differing versions mean new data: the old texture is destroyed and a new one made, so a
    // handle held from before must not be used again. rebind_textures() exists to replace those.
    if (gt.version != tex->version) {
        device_.destroy_texture(gt.texture);
        gt.texture = device_.create_texture(tex->value.desc);
        for (const TextureUpload& u : tex->value.uploads) device_.upload_texture(gt.texture, u);
        if (tex->value.generate_mips) device_.generate_mipmaps(gt.texture);
        gt.version = tex->version;
        // Comes after the uploads, which read this data. Later calls find the version unchanged
        // and return the handle without needing the pixels.
        assets_.release_texture_data(id);
    }
    return gt.texture;
}

SamplerHandle Renderer::sampler(const SamplerDesc& desc) {
    // A linear search that makes one sampler for each distinct description, shared by every
    // material that asks for it.
    for (const auto& [d, h] : samplers_)
        if (d == desc) return h;
    const SamplerHandle h = device_.create_sampler(desc);
    samplers_.emplace_back(desc, h);
    return h;
}

// The old contents are not carried over, so after a growth the caller must write everything it
// needs. Doubling keeps growths rare: from 1000, a need of 1200 gives 2000 and a need of 3000
// gives 3000.
BufferHandle Renderer::grow(BufferHandle buffer, std::size_t& capacity, std::size_t needed, BufferKind kind) {
    if (buffer.valid() && needed <= capacity) return buffer;
    device_.destroy_buffer(buffer);
    capacity = std::max<std::size_t>(needed, capacity * 2);
    return device_.create_buffer({kind, capacity, true}, {});
}

// Once stopped_ is set, later calls return false before extracting. An error that sets it midway
// does not cut the frame short: the remaining steps and the frame-end callbacks still run, and the
// return value tells the caller.
bool Renderer::frame(const std::function<void(RenderWorld&)>& extract) {
    if (stopped_) return false;
    this->extract(extract);
    prepare();
    queue();
    draw();
    report_errors();
    for (const auto& fn : frame_end_) fn(*this);
    return !stopped_;
}

void Renderer::extract(const std::function<void(RenderWorld&)>& fill) {
    // The world starts empty each frame, so whatever should stay visible has to be put in again.
    world_.clear();
    fill(world_);
}

void Renderer::report_error(const RenderError& error) {
    // What the device holds happened first and is often this error's cause: a target is incomplete
    // because the driver could not allocate its texture.
    report_errors();
    if (on_error_(error) == ErrorPolicy::StopRendering) stopped_ = true;
}

void Renderer::report_errors() {
    while (auto e = device_.take_error()) {
        // The handler is asked first, so it hears of a lost device too, but its answer cannot keep
        // rendering going after one. Errors behind the stopping one stay with the device.
        if (on_error_(*e) == ErrorPolicy::StopRendering || e->kind == RenderErrorKind::DeviceLost) {
            stopped_ = true;
            return;
        }
    }
}

// Replaces the device copy when the version changed. What later frames need, the index count and
// facing runs, is copied into the entry before the mesh data is released at the end.
void Renderer::upload_mesh(MeshId id, const Versioned<MeshData>& asset) {
    GpuMesh& g = meshes_[key_of(id)];
    if (g.version == asset.version) return;
    free_mesh(g);
    const MeshData& d = asset.value;
    g.vertices = device_.create_buffer({BufferKind::Vertex, d.vertices.size(), false}, d.vertices);
    g.indices = {};
    // The 16-bit indices win if a mesh has both kinds.
    const bool short_indices = !d.short_indices.empty();
    if (short_indices) {
        std::vector<std::uint8_t> bytes(d.short_indices.size() * 2);
        std::memcpy(bytes.data(), d.short_indices.data(), bytes.size());
        g.indices = device_.create_buffer({BufferKind::Index, bytes.size(), false}, bytes);
    } else if (!d.indices.empty()) {
        std::vector<std::uint8_t> bytes(d.indices.size() * 4);
        std::memcpy(bytes.data(), d.indices.data(), bytes.size());
        g.indices = device_.create_buffer({BufferKind::Index, bytes.size(), false}, bytes);
    }
    const std::size_t index_count = short_indices ? d.short_indices.size() : d.indices.size();
    // Without indices the count is of vertices: 1200 bytes at a stride of 24 make 50. A stride of
    // 0 gives 0 instead of a division by it.
    const std::uint32_t count = index_count == 0
                                    ? static_cast<std::uint32_t>(d.layout.stride ? d.vertices.size() / d.layout.stride : 0)
                                    : static_cast<std::uint32_t>(index_count);
    g.mesh = device_.create_mesh(
        {g.vertices, g.indices, d.layout, short_indices ? IndexFormat::U16 : IndexFormat::U32, count});
    g.index_count = index_count == 0 ? 0 : count;
    // Facing runs name stretches of the index buffer, so they mean nothing for a mesh without one.
    g.facing = g.indices.valid() ? d.facing : std::vector<FacingRange>{};
    g.version = asset.version;
    assets_.release_mesh_data(id);
}

// Returns whether anything the material binds may have changed, which prepare() gathers into
// content_changes_.
bool Renderer::upload_material(MaterialId id, const Versioned<Material>& entry) {
    GpuMaterial& g = materials_[key_of(id)];
    // An unedited material still has to look at its textures, since one of them may have been
    // remade or dropped since the last frame.
    if (g.version == entry.version) return rebind_textures(g, entry.value);
    const Material& m = entry.value;
    // Rewrite in place when the layout kept its sizes; remake otherwise.
    if (!g.uniforms.valid() || g.uniform_size != m.uniforms.size()) {
        device_.destroy_buffer(g.uniforms);
        g.uniforms = m.uniforms.empty() ? BufferHandle{}
                                        : device_.create_buffer({BufferKind::Uniform, m.uniforms.size(), true}, m.uniforms);
        g.uniform_size = m.uniforms.size();
    } else {
        device_.update_buffer(g.uniforms, 0, m.uniforms);
    }
    for (auto& [_, b] : g.storage) device_.destroy_buffer(b);
    g.storage.clear();
    for (const MaterialStorage& s : m.storage)
        g.storage.emplace_back(s.binding, device_.create_buffer({BufferKind::Storage, s.bytes.size(), true}, s.bytes));
    // Kept in the same order as g.storage, because draw_item() reads both lists with one index.
    g.storage_sizes.clear();
    for (const MaterialStorage& s : m.storage) g.storage_sizes.emplace_back(s.binding, s.bytes.size());
    g.shared.clear();
    for (const SharedStorage& s : m.shared_storage) {
        const std::size_t* size = assets_.storage_size(s.storage);
        if (size == nullptr) continue;
        // Made here if no write has come yet, so the material can bind a zeroed buffer. The entry
        // is shared, so later writes reach every material that holds it.
        BufferHandle& b = storages_[key_of(s.storage)];
        if (!b.valid()) b = storage_buffer(*size);
        if (b.valid()) g.shared.emplace_back(s.binding, b, *size);
    }
    (void)rebind_textures(g, m);
    g.version = entry.version;
    return true;
}

// New data for a texture remakes its GPU copy under a new handle, and a dropped one frees it,
// whoever asks first; a material that binds it takes the new handle here, edited or not, so
// that none keeps binding the freed one.
bool Renderer::rebind_textures(GpuMaterial& g, const Material& m) {
    // Counts valid textures only, since g.textures leaves the others out and positions would not
    // match otherwise. texture_of() may upload on the way.
    std::size_t held = 0;
    bool same = true;
    for (const MaterialTexture& t : m.textures) {
        const TextureHandle gt = texture_of(t.texture);
        if (!gt.valid()) continue;
        if (held >= g.textures.size() || std::get<1>(g.textures[held]) != gt) {
            same = false;
            break;
        }
        ++held;
    }
    // The count catches a texture lost from the end: with A and B bound and B gone, A matches, but
    // held is 1 against 2, so the list is rebuilt.
    if (same && held == g.textures.size()) return false;
    g.textures.clear();
    for (const MaterialTexture& t : m.textures) {
        const TextureHandle gt = texture_of(t.texture);
        if (!gt.valid()) continue;
        g.textures.emplace_back(t.unit, gt, sampler(t.sampler));
    }
    return true;
}

// True only when the device holds the asset's current version, so a mesh just edited is not
// prepared until it is uploaded again.
bool Renderer::mesh_prepared(MeshId id) const {
    const auto* asset = assets_.mesh(id);
    const auto it = meshes_.find(key_of(id));
    return asset != nullptr && it != meshes_.end() && it->second.version == asset->version && it->second.mesh.valid();
}

// Looks at the material's own data alone; its pipeline may still not be ready.
bool Renderer::material_prepared(MaterialId id) const {
    const auto* entry = assets_.material_entry(id);
    const auto it = materials_.find(key_of(id));
    return entry != nullptr && it != materials_.end() && it->second.version == entry->version;
}

void Renderer::prepare() {
    // A failed pipeline only skips the draws that need it, so the handler's policy is not asked.
    for (const std::string& failure : pipelines_.prepare(device_, loader_, pipeline_budget_))
        on_error_({RenderErrorKind::Validation, "pipeline " + failure});

    bool changed = false;
    // Storage-buffer assets: made once, zeroed; writes land in the order they were made.
    for (const StorageWrite& w : assets_.take_storage_writes()) {
        changed = true;
        BufferHandle& b = storages_[key_of(w.storage)];
        if (!b.valid()) {
            const std::size_t* size = assets_.storage_size(w.storage);
            // A write to a storage whose size is no longer known is dropped.
            if (size == nullptr) continue;
            b = storage_buffer(*size);
        }
        if (b.valid()) device_.update_buffer(b, w.offset, w.bytes);
    }

    for (const MeshId gone : assets_.take_removed_meshes()) {
        auto it = meshes_.find(key_of(gone));
        // A mesh that was removed before it was ever uploaded has no entry to free.
        if (it == meshes_.end()) continue;
        free_mesh(it->second);
        meshes_.erase(it);
    }
    for (const TextureId gone : assets_.take_removed_textures()) {
        auto it = textures_.find(key_of(gone));
        if (it == textures_.end()) continue;
        device_.destroy_texture(it->second.texture);
        textures_.erase(it);
    }
    frame_meshes_.next_frame();
    frame_materials_.next_frame();
    for (const ExtractedMesh& em : world_.meshes) {
        // Many instances may share a mesh; the asset is looked up and uploaded once per frame, and
        // queue() reuses the result.
        if (frame_meshes_.find(em.mesh) != nullptr) continue;
        const auto* asset = assets_.mesh(em.mesh);
        // The pointer is held while more entries are added, so meshes_ must keep its elements in
        // place as it grows. An absent asset is noted as null, which queue() counts as missing.
        frame_meshes_.put(em.mesh, asset == nullptr ? nullptr : &meshes_[key_of(em.mesh)]);
        if (asset != nullptr) upload_mesh(em.mesh, *asset);
    }
    for (const MeshId id : world_.upload_meshes)
        if (const auto* asset = assets_.mesh(id)) upload_mesh(id, *asset);

    for (const ExtractedMesh& em : world_.meshes) {
        if (frame_materials_.find(em.material) != nullptr) continue;
        const auto* entry = assets_.material_entry(em.material);
        frame_materials_.put(em.material, {entry == nullptr ? nullptr : &entry->value, false, {}});
        // The |= always evaluates its right side; a short-circuiting || would skip uploads once
        // one change had been found.
        if (entry != nullptr) changed |= upload_material(em.material, *entry);
    }
    for (const MaterialId id : world_.upload_materials)
        if (const auto* entry = assets_.material_entry(id)) changed |= upload_material(id, *entry);
    if (changed) ++content_changes_;

    // Per-frame blocks: one object block per extracted mesh, one view block per camera.
    const std::size_t objects = world_.meshes.size();
    // A block is worked out and sent again only where its slot's model or motion changed;
    // the padding between blocks stays as it was.
    object_bytes_.resize(std::max<std::size_t>(objects, 1) * object_stride_);
    // Start as an empty span, so first < end holds only if some block changed. Changes in slots 2
    // and 5 give 2 and 6, and slots 2 to 5 are sent in one update.
    std::size_t first = objects, end = 0;
    ++motion_frame_;
    for (std::size_t i = 0; i < objects; ++i) {
        std::uint8_t* block = object_bytes_.data() + i * object_stride_;
        const ExtractedMesh& em = world_.meshes[i];
        const glm::mat4& model = em.model;
        glm::mat4 motion(1.0f);
        if (em.motion_key != 0) {
            // Only a transform of the frame just before counts; an object away for a while starts still.
            auto [seen, fresh] = keyed_models_.try_emplace(em.motion_key, KeyedModel{model, motion_frame_});
            if (!fresh) {
                // Leads from this frame's world position back to the last one's: an object that
                // went from x = 3 to x = 5 gets a shift of -2. A second mesh with the same key in
                // one frame finds the current frame number here and counts as still, so keys
                // should be unique.
                if (seen->second.frame + 1 == motion_frame_ && std::memcmp(&seen->second.model, &model, 64) != 0)
                    motion = seen->second.model * glm::inverse(model);
                // Stored even when nothing moved, because the frame number must be fresh for the
                // next frame to accept this transform.
                seen->second = {model, motion_frame_};
            }
        }
        // Slots past last frame's count are always written, as the device may hold nothing valid
        // for them. Motion is compared as well, so an object that has just stopped is sent once
        // more with an identity motion.
        if (i < objects_written_ && std::memcmp(block, glm::value_ptr(model), 64) == 0 &&
            std::memcmp(block + 128, glm::value_ptr(motion), 64) == 0)
            continue;
        put_mat4(block, model);
        put_mat4(block + 64, normal_matrix(model));
        put_mat4(block + 128, motion);
        first = std::min(first, i);
        end = i + 1;
    }
    // Keys not drawn last frame or this one are forgotten now and then.
    if (keyed_models_.size() > 2 * objects + 64)
        std::erase_if(keyed_models_, [this](const auto& e) { return e.second.frame + 1 < motion_frame_; });
    objects_written_ = objects;
    // Must be worked out before grow(), which changes the handle and the capacity. A new buffer is
    // empty and needs every block, not only the changed span.
    const bool fresh = !object_buffer_.valid() || object_bytes_.size() > object_capacity_;
    object_buffer_ = grow(object_buffer_, object_capacity_, object_bytes_.size(), BufferKind::Uniform);
    if (fresh) {
        device_.update_buffer(object_buffer_, 0, object_bytes_);
    } else if (first < end) {
        device_.update_buffer(object_buffer_, first * object_stride_,
                              std::span(object_bytes_).subspan(first * object_stride_, (end - first) * object_stride_));
    }

    // Room for one block even without cameras, so that the buffer never has size 0.
    std::vector<std::uint8_t> views(std::max<std::size_t>(world_.cameras.size(), 1) * view_stride_, 0);
    view_projections_.assign(world_.cameras.size(), glm::mat4(1.0f));
    for (std::size_t i = 0; i < world_.cameras.size(); ++i) {
        const ExtractedCamera& c = world_.cameras[i];
        // A height of 0 falls back to a square aspect instead of dividing by it.
        const float aspect = c.height == 0 ? 1.0f : static_cast<float>(c.width) / static_cast<float>(c.height);
        const glm::mat4 view = view_matrix(c.pose);
        const glm::mat4 proj = projection_matrix(with_aspect(c.projection, aspect));
        std::uint8_t* dst = views.data() + i * view_stride_;
        put_mat4(dst, view);
        put_mat4(dst + 64, proj);
        put_mat4(dst + 128, proj * view);
        view_projections_[i] = proj * view;
        const glm::vec4 pos(c.pose.position, 1.0f);
        std::memcpy(dst + 192, glm::value_ptr(pos), 16);
    }
    view_buffer_ = grow(view_buffer_, view_capacity_, views.size(), BufferKind::Uniform);
    device_.update_buffer(view_buffer_, 0, views);

    // With no frame block the old buffer keeps its contents, and draw() does not bind it.
    if (!world_.frame_uniforms.empty()) {
        frame_buffer_ = grow(frame_buffer_, frame_capacity_, world_.frame_uniforms.size(), BufferKind::Uniform);
        device_.update_buffer(frame_buffer_, 0, world_.frame_uniforms);
    }
}

void Renderer::queue() {
    // Reset here and not in draw(), so the drawn count adds up over all cameras and nodes of the
    // frame.
    stats_ = {};
    stats_.extracted = static_cast<std::uint32_t>(world_.meshes.size());
    opaque_.clear();
    transparent_.clear();
    transmissive_.clear();
    // What is out of sight is judged for one camera; with more every camera takes it.
    one_camera_ = world_.cameras.size() == 1;
    // When no mesh can be left out, draw() uses the sorted lists directly and skips the filtered
    // copies.
    any_view_box_ = std::any_of(world_.meshes.begin(), world_.meshes.end(), [this](const ExtractedMesh& m) {
        return m.view_box.has_value() || (one_camera_ && m.out_of_sight);
    });
    // All cameras share one set of lists, sorted as seen from the first.
    const glm::vec3 eye = world_.cameras.empty() ? glm::vec3(0.0f) : world_.cameras.front().pose.position;
    for (std::size_t i = 0; i < world_.meshes.size(); ++i) {
        const ExtractedMesh& em = world_.meshes[i];
        // prepare() has met every mesh and material of the frame.
        FrameMaterial* fm = frame_materials_.find(em.material);
        GpuMesh* const* gm = frame_meshes_.find(em.mesh);
        if (fm == nullptr || fm->material == nullptr || gm == nullptr || *gm == nullptr) {
            ++stats_.missing;
            continue;
        }
        const Material* material = fm->material;
        // Pipelines by name once per material and frame, not once per item.
        if (!fm->resolved) {
            std::string_view suffix = pipeline_variant_;
            std::string name = material->pipeline + std::string(suffix);
            // Drops the variant's parts from the end until a pipeline is found: for "@a@b" it
            // tries the name with "@a@b", then with "@a", then alone. If even the plain name has
            // no state, the item counts as not ready below.
            while (!suffix.empty() && pipelines_.state(name) == nullptr) {
                const std::size_t last = suffix.rfind('@');
                suffix = suffix.substr(0, last == std::string_view::npos ? 0 : last);
                name = material->pipeline + std::string(suffix);
            }
            fm->pipeline = {pipelines_.state(name), pipelines_.depth_state(name), pipelines_.caster_state(name),
                            pipelines_.index(name)};
            fm->resolved = true;
        }
        const ResolvedPipeline& pipeline = fm->pipeline;
        if (pipeline.state == nullptr) {
            ++stats_.not_ready;
            continue;
        }
        // What the prepass leaves out is shaded wherever it passes the depth test, so it goes
        // front to back by the nearest point of its box: a far tile's origin is a corner up to
        // 700 m from the part nearest the eye.
        const float distance = pipeline.depth == nullptr && em.view_box ? distance_to_box(eye, em.model, *em.view_box)
                                                                        : glm::length(glm::vec3(em.model[3]) - eye);
        // The second field is the mesh's index in world_.meshes, which draw_item() uses for both
        // the block offset and the model.
        DrawItem item{0, static_cast<std::uint32_t>(i), (*gm)->mesh, em.material, pipeline.state, pipeline.depth, pipeline.caster,
                      (*gm)->facing.empty() ? nullptr : &(*gm)->facing, (*gm)->index_count};
        if (material->phase == Phase::Opaque) {
            item.sort_key = opaque_sort_key(pipeline.index, em.material.index, distance);
            opaque_.push_back(item);
        } else {
            // Without a value of its own an item sorts by negated distance, so one 10 away (-10)
            // is drawn before one 2 away (-2), back to front.
            item.sort_key = transparent_sort_key(em.sort_value.value_or(-distance));
            (material->phase == Phase::Transmissive ? transmissive_ : transparent_).push_back(item);
        }
    }
    sort_by_key(opaque_);
    sort_by_key(transparent_);
    sort_by_key(transmissive_);
}

// Both ways are stable, so items with equal keys keep the order in which they were extracted.
void Renderer::sort_by_key(std::vector<DrawItem>& items) {
    const std::size_t n = items.size();
    if (n < 64) {
        std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) { return a.sort_key < b.sort_key; });
        return;
    }
    // Stable radix sort a byte at a time from the lowest, skipping bytes every key shares.
    std::array<std::array<std::uint32_t, 256>, 8> counts{};
    sort_keys_.resize(n);
    sort_scratch_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = items[i].sort_key;
        // The passes move small pairs of key and index; the items themselves are copied once at
        // the end.
        sort_keys_[i] = {k, static_cast<std::uint32_t>(i)};
        for (std::size_t d = 0; d < 8; ++d) ++counts[d][(k >> (8 * d)) & 0xFF];
    }
    for (std::size_t d = 0; d < 8; ++d) {
        std::array<std::uint32_t, 256>& c = counts[d];
        // If the first key's byte occurs n times, every key has it, and the pass would change
        // nothing.
        if (c[(sort_keys_[0].key >> (8 * d)) & 0xFF] == n) continue;
        // Turns counts into start positions: 2, 0, 3 become 0, 2, 2.
        std::uint32_t sum = 0;
        for (std::uint32_t& x : c) {
            const std::uint32_t here = x;
            x = sum;
            sum += here;
        }
        // Reading in order and placing at rising positions keeps ties as the earlier passes left
        // them, which sorting from the lowest byte depends on.
        for (const KeyIndex& e : sort_keys_) sort_scratch_[c[(e.key >> (8 * d)) & 0xFF]++] = e;
        sort_keys_.swap(sort_scratch_);
    }
    sorted_.clear();
    for (const KeyIndex& e : sort_keys_) sorted_.push_back(items[e.index]);
    items.swap(sorted_);
}

// Passing null for seen_from draws the mesh whole, with no facing test.
void Renderer::draw_item(const DrawItem& item, const PipelineState& state, const ExtractedCamera* seen_from) {
    auto gm = materials_.find(key_of(item.material));
    if (gm == materials_.end()) return;
    device_.set_pipeline(state);
    device_.bind_uniform_buffer(OBJECT_BINDING, object_buffer_, std::size_t{item.object} * object_stride_,
                                OBJECT_BLOCK_BYTES);
    const GpuMaterial& m = gm->second;
    if (m.uniforms.valid()) device_.bind_uniform_buffer(MATERIAL_BINDING, m.uniforms, 0, m.uniform_size);
    for (std::size_t i = 0; i < m.storage.size(); ++i)
        device_.bind_storage_buffer(m.storage[i].first, m.storage[i].second, 0, m.storage_sizes[i].second);
    for (const auto& [unit, tex, smp] : m.textures) device_.bind_texture(unit, tex, smp);
    for (const auto& [binding, buffer, size] : m.shared) device_.bind_storage_buffer(binding, buffer, 0, size);
    // Counted before the facing test, so an item whose every run faces away still counts as drawn.
    ++stats_.drawn;
    // Runs are left out only where the pipeline culls back faces anyway. The facing test holds in
    // the mesh's own space for a model that keeps the turn of faces; an orthographic view looks
    // along one direction, not from a point, and draws the mesh whole.
    const glm::mat4& model = world_.meshes[item.object].model;
    if (item.facing != nullptr && seen_from != nullptr && state.cull == CullMode::Back &&
        std::holds_alternative<Perspective>(seen_from->projection) && glm::determinant(glm::mat3(model)) > 0.0f) {
        // The facing planes are in the mesh's own space, so the eye is brought there instead of
        // moving the planes.
        const glm::vec3 eye(glm::inverse(model) * glm::vec4(seen_from->pose.position, 1.0f));
        facing_index_ranges(*item.facing, item.index_count, eye, ranges_);
        // A single range over all indices falls through to the plain draw. An empty list means
        // that no face can be seen, and nothing is drawn.
        if (ranges_.size() != 1 || ranges_.front().count != item.index_count) {
            if (!ranges_.empty()) device_.draw_ranges(item.mesh, ranges_);
            return;
        }
    }
    device_.draw(item.mesh, 1);
}

void Renderer::keep_seen(const std::vector<DrawItem>& all, std::vector<DrawItem>& seen, const std::array<glm::vec4, 4>& planes) const {
    // Filtering keeps the sorted order, so the result needs no second sort. An item without a view
    // box is not tested against the planes.
    seen.clear();
    for (const DrawItem& item : all) {
        const ExtractedMesh& m = world_.meshes[item.object];
        if (one_camera_ && m.out_of_sight) continue;
        if (!m.view_box || box_in_view(planes, m.model, *m.view_box)) seen.push_back(item);
    }
}

void Renderer::draw() {
    if (timing_) {
        timer_.set_settled(settled_timing_ || (diagnostics_ && diagnostics_->record_passes));
        timer_.begin_frame();
    }
    for (std::size_t i = 0; i < world_.cameras.size(); ++i) {
        const ExtractedCamera& camera = world_.cameras[i];
        if (any_view_box_) {
            const std::array<glm::vec4, 4> planes = side_planes(view_projections_[i]);
            keep_seen(opaque_, seen_opaque_, planes);
            keep_seen(transparent_, seen_transparent_, planes);
            keep_seen(transmissive_, seen_transmissive_, planes);
        }
        const std::vector<DrawItem>& opaque = any_view_box_ ? seen_opaque_ : opaque_;
        const std::vector<DrawItem>& transparent = any_view_box_ ? seen_transparent_ : transparent_;
        const std::vector<DrawItem>& transmissive = any_view_box_ ? seen_transmissive_ : transmissive_;
        device_.begin_pass({camera.target, camera.width, camera.height, camera.clear_color, 0.0f});
        device_.bind_uniform_buffer(VIEW_BINDING, view_buffer_, i * view_stride_, VIEW_BLOCK_BYTES);
        if (frame_buffer_.valid() && !world_.frame_uniforms.empty())
            device_.bind_uniform_buffer(FRAME_BINDING, frame_buffer_, 0, world_.frame_uniforms.size());
        // The last member is the unfiltered opaque list, so a node can still reach items this
        // camera does not see, as shadow maps need.
        FrameContext ctx{*this, device_, camera, static_cast<std::uint32_t>(i), opaque, transparent, transmissive, opaque_};
        // The graph calls this in pairs around nodes that run, so a skipped node opens no span
        // that would need closing.
        auto around = [&](const std::string& node, bool begin) {
            if (!timing_) return;
            if (begin) timer_.begin(device_, node, diagnostics_ && diagnostics_->record_passes);
            else timer_.end(device_);
        };
        // The order is settled before any node runs, so a failure means that nothing was drawn for
        // this camera. The pass is still closed below.
        if (auto s = graph_.run(ctx, around); !s) {
            // A graph that cannot run stops rendering whatever the handler's policy.
            on_error_({RenderErrorKind::Internal, s.error().message});
            stopped_ = true;
        }
        device_.end_pass();
    }
    if (timing_) timer_.collect(device_, diagnostics_ && diagnostics_->record_passes ? diagnostics_.get() : nullptr);
    if (diagnostics_) {
        // Relaxed order is enough for a figure that stands alone; a reader must not infer from it
        // that other data has been written.
        diagnostics_->draw_items.store(stats_.drawn, std::memory_order_relaxed);
        diagnostics_->allocated_bytes.store(device_.allocated_bytes().value_or(Diagnostics::NONE), std::memory_order_relaxed);
        // Worked out on request and only while no hash is stored, since it needs the whole order
        // computed again.
        if (diagnostics_->want_graph_hash && !diagnostics_->graph_hash) diagnostics_->graph_hash = graph_fingerprint();
    }
}

// Hashes names and stages in running order, so moving, renaming or restaging a node changes the
// result. A graph that has no valid order gives the bare offset and a count of 0.
std::pair<std::uint64_t, std::size_t> Renderer::graph_fingerprint() const {
    const auto order = graph_.order();
    if (!order) return {base::FNV1A64_OFFSET, 0};
    std::uint64_t h = base::FNV1A64_OFFSET;
    for (const std::string& name : *order) {
        h = base::fnv1a64(name, h);
        h = base::fnv1a64(" ", h);
        h = base::fnv1a64(stage_name(graph_.stage_of(name).value_or(Stage::Main)), h);
        // The same as hashing one zero byte in FNV-1a, where the xor with 0 changes nothing. It
        // marks the end of each node, so that neighbouring names cannot run together.
        h *= base::FNV1A64_PRIME;
    }
    return {h, order->size()};
}

}  // namespace renderer
