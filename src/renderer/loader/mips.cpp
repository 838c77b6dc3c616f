#include "renderer/loader/mips.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

namespace renderer::loader {
namespace {

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float linear_to_srgb(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0f), 0L, 255L)); }

// The byte of a linear value in sRGB, exactly as the formula gives it.
std::uint8_t linear_to_srgb_byte_exact(float c) { return to_byte(linear_to_srgb(c)); }

// The same byte from a table over the float's high bits: a bucket of 2^14
// neighbouring floats that all give one byte (checked at its ends, widened by a
// margin far beyond the formula's rounding error) holds it; a bucket across a
// step of the curve, negative values and values past 1 take the formula.
constexpr int SRGB_BUCKET_SHIFT = 14;
constexpr std::uint32_t SRGB_ONE_BITS = 0x3F800000u;
constexpr std::uint32_t SRGB_MARGIN_ULPS = 64;

const std::vector<std::int16_t>& srgb_byte_buckets() {
    static const std::vector<std::int16_t> buckets = [] {
        std::vector<std::int16_t> b((SRGB_ONE_BITS >> SRGB_BUCKET_SHIFT) + 1, -1);
        for (std::uint32_t i = 0; i < b.size(); ++i) {
            const std::uint32_t first = i << SRGB_BUCKET_SHIFT, last = first + (1u << SRGB_BUCKET_SHIFT) - 1;
            const std::uint32_t lo = first > SRGB_MARGIN_ULPS ? first - SRGB_MARGIN_ULPS : 0;
            const std::uint32_t hi = std::min(last + SRGB_MARGIN_ULPS, SRGB_ONE_BITS);
            const std::uint8_t a = linear_to_srgb_byte_exact(std::bit_cast<float>(lo));
            if (a == linear_to_srgb_byte_exact(std::bit_cast<float>(hi))) b[i] = a;
        }
        return b;
    }();
    return buckets;
}

// Every level is read back as bytes, so the 256 decoded values are all there is to compute.
const std::array<float, 256>& srgb_bytes_to_linear() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = srgb_to_linear(static_cast<float>(i) / 255.0f);
        return t;
    }();
    return table;
}

// One texel of the next level from the four below it.
std::array<std::uint8_t, 4> average(const std::array<const std::uint8_t*, 4>& texels, MipRole role) {
    std::array<std::uint8_t, 4> out{};
    float alpha = 0.0f;
    for (const auto* t : texels) alpha += t[3] / 255.0f;
    out[3] = to_byte(alpha / 4.0f);
    if (role == MipRole::Normal) {
        glm::vec3 sum(0.0f);
        for (const auto* t : texels) sum += glm::vec3(t[0], t[1], t[2]) / 255.0f * 2.0f - 1.0f;
        const float len = glm::length(sum);
        const glm::vec3 n = len > 0.0f ? sum / len : glm::vec3(0, 0, 1);
        for (int c = 0; c < 3; ++c) out[static_cast<std::size_t>(c)] = to_byte(n[c] * 0.5f + 0.5f);
        return out;
    }
    const std::array<float, 256>& linear = srgb_bytes_to_linear();
    for (std::size_t c = 0; c < 3; ++c) {
        float sum = 0.0f;
        for (const auto* t : texels) sum += role == MipRole::Colour ? linear[t[c]] : t[c] / 255.0f;
        const float mean = sum / 4.0f;
        out[c] = role == MipRole::Colour ? linear_to_srgb_byte(mean) : to_byte(mean);
    }
    return out;
}

}  // namespace

std::uint8_t linear_to_srgb_byte(float c) {
    const auto bits = std::bit_cast<std::uint32_t>(c);
    if (bits <= SRGB_ONE_BITS) {
        const std::int16_t v = srgb_byte_buckets()[bits >> SRGB_BUCKET_SHIFT];
        if (v >= 0) return static_cast<std::uint8_t>(v);
    }
    return linear_to_srgb_byte_exact(c);
}

bool add_mip_chain(ImageData& image, MipRole role) {
    const std::uint32_t side = image.width;
    if (side == 0 || image.height != side || (side & (side - 1)) != 0 || image.levels != 1 ||
        image.data.size() != std::size_t{side} * side * 4)
        return false;
    std::vector<std::uint8_t> chain = image.data;
    std::size_t below = 0;
    std::uint32_t levels = 1;
    for (std::uint32_t s = side; s > 1; s /= 2, ++levels) {
        const std::uint32_t half = s / 2;
        const std::size_t at = chain.size();
        chain.resize(at + std::size_t{half} * half * 4);
        for (std::uint32_t y = 0; y < half; ++y) {
            for (std::uint32_t x = 0; x < half; ++x) {
                const auto texel = [&](std::uint32_t tx, std::uint32_t ty) { return chain.data() + below + (std::size_t{ty} * s + tx) * 4; };
                const auto v = average({texel(2 * x, 2 * y), texel(2 * x + 1, 2 * y), texel(2 * x, 2 * y + 1), texel(2 * x + 1, 2 * y + 1)}, role);
                std::copy(v.begin(), v.end(), chain.begin() + static_cast<std::ptrdiff_t>(at + (std::size_t{y} * half + x) * 4));
            }
        }
        below = at;
    }
    image.data = std::move(chain);
    image.levels = levels;
    SamplerDesc s = image.sampler.value_or([] {
        SamplerDesc d;
        d.wrap = Wrap::ClampToEdge;
        return d;
    }());
    s.min = s.mag = s.mip = Filter::Linear;
    s.mipmapped = true;
    s.max_anisotropy = 16.0f;
    image.sampler = s;
    ++image.version;
    return true;
}

}  // namespace renderer::loader
