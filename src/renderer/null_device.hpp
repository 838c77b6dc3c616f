#pragma once
// A back end without a GPU: it keeps the resources' descriptions, checks
// every handle and binding like a driver would, counts the work and can
// record the commands, so drawing logic is testable anywhere.
#include <string>
#include <unordered_map>
#include <vector>

#include "renderer/device.hpp"

namespace renderer {

class NullDevice final : public Device {
public:
    struct Command {
        enum class Kind : std::uint8_t {
            BeginPass, SetPipeline, BindUniform, BindStorage, BindTexture, Draw, Dispatch, EndPass, BindImage, Copy
        };
        Kind kind;
        std::uint32_t a = 0;  // handle index, binding or unit
        std::uint32_t b = 0;  // offset, colour-write flag, texture or instances
        std::uint32_t c = 0;
        friend bool operator==(const Command&, const Command&) = default;
    };

    explicit NullDevice(DeviceLimits limits = {}) : limits_(limits) {}

    void set_recording(bool on) { recording_ = on; }
    const std::vector<Command>& commands() const { return commands_; }
    void clear_commands() { commands_.clear(); }
    // Programs whose source holds this text fail to compile, with it as the log.
    void fail_programs_containing(std::string marker) { fail_marker_ = std::move(marker); }
    void inject_error(RenderError error) { errors_.push_back(std::move(error)); }
    std::size_t live_buffers() const { return buffers_.size(); }
    std::size_t live_meshes() const { return meshes_.size(); }
    std::size_t live_textures() const { return textures_.size(); }
    // Like a GPU that has not reached the copy yet: a readback maps only when waited for.
    void set_readbacks_busy(bool on) { readbacks_busy_ = on; }
    // The uniform buffer bound at a binding by the last command.
    BufferHandle bound_uniform(std::uint32_t binding) const;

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
    void release_timestamp(std::uint32_t query) override { stamps_.erase(query); }
    void finish() override;
    // Acts like a software rasteriser's clock: each draw costs 1000 ns when the queue is
    // flushed, each dispatch 1000 ns as it is issued, a timestamp reads the clock at the next
    // finish() and settle() reads it after one. Off, the clock advances 1000 ns per query.
    void set_deferred_timestamps(bool on) { deferred_ = on; }
    bool deferred_timestamps() const override { return deferred_; }
    std::size_t finishes() const { return finishes_; }
    std::uint64_t settle() override {
        finish();
        return clock_ns_;
    }
    std::uint64_t submit_marker() override;
    base::Status wait_marker(std::uint64_t marker) override;
    std::size_t markers_waited() const { return markers_waited_; }
    std::optional<RenderError> take_error() override;
    const DeviceStats& stats() const override { return stats_; }
    DeviceLimits limits() const override { return limits_; }

private:
    void record(Command::Kind kind, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0);
    void invalid(std::string what);

    struct Buffer {
        BufferDesc desc;
        std::vector<std::uint8_t> bytes;
    };
    DeviceLimits limits_;
    SlotMap<BufferTag, Buffer> buffers_;
    SlotMap<TextureTag, TextureDesc> textures_;
    SlotMap<SamplerTag, SamplerDesc> samplers_;
    SlotMap<MeshTag, MeshDesc> meshes_;
    SlotMap<ProgramTag, std::string> programs_;
    struct Target {
        RenderTargetDesc desc;
        TextureHandle color;
        bool owns_color = true;
    };
    SlotMap<TargetTag, Target> targets_;
    struct Readback {
        TargetHandle target;  // invalid: the window's framebuffer, of the size below
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::uint8_t> pixels;  // zeros, made when first mapped
    };
    SlotMap<ReadbackTag, Readback> readbacks_;
    std::vector<std::pair<std::uint32_t, BufferHandle>> uniform_bindings_;
    bool in_pass_ = false;
    bool pipeline_set_ = false;
    bool recording_ = false;
    bool readbacks_busy_ = false;
    std::string fail_marker_;
    std::vector<Command> commands_;
    std::vector<RenderError> errors_;
    std::uint32_t next_query_ = 1;
    bool deferred_ = false;
    std::size_t finishes_ = 0;
    std::uint64_t clock_ns_ = 0, queued_ns_ = 0;
    std::vector<std::uint32_t> unstamped_;
    std::unordered_map<std::uint32_t, std::uint64_t> stamps_;
    std::vector<std::uint64_t> markers_;
    std::uint64_t next_marker_ = 1;
    std::size_t markers_waited_ = 0;
    DeviceStats stats_;
};

}  // namespace renderer
