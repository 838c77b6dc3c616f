#pragma once
// One frame: extract (the app fills the render world), prepare (uploads of
// what changed, pipeline builds), queue (draw items sorted per phase), draw
// (the render graph's passes, per camera).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "renderer/assets.hpp"
#include "renderer/device.hpp"
#include "renderer/diagnostics.hpp"
#include "renderer/frame_table.hpp"
#include "renderer/gpu_timer.hpp"
#include "renderer/pipeline_cache.hpp"
#include "renderer/render_graph.hpp"
#include "renderer/render_world.hpp"
#include "renderer/shader_loader.hpp"

namespace renderer {

struct DrawItem {
    std::uint64_t sort_key = 0;
    std::uint32_t object = 0;  // index into the frame's object block
    MeshHandle mesh;
    MaterialId material;
    const PipelineState* pipeline = nullptr;
    const PipelineState* depth = nullptr;  // null: not in the prepass
    const PipelineState* caster = nullptr;  // depth alone, for shadow maps; set with depth
    // The mesh's facing runs (none: drawn whole) and its index count.
    const std::vector<FacingRange>* facing = nullptr;
    std::uint32_t index_count = 0;
};

// Opaque items sort by pipeline, then material, then front to back;
// transparent ones back to front only.
std::uint64_t opaque_sort_key(std::uint32_t pipeline, std::uint32_t material, float distance);
// Transparent items sort by a value, ascending (−∞ first); without an
// explicit value it is minus the distance, so the farthest draw first.
std::uint64_t transparent_sort_key(float value);

struct FrameStats {
    std::uint32_t extracted = 0;
    std::uint32_t drawn = 0;
    std::uint32_t not_ready = 0;  // skipped: pipeline not built yet or failed
    std::uint32_t missing = 0;    // skipped: mesh or material gone
};

class Renderer;

struct FrameContext {
    Renderer& renderer;
    Device& device;
    const ExtractedCamera& camera;
    std::uint32_t camera_index;
    // The items this camera can see.
    const std::vector<DrawItem>& opaque;
    const std::vector<DrawItem>& transparent;
    const std::vector<DrawItem>& transmissive;
    // Every opaque item of the frame, seen or not: what the shadow maps draw from.
    const std::vector<DrawItem>& casters;
};

// The four side planes of a view projection (world space, normalised, inside positive): they
// meet at the eye, so they also leave out what lies behind it.
std::array<glm::vec4, 4> side_planes(const glm::mat4& view_projection);
// False only when the model's box lies wholly outside one of the planes.
bool box_in_view(const std::array<glm::vec4, 4>& planes, const glm::mat4& model, const Aabb& box);

// The runs of a mesh of `index_count` indices that an eye at `eye` (mesh space) may see the
// front of, joined where they touch: the indices outside every facing run, and each run the eye
// does not stand behind. Empty when nothing faces the eye.
void facing_index_ranges(const std::vector<FacingRange>& facing, std::uint32_t index_count, const glm::vec3& eye,
                         std::vector<IndexRange>& out);

class Renderer {
public:
    Renderer(Device& device, ShaderLoader loader);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    RenderAssets& assets() { return assets_; }
    PipelineCache& pipelines() { return pipelines_; }
    // This frame's pipeline variant: a material whose pipeline has a sibling named with the suffix
    // draws with that sibling (empty: none). A variant leaves out code that the frame's state makes
    // do nothing, which a software rasteriser would otherwise run, as it runs both sides of every branch.
    // A suffix may join several ("@a@b"): a pipeline without the whole of it takes the longest
    // leading part it has a sibling for ("@a"), else itself.
    void set_pipeline_variant(std::string suffix) { pipeline_variant_ = std::move(suffix); }
    RenderGraph<FrameContext>& graph() { return graph_; }
    Device& device() { return device_; }
    // The GPU buffer of a storage-buffer asset once a prepare made it (read-backs in tests and tools).
    std::optional<BufferHandle> storage_buffer_of(StorageId id) const;
    // Whether a prepare has put the asset's current version on the GPU: a draw of it this frame
    // needs no upload. False for an asset that is gone.
    bool mesh_prepared(MeshId id) const;
    bool material_prepared(MaterialId id) const;
    bool storage_prepared(StorageId id) const { return storage_buffer_of(id).has_value(); }

    // Called at the end of every frame(), once it was prepared and drawn, in the order added.
    void add_frame_end(std::function<void(const Renderer&)> fn) { frame_end_.push_back(std::move(fn)); }

    // The GPU texture of a texture asset, made now if no prepare has made it yet (compute
    // passes that write an image a material samples); invalid for an unknown id.
    TextureHandle texture_of(TextureId id);

    void set_error_handler(RenderErrorHandler handler) { on_error_ = std::move(handler); }
    void set_gpu_timing(bool on) { timing_ = on; }
    // Pass times that hold each pass's own work even where timestamps wait for a flush, at the
    // cost of a stall around every pass (see GpuTimer::set_settled). Runs that record pass
    // diagnostics get it without asking.
    void set_settled_gpu_timing(bool on) { settled_timing_ = on; }
    // Publishes every frame's pass times (read back a few frames late) into the store.
    void set_diagnostics(std::shared_ptr<Diagnostics> diagnostics) { diagnostics_ = std::move(diagnostics); }
    // FNV-1a 64 over "name stage" of the passes in run order (a zero byte after each) and their count.
    std::pair<std::uint64_t, std::size_t> graph_fingerprint() const;
    // Pipelines built per frame at most.
    void set_pipeline_budget(std::size_t n) { pipeline_budget_ = n; }

    // Runs one frame; false once a render error has stopped rendering.
    bool frame(const std::function<void(RenderWorld&)>& extract);

    // The steps of a frame, for benchmarks and tools that time them apart.
    void extract(const std::function<void(RenderWorld&)>& fill);
    void prepare();
    void queue();
    void draw();

    const FrameStats& stats() const { return stats_; }
    // Counts the frames whose preparation wrote a storage buffer or a material's GPU copy: what a
    // draw may read besides its mesh and its object block, so a pass that keeps what it drew
    // from unchanged draws draws again when this moves.
    std::uint64_t content_changes() const { return content_changes_; }
    const GpuTimings& gpu_timings() const { return timer_.latest(); }
    bool stopped() const { return stopped_; }

    // Hands a fault found by a pass plugged into the graph to the error handler.
    void report_error(const RenderError& error);

    // Binds what a draw item needs and draws it; for passes plugged into the graph.
    // With a perspective camera, only the facing runs whose front it may see.
    void draw_item(const DrawItem& item, const PipelineState& state, const ExtractedCamera* seen_from = nullptr);

private:
    struct GpuMesh {
        std::uint64_t version = 0;
        BufferHandle vertices, indices;
        MeshHandle mesh;
        std::uint32_t index_count = 0;
        std::vector<FacingRange> facing;
    };
    struct GpuTexture {
        std::uint64_t version = 0;
        TextureHandle texture;
    };
    struct GpuMaterial {
        std::uint64_t version = 0;
        BufferHandle uniforms;
        std::size_t uniform_size = 0;
        std::vector<std::pair<std::uint32_t, BufferHandle>> storage;
        std::vector<std::pair<std::uint32_t, std::size_t>> storage_sizes;
        std::vector<std::tuple<std::uint32_t, TextureHandle, SamplerHandle>> textures;
        std::vector<std::tuple<std::uint32_t, BufferHandle, std::size_t>> shared;  // binding, asset buffer, size
    };
    void report_errors();
    void upload_mesh(MeshId id, const Versioned<MeshData>& asset);
    // True when the GPU copy was written (the asset changed since it was last sent).
    bool upload_material(MaterialId id, const Versioned<Material>& entry);
    // True when a bound texture's handle changed since the material was last prepared.
    bool rebind_textures(GpuMaterial& g, const Material& m);
    void free_mesh(GpuMesh& m);
    void free_material(GpuMaterial& m);
    SamplerHandle sampler(const SamplerDesc& desc);
    BufferHandle storage_buffer(std::size_t size);
    BufferHandle grow(BufferHandle buffer, std::size_t& capacity, std::size_t needed, BufferKind kind);

    Device& device_;
    ShaderLoader loader_;
    RenderAssets assets_;
    PipelineCache pipelines_;
    RenderGraph<FrameContext> graph_;
    GpuTimer timer_;
    std::shared_ptr<Diagnostics> diagnostics_;
    RenderErrorHandler on_error_ = default_render_error_handler;
    RenderWorld world_;
    FrameStats stats_;
    std::uint64_t content_changes_ = 0;
    std::string pipeline_variant_;

    std::unordered_map<std::uint64_t, GpuMesh> meshes_;  // keyed by the id's index and generation
    std::unordered_map<std::uint64_t, GpuTexture> textures_;
    std::unordered_map<std::uint64_t, GpuMaterial> materials_;
    std::unordered_map<std::uint64_t, BufferHandle> storages_;  // storage-buffer assets, by id
    std::vector<std::pair<SamplerDesc, SamplerHandle>> samplers_;
    std::vector<std::function<void(const Renderer&)>> frame_end_;

    struct ResolvedPipeline {
        const PipelineState* state = nullptr;
        const PipelineState* depth = nullptr;
        const PipelineState* caster = nullptr;
        std::uint32_t index = 0;
    };
    // What this frame found out about each distinct mesh and material of its draws.
    FrameTable<MeshIdTag, GpuMesh*> frame_meshes_;  // null: the asset is gone
    struct FrameMaterial {
        const Material* material = nullptr;  // null: the asset is gone
        bool resolved = false;
        ResolvedPipeline pipeline;
    };
    FrameTable<MaterialIdTag, FrameMaterial> frame_materials_;
    std::vector<DrawItem> opaque_, transparent_, transmissive_, sorted_;
    // This camera's share of the lists above, and each camera's view projection.
    std::vector<DrawItem> seen_opaque_, seen_transparent_, seen_transmissive_;
    std::vector<glm::mat4> view_projections_;
    std::vector<IndexRange> ranges_;  // draw_item's runs, kept between calls
    bool any_view_box_ = false;
    bool one_camera_ = false;
    void keep_seen(const std::vector<DrawItem>& all, std::vector<DrawItem>& seen, const std::array<glm::vec4, 4>& planes) const;
    struct KeyIndex {
        std::uint64_t key;
        std::uint32_t index;
    };
    std::vector<KeyIndex> sort_keys_, sort_scratch_;
    void sort_by_key(std::vector<DrawItem>& items);
    std::vector<std::uint8_t> object_bytes_;
    // The keyed objects' transforms, each with the frame that drew it last.
    struct KeyedModel {
        glm::mat4 model;
        std::uint64_t frame = 0;
    };
    std::unordered_map<std::uint64_t, KeyedModel> keyed_models_;
    std::uint64_t motion_frame_ = 0;
    std::size_t objects_written_ = 0;  // leading object slots whose bytes hold this or last frame's blocks
    BufferHandle object_buffer_, view_buffer_, frame_buffer_;
    std::size_t object_capacity_ = 0, view_capacity_ = 0, frame_capacity_ = 0;
    std::size_t object_stride_ = 128, view_stride_ = 256;
    std::size_t pipeline_budget_ = 8;
    bool timing_ = true;
    bool settled_timing_ = false;
    bool stopped_ = false;
};

}  // namespace renderer
