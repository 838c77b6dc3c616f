#include "client/materials/bc7_expand.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "client/materials/slot_jobs.hpp"

namespace client::materials {
namespace {

constexpr std::size_t BLOCK_BYTES = 16;
constexpr std::array<int, 16> WEIGHTS4{0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
constexpr std::array<int, 4> WEIGHTS2{0, 21, 43, 64};

int interpolate(int e0, int e1, int w) { return ((64 - w) * e0 + w * e1 + 32) >> 6; }

// The block's bits from the lowest of its first byte up.
class Bits {
public:
    explicit Bits(const std::uint8_t* b) : in_(b) {}
    int take(int bits) {
        int v = 0;
        for (int i = 0; i < bits; ++i, ++pos_) v |= ((in_[pos_ >> 3] >> (pos_ & 7)) & 1) << i;
        return v;
    }

private:
    const std::uint8_t* in_;
    int pos_ = 0;
};

std::size_t blocks_of(std::uint32_t side) { return (std::size_t{side} + 3) / 4; }

}  // namespace

std::optional<std::array<std::uint8_t, 64>> decode_bc7_block(const std::uint8_t* block) {
    std::array<std::uint8_t, 64> out{};
    Bits r(block);
    if ((block[0] & 0x7F) == 0x40) {  // mode 6: the lowest set bit is bit 6
        r.take(7);
        std::array<std::array<int, 4>, 2> e{};
        for (std::size_t c = 0; c < 4; ++c) {
            e[0][c] = r.take(7);
            e[1][c] = r.take(7);
        }
        const int p0 = r.take(1), p1 = r.take(1);
        for (std::size_t c = 0; c < 4; ++c) {
            e[0][c] = (e[0][c] << 1) | p0;
            e[1][c] = (e[1][c] << 1) | p1;
        }
        for (std::size_t i = 0; i < 16; ++i) {
            const int w = WEIGHTS4[static_cast<std::size_t>(r.take(i == 0 ? 3 : 4))];
            for (std::size_t c = 0; c < 4; ++c) out[4 * i + c] = static_cast<std::uint8_t>(interpolate(e[0][c], e[1][c], w));
        }
        return out;
    }
    if ((block[0] & 0x3F) == 0x20) {  // mode 5
        r.take(6);
        const int rotation = r.take(2);
        std::array<std::array<int, 4>, 2> e{};
        for (std::size_t c = 0; c < 3; ++c) {
            for (auto& end : e) {
                const int v = r.take(7);
                end[c] = (v << 1) | (v >> 6);
            }
        }
        e[0][3] = r.take(8);
        e[1][3] = r.take(8);
        std::array<int, 16> ci{}, ai{};
        for (std::size_t i = 0; i < 16; ++i) ci[i] = r.take(i == 0 ? 1 : 2);
        for (std::size_t i = 0; i < 16; ++i) ai[i] = r.take(i == 0 ? 1 : 2);
        for (std::size_t i = 0; i < 16; ++i) {
            std::array<int, 4> t{};
            for (std::size_t c = 0; c < 3; ++c) t[c] = interpolate(e[0][c], e[1][c], WEIGHTS2[static_cast<std::size_t>(ci[i])]);
            t[3] = interpolate(e[0][3], e[1][3], WEIGHTS2[static_cast<std::size_t>(ai[i])]);
            if (rotation != 0) std::swap(t[3], t[static_cast<std::size_t>(rotation - 1)]);
            for (std::size_t c = 0; c < 4; ++c) out[4 * i + c] = static_cast<std::uint8_t>(t[c]);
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
                        other_mode = true;
                        return {};
                    }
                    for (std::size_t y = 0; y < 4 && by * 4 + y < s; ++y) {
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
