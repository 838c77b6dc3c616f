#pragma once
// Descriptions of GPU resources, independent of the back end that makes them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "renderer/handles.hpp"

namespace renderer {

enum class BufferKind : std::uint8_t { Vertex, Index, Uniform, Storage };

struct BufferDesc {
    BufferKind kind = BufferKind::Vertex;
    std::size_t size = 0;
    // Only dynamic buffers take update_buffer; static ones are made once and
    // remade when their data changes, which lets the driver place them best.
    bool dynamic = false;
};

enum class VertexFormat : std::uint8_t { Float1, Float2, Float3, Float4, UByte4Norm };

struct VertexAttribute {
    std::uint32_t location = 0;
    VertexFormat format = VertexFormat::Float3;
    std::uint32_t offset = 0;
};

struct VertexLayout {
    std::uint32_t stride = 0;
    std::vector<VertexAttribute> attributes;
    friend bool operator==(const VertexLayout&, const VertexLayout&) = default;
};

enum class IndexFormat : std::uint8_t { U16, U32 };

// A run of a mesh's indices, in indices.
struct IndexRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

struct MeshDesc {
    BufferHandle vertices;
    BufferHandle indices;  // invalid: draw vertex_count vertices in order
    VertexLayout layout;
    IndexFormat index_format = IndexFormat::U32;
    std::uint32_t count = 0;  // indices, or vertices without an index buffer
};

enum class TextureKind : std::uint8_t { Tex2D, Tex2DArray, Tex3D, Cube };
enum class PixelFormat : std::uint8_t {
    Rgba8,
    Srgba8,
    Rgba16F,
    R32F,
    Depth32F,
    Depth24Stencil8,
    R16F,
    RG16F,
    R32UI,
    R16UI,  // integer texels: read with texelFetch through a nearest sampler
    RG8,
    R8,
    Bc7Unorm,  // 4x4 blocks of 16 bytes; sampled only
    Bc7Srgb,
};

// Whether compute shaders may bind the format as an image.
bool image_format(PixelFormat format);

struct TextureDesc {
    TextureKind kind = TextureKind::Tex2D;
    PixelFormat format = PixelFormat::Rgba8;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth_or_layers = 1;  // layers of an array, depth of a 3D texture, 6 for a cube
    std::uint32_t mip_levels = 1;
};

// Pixels of one mip level of one layer (or one cube face, or the whole 3D level).
struct TextureUpload {
    std::uint32_t level = 0;
    std::uint32_t layer = 0;
    std::vector<std::uint8_t> bytes;  // tightly packed in the texture's format
};

// Pixels of a rectangle of one mip level of a 2D texture.
struct TextureRegion {
    std::uint32_t level = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class CompareOp : std::uint8_t { Less, LessEqual, Equal, Always, Greater, GreaterEqual };

enum class Filter : std::uint8_t { Nearest, Linear };
enum class Wrap : std::uint8_t { Repeat, ClampToEdge, MirroredRepeat };

struct SamplerDesc {
    Filter min = Filter::Linear;
    Filter mag = Filter::Linear;
    Filter mip = Filter::Linear;
    bool mipmapped = true;
    Wrap wrap = Wrap::Repeat;
    float max_anisotropy = 1.0f;
    // Depth comparison against the texture coordinate's reference (shadow
    // maps); linear filtering then blends the four nearest results.
    std::optional<CompareOp> compare;
    friend bool operator==(const SamplerDesc&, const SamplerDesc&) = default;
};

struct RenderTargetDesc {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat color = PixelFormat::Srgba8;
    bool depth = true;
};

// One level (and, for arrays and cubes, one layer or face; absent: all of
// them, for layered drawing) of a texture drawn into.
struct Attachment {
    TextureHandle texture;
    std::uint32_t level = 0;
    std::optional<std::uint32_t> layer;
};

// A framebuffer over textures the caller owns and keeps alive.
struct FramebufferDesc {
    std::vector<Attachment> colors;
    std::optional<Attachment> depth;
};

enum class ImageAccess : std::uint8_t { Read, Write, ReadWrite };

struct SourceLine {
    std::uint32_t file = 0;  // index into the source's files
    std::uint32_t line = 0;  // 1-based, in that file
    friend bool operator==(const SourceLine&, const SourceLine&) = default;
};

// One stage's source, already expanded by the shader loader.
enum class ShaderStage : std::uint8_t { Vertex, Fragment, Compute };

struct ShaderSource {
    ShaderStage stage = ShaderStage::Vertex;
    std::string name;  // for logs
    std::string text;
    // Where each line of text came from, so driver logs can name the file.
    std::vector<std::string> files;
    std::vector<SourceLine> origins;  // one per line of text
};

struct ProgramDesc {
    std::string name;
    std::vector<ShaderSource> stages;
};

std::uint32_t bytes_per_pixel(PixelFormat format);
// Block-compressed formats are uploaded as whole 4x4 blocks.
bool compressed_format(PixelFormat format);
// Bytes of one w x h x d level in the format (whole blocks when compressed).
std::size_t level_bytes(PixelFormat format, std::uint32_t w, std::uint32_t h, std::uint32_t d);

}  // namespace renderer
