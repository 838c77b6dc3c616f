/*
 * Makes float noise from hashes of lattice cells and turns it into evenly spread bytes. Both
 * generators sample at texel centres, wrap their cell indices so that opposite edges meet, and add
 * up weighted octaves. order_positions ranks the raw floats and equalise scales the ranks to
 * bytes, so the generators need not normalise their sums.
 */
#include "client/clouds/noise.hpp"

#include <algorithm>
#include <cmath>

#include "base/float_order.hpp"

namespace client::clouds {

namespace {

float smooth(float f) { return f * f * (3.0f - 2.0f * f); }
float lerp(float a, float b, float t) { return (b - a) * t + a; }

// The remainder keeps the sign of i, so negatives are lifted by m: with m = 4, -1 gives 3 and 4
// gives 0. m must not be zero.
std::uint32_t wrap_cell(std::int64_t i, std::uint32_t m) {
    const std::int64_t r = i % static_cast<std::int64_t>(m);
    return static_cast<std::uint32_t>(r < 0 ? r + m : r);
}

struct Point3 {
    float x, y, z;
};

}  // namespace

std::vector<float> value_noise_map(std::uint32_t seed, std::uint32_t size, std::uint32_t cells, std::uint32_t octaves,
                                   std::uint32_t salt) {
    const std::uint64_t s = seed_word(seed);
    std::vector<float> out(std::size_t{size} * size, 0.0f);
    const float fsize = static_cast<float>(size);
    for (std::uint32_t o = 0; o < octaves; ++o) {
        const std::uint32_t m = cells << o;
        const float fm = static_cast<float>(m);
        const float amp = std::ldexp(1.0f, -static_cast<int>(o));
        // Each octave hashes in its own lane, salt + o, so maps of one seed need salt ranges that
        // do not overlap.
        const std::uint64_t lane = (std::uint64_t{o} + salt) << 32;
        const auto lattice = [&](std::int64_t i, std::int64_t j) {
            const std::uint64_t key = (std::uint64_t{wrap_cell(j, m)} << 32) | wrap_cell(i, m);
            return unit24((base::splitmix64(s ^ key) ^ lane) + base::SPLITMIX64_GAMMA);
        };
        for (std::uint32_t z = 0; z < size; ++z) {
            // The half texel samples centres. For size 256 and 16 cells the last texel lies at
            // about 15.97, so its far neighbour is cell 16, which wraps to 0 and closes the seam.
            const float v = (static_cast<float>(z) + 0.5f) / fsize;
            const float Y = v * fm;
            const float y0 = std::floor(Y);
            const float sy = smooth(Y - y0);
            const auto j0 = static_cast<std::int64_t>(y0);
            for (std::uint32_t x = 0; x < size; ++x) {
                const float u = (static_cast<float>(x) + 0.5f) / fsize;
                const float X = u * fm;
                const float x0 = std::floor(X);
                const float sx = smooth(X - x0);
                const auto i0 = static_cast<std::int64_t>(x0);
                const float n = lerp(lerp(lattice(i0, j0), lattice(i0 + 1, j0), sx),
                                     lerp(lattice(i0, j0 + 1), lattice(i0 + 1, j0 + 1), sx), sy);
                out[std::size_t{z} * size + x] += amp * n;
            }
        }
    }
    return out;
}

std::vector<float> worley_volume(std::uint32_t seed, std::uint32_t size, std::span<const WorleyOctave, 3> octaves,
                                 std::uint32_t salt_base) {
    const std::uint64_t s = seed_word(seed);
    const std::size_t n = std::size_t{size} * size * size;
    std::vector<float> out(n, 0.0f);
    std::vector<Point3> points;
    const float fsize = static_cast<float>(size);
    for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t c = octaves[k].cells;
        const float weight = octaves[k].weight;
        // The feature points once per octave: the inner loop is table reads and square roots.
        points.assign(std::size_t{c} * c * c, {});
        // Each octave takes three lanes, one per coordinate: with salt_base 16, octave 1 uses 19,
        // 20 and 21.
        const std::uint64_t lane = std::uint64_t{salt_base} + 3u * k;
        for (std::uint32_t j = 0; j < c * c * c; ++j) {
            const std::uint64_t cx = j % c, cy = (j / c) % c, cz = j / (c * c);
            const std::uint64_t t = base::splitmix64(((cy << 32) | cx) ^ s);
            constexpr std::uint64_t G = base::SPLITMIX64_GAMMA;
            points[j] = {unit24((t ^ ((lane << 32) | cz)) + G), unit24((t ^ (((lane + 1) << 32) | cz)) + G),
                         unit24((t ^ (((lane + 2) << 32) | cz)) + G)};
        }
        const float fc = static_cast<float>(c);
        for (std::uint32_t z = 0; z < size; ++z) {
            const float pz = (static_cast<float>(z) + 0.5f) / fsize * fc;
            const float fz = std::floor(pz);
            for (std::uint32_t y = 0; y < size; ++y) {
                const float py = (static_cast<float>(y) + 0.5f) / fsize * fc;
                const float fy = std::floor(py);
                for (std::uint32_t x = 0; x < size; ++x) {
                    const float px = (static_cast<float>(x) + 0.5f) / fsize * fc;
                    const float fx = std::floor(px);
                    // Starting at 1 caps the distance, so a voxel with no feature point within one
                    // cell adds nothing. The cap is also why 27 cells suffice: a point nearer than
                    // 1 must lie in the voxel's own cell or one touching it.
                    float f = 1.0f;
                    for (int l = 0; l < 27; ++l) {
                        const float nx = fx + static_cast<float>(l % 3 - 1);
                        const float ny = fy + static_cast<float>((l / 3) % 3 - 1);
                        const float nz = fz + static_cast<float>(l / 9 - 1);
                        const std::uint32_t wx = wrap_cell(static_cast<std::int64_t>(nx), c);
                        const std::uint32_t wy = wrap_cell(static_cast<std::int64_t>(ny), c);
                        const std::uint32_t wz = wrap_cell(static_cast<std::int64_t>(nz), c);
                        const Point3& q = points[wx + c * (wy + c * wz)];
                        // The offset uses the unwrapped cell; only the lookup uses the wrapped
                        // one. With c = 4, cell -1 borrows the point of cell 3 but places it left
                        // of 0, so distances hold across the seam.
                        const float dx = nx + q.x - px;
                        const float dy = ny + q.y - py;
                        const float dz = nz + q.z - pz;
                        f = std::min(f, std::sqrt(dx * dx + dy * dy + dz * dz));
                    }
                    out[x + std::size_t{size} * (y + std::size_t{size} * z)] += weight * (1.0f - f);
                }
            }
        }
    }
    return out;
}

std::vector<std::uint32_t> order_positions(std::span<const float> values) {
    // The total-order key above the index: sorting the pairs is the stable sort by key.
    std::vector<std::uint64_t> keyed(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Flipping the top bit makes signed order match unsigned order: -1 becomes 0x7FFFFFFF,
        // just below 0 at 0x80000000. The index fills the low half, so it must fit in 32 bits.
        const auto key = static_cast<std::uint32_t>(base::total_order_key(values[i])) ^ 0x80000000u;
        keyed[i] = (std::uint64_t{key} << 32) | i;
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> pos(values.size());
    // Inverts the sorted list: for 0.5, 0.1, 0.3 the indices sort to 1, 2, 0, so pos is 2, 0, 1.
    for (std::size_t p = 0; p < keyed.size(); ++p) pos[keyed[p] & 0xFFFFFFFFu] = static_cast<std::uint32_t>(p);
    return pos;
}

std::vector<std::uint8_t> equalise(std::span<const float> values) {
    const std::vector<std::uint32_t> pos = order_positions(values);
    const std::uint64_t n = values.size();
    std::vector<std::uint8_t> out(values.size());
    // The largest position is n - 1, so the quotient stays within 255: with n = 65536, position
    // 65535 gives 255 and position 256 gives 1. Empty input never reaches the division.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(std::uint64_t{pos[i]} * 256u / n);
    return out;
}

}  // namespace client::clouds
