#pragma once
// Named pipelines built from shader assets. A pipeline asked for is "not
// ready yet" until prepare compiles it (a few per frame); draws that need it
// are skipped until then, and a failed build keeps its log.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "renderer/device.hpp"
#include "renderer/shader_loader.hpp"

namespace renderer {

// The prepass's default fragment shader: it writes nothing, depth is the rasteriser's.
inline constexpr const char* DEPTH_ONLY_FRAGMENT = "depth_only.frag";

struct PipelineDesc {
    std::string vertex;    // shader asset names
    std::string fragment;  // empty for a compute pipeline
    std::string compute;
    std::vector<ShaderDefine> defines;
    PipelineState state;  // program is filled in by the cache
    // Shader for the depth prepass; empty: the pipeline takes no part in it.
    std::string depth_fragment = DEPTH_ONLY_FRAGMENT;
    // The prepass shader writes colour attachments too (normals, motion).
    bool depth_writes_color = false;
};

// A draw blended premultiplied over the scene where the scene's reversed depth lies at or
// behind it, writing no depth, both faces kept, outside the depth prepass: an overlay such as
// the rain or the horizon skirt's composite.
PipelineDesc premultiplied_overlay(std::string vertex, std::string fragment);

// A draw blended over its target with no depth test and no depth written, both faces kept,
// outside the depth prepass: a pass over the whole view or into a texture of its own.
PipelineDesc blended_pass(std::string vertex, std::string fragment, BlendMode blend);

enum class PipelineStatus : std::uint8_t { NotReady, Ready, Failed };

struct PipelineListing;  // pipeline_listing.hpp

class PipelineCache {
public:
    // Registers or replaces a pipeline; it is built at a later prepare.
    void add(const std::string& name, PipelineDesc desc);

    PipelineStatus status(const std::string& name) const;
    // The built state, when ready.
    const PipelineState* state(const std::string& name) const;
    const PipelineState* depth_state(const std::string& name) const;
    // The depth state's draw with depth alone, for shadow maps: the same vertex shader linked
    // with the empty fragment shader, so that the linker drops every output but the position.
    const PipelineState* caster_state(const std::string& name) const;
    // The compile or link log of a failed build.
    const std::string* error(const std::string& name) const;
    // A small stable number for sort keys (registration order).
    std::uint32_t index(const std::string& name) const;
    // Every pipeline in registration order (pipeline_listing.hpp).
    std::vector<PipelineListing> listing() const;

    // Builds up to budget pending pipelines; returns the failures of this call.
    std::vector<std::string> prepare(Device& device, const ShaderLoader& loader, std::size_t budget);
    std::size_t pending() const;

private:
    struct Entry {
        PipelineDesc desc;
        PipelineStatus status = PipelineStatus::NotReady;
        PipelineState built;
        std::optional<PipelineState> depth;
        std::optional<PipelineState> caster;  // unset: the depth state writes depth alone already
        std::string log;
        std::uint32_t index = 0;
    };
    std::map<std::string, Entry, std::less<>> entries_;
    std::uint32_t next_index_ = 0;
};

}  // namespace renderer
