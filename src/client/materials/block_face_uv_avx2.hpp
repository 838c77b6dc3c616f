#pragma once
// The span form's eight-lane loop, for processors with AVX2 (the build's baseline has only
// SSE2, so its functions carry the instruction set themselves and run only where it is found).
#include <cstddef>
#include <cstdint>
#include <span>

#include "client/materials/block_face_uv.hpp"

namespace client::materials::face_uv_detail {

// Maps the points of whole groups of eight from the start, bit for bit as the one-point form,
// and returns how many it mapped (the rest are fewer than eight). Call only where
// avx2_supported() holds.
std::size_t map_span_avx2(std::span<const FacePoint> points, float scale, std::uint32_t flags, std::span<FaceUv> out);

// Whether this processor runs AVX2; asked once.
bool avx2_supported();

}  // namespace client::materials::face_uv_detail
