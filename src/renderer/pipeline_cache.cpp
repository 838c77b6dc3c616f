/*
 * Keeps named pipeline descriptions in a map and turns them into linked programs on demand.
 * Registering a name only marks its entry NotReady; prepare later compiles its shaders through
 * build and leaves the entry Ready or Failed. The lookups check that status first, so a half-built
 * entry is not handed out. A Failed entry is not retried until its name is added again. The free
 * functions at the top fill in descriptions for common blended passes.
 */
#include "renderer/pipeline_cache.hpp"

#include <algorithm>

#include "renderer/pipeline_listing.hpp"

namespace renderer {

PipelineDesc blended_pass(std::string vertex, std::string fragment, BlendMode blend) {
    PipelineDesc d;
    d.vertex = std::move(vertex);
    d.fragment = std::move(fragment);
    // The description defaults to a depth-only shader, so without this a pass with Opaque blending
    // would be drawn into the depth prepass too.
    d.depth_fragment.clear();
    d.state.depth_test = false;
    d.state.depth_write = false;
    d.state.cull = CullMode::None;
    d.state.blend = blend;
    return d;
}

// Starts from blended_pass and turns only the depth test back on, so depth writes stay off. With
// reversed depth larger is nearer: over scene depth 0.4, an overlay at 0.5 or 0.4 passes and one
// at 0.3 is rejected.
PipelineDesc premultiplied_overlay(std::string vertex, std::string fragment) {
    PipelineDesc d = blended_pass(std::move(vertex), std::move(fragment), BlendMode::Premultiplied);
    d.state.depth_test = true;
    d.state.depth_compare = CompareOp::GreaterEqual;
    return d;
}

void PipelineCache::add(const std::string& name, PipelineDesc desc) {
    auto [it, fresh] = entries_.try_emplace(name);
    // Re-adding a name keeps its first index, so sort keys stay stable; everything built for the
    // old description is invalidated below.
    if (fresh) it->second.index = next_index_++;
    it->second.desc = std::move(desc);
    it->second.status = PipelineStatus::NotReady;
    it->second.log.clear();
    it->second.depth.reset();
    it->second.caster.reset();
}

PipelineStatus PipelineCache::status(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? PipelineStatus::NotReady : it->second.status;
}

// The pointer refers into the cache's own entry, so fetch it again after that name is re-added or
// rebuilt.
const PipelineState* PipelineCache::state(const std::string& name) const {
    auto it = entries_.find(name);
    return it != entries_.end() && it->second.status == PipelineStatus::Ready ? &it->second.built : nullptr;
}

const PipelineState* PipelineCache::depth_state(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.status != PipelineStatus::Ready || !it->second.depth) return nullptr;
    return &*it->second.depth;
}

// Falls back to the depth state when no separate caster was built; null if the pipeline takes no
// part in the prepass.
const PipelineState* PipelineCache::caster_state(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.status != PipelineStatus::Ready || !it->second.depth) return nullptr;
    return it->second.caster ? &*it->second.caster : &*it->second.depth;
}

const std::string* PipelineCache::error(const std::string& name) const {
    auto it = entries_.find(name);
    return it != entries_.end() && it->second.status == PipelineStatus::Failed ? &it->second.log : nullptr;
}

// An unknown name gives 0, which is also the index of the first pipeline registered.
std::uint32_t PipelineCache::index(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? 0 : it->second.index;
}

std::vector<PipelineListing> PipelineCache::listing() const {
    std::vector<PipelineListing> out;
    out.reserve(entries_.size());
    for (const auto& [name, e] : entries_) {
        const bool compute = !e.desc.compute.empty();
        out.push_back({e.index, compute, name, compute ? e.desc.compute : e.desc.fragment, e.status,
                       e.status == PipelineStatus::Failed ? std::string_view(e.log) : std::string_view()});
    }
    // The map iterates by name, so registration order has to be restored here.
    std::ranges::sort(out, {}, &PipelineListing::id);
    return out;
}

std::size_t PipelineCache::pending() const {
    std::size_t n = 0;
    for (const auto& [_, e] : entries_) n += e.status == PipelineStatus::NotReady ? 1 : 0;
    return n;
}

namespace {

// Loads each file's stage with the same defines and links them into one program. The first stage
// or load error returns before the device is called.
base::Result<ProgramHandle> build(Device& device, const ShaderLoader& loader, const std::string& name,
                                  const std::vector<std::string>& files, const std::vector<ShaderDefine>& defines,
                                  bool compute) {
    ProgramDesc program{name, {}};
    for (const std::string& file : files) {
        // A compute pipeline's one file may hold several entry points chosen by defines (".glsl").
        auto stage = compute ? base::Result<ShaderStage>(ShaderStage::Compute) : stage_of(file);
        if (!stage) return std::unexpected(stage.error());
        auto source = loader.load(file, *stage, defines);
        if (!source) return std::unexpected(source.error());
        program.stages.push_back(std::move(*source));
    }
    return device.create_program(program);
}

}  // namespace

// Walks the entries in name order. The budget counts pipelines attempted, failures included, not
// programs: one pipeline may link up to three. With a, b and c pending and a budget of 2, a and b
// are tried and c waits.
std::vector<std::string> PipelineCache::prepare(Device& device, const ShaderLoader& loader, std::size_t budget) {
    std::vector<std::string> failures;
    for (auto& [name, e] : entries_) {
        if (budget == 0) break;
        if (e.status != PipelineStatus::NotReady) continue;
        --budget;
        const std::vector<std::string> files =
            e.desc.compute.empty() ? std::vector<std::string>{e.desc.vertex, e.desc.fragment}
                                   : std::vector<std::string>{e.desc.compute};
        auto program = build(device, loader, name, files, e.desc.defines, !e.desc.compute.empty());
        if (!program) {
            e.status = PipelineStatus::Failed;
            e.log = program.error().message;
            failures.push_back(name + ": " + e.log);
            continue;
        }
        e.built = e.desc.state;
        // Must follow the copy above, which overwrites the program handle too.
        e.built.program = *program;
        // Blended and compute pipelines stay out of the prepass even if a depth shader is named.
        if (e.desc.compute.empty() && !e.desc.depth_fragment.empty() && e.desc.state.blend == BlendMode::Opaque) {
            auto depth = build(device, loader, name + "#depth", {e.desc.vertex, e.desc.depth_fragment}, e.desc.defines, false);
            if (!depth) {
                e.status = PipelineStatus::Failed;
                e.log = depth.error().message;
                failures.push_back(name + ": " + e.log);
                continue;
            }
            PipelineState d = e.desc.state;
            d.program = *depth;
            d.color_write = e.desc.depth_writes_color;
            d.depth_write = true;
            d.depth_compare = CompareOp::Greater;
            e.depth = d;
            e.caster.reset();
            // A custom depth shader may do more than write depth, so shadow maps get their own
            // program; otherwise the depth state serves for both.
            if (e.desc.depth_fragment != DEPTH_ONLY_FRAGMENT) {
                auto caster = build(device, loader, name + "#caster", {e.desc.vertex, DEPTH_ONLY_FRAGMENT}, e.desc.defines, false);
                if (!caster) {
                    e.status = PipelineStatus::Failed;
                    e.log = caster.error().message;
                    failures.push_back(name + ": " + e.log);
                    continue;
                }
                // The depth state is already stored, so the same copy can be reused with another
                // program.
                d.program = *caster;
                d.color_write = false;
                e.caster = d;
            }
            // After the prepass the colour pass only shades the nearest surface.
            e.built.depth_compare = CompareOp::GreaterEqual;
        }
        e.status = PipelineStatus::Ready;
    }
    return failures;
}

}  // namespace renderer
