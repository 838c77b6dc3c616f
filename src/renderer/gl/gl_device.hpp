#pragma once
// OpenGL 4.5 core back end with direct state access. Needs a current context
// (EGL or SDL) on the calling thread for its whole life.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "renderer/device.hpp"

namespace renderer::gl {

struct GlDeviceOptions {
    bool debug_output = true;  // report driver errors as validation errors (out of memory as such)
};

// Whether GL_RENDERER names one of Mesa's rasterisers that run on the CPU.
bool software_rasterizer(std::string_view renderer);

// The anisotropy a sampler may ask of a device that offers up to `offered`. A CPU rasteriser
// filters anisotropically by looping over up to 16 trilinear fetches per sample, which made the
// block textures' three fetches the bulk of a frame there: it filters trilinearly only.
float anisotropy_limit(float offered, bool software);

class GlDevice final : public Device {
public:
    // Fails when the current context is older than 4.5.
    static base::Result<std::unique_ptr<GlDevice>> create(const GlDeviceOptions& options);
    ~GlDevice() override;

    BufferHandle create_buffer(const BufferDesc& desc, std::span<const std::uint8_t> initial) override;
    void update_buffer(BufferHandle buffer, std::size_t offset, std::span<const std::uint8_t> bytes) override;
    void destroy_buffer(BufferHandle buffer) override;
    std::vector<std::uint8_t> read_buffer(BufferHandle buffer, std::size_t offset, std::size_t size) override;
    TextureHandle create_texture(const TextureDesc& desc) override;
    void upload_texture(TextureHandle texture, const TextureUpload& upload) override;
    void upload_texture_region(TextureHandle texture, const TextureRegion& region,
                               std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> read_texture(TextureHandle texture, std::uint32_t level) override;
    void generate_mipmaps(TextureHandle texture) override;
    void destroy_texture(TextureHandle texture) override;
    SamplerHandle create_sampler(const SamplerDesc& desc) override;
    MeshHandle create_mesh(const MeshDesc& desc) override;
    void destroy_mesh(MeshHandle mesh) override;
    base::Result<ProgramHandle> create_program(const ProgramDesc& desc) override;
    base::Result<TargetHandle> create_render_target(const RenderTargetDesc& desc) override;
    base::Result<TargetHandle> create_framebuffer(const FramebufferDesc& desc) override;
    TextureHandle target_color(TargetHandle target) const override;
    void destroy_render_target(TargetHandle target) override;
    void begin_pass(const PassBegin& pass) override;
    void set_pipeline(const PipelineState& state) override;
    void bind_uniform_buffer(std::uint32_t binding, BufferHandle buffer, std::size_t offset, std::size_t size) override;
    void bind_storage_buffer(std::uint32_t binding, BufferHandle buffer, std::size_t offset, std::size_t size) override;
    void bind_texture(std::uint32_t unit, TextureHandle texture, SamplerHandle sampler) override;
    void draw(MeshHandle mesh, std::uint32_t instances) override;
    void draw_ranges(MeshHandle mesh, std::span<const IndexRange> ranges) override;
    void draw_procedural(std::uint32_t vertices) override;
    void bind_image(std::uint32_t unit, TextureHandle texture, std::uint32_t level, ImageAccess access) override;
    void copy_texture(TextureHandle src, TextureHandle dst) override;
    void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) override;
    void end_pass() override;
    ReadbackHandle start_readback(TargetHandle target) override;
    ReadbackHandle start_window_readback(std::uint32_t width, std::uint32_t height) override;
    void reserve_readback(std::uint32_t width, std::uint32_t height) override;
    std::optional<MappedReadback> map_readback(ReadbackHandle readback, bool wait) override;
    void release_readback(ReadbackHandle readback) override;
    std::uint32_t write_timestamp() override;
    std::optional<std::uint64_t> timestamp_result(std::uint32_t query) override;
    void release_timestamp(std::uint32_t query) override;
    void finish() override;
    std::uint64_t submit_marker() override;
    base::Status wait_marker(std::uint64_t marker) override;
    std::optional<RenderError> take_error() override;
    const DeviceStats& stats() const override { return stats_; }
    DeviceLimits limits() const override { return limits_; }
    std::string adapter_name() const override { return adapter_; }
    bool deferred_timestamps() const override { return software_; }
    std::string backend_name() const override { return "Gl"; }
    std::optional<std::uint64_t> allocated_bytes() const override { return live_bytes_; }
    std::uint32_t begin_primitive_query() override;
    void end_primitive_query(std::uint32_t query) override;
    std::optional<std::uint64_t> primitive_query_result(std::uint32_t query) override;
    void release_primitive_query(std::uint32_t query) override;

    // Called by the driver's debug output.
    void report(RenderErrorKind kind, std::string message);

private:
    GlDevice() = default;
    struct Buffer {
        std::uint32_t id;
        BufferDesc desc;
    };
    struct Texture {
        std::uint32_t id;
        TextureDesc desc;
    };
    struct Mesh {
        std::uint32_t vao;
        MeshDesc desc;
    };
    struct Target {
        std::uint32_t fbo;
        TextureHandle color;
        std::uint32_t depth_rb;
        RenderTargetDesc desc;
        bool owns_color = true;
        std::uint32_t colors = 1;
    };
    struct Readback {
        std::uint32_t pbo;
        void* fence;  // GLsync; null once mapped
        std::uint32_t width, height;
        const std::uint8_t* mapped = nullptr;
    };
    // Copies the bound read framebuffer into a pixel buffer behind a fence.
    ReadbackHandle read_into_pixel_buffer(std::uint32_t width, std::uint32_t height);
    // The last released readback's buffer, taken by the next readback of its size: a fresh
    // buffer of a large frame costs the frame's thread its allocation and first touch again.
    std::uint32_t spare_pbo_ = 0;
    std::size_t spare_size_ = 0;
    void check_errors();
    void invalid(std::string_view what);

    SlotMap<BufferTag, Buffer> buffers_;
    SlotMap<TextureTag, Texture> textures_;
    SlotMap<SamplerTag, std::uint32_t> samplers_;
    SlotMap<MeshTag, Mesh> meshes_;
    SlotMap<ProgramTag, std::uint32_t> programs_;
    SlotMap<TargetTag, Target> targets_;
    SlotMap<ReadbackTag, Readback> readbacks_;
    std::vector<std::uint32_t> free_queries_;
    std::vector<std::uint32_t> free_primitive_queries_;
    bool primitive_queries_ = false;  // GL_ARB_pipeline_statistics_query
    std::string adapter_;             // GL_RENDERER
    bool software_ = false;           // a software rasteriser: timestamps wait for the flush
    std::uint64_t live_bytes_ = 0;    // buffers, textures and depth renderbuffers alive now
    std::vector<std::pair<std::uint64_t, void*>> markers_;  // GLsync each
    std::uint64_t next_marker_ = 1;
    std::optional<PipelineState> bound_;
    std::vector<RenderError> errors_;
    DeviceStats stats_;
    DeviceLimits limits_;
    std::uint32_t empty_vao_ = 0;
    // draw_ranges' call arrays, kept so that a frame's many calls allocate nothing.
    std::vector<int> range_counts_;
    std::vector<const void*> range_offsets_;
    bool lost_ = false;
    bool debug_output_ = false;
    bool told_out_of_memory_ = false;  // since the last glGetError drain: it names the same failure
};

}  // namespace renderer::gl
