#pragma once
// The video memory figures of the frame-time report: an estimate of the shadow maps,
// environment maps and relief texture, the cloud textures' bytes, and a measured figure for the
// whole process (the renderer's count of live GPU bytes, else what nvidia-smi lists for us).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace client::frametime {

struct ShadowLight {
    bool shadows = false;
    std::uint32_t cascades = 1;  // directional lights only
};

// One image of the cloud renderer: its size, layers or depth, levels and texel size.
struct ImageFigure {
    std::uint32_t width = 1, height = 1, depth = 1, mip_levels = 1;
    std::uint32_t texel_bytes = 4;
};

struct VramInputs {
    std::optional<std::uint32_t> directional_shadow_size;
    std::optional<std::uint32_t> point_shadow_size;
    std::vector<ShadowLight> directional;
    std::vector<ShadowLight> spots;
    std::vector<ShadowLight> points;
    std::vector<std::uint32_t> envmap_faces;  // face size of each environment map
    std::optional<std::uint32_t> relief_size;
    // Present only while the cloud renderer exists: its images (the store's, missing ones left
    // out) and its buffer.
    std::optional<std::vector<ImageFigure>> cloud_images;
    std::uint64_t cloud_buffer_bytes = 0;
    bool render_device = false;
    std::optional<std::uint64_t> allocated_bytes;  // the renderer's live GPU bytes
};

std::uint64_t shadow_bytes(const VramInputs& in);
// 48 p² + 96 Σ (p >> k)² + 49,152 for p the next power of two of the face; faces of 2^31 and
// more are past the supported range and cost nothing.
std::uint64_t envmap_bytes(std::uint32_t face);
std::uint64_t cloud_bytes(const std::vector<ImageFigure>& images, std::uint64_t buffer_bytes);

inline constexpr std::string_view NVIDIA_SMI = "nvidia-smi";
inline constexpr std::chrono::seconds NVIDIA_SMI_LIMIT{5};

// The used memory nvidia-smi lists for this process id, in MiB as reported; else the reason.
std::expected<double, std::string> parse_nvidia_smi(std::string_view output, std::uint32_t pid);
// Runs the tool found on the search path with its two fixed arguments, no shell; killed after the
// limit. Its standard output, else the reason.
std::expected<std::string, std::string> run_nvidia_smi(std::chrono::milliseconds limit = NVIDIA_SMI_LIMIT);
// The measured figure in MiB, else the reason (already in the report's words).
std::expected<double, std::string> measured_vram_mb(const VramInputs& in);

// The report's "render" object ("vram_mb", "vram_measured_mb") and "clouds"."vram_mb"; the one
// warn line for a failed measurement is logged here.
base::json::Value render_vram_json(const VramInputs& in);
base::json::Value cloud_vram_mb(const VramInputs& in);

}  // namespace client::frametime
