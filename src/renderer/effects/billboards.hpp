#pragma once
// Camera-facing textured quads drawn from a storage buffer of records, one draw per blend
// mode: the shader makes each quad's six corners from the vertex index. Drawn into whatever
// target and view block the caller has bound (a lit camera's scene colour and depth), tested
// against the depth there and writing none.
#include <cstdint>
#include <span>

#include <glm/glm.hpp>

#include "renderer/device.hpp"
#include "renderer/pipeline_cache.hpp"

namespace renderer::effects {

// One quad: its centre, its edge in world units and its colour (alpha scales the mask's red).
struct Billboard {
    glm::vec3 position{0.0f};
    float size = 0.0f;
    glm::vec4 colour{0.0f};
};
static_assert(sizeof(Billboard) == 32, "the shader's record is two vec4");

inline constexpr const char* BILLBOARD_ALPHA_PIPELINE = "effects/billboards_alpha";
inline constexpr const char* BILLBOARD_ADDITIVE_PIPELINE = "effects/billboards_additive";
inline constexpr std::uint32_t BILLBOARD_STORAGE_BINDING = 0;
inline constexpr std::uint32_t BILLBOARD_MASK_UNIT = 0;

PipelineDesc billboard_pipeline(BlendMode blend);
void add_billboard_pipelines(PipelineCache& cache);

class BillboardPass {
public:
    // Alpha-blended quads first, then the additive ones; a list draws only once its pipeline is built.
    void draw(Device& device, const PipelineCache& pipelines, std::span<const Billboard> alpha,
              std::span<const Billboard> additive, TextureHandle mask);
    void release(Device& device);
    std::uint64_t draws() const { return draws_; }

private:
    struct List {
        BufferHandle buffer;
        std::size_t capacity = 0;  // records
    };
    void draw_list(Device& device, List& list, const PipelineState& state, std::span<const Billboard> items,
                   TextureHandle mask);
    List alpha_, additive_;
    SamplerHandle sampler_;
    std::uint64_t draws_ = 0;
};

}  // namespace renderer::effects
