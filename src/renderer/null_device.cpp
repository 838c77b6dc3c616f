/*
 * Stands in for a graphics device without touching a GPU: calls are checked against stored
 * descriptions, counted in stats_ and, while recording is on, logged as commands. Resources live
 * in handle tables, and buffers keep real bytes while textures keep just their description. Most
 * bad calls queue an error for take_error and change nothing else; programs, render targets,
 * framebuffers and marker waits report failure through their return value instead. Draws need
 * begin_pass and then set_pipeline, while a dispatch needs just the pipeline. Time is simulated:
 * draws and dispatches add fixed costs to a clock that deferred timestamps read at finish.
 */
#include "renderer/null_device.hpp"

#include <algorithm>

namespace renderer {

// Drops the command when recording is off; callers update state and statistics regardless, so
// those stay right either way. What a, b and c mean depends on the kind.
void NullDevice::record(Command::Kind kind, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    if (recording_) commands_.push_back({kind, a, b, c});
}

// Queues the error rather than throwing or returning it, so a caller learns of it through
// take_error. Being void, it lets void methods write "return invalid(...)".
void NullDevice::invalid(std::string what) { errors_.push_back({RenderErrorKind::Validation, std::move(what)}); }

// Gives a default handle when nothing was bound there. destroy_buffer leaves the bindings alone,
// so the handle found may name a buffer that is already gone.
BufferHandle NullDevice::bound_uniform(std::uint32_t binding) const {
    for (const auto& [b, h] : uniform_bindings_)
        if (b == binding) return h;
    return {};
}

BufferHandle NullDevice::create_buffer(const BufferDesc& desc, std::span<const std::uint8_t> initial) {
    if (!initial.empty() && initial.size() > desc.size) {
        invalid("create_buffer: initial data larger than the buffer");
        return {};
    }
    // The bytes start zeroed, so initial data shorter than the buffer leaves a zero tail: 16 bytes
    // into a size of 64 leaves 48 zeros.
    Buffer b{desc, std::vector<std::uint8_t>(desc.size)};
    std::copy(initial.begin(), initial.end(), b.bytes.begin());
    // A buffer created without data does not count as an upload.
    stats_.buffer_uploads += initial.empty() ? 0 : 1;
    stats_.bytes_uploaded += initial.size();
    return buffers_.insert(std::move(b));
}

void NullDevice::update_buffer(BufferHandle buffer, std::size_t offset, std::span<const std::uint8_t> bytes) {
    Buffer* b = buffers_.get(buffer);
    // Buffers not described as dynamic are fixed after creation. A write may end exactly at the
    // buffer's end: offset 48 with 16 bytes fits a size of 64.
    if (b == nullptr || !b->desc.dynamic || offset + bytes.size() > b->bytes.size()) return invalid("update_buffer");
    std::copy(bytes.begin(), bytes.end(), b->bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    ++stats_.buffer_uploads;
    stats_.bytes_uploaded += bytes.size();
}

void NullDevice::destroy_buffer(BufferHandle buffer) { buffers_.remove(buffer); }

std::vector<std::uint8_t> NullDevice::read_buffer(BufferHandle buffer, std::size_t offset, std::size_t size) {
    Buffer* b = buffers_.get(buffer);
    if (b == nullptr || offset + size > b->bytes.size()) {
        invalid("read_buffer");
        return {};
    }
    return {b->bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            b->bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

TextureHandle NullDevice::create_texture(const TextureDesc& desc) {
    // A cube needs square faces and exactly six layers; the other kinds just need a size and at
    // least one level.
    if (desc.width == 0 || desc.height == 0 || desc.mip_levels == 0 ||
        (desc.kind == TextureKind::Cube && (desc.width != desc.height || desc.depth_or_layers != 6))) {
        invalid("create_texture: bad description");
        return {};
    }
    return textures_.insert(desc);
}

void NullDevice::upload_texture(TextureHandle texture, const TextureUpload& upload) {
    TextureDesc* d = textures_.get(texture);
    if (d == nullptr || upload.level >= d->mip_levels || upload.layer >= d->depth_or_layers) return invalid("upload_texture");
    // Each side halves per level but stops at 1, so level 3 of a 16 x 4 texture is 2 x 1; without
    // the clamp the shift would give a height of 0.
    const std::uint32_t w = std::max(d->width >> upload.level, 1u), h = std::max(d->height >> upload.level, 1u);
    // A 3D level is uploaded with its whole depth, which shrinks with the level; for the other
    // kinds one call carries a single layer.
    const std::uint32_t depth = d->kind == TextureKind::Tex3D ? std::max(d->depth_or_layers >> upload.level, 1u) : 1;
    // The size must match exactly, since a shorter or longer upload means the caller computed the
    // level differently.
    if (upload.bytes.size() != level_bytes(d->format, w, h, depth)) return invalid("upload_texture size");
    // Texture uploads share the buffer counters, so buffer_uploads covers both.
    ++stats_.buffer_uploads;
    stats_.bytes_uploaded += upload.bytes.size();
}

void NullDevice::upload_texture_region(TextureHandle texture, const TextureRegion& r, std::span<const std::uint8_t> bytes) {
    TextureDesc* d = textures_.get(texture);
    if (d == nullptr || d->kind != TextureKind::Tex2D || compressed_format(d->format) || r.level >= d->mip_levels)
        return invalid("upload_texture_region");
    const std::uint32_t w = std::max(d->width >> r.level, 1u), h = std::max(d->height >> r.level, 1u);
    // The start is tested first so that the unsigned w - r.x cannot wrap: with w = 16 and x = 20
    // it would be about four billion and let nearly every width through.
    if (r.x > w || r.width > w - r.x || r.y > h || r.height > h - r.y ||
        bytes.size() != level_bytes(d->format, r.width, r.height, 1))
        return invalid("upload_texture_region size");
    ++stats_.buffer_uploads;
    stats_.bytes_uploaded += bytes.size();
}

// Texels are not kept: a level reads back as zeros of its size.
std::vector<std::uint8_t> NullDevice::read_texture(TextureHandle texture, std::uint32_t level) {
    const TextureDesc* d = textures_.get(texture);
    if (d == nullptr || level >= d->mip_levels || compressed_format(d->format)) {
        invalid("read_texture");
        return {};
    }
    const std::uint32_t w = std::max(d->width >> level, 1u), h = std::max(d->height >> level, 1u);
    // Depth shrinks with the level for 3D textures, but array layers and cube faces stay the same
    // in number, and all of them are in the result.
    const std::uint32_t depth = d->kind == TextureKind::Tex3D ? std::max(d->depth_or_layers >> level, 1u) : d->depth_or_layers;
    return std::vector<std::uint8_t>(level_bytes(d->format, w, h, depth), 0);
}

// No levels are computed, as no texels are kept; just the handle is checked.
void NullDevice::generate_mipmaps(TextureHandle texture) {
    if (textures_.get(texture) == nullptr) invalid("generate_mipmaps");
}

void NullDevice::destroy_texture(TextureHandle texture) { textures_.remove(texture); }

SamplerHandle NullDevice::create_sampler(const SamplerDesc& desc) { return samplers_.insert(desc); }

MeshHandle NullDevice::create_mesh(const MeshDesc& desc) {
    // An invalid index handle means a mesh without indices and is accepted; one that looks valid
    // must name a live buffer. draw_ranges later refuses meshes without indices.
    if (buffers_.get(desc.vertices) == nullptr || (desc.indices.valid() && buffers_.get(desc.indices) == nullptr)) {
        invalid("create_mesh");
        return {};
    }
    return meshes_.insert(desc);
}

void NullDevice::destroy_mesh(MeshHandle mesh) { meshes_.remove(mesh); }

base::Result<ProgramHandle> NullDevice::create_program(const ProgramDesc& desc) {
    if (desc.stages.empty()) return base::fail(base::ErrorKind::InvalidArgument, "program " + desc.name + " has no stages");
    for (const ShaderSource& s : desc.stages) {
        // Simulates a compile failure for sources containing the marker. The empty check matters
        // because find of an empty string succeeds in any text, which would fail every program.
        if (!fail_marker_.empty() && s.text.find(fail_marker_) != std::string::npos)
            return base::fail(base::ErrorKind::InvalidArgument, "shader " + s.name + " does not compile:\n" + fail_marker_);
    }
    return programs_.insert(desc.name);
}

base::Result<TargetHandle> NullDevice::create_render_target(const RenderTargetDesc& desc) {
    if (desc.width == 0 || desc.height == 0) return base::fail(base::ErrorKind::InvalidArgument, "empty render target");
    // The target creates its own colour texture and is stored as its owner, so
    // destroy_render_target removes both.
    const TextureHandle color = create_texture({TextureKind::Tex2D, desc.color, desc.width, desc.height, 1, 1});
    return targets_.insert({desc, color, true});
}

base::Result<TargetHandle> NullDevice::create_framebuffer(const FramebufferDesc& desc) {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    // Accepts an attachment if its texture, level and layer exist, its format is depth exactly
    // when a depth slot asks for it, and its size equals that of those before it. Sizes are taken
    // at the attached level: level 2 of a 1024 x 1024 texture goes with level 0 of a 256 x 256
    // one.
    auto check = [&](const Attachment& a, bool depth) -> bool {
        const TextureDesc* t = textures_.get(a.texture);
        if (t == nullptr || a.level >= t->mip_levels) return false;
        const bool is_depth = t->format == PixelFormat::Depth32F || t->format == PixelFormat::Depth24Stencil8;
        if (is_depth != depth || (a.layer && *a.layer >= t->depth_or_layers)) return false;
        const std::pair<std::uint32_t, std::uint32_t> s{std::max(t->width >> a.level, 1u), std::max(t->height >> a.level, 1u)};
        if (size && *size != s) return false;
        size = s;
        return true;
    };
    for (const Attachment& a : desc.colors)
        if (!check(a, false)) return base::fail(base::ErrorKind::InvalidArgument, "framebuffer colour attachment is unusable");
    if (desc.depth && !check(*desc.depth, true))
        return base::fail(base::ErrorKind::InvalidArgument, "framebuffer depth attachment is unusable");
    // No size means no attachment was checked, so neither colours nor depth were given.
    if (!size) return base::fail(base::ErrorKind::InvalidArgument, "framebuffer without attachments");
    // The first colour attachment is what target_color reports; a depth-only framebuffer reports
    // an invalid handle. The textures stay the caller's, hence the false for ownership below.
    const TextureHandle color = desc.colors.empty() ? TextureHandle{} : desc.colors.front().texture;
    return targets_.insert({{size->first, size->second, PixelFormat::Rgba8, desc.depth.has_value()}, color, false});
}

TextureHandle NullDevice::target_color(TargetHandle target) const {
    const auto* t = targets_.get(target);
    return t == nullptr ? TextureHandle{} : t->color;
}

void NullDevice::destroy_render_target(TargetHandle target) {
    // The table hands back the removed entry, which still tells whether its colour texture must go
    // too. An unknown handle is ignored without an error.
    if (auto t = targets_.remove(target); t && t->owns_color) destroy_texture(t->color);
}

void NullDevice::begin_pass(const PassBegin& pass) {
    // An invalid handle is accepted as a pass without a target of its own; one that looks valid
    // must still be alive.
    if (pass.target.valid() && targets_.get(pass.target) == nullptr) return invalid("begin_pass");
    in_pass_ = true;
    // Every pass starts without a pipeline, so one set before begin_pass does not carry over and
    // draws are refused until set_pipeline is called again.
    pipeline_set_ = false;
    ++stats_.passes;
    record(Command::Kind::BeginPass, pass.target.index);
}

void NullDevice::set_pipeline(const PipelineState& state) {
    if (programs_.get(state.program) == nullptr) return invalid("set_pipeline");
    pipeline_set_ = true;
    ++stats_.pipeline_binds;
    record(Command::Kind::SetPipeline, state.program.index, state.color_write ? 1 : 0);
}

void NullDevice::bind_uniform_buffer(std::uint32_t binding, BufferHandle buffer, std::size_t offset, std::size_t size) {
    Buffer* b = buffers_.get(buffer);
    // The offset must be a multiple of the device's alignment: with an alignment of 256, 512
    // passes and 300 is refused.
    if (b == nullptr || binding >= limits_.max_uniform_bindings || offset + size > b->bytes.size() ||
        offset % limits_.uniform_offset_alignment != 0)
        return invalid("bind_uniform_buffer");
    // One entry is kept per binding, so binding again replaces the buffer. The command logs the
    // offset, and bound_uniform tells the buffer.
    auto it = std::find_if(uniform_bindings_.begin(), uniform_bindings_.end(), [&](auto& p) { return p.first == binding; });
    if (it == uniform_bindings_.end()) uniform_bindings_.emplace_back(binding, buffer);
    else it->second = buffer;
    record(Command::Kind::BindUniform, binding, static_cast<std::uint32_t>(offset));
}

void NullDevice::bind_storage_buffer(std::uint32_t binding, BufferHandle buffer, std::size_t offset, std::size_t size) {
    Buffer* b = buffers_.get(buffer);
    if (b == nullptr || binding >= limits_.max_storage_bindings || offset + size > b->bytes.size())
        return invalid("bind_storage_buffer");
    // Unlike uniform bindings, these are not remembered; the logged command is the sole trace and
    // holds the buffer rather than the offset.
    record(Command::Kind::BindStorage, binding, buffer.index);
}

void NullDevice::bind_texture(std::uint32_t unit, TextureHandle texture, SamplerHandle sampler) {
    if (textures_.get(texture) == nullptr || samplers_.get(sampler) == nullptr || unit >= limits_.max_texture_units)
        return invalid("bind_texture");
    record(Command::Kind::BindTexture, unit, texture.index);
}

void NullDevice::draw(MeshHandle mesh, std::uint32_t instances) {
    if (meshes_.get(mesh) == nullptr || !in_pass_ || !pipeline_set_) return invalid("draw outside a pass or without a pipeline");
    ++stats_.draws;
    // The cost waits in queued_ns_ and reaches the clock at finish, as GPU work runs later than
    // the call that submits it.
    queued_ns_ += 1000;
    record(Command::Kind::Draw, mesh.index, instances);
}

void NullDevice::draw_ranges(MeshHandle mesh, std::span<const IndexRange> ranges) {
    const MeshDesc* m = meshes_.get(mesh);
    if (m == nullptr || !in_pass_ || !pipeline_set_) return invalid("draw outside a pass or without a pipeline");
    if (!m->indices.valid()) return invalid("draw_ranges of a mesh without indices");
    std::uint32_t indices = 0;
    for (const IndexRange& r : ranges) {
        // Written as a subtraction so that first + count cannot overflow: with 36 indices, first
        // 30 and count 6 pass while count 7 fails. One bad range refuses the whole call before
        // anything is counted or logged.
        if (r.first > m->count || r.count > m->count - r.first) return invalid("draw_ranges past the mesh's indices");
        indices += r.count;
    }
    // All ranges together count as one draw, and the command carries the sum of their indices.
    ++stats_.draws;
    queued_ns_ += 1000;
    record(Command::Kind::Draw, mesh.index, 1, indices);
}

void NullDevice::draw_procedural(std::uint32_t vertices) {
    if (!in_pass_ || !pipeline_set_) return invalid("draw outside a pass or without a pipeline");
    ++stats_.draws;
    queued_ns_ += 1000;
    // There is no mesh, so 0 takes its place and the vertex count sits where draw puts its
    // instances.
    record(Command::Kind::Draw, 0, vertices);
}

void NullDevice::bind_image(std::uint32_t unit, TextureHandle texture, std::uint32_t level, ImageAccess) {
    const TextureDesc* t = textures_.get(texture);
    if (t == nullptr || level >= t->mip_levels || unit >= limits_.max_image_units || !image_format(t->format))
        return invalid("bind_image");
    record(Command::Kind::BindImage, unit, texture.index, level);
}

void NullDevice::copy_texture(TextureHandle src, TextureHandle dst) {
    const TextureDesc* a = textures_.get(src);
    const TextureDesc* b = textures_.get(dst);
    if (a == nullptr || b == nullptr || a->width != b->width || a->height != b->height || a->format != b->format ||
        a->depth_or_layers != b->depth_or_layers)
        return invalid("copy_texture");
    record(Command::Kind::Copy, src.index, dst.index);
}

void NullDevice::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    if (!pipeline_set_) return invalid("dispatch without a pipeline");
    ++stats_.dispatches;
    // A dispatch moves the clock at once, whereas draws wait for finish: two draws and a dispatch
    // put it at 1000, and finish then brings it to 3000.
    clock_ns_ += 1000;
    record(Command::Kind::Dispatch, x, y, z);
}

void NullDevice::end_pass() {
    if (!in_pass_) return invalid("end_pass without a pass");
    // The pipeline stays set, so a dispatch after the pass is still accepted.
    in_pass_ = false;
    record(Command::Kind::EndPass);
}

ReadbackHandle NullDevice::start_readback(TargetHandle target) {
    const auto* t = targets_.get(target);
    if (t == nullptr) {
        invalid("start_readback");
        return {};
    }
    // The size is copied now, so mapping does not depend on the target's description later.
    return readbacks_.insert({target, t->desc.width, t->desc.height});
}

ReadbackHandle NullDevice::start_window_readback(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        invalid("window readback of an empty framebuffer");
        return {};
    }
    // The invalid target marks a window readback, which lets map_readback skip its check that the
    // target still exists.
    return readbacks_.insert({TargetHandle{}, width, height});
}

void NullDevice::reserve_readback(std::uint32_t, std::uint32_t) {}

std::optional<MappedReadback> NullDevice::map_readback(ReadbackHandle readback, bool wait) {
    Readback* r = readbacks_.get(readback);
    if (r == nullptr) {
        invalid("map_readback");
        return std::nullopt;
    }
    // Simulates a GPU that has not finished: polling gets nothing and no error, while a waiting
    // caller gets the pixels.
    if (readbacks_busy_ && !wait) return std::nullopt;
    // A target destroyed meanwhile has nothing left to read; the readback stays the caller's to
    // release, as a buffer whose mapping failed does on a GPU.
    if (r->pixels.empty() && r->target.valid() && targets_.get(r->target) == nullptr) return std::nullopt;
    const std::size_t row = std::size_t{r->width} * 4;
    // The zeroed pixels are made on the first map and reused, so later maps succeed even if the
    // target has been destroyed since. Rows are tightly packed RGBA8: 640 x 480 gives rows of 2560
    // bytes.
    if (r->pixels.empty()) r->pixels.assign(row * r->height, 0);
    return MappedReadback{r->pixels.data(), static_cast<std::ptrdiff_t>(row), r->width, r->height};
}

void NullDevice::release_readback(ReadbackHandle readback) {
    if (!readbacks_.remove(readback)) invalid("release_readback");
}

std::uint32_t NullDevice::write_timestamp() {
    // In deferred mode the query has no time until finish stamps it.
    if (deferred_) unstamped_.push_back(next_query_);
    return next_query_++;
}

std::optional<std::uint64_t> NullDevice::timestamp_result(std::uint32_t query) {
    // Without deferral the result follows from the number alone, so query 3 reads 3000 and
    // successive queries lie 1000 ns apart.
    if (!deferred_) return std::uint64_t{query} * 1000;
    const auto it = stamps_.find(query);
    if (it == stamps_.end()) return std::nullopt;
    return it->second;
}

void NullDevice::finish() {
    ++finishes_;
    clock_ns_ += queued_ns_;
    queued_ns_ = 0;
    // The clock has to take in the queued draws first, so the stamps include them. All pending
    // queries get the same time, so measuring a draw takes a finish on both sides: stamp, finish,
    // draw, stamp, finish reads 0 and 1000 from a fresh clock at 0.
    for (std::uint32_t q : unstamped_) stamps_[q] = clock_ns_;
    unstamped_.clear();
}

std::uint64_t NullDevice::submit_marker() {
    markers_.push_back(next_marker_);
    return next_marker_++;
}

base::Status NullDevice::wait_marker(std::uint64_t marker) {
    auto it = std::find(markers_.begin(), markers_.end(), marker);
    if (it == markers_.end()) return base::fail(base::ErrorKind::NotFound, "unknown GPU marker " + std::to_string(marker));
    // A marker can be waited for once; a second wait finds nothing and fails with NotFound.
    markers_.erase(it);
    ++markers_waited_;
    return {};
}

// Hands out one error per call, oldest first, so a caller drains the queue by calling until it
// gets nothing.
std::optional<RenderError> NullDevice::take_error() {
    if (errors_.empty()) return std::nullopt;
    RenderError e = std::move(errors_.front());
    errors_.erase(errors_.begin());
    return e;
}

}  // namespace renderer
