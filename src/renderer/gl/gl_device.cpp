/*
 * Carries out the renderer's device interface with OpenGL 4.5, mostly through calls that name the
 * object instead of binding it. Resources sit in pools behind handles; a call with a stale handle
 * or a bad range records a Validation error and does nothing else. A frame runs through
 * begin_pass, set_pipeline, the binds, the draws and end_pass, which collects GL's errors for
 * take_error. Readbacks, queries and markers finish later on the GPU, so each is started by one
 * call and asked for by another. All of it needs the context current on the calling thread.
 */
#include "renderer/gl/gl_device.hpp"

#include "renderer/shader_loader.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace renderer::gl {
namespace {

// Buffer storage is immutable: without this flag GL refuses glNamedBufferSubData on it, which is
// why update_buffer turns away buffers that are not dynamic.
GLbitfield buffer_flags(const BufferDesc& desc) { return desc.dynamic ? GL_DYNAMIC_STORAGE_BIT : 0; }

// The storage a texture holds over all its levels; a 3D texture's depth halves with each level.
std::uint64_t texture_bytes(const TextureDesc& desc) {
    std::uint64_t sum = 0;
    // Each level halves the size but never goes below 1: an 8×4 texture with four levels holds 32
    // + 8 + 2 + 1 = 43 texels. The bound of 32 keeps the shifts below the width of the type, past
    // which they are undefined.
    for (std::uint32_t l = 0; l < desc.mip_levels && l < 32; ++l) {
        const std::uint32_t w = std::max(desc.width >> l, 1u), h = std::max(desc.height >> l, 1u);
        const std::uint32_t d = desc.kind == TextureKind::Tex3D ? std::max(desc.depth_or_layers >> l, 1u) : desc.depth_or_layers;
        sum += level_bytes(desc.format, w, h, d);
    }
    return sum;
}

GLenum texture_target(TextureKind kind) {
    switch (kind) {
        case TextureKind::Tex2D: return GL_TEXTURE_2D;
        case TextureKind::Tex2DArray: return GL_TEXTURE_2D_ARRAY;
        case TextureKind::Tex3D: return GL_TEXTURE_3D;
        case TextureKind::Cube: return GL_TEXTURE_CUBE_MAP;
    }
    return GL_TEXTURE_2D;
}

GLenum internal_format(PixelFormat f) {
    switch (f) {
        case PixelFormat::Rgba8: return GL_RGBA8;
        case PixelFormat::Srgba8: return GL_SRGB8_ALPHA8;
        case PixelFormat::Rgba16F: return GL_RGBA16F;
        case PixelFormat::R32F: return GL_R32F;
        case PixelFormat::Depth32F: return GL_DEPTH_COMPONENT32F;
        case PixelFormat::Depth24Stencil8: return GL_DEPTH24_STENCIL8;
        case PixelFormat::R16F: return GL_R16F;
        case PixelFormat::RG16F: return GL_RG16F;
        case PixelFormat::R32UI: return GL_R32UI;
        case PixelFormat::R16UI: return GL_R16UI;
        case PixelFormat::RG8: return GL_RG8;
        case PixelFormat::R8: return GL_R8;
        case PixelFormat::Bc7Unorm: return GL_COMPRESSED_RGBA_BPTC_UNORM;
        case PixelFormat::Bc7Srgb: return GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM;
    }
    return GL_RGBA8;
}

// Gives the client-side layout of a format's texels for uploads and reads. The sRGB format shares
// its layout with Rgba8, since only the internal format differs. Integer formats need
// GL_RED_INTEGER, as GL rejects plain GL_RED for them. For the BC7 formats only the format counts,
// because compressed uploads take no type.
void upload_format(PixelFormat f, GLenum& format, GLenum& type) {
    switch (f) {
        case PixelFormat::Rgba8:
        case PixelFormat::Srgba8: format = GL_RGBA, type = GL_UNSIGNED_BYTE; return;
        case PixelFormat::Rgba16F: format = GL_RGBA, type = GL_HALF_FLOAT; return;
        case PixelFormat::R32F: format = GL_RED, type = GL_FLOAT; return;
        case PixelFormat::Depth32F: format = GL_DEPTH_COMPONENT, type = GL_FLOAT; return;
        case PixelFormat::Depth24Stencil8: format = GL_DEPTH_STENCIL, type = GL_UNSIGNED_INT_24_8; return;
        case PixelFormat::R16F: format = GL_RED, type = GL_HALF_FLOAT; return;
        case PixelFormat::RG16F: format = GL_RG, type = GL_HALF_FLOAT; return;
        case PixelFormat::R32UI: format = GL_RED_INTEGER, type = GL_UNSIGNED_INT; return;
        case PixelFormat::R16UI: format = GL_RED_INTEGER, type = GL_UNSIGNED_SHORT; return;
        case PixelFormat::RG8: format = GL_RG, type = GL_UNSIGNED_BYTE; return;
        case PixelFormat::R8: format = GL_RED, type = GL_UNSIGNED_BYTE; return;
        case PixelFormat::Bc7Unorm:
        case PixelFormat::Bc7Srgb: format = internal_format(f), type = GL_UNSIGNED_BYTE; return;
    }
}

GLint gl_filter(Filter f) { return f == Filter::Nearest ? GL_NEAREST : GL_LINEAR; }

// GL folds the filter within a level and the one between levels into a single value. Without
// mipmapping the plain filter is used, so only the base level is sampled; the magnification filter
// has no such variants.
GLint gl_min_filter(const SamplerDesc& s) {
    if (!s.mipmapped) return gl_filter(s.min);
    if (s.min == Filter::Nearest) return s.mip == Filter::Nearest ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_LINEAR;
    return s.mip == Filter::Nearest ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR;
}

GLint gl_wrap(Wrap w) {
    switch (w) {
        case Wrap::Repeat: return GL_REPEAT;
        case Wrap::ClampToEdge: return GL_CLAMP_TO_EDGE;
        case Wrap::MirroredRepeat: return GL_MIRRORED_REPEAT;
    }
    return GL_REPEAT;
}

void attribute_format(VertexFormat f, GLint& size, GLenum& type, GLboolean& normalized) {
    normalized = GL_FALSE;
    type = GL_FLOAT;
    switch (f) {
        case VertexFormat::Float1: size = 1; return;
        case VertexFormat::Float2: size = 2; return;
        case VertexFormat::Float3: size = 3; return;
        case VertexFormat::Float4: size = 4; return;
        // Normalised bytes reach the shader as floats from 0 to 1, so 255 arrives as 1.0.
        case VertexFormat::UByte4Norm: size = 4, type = GL_UNSIGNED_BYTE, normalized = GL_TRUE; return;
    }
}

GLenum gl_stage(ShaderStage s) {
    switch (s) {
        case ShaderStage::Vertex: return GL_VERTEX_SHADER;
        case ShaderStage::Fragment: return GL_FRAGMENT_SHADER;
        case ShaderStage::Compute: return GL_COMPUTE_SHADER;
    }
    return GL_VERTEX_SHADER;
}

GLenum gl_compare(CompareOp op) {
    switch (op) {
        case CompareOp::Less: return GL_LESS;
        case CompareOp::LessEqual: return GL_LEQUAL;
        case CompareOp::Equal: return GL_EQUAL;
        case CompareOp::Always: return GL_ALWAYS;
        case CompareOp::Greater: return GL_GREATER;
        case CompareOp::GreaterEqual: return GL_GEQUAL;
    }
    return GL_LESS;
}

std::string shader_log(GLuint shader) {
    GLint len = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &len);
    // The length GL reports includes the terminating zero, which lands in the string and is
    // trimmed off below together with trailing newlines.
    std::string log(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    if (len > 0) glGetShaderInfoLog(shader, len, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

std::string program_log(GLuint program) {
    GLint len = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &len);
    std::string log(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    if (len > 0) glGetProgramInfoLog(program, len, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

RenderErrorKind debug_message_kind(std::string_view text) {
    std::string lower(text);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char may hold for bytes above 127.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view named : {"gl_out_of_memory", "out of memory"})
        if (lower.find(named) != std::string::npos) return RenderErrorKind::OutOfMemory;
    return RenderErrorKind::Validation;
}

void GLAPIENTRY on_debug_message(GLenum, GLenum type, GLuint, GLenum severity, GLsizei length, const GLchar* message,
                                 const void* user) {
    if (type != GL_DEBUG_TYPE_ERROR || severity == GL_DEBUG_SEVERITY_NOTIFICATION) return;
    // The user pointer is the device that create registered. Debug output is synchronous, so this
    // runs inside the failing GL call on its own thread, and report can touch the error list
    // without a lock.
    auto* device = static_cast<GlDevice*>(const_cast<void*>(user));
    std::string text(message, length > 0 ? static_cast<std::size_t>(length) : std::strlen(message));
    // The debug message's type says only "error": an allocation the driver refused is named in its text.
    const RenderErrorKind kind = debug_message_kind(text);
    device->report(kind, std::move(text));
}

}  // namespace

bool software_rasterizer(std::string_view renderer) {
    // Zink over lavapipe names the Vulkan driver inside its own name.
    for (std::string_view name : {"llvmpipe", "softpipe", "lavapipe"})
        if (renderer.find(name) != std::string_view::npos) return true;
    return false;
}

// create_sampler clamps to this limit, so the 1 given to a software rasteriser turns anisotropic
// filtering off there whatever a sampler asks for.
float anisotropy_limit(float offered, bool software) { return software ? 1.0f : std::max(offered, 1.0f); }

base::Result<std::unique_ptr<GlDevice>> GlDevice::create(const GlDeviceOptions& options) {
    // epoxy reports the version as major times ten plus minor, so 45 stands for 4.5. An OpenGL ES
    // context is turned away whatever its version.
    if (epoxy_gl_version() < 45 || epoxy_is_desktop_gl() == 0)
        return base::fail(base::ErrorKind::Unsupported,
                          "OpenGL 4.5 core needed, context offers " + std::to_string(epoxy_gl_version()));
    // The debug callback keeps this raw address, so the device must not move; passing the
    // unique_ptr on leaves the object where it is.
    std::unique_ptr<GlDevice> device(new GlDevice());
    if (options.debug_output) {
        device->debug_output_ = true;
        glEnable(GL_DEBUG_OUTPUT);
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(on_debug_message, device.get());
    }
    GLint v = 0;
    glGetIntegerv(GL_MAX_FRAGMENT_UNIFORM_BLOCKS, &v);
    device->limits_.max_uniform_bindings = static_cast<std::uint32_t>(v);
    glGetIntegerv(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, &v);
    device->limits_.max_storage_bindings = static_cast<std::uint32_t>(v);
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &v);
    device->limits_.max_texture_units = static_cast<std::uint32_t>(v);
    glGetIntegerv(GL_MAX_IMAGE_UNITS, &v);
    device->limits_.max_image_units = static_cast<std::uint32_t>(v);
    GLint64 block = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &block);
    device->limits_.max_storage_block_bytes = static_cast<std::size_t>(block);
    device->limits_.bc_compression = epoxy_has_gl_extension("GL_ARB_texture_compression_bptc");
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &v);
    // Callers that place several blocks in one uniform buffer need offsets that are multiples of
    // this value. The fallback of 256 covers a driver that reports nothing usable.
    device->limits_.uniform_offset_alignment = static_cast<std::uint32_t>(v > 0 ? v : 256);
    device->primitive_queries_ = epoxy_has_gl_extension("GL_ARB_pipeline_statistics_query");
    if (const GLubyte* name = glGetString(GL_RENDERER)) device->adapter_ = reinterpret_cast<const char*>(name);
    else device->adapter_ = "unknown";
    // Stays at 1 if the driver does not know the query, which leaves the limit at no anisotropy.
    GLfloat anisotropy = 1.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &anisotropy);
    device->software_ = software_rasterizer(device->adapter_);
    device->limits_.max_anisotropy = anisotropy_limit(anisotropy, device->software_);
    // Colour written to sRGB targets is encoded by the hardware.
    glEnable(GL_FRAMEBUFFER_SRGB);
    // Clip-space depth runs from 0 to 1 instead of GL's usual -1 to 1, so projection matrices must
    // be built for that range. It also keeps the precision of float depth near 0, which reversed
    // depth relies on.
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    // Cube maps filter across their faces' edges.
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // Collects errors raised during the setup, so that they are not taken for errors of the first
    // pass.
    device->check_errors();
    return device;
}

// The context must still be current: it is destroyed after the device.
GlDevice::~GlDevice() {
    // The callback holds a pointer to this device, so it is removed before the deletions below
    // could report anything through it.
    if (debug_output_) glDebugMessageCallback(nullptr, nullptr);
    for (auto& [_, fence] : markers_) glDeleteSync(static_cast<GLsync>(fence));
    readbacks_.for_each([](Readback& r) {
        if (r.fence != nullptr) glDeleteSync(static_cast<GLsync>(r.fence));
        glDeleteBuffers(1, &r.pbo);
    });
    if (spare_pbo_ != 0) glDeleteBuffers(1, &spare_pbo_);
    // Only the framebuffer and depth renderbuffer go here. A target's colour texture sits in the
    // texture pool and is deleted with the others there, so it must not be deleted twice.
    targets_.for_each([](Target& t) {
        glDeleteFramebuffers(1, &t.fbo);
        glDeleteRenderbuffers(1, &t.depth_rb);
    });
    meshes_.for_each([](Mesh& m) { glDeleteVertexArrays(1, &m.vao); });
    if (empty_vao_ != 0) glDeleteVertexArrays(1, &empty_vao_);
    programs_.for_each([](std::uint32_t& p) { glDeleteProgram(p); });
    samplers_.for_each([](std::uint32_t& s) { glDeleteSamplers(1, &s); });
    textures_.for_each([](Texture& t) { glDeleteTextures(1, &t.id); });
    buffers_.for_each([](Buffer& b) { glDeleteBuffers(1, &b.id); });
    if (!free_queries_.empty()) glDeleteQueries(static_cast<GLsizei>(free_queries_.size()), free_queries_.data());
    if (!free_primitive_queries_.empty())
        glDeleteQueries(static_cast<GLsizei>(free_primitive_queries_.size()), free_primitive_queries_.data());
}

void GlDevice::report(RenderErrorKind kind, std::string message) {
    // Lets check_errors know that the coming GL_OUT_OF_MEMORY flag has already been reported with
    // its text.
    if (kind == RenderErrorKind::OutOfMemory) told_out_of_memory_ = true;
    errors_.push_back({kind, std::move(message)});
}

void GlDevice::invalid(std::string_view what) {
    report(RenderErrorKind::Validation, "invalid handle in " + std::string(what));
}

void GlDevice::check_errors() {
    // GL may hold several error flags and returns one per call, so this reads until none is left.
    // With debug output on, a flag whose message already came through the callback is dropped;
    // otherwise the same error would be listed twice.
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        const RenderErrorKind kind = kind_of_gl_error(e);
        // Debug output already reported validation errors with their text, and out of memory where its text said so.
        const bool told = debug_output_ && (kind == RenderErrorKind::Validation ||
                                            (kind == RenderErrorKind::OutOfMemory && told_out_of_memory_));
        if (!told) report(kind, "glGetError " + std::to_string(e));
    }
    told_out_of_memory_ = false;
    // The loss is latched in lost_, so it is reported once however many checks follow.
    if (!lost_ && reset_status_is_loss(glGetGraphicsResetStatus())) {
        lost_ = true;
        report(RenderErrorKind::DeviceLost, "graphics reset");
    }
}

BufferHandle GlDevice::create_buffer(const BufferDesc& desc, std::span<const std::uint8_t> initial) {
    GLuint id = 0;
    glCreateBuffers(1, &id);
    // GL refuses storage of zero bytes, so an empty buffer gets one byte, and live_bytes_ counts
    // that byte too. When initial data is given, GL reads desc.size bytes from it, so it must be
    // at least that long.
    glNamedBufferStorage(id, static_cast<GLsizeiptr>(desc.size > 0 ? desc.size : 1),
                         initial.empty() ? nullptr : initial.data(), buffer_flags(desc));
    stats_.buffer_uploads += initial.empty() ? 0 : 1;
    stats_.bytes_uploaded += initial.size();
    live_bytes_ += desc.size > 0 ? desc.size : 1;
    return buffers_.insert({id, desc});
}

void GlDevice::update_buffer(BufferHandle buffer, std::size_t offset, std::span<const std::uint8_t> bytes) {
    Buffer* b = buffers_.get(buffer);
    if (b == nullptr || !b->desc.dynamic || offset + bytes.size() > b->desc.size) return invalid("update_buffer");
    glNamedBufferSubData(b->id, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes.size()), bytes.data());
    ++stats_.buffer_uploads;
    stats_.bytes_uploaded += bytes.size();
}

void GlDevice::destroy_buffer(BufferHandle buffer) {
    if (auto b = buffers_.remove(buffer)) {
        glDeleteBuffers(1, &b->id);
        // Subtracts the same size that create_buffer added. The min keeps the unsigned counter
        // from wrapping below zero.
        live_bytes_ -= std::min<std::uint64_t>(live_bytes_, b->desc.size > 0 ? b->desc.size : 1);
    }
}

std::vector<std::uint8_t> GlDevice::read_buffer(BufferHandle buffer, std::size_t offset, std::size_t size) {
    Buffer* b = buffers_.get(buffer);
    if (b == nullptr || offset + size > b->desc.size) {
        invalid("read_buffer");
        return {};
    }
    std::vector<std::uint8_t> out(size);
    // Waits until the GPU has finished writing the buffer, so this call can stall the frame.
    glGetNamedBufferSubData(b->id, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), out.data());
    return out;
}

TextureHandle GlDevice::create_texture(const TextureDesc& desc) {
    GLuint id = 0;
    glCreateTextures(texture_target(desc.kind), 1, &id);
    const auto w = static_cast<GLsizei>(desc.width), h = static_cast<GLsizei>(desc.height);
    const auto levels = static_cast<GLsizei>(desc.mip_levels), d = static_cast<GLsizei>(desc.depth_or_layers);
    // The storage is immutable, so size, format and level count are fixed from here on. For a cube
    // the 2D call allocates all six faces, and depth_or_layers plays no part in it.
    switch (desc.kind) {
        case TextureKind::Tex2D:
        case TextureKind::Cube: glTextureStorage2D(id, levels, internal_format(desc.format), w, h); break;
        case TextureKind::Tex2DArray:
        case TextureKind::Tex3D: glTextureStorage3D(id, levels, internal_format(desc.format), w, h, d); break;
    }
    live_bytes_ += texture_bytes(desc);
    return textures_.insert({id, desc});
}

void GlDevice::upload_texture(TextureHandle texture, const TextureUpload& upload) {
    Texture* t = textures_.get(texture);
    if (t == nullptr || upload.level >= t->desc.mip_levels) return invalid("upload_texture");
    const std::uint32_t w = std::max(t->desc.width >> upload.level, 1u);
    const std::uint32_t h = std::max(t->desc.height >> upload.level, 1u);
    // An upload fills a whole level of a 3D texture but only one layer of an array or one face of
    // a cube. A 32×32×32 volume therefore expects 8×8×8 texels at level 2, while an array expects
    // a depth of 1 at each level.
    const std::uint32_t d = t->desc.kind == TextureKind::Tex3D ? std::max(t->desc.depth_or_layers >> upload.level, 1u) : 1;
    // The byte count must match exactly: GL works out from the dimensions how much to read, and
    // would run past the end of a shorter buffer.
    if (upload.bytes.size() != level_bytes(t->desc.format, w, h, d)) return invalid("upload_texture size");
    GLenum format = GL_RGBA, type = GL_UNSIGNED_BYTE;
    upload_format(t->desc.format, format, type);
    // The bytes are packed without row padding, while GL assumes rows aligned to 4 by default: an
    // R8 row of 3 texels would be read as 4 bytes and shear the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const auto level = static_cast<GLint>(upload.level);
    const auto size = static_cast<GLsizei>(upload.bytes.size());
    if (compressed_format(t->desc.format)) {
        if (t->desc.kind == TextureKind::Tex2D) {
            glCompressedTextureSubImage2D(t->id, level, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), format,
                                          size, upload.bytes.data());
        } else {
            glCompressedTextureSubImage3D(t->id, level, 0, 0, static_cast<GLint>(upload.layer), static_cast<GLsizei>(w),
                                          static_cast<GLsizei>(h), 1, format, size, upload.bytes.data());
        }
    } else if (t->desc.kind == TextureKind::Tex2D) {
        glTextureSubImage2D(t->id, level, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), format, type,
                            upload.bytes.data());
    } else {
        const bool whole = t->desc.kind == TextureKind::Tex3D;
        // The z offset selects the layer or cube face. A 3D upload starts at slice 0 and ignores
        // upload.layer, as it covers the full depth.
        glTextureSubImage3D(t->id, level, 0, 0, whole ? 0 : static_cast<GLint>(upload.layer), static_cast<GLsizei>(w),
                            static_cast<GLsizei>(h), static_cast<GLsizei>(d), format, type, upload.bytes.data());
    }
    ++stats_.buffer_uploads;
    stats_.bytes_uploaded += upload.bytes.size();
}

void GlDevice::upload_texture_region(TextureHandle texture, const TextureRegion& r, std::span<const std::uint8_t> bytes) {
    Texture* t = textures_.get(texture);
    if (t == nullptr || t->desc.kind != TextureKind::Tex2D || compressed_format(t->desc.format) ||
        r.level >= t->desc.mip_levels)
        return invalid("upload_texture_region");
    const std::uint32_t w = std::max(t->desc.width >> r.level, 1u);
    const std::uint32_t h = std::max(t->desc.height >> r.level, 1u);
    // The origin is compared first so that the subtraction cannot wrap, and subtracting avoids a
    // sum that could overflow. In a level 16 wide, x = 10 leaves 6 texels, so a width of 7 is
    // refused.
    if (r.x > w || r.width > w - r.x || r.y > h || r.height > h - r.y ||
        bytes.size() != level_bytes(t->desc.format, r.width, r.height, 1))
        return invalid("upload_texture_region size");
    if (r.width == 0 || r.height == 0) return;
    GLenum format = GL_RGBA, type = GL_UNSIGNED_BYTE;
    upload_format(t->desc.format, format, type);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTextureSubImage2D(t->id, static_cast<GLint>(r.level), static_cast<GLint>(r.x), static_cast<GLint>(r.y),
                        static_cast<GLsizei>(r.width), static_cast<GLsizei>(r.height), format, type, bytes.data());
    ++stats_.buffer_uploads;
    stats_.bytes_uploaded += bytes.size();
}

std::vector<std::uint8_t> GlDevice::read_texture(TextureHandle texture, std::uint32_t level) {
    Texture* t = textures_.get(texture);
    if (t == nullptr || level >= t->desc.mip_levels || compressed_format(t->desc.format)) {
        invalid("read_texture");
        return {};
    }
    const std::uint32_t w = std::max(t->desc.width >> level, 1u);
    const std::uint32_t h = std::max(t->desc.height >> level, 1u);
    // All layers of an array come back in one block, one after the other, whereas a 3D texture has
    // fewer slices at higher levels.
    const std::uint32_t d = t->desc.kind == TextureKind::Tex3D ? std::max(t->desc.depth_or_layers >> level, 1u)
                                                               : t->desc.depth_or_layers;
    std::vector<std::uint8_t> out(level_bytes(t->desc.format, w, h, d));
    GLenum format = GL_RGBA, type = GL_UNSIGNED_BYTE;
    upload_format(t->desc.format, format, type);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Without a pixel pack buffer bound this copies straight into out and waits for the GPU.
    // read_into_pixel_buffer unbinds its buffer for that reason, as GL would otherwise take the
    // pointer for an offset into it.
    glGetTextureImage(t->id, static_cast<GLint>(level), format, type, static_cast<GLsizei>(out.size()), out.data());
    return out;
}

void GlDevice::generate_mipmaps(TextureHandle texture) {
    // Fills the levels above the base from level 0, so that level has to be uploaded first.
    if (Texture* t = textures_.get(texture)) glGenerateTextureMipmap(t->id);
    else invalid("generate_mipmaps");
}

void GlDevice::destroy_texture(TextureHandle texture) {
    if (auto t = textures_.remove(texture)) {
        glDeleteTextures(1, &t->id);
        live_bytes_ -= std::min<std::uint64_t>(live_bytes_, texture_bytes(t->desc));
    }
}

SamplerHandle GlDevice::create_sampler(const SamplerDesc& desc) {
    GLuint id = 0;
    glCreateSamplers(1, &id);
    glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, gl_min_filter(desc));
    glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, gl_filter(desc.mag));
    for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glSamplerParameteri(id, axis, gl_wrap(desc.wrap));
    // Requests are cut to max_anisotropy, so asking for 16 where the limit is 8 gives 8.
    if (desc.max_anisotropy > 1.0f)
        glSamplerParameterf(id, GL_TEXTURE_MAX_ANISOTROPY, std::min(desc.max_anisotropy, limits_.max_anisotropy));
    if (desc.compare) {
        // With a compare function the shader samples through a shadow sampler and gets the result
        // of the depth test instead of the depth itself.
        glSamplerParameteri(id, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glSamplerParameteri(id, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(gl_compare(*desc.compare)));
    }
    return samplers_.insert(id);
}

MeshHandle GlDevice::create_mesh(const MeshDesc& desc) {
    Buffer* vb = buffers_.get(desc.vertices);
    // A mesh may go without indices, but an index handle that is set and no longer resolves is an
    // error; taking it for absent would draw the vertices in the wrong order.
    Buffer* ib = desc.indices.valid() ? buffers_.get(desc.indices) : nullptr;
    if (vb == nullptr || (desc.indices.valid() && ib == nullptr)) {
        invalid("create_mesh");
        return {};
    }
    GLuint vao = 0;
    glCreateVertexArrays(1, &vao);
    // All attributes read from binding 0, so the vertices are interleaved in one buffer, and each
    // attribute's offset counts from the start of its vertex.
    glVertexArrayVertexBuffer(vao, 0, vb->id, 0, static_cast<GLsizei>(desc.layout.stride));
    for (const VertexAttribute& a : desc.layout.attributes) {
        GLint size = 3;
        GLenum type = GL_FLOAT;
        GLboolean normalized = GL_FALSE;
        attribute_format(a.format, size, type, normalized);
        glEnableVertexArrayAttrib(vao, a.location);
        glVertexArrayAttribFormat(vao, a.location, size, type, normalized, a.offset);
        glVertexArrayAttribBinding(vao, a.location, 0);
    }
    if (ib != nullptr) glVertexArrayElementBuffer(vao, ib->id);
    return meshes_.insert({vao, desc});
}

void GlDevice::destroy_mesh(MeshHandle mesh) {
    // Only the vertex array is deleted. The vertex and index buffers have their own handles and
    // are destroyed through destroy_buffer.
    if (auto m = meshes_.remove(mesh)) glDeleteVertexArrays(1, &m->vao);
}

base::Result<ProgramHandle> GlDevice::create_program(const ProgramDesc& desc) {
    const GLuint program = glCreateProgram();
    std::vector<GLuint> shaders;
    // Deleting an attached shader only marks it, and GL frees it once its program lets go of it.
    // The same cleanup therefore serves after linking and after a failed stage, where the program
    // is deleted next.
    auto cleanup = [&] {
        for (GLuint s : shaders) glDeleteShader(s);
    };
    for (const ShaderSource& stage : desc.stages) {
        const GLuint s = glCreateShader(gl_stage(stage.stage));
        shaders.push_back(s);
        const GLchar* text = stage.text.c_str();
        const GLint len = static_cast<GLint>(stage.text.size());
        glShaderSource(s, 1, &text, &len);
        glCompileShader(s);
        GLint ok = GL_FALSE;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE) {
            // The log has to be fetched before the cleanup, which may free the shader it belongs
            // to.
            std::string log = name_log_sources(shader_log(s), stage);
            cleanup();
            glDeleteProgram(program);
            return base::fail(base::ErrorKind::InvalidArgument, "shader " + stage.name + " does not compile:\n" + log);
        }
        glAttachShader(program, s);
    }
    glLinkProgram(program);
    cleanup();
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        std::string log = program_log(program);
        glDeleteProgram(program);
        return base::fail(base::ErrorKind::InvalidArgument, "program " + desc.name + " does not link:\n" + log);
    }
    return programs_.insert(program);
}

// Makes a target that owns its colour texture and, on request, a depth renderbuffer that can be
// tested against but not sampled. The texture is reachable through target_color and goes away with
// the target.
base::Result<TargetHandle> GlDevice::create_render_target(const RenderTargetDesc& desc) {
    if (desc.width == 0 || desc.height == 0) return base::fail(base::ErrorKind::InvalidArgument, "empty render target");
    const TextureHandle color = create_texture({TextureKind::Tex2D, desc.color, desc.width, desc.height, 1, 1});
    GLuint fbo = 0, depth = 0;
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, textures_.get(color)->id, 0);
    if (desc.depth) {
        glCreateRenderbuffers(1, &depth);
        glNamedRenderbufferStorage(depth, GL_DEPTH_COMPONENT32F, static_cast<GLsizei>(desc.width),
                                   static_cast<GLsizei>(desc.height));
        glNamedFramebufferRenderbuffer(fbo, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        // Depth32F takes 4 bytes a texel. A renderbuffer is not in the texture pool, so its bytes
        // are counted by hand here and taken off again in destroy_render_target and on the failure
        // path.
        live_bytes_ += std::uint64_t{desc.width} * desc.height * 4;
    }
    const GLenum status = glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(1, &depth);
        if (depth != 0) live_bytes_ -= std::min<std::uint64_t>(live_bytes_, std::uint64_t{desc.width} * desc.height * 4);
        destroy_texture(color);
        check_errors();
        return base::fail(base::ErrorKind::Unsupported, "framebuffer incomplete: " + std::to_string(status));
    }
    return targets_.insert({fbo, color, depth, desc, true});
}

// Makes a target from textures that the caller already has. They stay the caller's: the target is
// stored with owns_color false and no renderbuffer, so destroying it deletes only the framebuffer.
base::Result<TargetHandle> GlDevice::create_framebuffer(const FramebufferDesc& desc) {
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    std::uint32_t width = 0, height = 0;
    auto attach = [&](GLenum point, const Attachment& a) -> bool {
        Texture* t = textures_.get(a.texture);
        if (t == nullptr || a.level >= t->desc.mip_levels) return false;
        // With a layer only that slice is attached. Without one the whole level is, which makes an
        // array or a cube a layered attachment.
        if (a.layer) glNamedFramebufferTextureLayer(fbo, point, t->id, static_cast<GLint>(a.level), static_cast<GLint>(*a.layer));
        else glNamedFramebufferTexture(fbo, point, t->id, static_cast<GLint>(a.level));
        // The target's size is that of the attachment handled last, the depth one if there is any:
        // level 2 of a 256×128 texture gives 64×32.
        width = std::max(t->desc.width >> a.level, 1u);
        height = std::max(t->desc.height >> a.level, 1u);
        return true;
    };
    std::vector<GLenum> draw_buffers;
    // Eight colour attachments is the number that each GL 4.5 driver has to offer.
    bool ok = desc.colors.size() <= 8;
    for (std::size_t i = 0; ok && i < desc.colors.size(); ++i) {
        const GLenum point = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        ok = attach(point, desc.colors[i]);
        draw_buffers.push_back(point);
    }
    if (ok && desc.depth) ok = attach(GL_DEPTH_ATTACHMENT, *desc.depth);
    // A framebuffer draws to its first colour attachment by default, so a depth-only one has to
    // say that it has none, and several have to be listed in the order of the shader's outputs.
    if (ok && draw_buffers.empty()) glNamedFramebufferDrawBuffer(fbo, GL_NONE);
    else if (ok) glNamedFramebufferDrawBuffers(fbo, static_cast<GLsizei>(draw_buffers.size()), draw_buffers.data());
    const GLenum status = ok ? glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER) : GL_NONE;
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        glDeleteFramebuffers(1, &fbo);
        check_errors();
        // A bad handle, level or count is the caller's error; attachments that are valid but that
        // the driver will not combine count as unsupported.
        return base::fail(ok ? base::ErrorKind::Unsupported : base::ErrorKind::InvalidArgument,
                          "framebuffer incomplete: " + std::to_string(status));
    }
    const TextureHandle color = desc.colors.empty() ? TextureHandle{} : desc.colors.front().texture;
    RenderTargetDesc d{width, height, PixelFormat::Rgba8, desc.depth.has_value()};
    return targets_.insert({fbo, color, 0, d, false, static_cast<std::uint32_t>(desc.colors.size())});
}

TextureHandle GlDevice::target_color(TargetHandle target) const {
    const Target* t = targets_.get(target);
    return t == nullptr ? TextureHandle{} : t->color;
}

void GlDevice::destroy_render_target(TargetHandle target) {
    auto t = targets_.remove(target);
    if (!t) return;
    glDeleteFramebuffers(1, &t->fbo);
    glDeleteRenderbuffers(1, &t->depth_rb);
    if (t->depth_rb != 0)
        live_bytes_ -= std::min<std::uint64_t>(live_bytes_, std::uint64_t{t->desc.width} * t->desc.height * 4);
    if (t->owns_color) destroy_texture(t->color);
}

void GlDevice::begin_pass(const PassBegin& pass) {
    GLuint fbo = 0;
    std::uint32_t colors = 1;
    // A handle that was never set means the context's own framebuffer, number 0, with one colour
    // buffer.
    if (pass.target.valid()) {
        Target* t = targets_.get(pass.target);
        if (t == nullptr) return invalid("begin_pass");
        fbo = t->fbo;
        colors = t->colors;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glViewport(0, 0, static_cast<GLsizei>(pass.width), static_cast<GLsizei>(pass.height));
    if (pass.clear_color) {
        // Clearing colour honours the colour mask.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // The mask was changed behind set_pipeline's back. Forgetting the bound state makes the
        // next set_pipeline apply everything again; otherwise it could take an equal state for
        // already set and draw with the wrong mask.
        bound_.reset();
        for (std::uint32_t i = 0; i < colors; ++i)
            glClearNamedFramebufferfv(fbo, GL_COLOR, static_cast<GLint>(i), pass.clear_color->data());
    }
    if (pass.clear_depth) {
        // Clearing depth honours the depth mask.
        glDepthMask(GL_TRUE);
        bound_.reset();
        const float d = *pass.clear_depth;
        glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &d);
    }
    ++stats_.passes;
}

void GlDevice::set_pipeline(const PipelineState& s) {
    const std::uint32_t* program = programs_.get(s.program);
    if (program == nullptr) return invalid("set_pipeline");
    // States are compared as a whole and an equal one costs no GL calls. Code that changes
    // program, depth, blend or cull state elsewhere must reset bound_, as begin_pass does.
    if (bound_ && *bound_ == s) return;
    glUseProgram(*program);
    // GL writes no depth while the depth test is off, so a pipeline that should only write needs
    // the test on with a comparison that always passes.
    if (s.depth_test) glEnable(GL_DEPTH_TEST);
    else glDisable(GL_DEPTH_TEST);
    glDepthMask(s.depth_write ? GL_TRUE : GL_FALSE);
    glDepthFunc(gl_compare(s.depth_compare));
    const GLboolean c = s.color_write ? GL_TRUE : GL_FALSE;
    glColorMask(c, c, c, c);
    switch (s.blend) {
        case BlendMode::Opaque: glDisable(GL_BLEND); break;
        case BlendMode::Alpha:
            glEnable(GL_BLEND);
            // Colour is blended by source alpha, while alpha accumulates as coverage: 0.5 drawn
            // over 0.5 gives 0.5 + 0.5 × 0.5 = 0.75. Using the colour factors for alpha too would
            // give 0.5.
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case BlendMode::Additive:
            glEnable(GL_BLEND);
            // Source alpha does not scale the colour here, so a shader has to multiply any fade
            // into its colour itself.
            glBlendFunc(GL_ONE, GL_ONE);
            break;
        case BlendMode::Premultiplied:
            glEnable(GL_BLEND);
            // The colour already contains its alpha, so it is added in full over the dimmed
            // background. The alpha factors keep the target's own alpha unchanged.
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
            break;
    }
    if (s.cull == CullMode::None) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(s.cull == CullMode::Back ? GL_BACK : GL_FRONT);
    }
    bound_ = s;
    ++stats_.pipeline_binds;
}

void GlDevice::bind_uniform_buffer(std::uint32_t binding, BufferHandle buffer, std::size_t offset, std::size_t size) {
    Buffer* b = buffers_.get(buffer);
    if (b == nullptr || binding >= limits_.max_uniform_bindings) return invalid("bind_uniform_buffer");
    // GL requires the offset to be a multiple of the alignment that create stored in limits_, and
    // the size to be above zero; otherwise the bind fails and the error shows up at the next
    // check.
    glBindBufferRange(GL_UNIFORM_BUFFER, binding, b->id, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size));
}

void GlDevice::bind_storage_buffer(std::uint32_t binding, BufferHandle buffer, std::size_t offset, std::size_t size) {
    Buffer* b = buffers_.get(buffer);
    if (b == nullptr || binding >= limits_.max_storage_bindings) return invalid("bind_storage_buffer");
    glBindBufferRange(GL_SHADER_STORAGE_BUFFER, binding, b->id, static_cast<GLintptr>(offset),
                      static_cast<GLsizeiptr>(size));
}

void GlDevice::bind_texture(std::uint32_t unit, TextureHandle texture, SamplerHandle sampler) {
    Texture* t = textures_.get(texture);
    std::uint32_t* s = samplers_.get(sampler);
    // Both handles and the unit are checked before anything is bound, so a failed call leaves the
    // unit's former texture and sampler in place.
    if (t == nullptr || s == nullptr || unit >= limits_.max_texture_units) return invalid("bind_texture");
    glBindTextureUnit(unit, t->id);
    glBindSampler(unit, *s);
}

void GlDevice::draw(MeshHandle mesh, std::uint32_t instances) {
    Mesh* m = meshes_.get(mesh);
    if (m == nullptr) return invalid("draw");
    glBindVertexArray(m->vao);
    // The count means indices for an indexed mesh and vertices for one without.
    const auto count = static_cast<GLsizei>(m->desc.count);
    if (m->desc.indices.valid()) {
        glDrawElementsInstanced(GL_TRIANGLES, count,
                                m->desc.index_format == IndexFormat::U16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                nullptr, static_cast<GLsizei>(instances));
    } else {
        glDrawArraysInstanced(GL_TRIANGLES, 0, count, static_cast<GLsizei>(instances));
    }
    ++stats_.draws;
}

// Draws several runs of a mesh's indices with one GL call, which also counts as one draw in the
// statistics. The two vectors are members so that their memory is reused from call to call.
void GlDevice::draw_ranges(MeshHandle mesh, std::span<const IndexRange> ranges) {
    Mesh* m = meshes_.get(mesh);
    if (m == nullptr || !m->desc.indices.valid()) return invalid("draw_ranges");
    const bool shorts = m->desc.index_format == IndexFormat::U16;
    const std::size_t size = shorts ? 2 : 4;
    range_counts_.clear();
    range_offsets_.clear();
    for (const IndexRange& r : ranges) {
        // Checks before anything is drawn, so one bad range drops the whole call. Subtracting from
        // the count instead of adding to the start keeps a huge run from wrapping around and
        // passing.
        if (r.first > m->desc.count || r.count > m->desc.count - r.first) return invalid("draw_ranges");
        if (r.count == 0) continue;
        range_counts_.push_back(static_cast<GLsizei>(r.count));
        // GL takes each run's start as a byte offset into the bound index buffer.
        range_offsets_.push_back(reinterpret_cast<const void*>(std::uintptr_t{r.first} * size));
    }
    if (range_counts_.empty()) return;
    glBindVertexArray(m->vao);
    glMultiDrawElements(GL_TRIANGLES, range_counts_.data(), shorts ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                        range_offsets_.data(), static_cast<GLsizei>(range_counts_.size()));
    ++stats_.draws;
}

void GlDevice::draw_procedural(std::uint32_t vertices) {
    // Core profiles draw only with a vertex array bound, even an empty one.
    if (empty_vao_ == 0) glCreateVertexArrays(1, &empty_vao_);
    // No attribute is read from the empty array, so the vertex shader has to work from the vertex
    // index and the bound buffers.
    glBindVertexArray(empty_vao_);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices));
    ++stats_.draws;
}

void GlDevice::bind_image(std::uint32_t unit, TextureHandle texture, std::uint32_t level, ImageAccess access) {
    Texture* t = textures_.get(texture);
    if (t == nullptr || level >= t->desc.mip_levels || unit >= limits_.max_image_units || !image_format(t->desc.format))
        return invalid("bind_image");
    const GLenum mode = access == ImageAccess::Read ? GL_READ_ONLY : access == ImageAccess::Write ? GL_WRITE_ONLY : GL_READ_WRITE;
    // Arrays, 3D textures and cubes are bound with all their layers, so the shader sees an image
    // with a layer coordinate. The layer argument of 0 then has no effect.
    const bool layered = t->desc.kind != TextureKind::Tex2D;
    glBindImageTexture(unit, t->id, static_cast<GLint>(level), layered ? GL_TRUE : GL_FALSE, 0, mode,
                       internal_format(t->desc.format));
}

void GlDevice::copy_texture(TextureHandle src, TextureHandle dst) {
    Texture* a = textures_.get(src);
    Texture* b = textures_.get(dst);
    if (a == nullptr || b == nullptr || a->desc.width != b->desc.width || a->desc.height != b->desc.height ||
        a->desc.format != b->desc.format || a->desc.depth_or_layers != b->desc.depth_or_layers)
        return invalid("copy_texture");
    // Copies level 0 alone, with all its layers; further levels of the destination keep what they
    // held. Equal size, format and layer count are required above, so the copy needs no
    // conversion.
    glCopyImageSubData(a->id, texture_target(a->desc.kind), 0, 0, 0, 0, b->id, texture_target(b->desc.kind), 0, 0, 0, 0,
                       static_cast<GLsizei>(a->desc.width), static_cast<GLsizei>(a->desc.height),
                       static_cast<GLsizei>(a->desc.depth_or_layers));
}

void GlDevice::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    glDispatchCompute(x, y, z);
    // GL does not order shader writes to images and storage buffers against later reads. The full
    // barrier makes them visible to whatever comes next, so callers need no barriers of their own.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    ++stats_.dispatches;
}

void GlDevice::end_pass() {
    glBindVertexArray(0);
    // Errors are asked for once a pass and not after each call, so one reported here may stem from
    // any call since the previous check.
    check_errors();
}

ReadbackHandle GlDevice::start_readback(TargetHandle target) {
    Target* t = targets_.get(target);
    if (t == nullptr) {
        invalid("start_readback");
        return {};
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t->fbo);
    glNamedFramebufferReadBuffer(t->fbo, GL_COLOR_ATTACHMENT0);
    return read_into_pixel_buffer(t->desc.width, t->desc.height);
}

ReadbackHandle GlDevice::start_window_readback(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        report(RenderErrorKind::Validation, "window readback of an empty framebuffer");
        return {};
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Reads the back buffer, so it has to run before the context presents: after a swap the
    // contents of that buffer are undefined.
    glNamedFramebufferReadBuffer(0, GL_BACK);
    return read_into_pixel_buffer(width, height);
}

ReadbackHandle GlDevice::read_into_pixel_buffer(std::uint32_t width, std::uint32_t height) {
    reserve_readback(width, height);
    // Ownership moves from the spare slot to the readback, and the zero left behind makes the next
    // reserve_readback create another buffer.
    const GLuint pbo = std::exchange(spare_pbo_, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With a pack buffer bound the null pointer is an offset of 0 into it, so the call queues a
    // copy and returns without waiting for the pixels.
    glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Sends the copy and its fence to the GPU now, so that they make progress before map_readback
    // first asks.
    glFlush();
    check_errors();
    return readbacks_.insert({pbo, fence, width, height});
}

// Can be called ahead of a readback to have the allocation done early. Storage cannot be resized,
// so a spare is used only at exactly the right size: 1920×1080 needs 8,294,400 bytes.
void GlDevice::reserve_readback(std::uint32_t width, std::uint32_t height) {
    const std::size_t size = std::size_t{width} * height * 4;
    if (spare_pbo_ != 0 && spare_size_ == size) return;
    if (spare_pbo_ != 0) glDeleteBuffers(1, &spare_pbo_);
    glCreateBuffers(1, &spare_pbo_);
    glNamedBufferStorage(spare_pbo_, static_cast<GLsizeiptr>(size), nullptr, GL_MAP_READ_BIT);
    spare_size_ = size;
}

std::optional<MappedReadback> GlDevice::map_readback(ReadbackHandle readback, bool wait) {
    Readback* r = readbacks_.get(readback);
    if (r == nullptr) {
        invalid("map_readback");
        return std::nullopt;
    }
    const std::size_t row = std::size_t{r->width} * 4;
    // The first successful call waits on the fence and maps; later calls return the same mapping
    // at once, as the fence is gone by then.
    if (r->mapped == nullptr) {
        const GLuint64 timeout = wait ? GL_TIMEOUT_IGNORED : 0;
        const GLenum status = glClientWaitSync(static_cast<GLsync>(r->fence), GL_SYNC_FLUSH_COMMANDS_BIT, timeout);
        // An empty result without a reported error means that the GPU is not done yet and the
        // caller may ask again. This happens only with wait false.
        if (status == GL_TIMEOUT_EXPIRED) return std::nullopt;
        if (status == GL_WAIT_FAILED) {
            report(RenderErrorKind::Internal, "readback fence wait failed");
            return std::nullopt;
        }
        // Read-only and not bound anywhere until its release, so the mapping stays valid while
        // the context goes on drawing.
        r->mapped = static_cast<const std::uint8_t*>(
            glMapNamedBufferRange(r->pbo, 0, static_cast<GLsizeiptr>(row * r->height), GL_MAP_READ_BIT));
        if (r->mapped == nullptr) {
            report(RenderErrorKind::Internal, "cannot map the readback buffer");
            return std::nullopt;
        }
        glDeleteSync(static_cast<GLsync>(r->fence));
        r->fence = nullptr;
    }
    // GL rows run bottom to top.
    const auto step = static_cast<std::ptrdiff_t>(row);
    // Hands out the last row in memory with a negative step, so the caller walks from the top of
    // the picture down. A 3×2 image has rows of 12 bytes: it starts at byte 12 and steps by -12.
    const std::uint8_t* top = r->height == 0 ? r->mapped : r->mapped + std::size_t{r->height - 1} * row;
    return MappedReadback{top, -step, r->width, r->height};
}

void GlDevice::release_readback(ReadbackHandle readback) {
    std::optional<Readback> r = readbacks_.remove(readback);
    if (!r) return invalid("release_readback");
    // Pointers from map_readback are dead from here on. The buffer must be unmapped before it
    // becomes the spare, since GL cannot read pixels into a mapped one.
    if (r->mapped != nullptr) glUnmapNamedBuffer(r->pbo);
    if (r->fence != nullptr) glDeleteSync(static_cast<GLsync>(r->fence));
    if (spare_pbo_ != 0) glDeleteBuffers(1, &spare_pbo_);
    spare_pbo_ = r->pbo;
    spare_size_ = std::size_t{r->width} * r->height * 4;
}

// Takes a query from the free list or makes one, and hands its GL name to the caller, who gives it
// back through release_timestamp after reading the result.
std::uint32_t GlDevice::write_timestamp() {
    GLuint q = 0;
    if (!free_queries_.empty()) {
        q = free_queries_.back();
        free_queries_.pop_back();
    } else {
        glGenQueries(1, &q);
    }
    // The GPU stores its time in nanoseconds once all earlier commands are done, so the difference
    // between two stamps is the time of the work between them.
    glQueryCounter(q, GL_TIMESTAMP);
    return q;
}

std::optional<std::uint64_t> GlDevice::timestamp_result(std::uint32_t query) {
    GLint available = 0;
    glGetQueryObjectiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
    // Fetching a result that is not ready would block until the GPU gets there, so the caller is
    // told to come back later.
    if (available == 0) return std::nullopt;
    GLuint64 ns = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
    return ns;
}

void GlDevice::release_timestamp(std::uint32_t query) { free_queries_.push_back(query); }

std::uint32_t GlDevice::begin_primitive_query() {
    if (!primitive_queries_) return 0;
    GLuint q = 0;
    if (!free_primitive_queries_.empty()) {
        // These have a free list apart from the timestamps, because a GL query object keeps the
        // target it was first used with and cannot change it.
        q = free_primitive_queries_.back();
        free_primitive_queries_.pop_back();
    } else {
        glGenQueries(1, &q);
    }
    // GL allows one active query per target, so each begin needs its end before the next one; they
    // cannot be nested. The 0 returned without the extension is accepted by the three calls below,
    // so callers need no check of their own.
    glBeginQuery(GL_CLIPPING_INPUT_PRIMITIVES_ARB, q);
    return q;
}

void GlDevice::end_primitive_query(std::uint32_t query) {
    if (query != 0) glEndQuery(GL_CLIPPING_INPUT_PRIMITIVES_ARB);
}

std::optional<std::uint64_t> GlDevice::primitive_query_result(std::uint32_t query) {
    if (query == 0) return std::nullopt;
    GLint available = 0;
    glGetQueryObjectiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
    if (available == 0) return std::nullopt;
    GLuint64 count = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &count);
    return count;
}

void GlDevice::release_primitive_query(std::uint32_t query) {
    if (query != 0) free_primitive_queries_.push_back(query);
}

std::uint64_t GlDevice::submit_marker() {
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    markers_.emplace_back(next_marker_, fence);
    // Markers are numbered in rising order and never reused, so an old number cannot name a newer
    // fence.
    return next_marker_++;
}

base::Status GlDevice::wait_marker(std::uint64_t marker) {
    auto it = std::find_if(markers_.begin(), markers_.end(), [&](const auto& m) { return m.first == marker; });
    if (it == markers_.end()) return base::fail(base::ErrorKind::NotFound, "unknown GPU marker " + std::to_string(marker));
    auto fence = static_cast<GLsync>(it->second);
    // A marker can be waited for once; a second wait finds nothing and returns NotFound. Taking it
    // off the list before the wait also keeps the destructor from deleting its fence again.
    markers_.erase(it);
    const GLenum status = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    glDeleteSync(fence);
    if (status == GL_WAIT_FAILED) return base::fail(base::ErrorKind::Internal, "GPU fence wait failed");
    return {};
}

void GlDevice::finish() {
    glFinish();
    check_errors();
}

std::optional<RenderError> GlDevice::take_error() {
    // Picks up errors raised since the last pass first. Errors then come out oldest first, one per
    // call, so a caller repeats this until it returns nothing.
    check_errors();
    if (errors_.empty()) return std::nullopt;
    RenderError e = std::move(errors_.front());
    errors_.erase(errors_.begin());
    return e;
}

}  // namespace renderer::gl
