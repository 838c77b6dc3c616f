/*
 * Builds a full chain of mip levels, down to 1 x 1, by averaging 2 x 2 blocks. Level 0 is copied
 * as bytes and also decoded to floats; each smaller level is then computed from the floats of the
 * one above and encoded behind it in the output. The layer kind picks the decoding, its matching
 * encoding, and whether the averages are renormalised. Broken size preconditions abort the
 * process.
 */
#include "client/materials/mip_chain.hpp"

#include "client/materials/srgb.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace client::materials::prepare {
namespace {


[[noreturn]] void stop(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// One decoded texel: linear colour for albedo, components from -1 to 1 for normals, fractions from
// 0 to 1 for arm. Alpha is a plain fraction in all three.
struct Texel {
    float x, y, z, a;
};

// Writes 4 bytes per texel to out, which must have room for the whole level. Arm values need no
// conversion, so they skip both branches.
void encode_level(const std::vector<Texel>& level, LayerArrayKind kind, std::uint8_t* out) {
    for (std::size_t i = 0; i < level.size(); ++i) {
        const Texel& t = level[i];
        float r = t.x, g = t.y, b = t.z;
        if (kind == LayerArrayKind::Albedo) {
            r = srgb_encode(r);
            g = srgb_encode(g);
            b = srgb_encode(b);
        } else if (kind == LayerArrayKind::Normal) {
            r = 0.5f * r + 0.5f;
            g = 0.5f * g + 0.5f;
            b = 0.5f * b + 0.5f;
        }
        out[4 * i + 0] = unit_byte(r);
        out[4 * i + 1] = unit_byte(g);
        out[4 * i + 2] = unit_byte(b);
        out[4 * i + 3] = unit_byte(t.a);
    }
}

}  // namespace

std::size_t mip_chain_length(std::uint32_t size) {
    std::size_t total = 0;
    // The shift takes s from 1 to 0, which ends the loop. Size 4 gives 64 + 16 + 4 = 84 bytes, and
    // size 0 gives 0.
    for (std::uint32_t s = size; s >= 1; s >>= 1) {
        total += 4 * static_cast<std::size_t>(s) * s;
    }
    return total;
}

std::uint32_t mip_level_count(std::uint32_t size) {
    // For a power of two the bit width is the number of halvings down to 1 plus one: 1024 gives 11
    // levels.
    return size == 0 ? 0 : static_cast<std::uint32_t>(std::bit_width(size));
}

void build_mip_chain(std::span<const std::uint8_t> level0, std::uint32_t size, LayerArrayKind kind,
                     std::span<std::uint8_t> out) {
    // Size 0 fails here as well, since it has no bit set. A power of two keeps every parent side
    // even, so each 2 x 2 block below is complete.
    if (!(std::has_single_bit(size) && level0.size() == 4 * static_cast<std::size_t>(size) * size)) {
        stop("assertion failed: size.is_power_of_two() && level0.len() == 4 * (size * size) as usize");
    }
    if (out.size() != mip_chain_length(size)) {
        stop("assertion failed: out.len() == mip_chain_length(size)");
    }
    std::copy(level0.begin(), level0.end(), out.begin());
    if (size == 1) return;

    const auto table = srgb_decode_table();
    std::vector<Texel> above(static_cast<std::size_t>(size) * size);
    for (std::size_t i = 0; i < above.size(); ++i) {
        const std::uint8_t* p = level0.data() + 4 * i;
        Texel& t = above[i];
        switch (kind) {
            case LayerArrayKind::Albedo:
                t = {table[p[0]], table[p[1]], table[p[2]], 0};
                break;
            case LayerArrayKind::Normal:
                // Spreads the byte range over -1 to 1, so 0 becomes -1 and 255 becomes 1;
                // encode_level applies the inverse.
                t = {2.0f * (static_cast<float>(p[0]) / 255.0f) - 1.0f,
                     2.0f * (static_cast<float>(p[1]) / 255.0f) - 1.0f,
                     2.0f * (static_cast<float>(p[2]) / 255.0f) - 1.0f, 0};
                break;
            case LayerArrayKind::Arm:
                t = {static_cast<float>(p[0]) / 255.0f, static_cast<float>(p[1]) / 255.0f,
                     static_cast<float>(p[2]) / 255.0f, 0};
                break;
        }
        t.a = static_cast<float>(p[3]) / 255.0f;
    }

    std::size_t offset = level0.size();
    // For size 4 the levels land at offsets 64 and 80, and the last one ends at 84, the length
    // checked above.
    for (std::uint32_t parent = size; parent > 1; parent >>= 1) {
        const std::uint32_t side = parent / 2;
        std::vector<Texel> level(static_cast<std::size_t>(side) * side);
        for (std::uint32_t r = 0; r < side; ++r) {
            for (std::uint32_t c = 0; c < side; ++c) {
                const Texel& tl = above[(2 * r) * static_cast<std::size_t>(parent) + 2 * c];
                const Texel& tr = above[(2 * r) * static_cast<std::size_t>(parent) + 2 * c + 1];
                const Texel& bl = above[(2 * r + 1) * static_cast<std::size_t>(parent) + 2 * c];
                const Texel& br = above[(2 * r + 1) * static_cast<std::size_t>(parent) + 2 * c + 1];
                Texel t{(tl.x + tr.x + bl.x + br.x) * 0.25f, (tl.y + tr.y + bl.y + br.y) * 0.25f,
                        (tl.z + tr.z + bl.z + br.z) * 0.25f, (tl.a + tr.a + bl.a + br.a) * 0.25f};
                // An average of unit vectors that differ is shorter than 1, so it is stretched
                // back. Opposed normals can cancel to zero, which makes f infinite; such a texel
                // becomes the flat normal (0, 0, 1).
                if (kind == LayerArrayKind::Normal) {
                    const float f = 1.0f / std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
                    if (f > 0.0f && std::isfinite(f)) {
                        t.x *= f;
                        t.y *= f;
                        t.z *= f;
                    } else {
                        t.x = 0.0f;
                        t.y = 0.0f;
                        t.z = 1.0f;
                    }
                }
                level[static_cast<std::size_t>(r) * side + c] = t;
            }
        }
        encode_level(level, kind, out.data() + offset);
        offset += 4 * level.size();
        // The next level is filtered from these floats rather than from the encoded bytes, so byte
        // rounding does not build up along the chain.
        above = std::move(level);
    }
}

}  // namespace client::materials::prepare
