/*
 * Turns RGBA8 images into BC7 blocks and decodes them again on the CPU. A mip chain is split into
 * levels, each level into 4x4 blocks, and each block is fitted with a pair of endpoints plus one
 * weight index per texel. The fit alternates between quantizing endpoints, choosing indices and
 * solving for better endpoints, and keeps the candidate with the least squared error. Packing and
 * decoding must agree on field order and on the weight tables, which both sides share. No state is
 * kept between blocks, so separate calls can run in parallel.
 */
#include "tools/bc7/bc7.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace tools::bc7 {
namespace {

// Both tables are symmetric: entry i and its mirror add up to 64 (17 and 47, 21 and 43). The
// endpoint swap at the end of the fit depends on this.
constexpr std::array<int, 16> WEIGHTS4{0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
constexpr std::array<int, 4> WEIGHTS2{0, 21, 43, 64};

// Adding 32 rounds to nearest before the shift: endpoints 10 and 20 at weight 21 give (430 + 420 +
// 32) >> 6 = 13. Weights 0 and 64 return the endpoints exactly. The encoder measures its error
// with the same rounding the decoder applies.
int interpolate(int e0, int e1, int w) { return ((64 - w) * e0 + w * e1 + 32) >> 6; }

// Fills a block from the lowest bit of byte 0 upwards, each field with its own lowest bit first.
// Bits are only ever OR-ed in, so the block has to start as zeros.
class BitWriter {
public:
    void put(std::uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i) {
            if ((value >> i) & 1u) out_[static_cast<std::size_t>(pos_ >> 3)] |= static_cast<std::uint8_t>(1u << (pos_ & 7));
            ++pos_;
        }
    }
    Block block() const {
        // A packer must fill the block exactly; a wrong field width shows up here in builds with
        // asserts.
        assert(pos_ == 128);
        return out_;
    }

private:
    Block out_{};
    int pos_ = 0;
};

// Mirror of the writer, with the same bit order. It holds a reference, so the block must outlive
// the reader.
class BitReader {
public:
    explicit BitReader(const Block& b) : in_(b) {}
    std::uint32_t take(int bits) {
        std::uint32_t v = 0;
        for (int i = 0; i < bits; ++i) {
            v |= static_cast<std::uint32_t>((in_[static_cast<std::size_t>(pos_ >> 3)] >> (pos_ & 7)) & 1u) << i;
            ++pos_;
        }
        return v;
    }

private:
    const Block& in_;
    int pos_ = 0;
};

// An endpoint pair of C channels: the stored codes and the 8-bit values they expand to.
template <int C>
struct Endpoints {
    std::array<std::array<int, C>, 2> code{};
    std::array<std::array<int, C>, 2> value{};
    // Used by mode 6 only: the lowest bit shared by all four channels of one endpoint. It stays
    // zero for mode 5.
    std::array<int, 2> pbit{};
};

// How endpoints are stored: mode 6 has 7 bits per channel plus a shared low bit, mode 5 has 7 bits
// for colour and 8 for alpha.
enum class Quant { Mode6Rgba, Mode5Rgb, Mode5Alpha };

int clamp_int(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }
// Halves round up, for negative values too: -0.5 becomes 0, where a plain cast of v + 0.5 would go
// wrong below that.
int round_int(float v) { return static_cast<int>(std::floor(v + 0.5f)); }

// `fixed_pbit` >= 0 pins mode 6's shared bit, so a uniform alpha stays exact.
template <int C>
void quantize(const std::array<float, C>& e, Quant q, Endpoints<C>& out, int which, int fixed_pbit) {
    if (q == Quant::Mode6Rgba) {
        long best = std::numeric_limits<long>::max();
        // The shared bit suits all channels or none, so both values are tried over the whole
        // endpoint. 255 is reachable only with bit 1 (2 * 127 + 1) and 0 only with bit 0.
        for (int p = 0; p < 2; ++p) {
            if (fixed_pbit >= 0 && p != fixed_pbit) continue;
            long err = 0;
            std::array<int, C> code{};
            for (int c = 0; c < C; ++c) {
                code[static_cast<std::size_t>(c)] =
                    clamp_int(round_int((std::clamp(e[static_cast<std::size_t>(c)], 0.0f, 255.0f) - static_cast<float>(p)) * 0.5f), 0, 127);
                const float d = static_cast<float>(2 * code[static_cast<std::size_t>(c)] + p) - e[static_cast<std::size_t>(c)];
                // Scaled by 16 before truncation so that small fractions still count: a distance
                // of 0.25 gives 1 instead of 0.
                err += static_cast<long>(d * d * 16.0f);
            }
            if (err < best) {
                best = err;
                out.pbit[static_cast<std::size_t>(which)] = p;
                out.code[static_cast<std::size_t>(which)] = code;
                for (int c = 0; c < C; ++c)
                    out.value[static_cast<std::size_t>(which)][static_cast<std::size_t>(c)] = 2 * code[static_cast<std::size_t>(c)] + p;
            }
        }
        return;
    }
    for (int c = 0; c < C; ++c) {
        const float v = std::clamp(e[static_cast<std::size_t>(c)], 0.0f, 255.0f);
        int code = 0, value = 0;
        if (q == Quant::Mode5Alpha) {
            code = value = clamp_int(round_int(v), 0, 255);
        } else {
            // 7 bits expand by repeating the top bit; try the neighbours of the plain rounding.
            const int guess = round_int(v * 0.5f);
            float best = std::numeric_limits<float>::max();
            // For v = 200 the guess is 100, and codes 99, 100 and 101 expand to 199, 201 and 203.
            // The first two are equally close, and the strict comparison keeps the lower code, 99.
            for (int k = guess - 1; k <= guess + 1; ++k) {
                const int cand = clamp_int(k, 0, 127);
                const int expanded = (cand << 1) | (cand >> 6);
                const float d = std::abs(static_cast<float>(expanded) - v);
                if (d < best) {
                    best = d;
                    code = cand;
                    value = expanded;
                }
            }
        }
        out.code[static_cast<std::size_t>(which)][static_cast<std::size_t>(c)] = code;
        out.value[static_cast<std::size_t>(which)][static_cast<std::size_t>(c)] = value;
    }
}

// Nearest weight per texel for fixed endpoints; returns the squared error.
template <int C, std::size_t N>
long assign(const std::array<std::array<float, C>, 16>& px, const Endpoints<C>& ep, const std::array<int, N>& weights,
            std::array<int, 16>& idx) {
    // The colours the decoder will produce for these endpoints, so the error summed below is the
    // real one and not an estimate on unrounded endpoints.
    std::array<std::array<int, C>, N> palette{};
    for (std::size_t w = 0; w < N; ++w)
        for (int c = 0; c < C; ++c)
            palette[w][static_cast<std::size_t>(c)] =
                interpolate(ep.value[0][static_cast<std::size_t>(c)], ep.value[1][static_cast<std::size_t>(c)], weights[w]);
    // The nearest weight lies next to the texel's projection on the endpoint
    // line; the palette's rounding only moves it by one, so three candidates
    // around the projection are checked exactly instead of all sixteen.
    std::array<float, C> dir{};
    float len2 = 0.0f;
    for (int c = 0; c < C; ++c) {
        dir[static_cast<std::size_t>(c)] = static_cast<float>(ep.value[1][static_cast<std::size_t>(c)] - ep.value[0][static_cast<std::size_t>(c)]);
        len2 += dir[static_cast<std::size_t>(c)] * dir[static_cast<std::size_t>(c)];
    }
    long total = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        std::size_t lo = 0, hi = N - 1;
        // The four-entry palette is searched in full; only the larger one is narrowed.
        if (N > 4) {
            if (len2 > 0.0f) {
                float t = 0.0f;
                for (int c = 0; c < C; ++c)
                    t += (px[i][static_cast<std::size_t>(c)] - static_cast<float>(ep.value[0][static_cast<std::size_t>(c)])) *
                         dir[static_cast<std::size_t>(c)];
                // Scales the position along the line to an index. If the endpoints differ in one
                // channel only, 0 and 150, a texel of 50 there lies at 1/3, so the guess is 5 and
                // entries 4 to 6 are tried.
                const int guess = clamp_int(round_int(t / len2 * static_cast<float>(N - 1)), 0, static_cast<int>(N) - 1);
                lo = static_cast<std::size_t>(std::max(guess - 1, 0));
                hi = static_cast<std::size_t>(std::min(guess + 1, static_cast<int>(N) - 1));
            } else {
                // Equal endpoints make all palette entries the same, so index 0 will do and the
                // division by zero is avoided.
                hi = 0;
            }
        }
        long best = std::numeric_limits<long>::max();
        int best_w = 0;
        for (std::size_t w = lo; w <= hi; ++w) {
            long err = 0;
            for (int c = 0; c < C; ++c) {
                const long d = static_cast<long>(palette[w][static_cast<std::size_t>(c)]) -
                               static_cast<long>(px[i][static_cast<std::size_t>(c)]);
                err += d * d;
            }
            // On a tie the lower index stays, which keeps the output deterministic.
            if (err < best) {
                best = err;
                best_w = static_cast<int>(w);
            }
        }
        idx[i] = best_w;
        total += best;
    }
    return total;
}

template <int C, std::size_t N>
struct Fit {
    Endpoints<C> ep;
    std::array<int, 16> idx{};
    // Starts at the maximum so that the first candidate replaces it.
    long err = std::numeric_limits<long>::max();
};

// Principal-axis endpoints, then least-squares refinement on the chosen weights.
template <int C, std::size_t N>
Fit<C, N> fit(const std::array<std::array<float, C>, 16>& px, Quant q, const std::array<int, N>& weights,
              int fixed_pbit = -1) {
    std::array<float, C> mean{};
    for (const auto& p : px)
        for (int c = 0; c < C; ++c) mean[static_cast<std::size_t>(c)] += p[static_cast<std::size_t>(c)] / 16.0f;
    // Left as a sum, not divided by 16: only its direction matters, because the axis is rescaled
    // after each multiplication.
    std::array<float, C * C> cov{};
    std::array<float, C> lo{}, hi{};
    lo.fill(255.0f);
    for (const auto& p : px) {
        for (int a = 0; a < C; ++a) {
            const float da = p[static_cast<std::size_t>(a)] - mean[static_cast<std::size_t>(a)];
            lo[static_cast<std::size_t>(a)] = std::min(lo[static_cast<std::size_t>(a)], p[static_cast<std::size_t>(a)]);
            hi[static_cast<std::size_t>(a)] = std::max(hi[static_cast<std::size_t>(a)], p[static_cast<std::size_t>(a)]);
            for (int b = 0; b < C; ++b)
                cov[static_cast<std::size_t>(a * C + b)] += da * (p[static_cast<std::size_t>(b)] - mean[static_cast<std::size_t>(b)]);
        }
    }
    std::array<float, C> axis{};
    // The diagonal of the bounding box is the starting guess for the axis. In a flat block it is
    // zero, and both endpoints then stay at the mean.
    for (int c = 0; c < C; ++c) axis[static_cast<std::size_t>(c)] = hi[static_cast<std::size_t>(c)] - lo[static_cast<std::size_t>(c)];
    // Power iteration: multiplying by the covariance turns the axis towards the direction of
    // greatest spread. Dividing by the largest component keeps the numbers in range.
    for (int iter = 0; iter < 6; ++iter) {
        std::array<float, C> next{};
        float len = 0.0f;
        for (int a = 0; a < C; ++a) {
            for (int b = 0; b < C; ++b)
                next[static_cast<std::size_t>(a)] += cov[static_cast<std::size_t>(a * C + b)] * axis[static_cast<std::size_t>(b)];
            len = std::max(len, std::abs(next[static_cast<std::size_t>(a)]));
        }
        if (!(len > 0.0f)) break;
        for (int c = 0; c < C; ++c) axis[static_cast<std::size_t>(c)] = next[static_cast<std::size_t>(c)] / len;
    }
    float norm = 0.0f;
    for (const float a : axis) norm += a * a;
    std::array<std::array<float, C>, 2> e{mean, mean};
    if (norm > 0.0f) {
        // The extreme projections of the texels become the two ends of the line. They may fall
        // outside 0 to 255; quantizing clamps them.
        float tmin = std::numeric_limits<float>::max(), tmax = -tmin;
        for (const auto& p : px) {
            float t = 0.0f;
            for (int c = 0; c < C; ++c)
                t += (p[static_cast<std::size_t>(c)] - mean[static_cast<std::size_t>(c)]) * axis[static_cast<std::size_t>(c)];
            t /= norm;
            tmin = std::min(tmin, t);
            tmax = std::max(tmax, t);
        }
        for (int c = 0; c < C; ++c) {
            e[0][static_cast<std::size_t>(c)] = mean[static_cast<std::size_t>(c)] + tmin * axis[static_cast<std::size_t>(c)];
            e[1][static_cast<std::size_t>(c)] = mean[static_cast<std::size_t>(c)] + tmax * axis[static_cast<std::size_t>(c)];
        }
    }

    Fit<C, N> best;
    for (int round = 0; round < 3; ++round) {
        Fit<C, N> cand;
        quantize<C>(e[0], q, cand.ep, 0, fixed_pbit);
        quantize<C>(e[1], q, cand.ep, 1, fixed_pbit);
        cand.err = assign<C, N>(px, cand.ep, weights, cand.idx);
        // A later round can be worse once its endpoints are rounded, so the best one is kept apart
        // from the current one.
        if (cand.err < best.err) best = cand;
        if (best.err == 0) break;
        // Least squares over the weights just chosen.
        float a = 0, b = 0, d = 0;
        std::array<float, C> r0{}, r1{};
        for (std::size_t i = 0; i < 16; ++i) {
            // Uses the indices of the current candidate, not of the best one, so each round
            // continues from the last step.
            const float w = static_cast<float>(weights[static_cast<std::size_t>(cand.idx[i])]) / 64.0f;
            a += (1.0f - w) * (1.0f - w);
            b += (1.0f - w) * w;
            d += w * w;
            for (int c = 0; c < C; ++c) {
                r0[static_cast<std::size_t>(c)] += (1.0f - w) * px[i][static_cast<std::size_t>(c)];
                r1[static_cast<std::size_t>(c)] += w * px[i][static_cast<std::size_t>(c)];
            }
        }
        // Solves the 2x2 normal equations for the endpoints that best reproduce the texels under
        // these weights. If all texels share weight 0, then a = 16 and b = d = 0, the determinant
        // is zero and there is no unique solution, so refinement stops.
        const float det = a * d - b * b;
        if (!(std::abs(det) > 1e-6f)) break;
        for (int c = 0; c < C; ++c) {
            e[0][static_cast<std::size_t>(c)] = (d * r0[static_cast<std::size_t>(c)] - b * r1[static_cast<std::size_t>(c)]) / det;
            e[1][static_cast<std::size_t>(c)] = (a * r1[static_cast<std::size_t>(c)] - b * r0[static_cast<std::size_t>(c)]) / det;
        }
    }
    // The anchor texel's top index bit is implied zero: mirror the pair if needed.
    if (best.idx[0] >= static_cast<int>(N / 2)) {
        std::swap(best.ep.code[0], best.ep.code[1]);
        std::swap(best.ep.value[0], best.ep.value[1]);
        std::swap(best.ep.pbit[0], best.ep.pbit[1]);
        // Swapped endpoints with mirrored indices decode to the same colours, so the error stays
        // valid. With 16 weights, index 11 (weight 47) becomes 4 (weight 17), and the first texel
        // then fits in 3 bits.
        for (int& i : best.idx) i = static_cast<int>(N) - 1 - i;
    }
    return best;
}

// Picks C neighbouring channels from the interleaved texels: first = 0 with three channels gives
// RGB, first = 3 with one gives alpha.
template <int C>
std::array<std::array<float, C>, 16> channels(const Texels& t, int first) {
    std::array<std::array<float, C>, 16> px{};
    for (std::size_t i = 0; i < 16; ++i)
        for (int c = 0; c < C; ++c)
            px[i][static_cast<std::size_t>(c)] = static_cast<float>(t[4 * i + static_cast<std::size_t>(first + c)]);
    return px;
}

// Fields add up to 128 bits: 7 for the mode, 56 for endpoints, 2 shared bits and 63 for indices.
// The first index has one bit less, which relies on the swap done by the fit.
Block pack_mode6(const Fit<4, 16>& f) {
    BitWriter w;
    w.put(1u << 6, 7);
    for (int c = 0; c < 4; ++c) {
        w.put(static_cast<std::uint32_t>(f.ep.code[0][static_cast<std::size_t>(c)]), 7);
        w.put(static_cast<std::uint32_t>(f.ep.code[1][static_cast<std::size_t>(c)]), 7);
    }
    w.put(static_cast<std::uint32_t>(f.ep.pbit[0]), 1);
    w.put(static_cast<std::uint32_t>(f.ep.pbit[1]), 1);
    for (std::size_t i = 0; i < 16; ++i) w.put(static_cast<std::uint32_t>(f.idx[i]), i == 0 ? 3 : 4);
    return w.block();
}

// 6 mode and 2 rotation bits, 42 for colour, 16 for alpha and 31 for each index set make 128.
// Colour and alpha have separate indices, so each fit could swap its own endpoints independently.
Block pack_mode5(const Fit<3, 4>& rgb, const Fit<1, 4>& alpha) {
    BitWriter w;
    w.put(1u << 5, 6);
    w.put(0, 2);  // no channel rotation
    for (int c = 0; c < 3; ++c) {
        w.put(static_cast<std::uint32_t>(rgb.ep.code[0][static_cast<std::size_t>(c)]), 7);
        w.put(static_cast<std::uint32_t>(rgb.ep.code[1][static_cast<std::size_t>(c)]), 7);
    }
    w.put(static_cast<std::uint32_t>(alpha.ep.code[0][0]), 8);
    w.put(static_cast<std::uint32_t>(alpha.ep.code[1][0]), 8);
    for (std::size_t i = 0; i < 16; ++i) w.put(static_cast<std::uint32_t>(rgb.idx[i]), i == 0 ? 1 : 2);
    for (std::size_t i = 0; i < 16; ++i) w.put(static_cast<std::uint32_t>(alpha.idx[i]), i == 0 ? 1 : 2);
    return w.block();
}

}  // namespace

Block encode_block(const Texels& texels) {
    bool alpha_varies = false;
    for (std::size_t i = 1; i < 16; ++i) alpha_varies |= texels[4 * i + 3] != texels[3];
    // A uniform alpha pins the shared bit to its own lowest bit, so alpha 255 is stored as 127
    // with bit 1 and comes back exact. Otherwise the colour could pick the other bit and shift
    // alpha by one.
    const auto six = fit<4, 16>(channels<4>(texels, 0), Quant::Mode6Rgba, WEIGHTS4, alpha_varies ? -1 : texels[3] & 1);
    if (!alpha_varies) return pack_mode6(six);
    const auto rgb = fit<3, 4>(channels<3>(texels, 0), Quant::Mode5Rgb, WEIGHTS2);
    const auto alpha = fit<1, 4>(channels<1>(texels, 3), Quant::Mode5Alpha, WEIGHTS2);
    // Both sides are squared errors over the same 16 texels and four channels, so they compare
    // directly. A tie goes to mode 6.
    return rgb.err + alpha.err < six.err ? pack_mode5(rgb, alpha) : pack_mode6(six);
}

int block_mode(const Block& block) {
    for (int m = 0; m < 8; ++m)
        if ((block[0] >> m) & 1u) return m;
    return 8;
}

Texels decode_block(const Block& block) {
    Texels out{};
    const int mode = block_mode(block);
    BitReader r(block);
    if (mode == 6) {
        // Reads must follow the order of pack_mode6, since the reader only moves forward. Here the
        // mode bits are skipped.
        r.take(7);
        std::array<std::array<int, 4>, 2> e{};
        for (int c = 0; c < 4; ++c) {
            e[0][static_cast<std::size_t>(c)] = static_cast<int>(r.take(7));
            e[1][static_cast<std::size_t>(c)] = static_cast<int>(r.take(7));
        }
        const int p0 = static_cast<int>(r.take(1));
        const int p1 = static_cast<int>(r.take(1));
        for (int c = 0; c < 4; ++c) {
            e[0][static_cast<std::size_t>(c)] = (e[0][static_cast<std::size_t>(c)] << 1) | p0;
            e[1][static_cast<std::size_t>(c)] = (e[1][static_cast<std::size_t>(c)] << 1) | p1;
        }
        for (std::size_t i = 0; i < 16; ++i) {
            const int w = WEIGHTS4[r.take(i == 0 ? 3 : 4)];
            for (std::size_t c = 0; c < 4; ++c)
                out[4 * i + c] = static_cast<std::uint8_t>(interpolate(e[0][c], e[1][c], w));
        }
    } else if (mode == 5) {
        r.take(6);
        const std::uint32_t rotation = r.take(2);
        std::array<std::array<int, 4>, 2> e{};
        for (std::size_t c = 0; c < 3; ++c) {
            for (auto& end : e) {
                const int v = static_cast<int>(r.take(7));
                // Same expansion as in the encoder: code 100 gives 200 | 1 = 201, and 127 gives
                // 255.
                end[c] = (v << 1) | (v >> 6);
            }
        }
        e[0][3] = static_cast<int>(r.take(8));
        e[1][3] = static_cast<int>(r.take(8));
        std::array<int, 16> ci{}, ai{};
        // All colour indices are stored before the first alpha index, so they are read in two
        // passes before any texel is built.
        for (std::size_t i = 0; i < 16; ++i) ci[i] = static_cast<int>(r.take(i == 0 ? 1 : 2));
        for (std::size_t i = 0; i < 16; ++i) ai[i] = static_cast<int>(r.take(i == 0 ? 1 : 2));
        for (std::size_t i = 0; i < 16; ++i) {
            std::array<int, 4> t{};
            for (std::size_t c = 0; c < 3; ++c) t[c] = interpolate(e[0][c], e[1][c], WEIGHTS2[static_cast<std::size_t>(ci[i])]);
            t[3] = interpolate(e[0][3], e[1][3], WEIGHTS2[static_cast<std::size_t>(ai[i])]);
            // Rotation 1 to 3 exchanges alpha with red, green or blue after interpolation. The
            // encoder here writes only 0.
            if (rotation != 0) std::swap(t[3], t[rotation - 1]);
            for (std::size_t c = 0; c < 4; ++c) out[4 * i + c] = static_cast<std::uint8_t>(t[c]);
        }
    }
    return out;
}

std::size_t level_bytes(std::uint32_t side) {
    // Rounds up to whole blocks: side 5 takes 2 x 2 blocks or 64 bytes, side 1 still takes 16.
    const std::size_t blocks = (static_cast<std::size_t>(side) + 3) / 4;
    return blocks * blocks * BLOCK_BYTES;
}

std::vector<std::uint8_t> encode_image(std::span<const std::uint8_t> rgba, std::uint32_t side) {
    assert(rgba.size() == 4 * static_cast<std::size_t>(side) * side);
    const std::uint32_t blocks = (side + 3) / 4;
    std::vector<std::uint8_t> out;
    out.reserve(level_bytes(side));
    for (std::uint32_t by = 0; by < blocks; ++by) {
        for (std::uint32_t bx = 0; bx < blocks; ++bx) {
            Texels t{};
            for (std::uint32_t y = 0; y < 4; ++y) {
                for (std::uint32_t x = 0; x < 4; ++x) {
                    // Clamping repeats the last column and row: with side 2, a block reads columns
                    // 0, 1, 1, 1. Without it the read would run past the image.
                    const std::uint32_t sx = std::min(bx * 4 + x, side - 1);
                    const std::uint32_t sy = std::min(by * 4 + y, side - 1);
                    for (std::size_t c = 0; c < 4; ++c)
                        t[(y * 4 + x) * 4 + c] = rgba[(static_cast<std::size_t>(sy) * side + sx) * 4 + c];
                }
            }
            const Block b = encode_block(t);
            out.insert(out.end(), b.begin(), b.end());
        }
    }
    return out;
}

std::vector<std::uint8_t> encode_chain(std::span<const std::uint8_t> chain, std::uint32_t size) {
    std::vector<std::uint8_t> out;
    std::size_t offset = 0;
    // Halves down to side 1 and ends when the shift gives 0. Size 4 reads levels 4, 2 and 1 (64 +
    // 16 + 4 bytes) and writes one 16-byte block for each, 48 in all.
    for (std::uint32_t s = size; s >= 1; s >>= 1) {
        const std::size_t n = 4 * static_cast<std::size_t>(s) * s;
        assert(offset + n <= chain.size());
        const auto level = encode_image(chain.subspan(offset, n), s);
        out.insert(out.end(), level.begin(), level.end());
        offset += n;
    }
    return out;
}

}  // namespace tools::bc7
