/*
 * Decodes BC7 blocks of modes 5 and 6 to RGBA8 and rebuilds a whole texture array from them. The
 * array step checks the format name and byte count, then runs one job a layer; each job walks its
 * own packed chain level by level and writes to its own slice of a new buffer. The jobs share one
 * flag, raised at the first block of another mode. The caller's array changes only after all jobs
 * are done with the flag still clear.
 */
#include "client/materials/bc7_expand.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "client/materials/slot_jobs.hpp"

namespace client::materials {
namespace {

constexpr std::size_t BLOCK_BYTES = 16;
constexpr std::array<std::uint32_t, 16> WEIGHTS4{0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
constexpr std::array<std::uint32_t, 4> WEIGHTS2{0, 21, 43, 64};

// Weights are 64ths of e1 and the 32 rounds to nearest: ends 0 and 255 at weight 21 give (5355 +
// 32) >> 6 = 84.
std::uint8_t interpolate(std::uint32_t e0, std::uint32_t e1, std::uint32_t w) {
    return static_cast<std::uint8_t>(((64 - w) * e0 + w * e1 + 32) >> 6);
}

// The block's bits from the lowest of its first byte up, read as one little-endian 128-bit
// word: a field is a mask and a shift, not a loop over its bits. The expansion decodes millions
// of blocks at every start on a software rasteriser, so each block's few end colours are
// interpolated once into a palette its texels copy from.
class Bits {
public:
    explicit Bits(const std::uint8_t* b) {
        std::memcpy(&lo_, b, 8);
        std::memcpy(&hi_, b + 8, 8);
    }
    // 1 to 8 bits.
    std::uint32_t take(unsigned bits) {
        const auto v = static_cast<std::uint32_t>(lo_ & ((std::uint64_t{1} << bits) - 1));
        // The low bits of hi_ refill the top of lo_, so the next field can be read from lo_ alone
        // even where it straddles the two words. A count of 0 would shift hi_ by 64, which is
        // undefined.
        lo_ = (lo_ >> bits) | (hi_ << (64 - bits));
        hi_ >>= bits;
        return v;
    }

private:
    static_assert(std::endian::native == std::endian::little, "the block's bytes are read as little-endian words");
    std::uint64_t lo_ = 0;
    std::uint64_t hi_ = 0;
};

// Rounds up, so the 2 and 1 texel levels still take one whole block.
std::size_t blocks_of(std::uint32_t side) { return (std::size_t{side} + 3) / 4; }

}  // namespace

std::optional<std::array<std::uint8_t, 64>> decode_bc7_block(const std::uint8_t* block) {
    std::array<std::uint8_t, 64> out{};
    Bits r(block);
    if ((block[0] & 0x7F) == 0x40) {  // mode 6: the lowest set bit is bit 6
        r.take(7);
        std::array<std::uint32_t, 4> e0{}, e1{};
        for (std::size_t c = 0; c < 4; ++c) {
            e0[c] = r.take(7);
            e1[c] = r.take(7);
        }
        // One low bit per end, shared by its four channels and stored after all of them, so the
        // ends are completed only now: 127 becomes 255 with the bit set, 254 without.
        const std::uint32_t p0 = r.take(1), p1 = r.take(1);
        for (std::size_t c = 0; c < 4; ++c) {
            e0[c] = (e0[c] << 1) | p0;
            e1[c] = (e1[c] << 1) | p1;
        }
        std::array<std::uint8_t, 64> palette{};
        for (std::size_t k = 0; k < 16; ++k)
            for (std::size_t c = 0; c < 4; ++c) palette[4 * k + c] = interpolate(e0[c], e1[c], WEIGHTS4[k]);
        // Texel 0 stores one index bit fewer, its top bit being implied 0; the fields then fill
        // the block exactly: 7 + 56 + 2 + 63 = 128 bits.
        for (std::size_t i = 0; i < 16; ++i) std::memcpy(out.data() + 4 * i, palette.data() + 4 * r.take(i == 0 ? 3 : 4), 4);
        return out;
    }
    if ((block[0] & 0x3F) == 0x20) {  // mode 5
        r.take(6);
        const std::uint32_t rotation = r.take(2);
        std::array<std::uint32_t, 4> e0{}, e1{};
        for (std::size_t c = 0; c < 3; ++c) {
            for (auto* end : {&e0, &e1}) {
                // Seven bits widen to eight by repeating the top bit at the bottom: 64 becomes
                // 129, 127 becomes 255. Both ends of a channel come before the next channel.
                const std::uint32_t v = r.take(7);
                (*end)[c] = (v << 1) | (v >> 6);
            }
        }
        e0[3] = r.take(8);
        e1[3] = r.take(8);
        // Colour then alpha index of each texel: 4 x 4 palette entries, the rotation applied.
        std::array<std::array<std::uint8_t, 4>, 4> colour{};
        std::array<std::uint8_t, 4> alpha{};
        for (std::size_t k = 0; k < 4; ++k) {
            for (std::size_t c = 0; c < 3; ++c) colour[k][c] = interpolate(e0[c], e1[c], WEIGHTS2[k]);
            alpha[k] = interpolate(e0[3], e1[3], WEIGHTS2[k]);
        }
        std::array<std::uint32_t, 16> ci{};
        // All colour indices precede the alpha indices in the block, so they are read out first
        // and kept.
        for (std::size_t i = 0; i < 16; ++i) ci[i] = r.take(i == 0 ? 1 : 2);
        for (std::size_t i = 0; i < 16; ++i) {
            std::array<std::uint8_t, 4> t = colour[ci[i]];
            t[3] = alpha[r.take(i == 0 ? 1 : 2)];
            // Rotation 1, 2 or 3 exchanges alpha with red, green or blue, after interpolation
            // because the ends are stored in exchanged order.
            if (rotation != 0) std::swap(t[3], t[rotation - 1]);
            std::memcpy(out.data() + 4 * i, t.data(), 4);
        }
        return out;
    }
    return std::nullopt;
}

bool expand_bc7_array(ArrayTexels& a, std::size_t workers) {
    std::string format;
    if (a.format == "Bc7RgbaUnormSrgb") format = "Rgba8UnormSrgb";
    else if (a.format == "Bc7RgbaUnorm") format = "Rgba8Unorm";
    else return false;
    std::size_t packed_chain = 0, plain_chain = 0;
    for (std::uint32_t l = 0; l < a.mip_levels; ++l) {
        const std::uint32_t s = std::max(a.size >> l, 1u);
        packed_chain += blocks_of(s) * blocks_of(s) * BLOCK_BYTES;
        plain_chain += std::size_t{s} * s * 4;
    }
    // The jobs index the data by these sizes without further checks, so a mismatch must stop here.
    // Size 4 with 3 levels packs to 48 bytes a layer and expands to 64 + 16 + 4 = 84.
    if (packed_chain * a.layers != a.data.size()) return false;
    std::vector<std::uint8_t> plain(plain_chain * a.layers);
    std::atomic<bool> other_mode = false;
    // One job a layer; a level smaller than a block keeps the block's top left corner.
    const prepare::JobResult done = prepare::run_slot_jobs(a.layers, workers, [&](std::size_t layer) -> prepare::JobResult {
        const std::uint8_t* in = a.data.data() + layer * packed_chain;
        std::uint8_t* out = plain.data() + layer * plain_chain;
        for (std::uint32_t l = 0; l < a.mip_levels && !other_mode; ++l) {
            const std::uint32_t s = std::max(a.size >> l, 1u);
            const std::size_t across = blocks_of(s);
            for (std::size_t by = 0; by < across; ++by) {
                for (std::size_t bx = 0; bx < across; ++bx, in += BLOCK_BYTES) {
                    const auto texels = decode_bc7_block(in);
                    if (!texels) {
                        // The job returns the same value as a finished one; the flag alone carries
                        // the failure, and stops other jobs at their next level.
                        other_mode = true;
                        return {};
                    }
                    for (std::size_t y = 0; y < 4 && by * 4 + y < s; ++y) {
                        // No wrap below zero, since bx * 4 < s for every block counted; a level of
                        // side 2 copies 2 texels from each of 2 rows.
                        const std::size_t w = std::min<std::size_t>(4, s - bx * 4);
                        std::memcpy(out + ((by * 4 + y) * s + bx * 4) * 4, texels->data() + y * 16, w * 4);
                    }
                }
            }
            out += std::size_t{s} * s * 4;
        }
        return {};
    });
    if (!done || other_mode) return false;
    a.data = std::move(plain);
    a.format = std::move(format);
    a.compressed = false;
    return true;
}

}  // namespace client::materials
