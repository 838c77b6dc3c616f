#pragma once
// Binding numbers of material inputs. Materials name their inputs by fixed
// numbers (light inputs sit at 110 to 117, say), but GL offers only a few
// binding points per kind (llvmpipe: 15 uniform blocks, 16 storage blocks per
// fragment stage). A number that fits and is free is kept; the others take
// the lowest free points, in ascending number order. Shaders see the result
// as defines, BINDING_<number>, and write layout(binding = BINDING_117).
#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "renderer/device.hpp"
#include "renderer/shader_loader.hpp"

namespace renderer {

enum class BindingKind : std::uint8_t { Uniform, Storage, Texture };

struct BindingRequest {
    std::uint32_t number = 0;
    BindingKind kind = BindingKind::Uniform;
};

struct BindingAssignment {
    std::uint32_t number = 0;
    BindingKind kind = BindingKind::Uniform;
    std::uint32_t point = 0;  // the GL binding point
    friend bool operator==(const BindingAssignment&, const BindingAssignment&) = default;
};

// Points the renderer keeps for itself: its uniform blocks 0 to 3.
inline constexpr std::uint32_t RESERVED_UNIFORM_POINTS = 4;

// Fails when a kind has more inputs than free points, or a number twice.
base::Result<std::vector<BindingAssignment>> assign_bindings(std::vector<BindingRequest> requests,
                                                             const DeviceLimits& limits);

std::vector<ShaderDefine> binding_defines(const std::vector<BindingAssignment>& assignments);

// The point of a number, if it was assigned.
std::optional<std::uint32_t> binding_point(const std::vector<BindingAssignment>& assignments, std::uint32_t number,
                                           BindingKind kind);

}  // namespace renderer
