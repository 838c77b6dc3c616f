#pragma once
// The drawing back end: resources by handle and the commands of one frame.
// The GL back end talks to the driver; the null back end only checks and counts.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "renderer/handles.hpp"
#include "renderer/image/png.hpp"
#include "renderer/render_error.hpp"
#include "renderer/resources.hpp"

namespace renderer {

// Premultiplied adds the source to the destination scaled by 1 - source
// alpha, and keeps the destination's alpha.
enum class BlendMode : std::uint8_t { Opaque, Alpha, Additive, Premultiplied };
enum class CullMode : std::uint8_t { None, Back, Front };

struct PipelineState {
    ProgramHandle program;
    bool depth_test = true;
    bool depth_write = true;
    CompareOp depth_compare = CompareOp::Greater;  // reversed depth: nearer is greater
    BlendMode blend = BlendMode::Opaque;
    CullMode cull = CullMode::Back;
    bool color_write = true;
    friend bool operator==(const PipelineState&, const PipelineState&) = default;
};

// A finished readback's pixels in the device's own buffer: row y (top to bottom) starts at
// top + y * step; the step is negative where the buffer holds the rows bottom up.
struct MappedReadback {
    const std::uint8_t* top = nullptr;
    std::ptrdiff_t step = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // Appended row by row, not resized and then copied over: one pass over the bytes, not a
    // zero fill as well.
    image::Rgba8Image copy() const {
        image::Rgba8Image out{width, height, {}};
        const std::size_t row = std::size_t{width} * 4;
        out.pixels.reserve(row * height);
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* p = top + static_cast<std::ptrdiff_t>(y) * step;
            out.pixels.insert(out.pixels.end(), p, p + row);
        }
        return out;
    }
};

struct PassBegin {
    TargetHandle target;  // invalid: the context's own framebuffer
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::array<float, 4>> clear_color;
    std::optional<float> clear_depth;
};

struct DeviceStats {
    std::uint64_t draws = 0;
    std::uint64_t dispatches = 0;
    std::uint64_t buffer_uploads = 0;
    std::uint64_t bytes_uploaded = 0;
    std::uint64_t pipeline_binds = 0;
    std::uint64_t passes = 0;
};

struct DeviceLimits {
    std::uint32_t max_uniform_bindings = 15;
    std::uint32_t max_storage_bindings = 16;
    std::uint32_t max_texture_units = 32;
    std::uint32_t max_image_units = 8;
    std::size_t max_storage_block_bytes = 134217728;
    std::uint32_t uniform_offset_alignment = 256;
    // BC7 through GL_ARB_texture_compression_bptc: the compressed-texture capabilities.
    bool bc_compression = false;
    float max_anisotropy = 16.0f;
};

class Device {
public:
    virtual ~Device() = default;

    virtual BufferHandle create_buffer(const BufferDesc& desc, std::span<const std::uint8_t> initial) = 0;
    virtual void update_buffer(BufferHandle buffer, std::size_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual void destroy_buffer(BufferHandle buffer) = 0;
    // Copies bytes back from the GPU, waiting for writes to them to finish.
    virtual std::vector<std::uint8_t> read_buffer(BufferHandle buffer, std::size_t offset, std::size_t size) = 0;

    virtual TextureHandle create_texture(const TextureDesc& desc) = 0;
    virtual void upload_texture(TextureHandle texture, const TextureUpload& upload) = 0;
    // Tightly packed texels of a rectangle of a 2D texture's level.
    virtual void upload_texture_region(TextureHandle texture, const TextureRegion& region,
                                       std::span<const std::uint8_t> bytes) = 0;
    // Copies one level back from the GPU (layers one after another), waiting for writes to it.
    virtual std::vector<std::uint8_t> read_texture(TextureHandle texture, std::uint32_t level) = 0;
    virtual void generate_mipmaps(TextureHandle texture) = 0;
    virtual void destroy_texture(TextureHandle texture) = 0;

    virtual SamplerHandle create_sampler(const SamplerDesc& desc) = 0;

    virtual MeshHandle create_mesh(const MeshDesc& desc) = 0;
    virtual void destroy_mesh(MeshHandle mesh) = 0;

    // Compiles and links; the error message holds the compile or link log.
    virtual base::Result<ProgramHandle> create_program(const ProgramDesc& desc) = 0;

    virtual base::Result<TargetHandle> create_render_target(const RenderTargetDesc& desc) = 0;
    virtual base::Result<TargetHandle> create_framebuffer(const FramebufferDesc& desc) = 0;
    virtual TextureHandle target_color(TargetHandle target) const = 0;
    virtual void destroy_render_target(TargetHandle target) = 0;

    virtual void begin_pass(const PassBegin& pass) = 0;
    virtual void set_pipeline(const PipelineState& state) = 0;
    virtual void bind_uniform_buffer(std::uint32_t binding, BufferHandle buffer, std::size_t offset,
                                     std::size_t size) = 0;
    virtual void bind_storage_buffer(std::uint32_t binding, BufferHandle buffer, std::size_t offset,
                                     std::size_t size) = 0;
    virtual void bind_texture(std::uint32_t unit, TextureHandle texture, SamplerHandle sampler) = 0;
    virtual void draw(MeshHandle mesh, std::uint32_t instances) = 0;
    // Only these runs of an indexed mesh's indices, one instance, in one call.
    virtual void draw_ranges(MeshHandle mesh, std::span<const IndexRange> ranges) = 0;
    // Vertices without attributes: the shader makes them from gl_VertexID.
    virtual void draw_procedural(std::uint32_t vertices) = 0;
    // A compute shader's image at a unit: one level, all layers.
    virtual void bind_image(std::uint32_t unit, TextureHandle texture, std::uint32_t level, ImageAccess access) = 0;
    // Level 0 of src into dst, of the same size and format.
    virtual void copy_texture(TextureHandle src, TextureHandle dst) = 0;
    virtual void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) = 0;
    virtual void end_pass() = 0;

    // Starts copying the target's colour into a pixel buffer behind a fence;
    // poll_readback gives the image once the copy is done (rows top to bottom).
    virtual ReadbackHandle start_readback(TargetHandle target) = 0;
    // The same for the context's own framebuffer: the back buffer's
    // width x height pixels from its corner, read after drawing and before
    // the swap (after it the back buffer's contents are undefined).
    virtual ReadbackHandle start_window_readback(std::uint32_t width, std::uint32_t height) = 0;
    // Makes the pixel buffer the next readback of this size will take, so that a frame which
    // starts one does not also pay for a fresh buffer; one such buffer is kept at a time.
    virtual void reserve_readback(std::uint32_t width, std::uint32_t height) = 0;
    // The finished copy left where it is: its pixels stay valid, and readable from any thread,
    // until release_readback, which only the device's own thread calls. Mapping again gives the
    // same view.
    virtual std::optional<MappedReadback> map_readback(ReadbackHandle readback, bool wait) = 0;
    // Ends the readback; mapped or not, its pixels are gone after this.
    virtual void release_readback(ReadbackHandle readback) = 0;
    // Maps, copies and releases at once.
    std::optional<image::Rgba8Image> poll_readback(ReadbackHandle readback, bool wait) {
        const std::optional<MappedReadback> mapped = map_readback(readback, wait);
        if (!mapped) return std::nullopt;
        image::Rgba8Image out = mapped->copy();
        release_readback(readback);
        return out;
    }

    // GPU timestamps: a query id written when the commands before it finish.
    virtual std::uint32_t write_timestamp() = 0;
    // Nanoseconds, once the GPU has written it.
    virtual std::optional<std::uint64_t> timestamp_result(std::uint32_t query) = 0;
    virtual void release_timestamp(std::uint32_t query) = 0;
    // True where a timestamp is taken only when the queued drawing is rasterised (at a flush)
    // while a compute dispatch runs as it is issued, so a pass's timestamps do not bracket its
    // work; settle() then measures it instead.
    virtual bool deferred_timestamps() const { return false; }
    // Finishes every queued command and returns the clock (ns) at that moment. On a device
    // whose work runs on the CPU this is the time its commands have taken: read on each side
    // of a pass, it holds the pass's work, drawn or dispatched, and nothing after it.
    virtual std::uint64_t settle() {
        finish();
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    }

    // Blocks until every command so far has finished on the GPU.
    virtual void finish() = 0;

    // A fence behind everything submitted so far; wait_marker blocks until
    // the GPU has passed it (no time limit) and forgets it.
    virtual std::uint64_t submit_marker() = 0;
    virtual base::Status wait_marker(std::uint64_t marker) = 0;

    // The first render error since the last call, if any.
    virtual std::optional<RenderError> take_error() = 0;

    virtual const DeviceStats& stats() const = 0;
    virtual DeviceLimits limits() const = 0;

    // What timed runs report about the device; a back end that cannot say keeps these.
    virtual std::string adapter_name() const { return "unknown"; }
    virtual std::string backend_name() const { return "unknown"; }
    // Bytes held by live buffers and textures, when the back end counts them.
    virtual std::optional<std::uint64_t> allocated_bytes() const { return std::nullopt; }
    // Primitives entering the clipper between begin and end (0: no query support). One at a
    // time; results arrive a few frames late like timestamps.
    virtual std::uint32_t begin_primitive_query() { return 0; }
    virtual void end_primitive_query(std::uint32_t) {}
    virtual std::optional<std::uint64_t> primitive_query_result(std::uint32_t) { return std::nullopt; }
    virtual void release_primitive_query(std::uint32_t) {}
};

}  // namespace renderer
