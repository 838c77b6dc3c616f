// The fire's cube places and ember samples pinned bit for bit: the shader computes the same
// values, so a faster path on the processor must not move a single cube by an ulp.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "client/fire/cube_places.hpp"
#include "client/fire/slots.hpp"

namespace client_fire_cube_places_test {

using namespace client::fire;

namespace {

// FNV-1a over the bits of what a cell gives, absent cubes included.
struct Digest {
    // Changing the start value or the order in which values are added changes every pinned digest
    // below.
    std::uint64_t h = 0xcbf29ce484222325ull;
    // Neither count goes into the hash. `present` lets a test prove that its digest covers placed
    // cubes and not just absences.
    std::uint32_t present = 0, absent = 0;
    void add(std::uint32_t v) {
        // Bytes go in lowest first, taken by shifts, so the digest does not depend on the
        // machine's byte order.
        for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFFu)) * 0x100000001b3ull;
    }
    // The bits are hashed, not the value, so 0.0 and -0.0 give different digests.
    void add(float v) { add(std::bit_cast<std::uint32_t>(v)); }
    void add(glm::vec3 v) { add(v.x), add(v.y), add(v.z); }
    void add(const std::optional<glm::vec3>& p) {
        if (p) ++present, add(*p);
        else ++absent, add(0xFFFFFFFFu);
    }
};

// Bits of `around`: fuel faces 0-5, solid faces 6-11, open sides 12-15, enclosed faces 16-21,
// the far cells' solid faces above.
constexpr std::uint64_t PX = 1, MY = 8, PY = 4, MZ = 32;
// Sets bits 22, 26, 40, 42, 60 and 63, all above the enclosed faces' last bit, 21.
constexpr std::uint64_t FAR_SOLID = (std::uint64_t{0x11} << 22) | (std::uint64_t{0x05} << 40) | (std::uint64_t{0x9} << 60);

// The place, origin and fuel are the same for every case, so cases differ only in the arguments
// and the look.
ClusterCell cell(std::uint64_t around, std::uint8_t cls, std::uint8_t flags, float start, float burnout, std::uint32_t seed) {
    ClusterCell c;
    c.around = around;
    c.x = 3, c.y = 7, c.z = 30;
    c.centre = {3.5f, 7.0f, 30.5f};
    c.seed = seed;
    c.start = start;
    c.burnout = burnout;
    c.fuel = 2;
    c.cls = cls;
    c.flags = flags;
    c.origin = {-32, 0, 64};
    return c;
}

}  // namespace

TEST(FireCubePlaces, EveryCubeAndEmberSampleKeepsItsBits) {
    // The times fall on both sides of the cases' starts and burnouts: 47.75 is 0.35 after the
    // start at 47.4 and 0.75 after the burnout at 47, and 0.3 lies before both. The start at
    // 3599.5 is ahead of every time but the last.
    const float times[] = {0.3f, 1.1f, 20.25f, 47.75f, 101.9f, 1799.6f, 3599.8f};
    struct Case {
        const char* what;
        ClusterCell cell;
        CubeLook look;
        std::uint64_t want;
    } cases[] = {
        {"steady on a +x face", cell(PX | (std::uint64_t{1} << 12), 0, CELL_STEADY, 0.0f, INFINITY, 0x9E3779B9u), {}, 0x42d0ec1d13f913f1ull},
        {"igniting, leaning", cell(PY | MZ | (std::uint64_t{0x5} << 12), 2, CELL_IGNITING, 0.2f, INFINITY, 0x1234567u),
         {{0.2f, -0.1f}, 1.0f, false}, 0x9bbaa2bdf3c41582ull},
        {"enclosed, burnt out", cell(PX | MY | (0x3Full << 6) | (PX << 16) | (MY << 16) | FAR_SOLID, 4, CELL_STEADY, 0.0f, 100.0f, 77u),
         {}, 0x7a9230f271532547ull},
        {"grown, half detail, in step", cell(MY, 8 | 3, CELL_IGNITING, 3599.5f, INFINITY, 0xDEADBEEFu), {{-0.3f, 0.05f}, 0.5f, true},
         0x9a2776046bc15608ull},
        {"three fuel faces, three open sides", cell(PX | PY | MZ | (std::uint64_t{0x7} << 12), 0, CELL_IGNITING, 47.4f, INFINITY, 0xC0FFEEu),
         {}, 0xed3dc7a6ae8b2ae6ull},
        {"every fuel face but one, every open side", cell((0x3Full & ~MY) | (std::uint64_t{0xF} << 12), 1, 0, 5.0f, INFINITY, 91u), {},
         0x3a7964c1e2682bdeull},
        {"every fuel face", cell(0x3Full | (std::uint64_t{0xB} << 12), 2, CELL_STEADY, 0.0f, 1799.0f, 4242u), {}, 0x451385793c6f9381ull},
        {"no fuel faces", cell(0, 1, 0, 10.0f, 47.0f, 5u), {{0.0f, 0.4f}, 1.0f, false}, 0xdd13bb1a049d3891ull},
    };
    for (const Case& c : cases) {
        const CubeCell cc = cube_cell(c.cell, c.look);
        // One digest runs through all seven times, so a mismatch names the case but not the time.
        Digest d;
        for (const float t : times) {
            // A cell's cubes placed all at once are the ones placed one by one.
            std::vector<glm::vec3> smoke, embers;
            for (std::uint32_t j = 0; j < cc.counts.smoke; ++j) {
                const auto p = smoke_cube_at(cc, j, t);
                d.add(p);
                // Only present cubes are kept, in slot order, to match the packed output of the
                // call that places them all.
                if (p) smoke.push_back(*p);
            }
            for (std::uint32_t j = 0; j < cc.counts.embers + cc.counts.burst; ++j) {
                // Burst embers follow the steady ones and count from 0 again: with 5 embers, j = 5
                // is burst ember 0.
                const auto p = j < cc.counts.embers ? ember_cube_at(cc, j, t) : burst_ember_at(cc, j - cc.counts.embers, t);
                d.add(p);
                if (p) embers.push_back(*p);
            }
            std::array<glm::vec3, MAX_SMOKE_CUBES> all_smoke;
            std::array<glm::vec3, MAX_EMBER_CUBES> all_embers;
            const std::uint32_t ns = smoke_cubes_at(cc, t, all_smoke), ne = ember_cubes_at(cc, t, all_embers);
            // These must stop the test, because the loops below index `smoke` and `embers` by the
            // returned counts.
            ASSERT_EQ(ns, smoke.size()) << c.what << " at " << t;
            ASSERT_EQ(ne, embers.size()) << c.what << " at " << t;
            // Comparing bytes tells 0.0 from -0.0, which == would not.
            for (std::uint32_t j = 0; j < ns; ++j) EXPECT_EQ(std::memcmp(&all_smoke[j], &smoke[j], sizeof(glm::vec3)), 0) << c.what << " smoke " << j;
            for (std::uint32_t j = 0; j < ne; ++j) EXPECT_EQ(std::memcmp(&all_embers[j], &embers[j], sizeof(glm::vec3)), 0) << c.what << " ember " << j;
            // The whole samples, colour too, of more slots than the cell draws.
            for (std::uint32_t j = 0; j < 16; ++j) {
                const SlotSample s = ember_slot_light(flame_cell_of(c.cell), j, 16, t, cc.context);
                // The braces choose the integer overload; a narrower integer would convert equally
                // well to float and make the call ambiguous.
                d.add(s.position), d.add(s.size), d.add(s.colour), d.add(std::uint32_t{s.kind});
            }
        }
        EXPECT_GT(d.present, 20u) << c.what;
        // A mismatch prints the digest found in hex, the form used in the table.
        EXPECT_EQ(d.h, c.want) << c.what << std::hex << ": 0x" << d.h;
    }
}

TEST(FireCubePlaces, ATorchsSparksKeepTheirBits) {
    const FlameCubeCell torch = torch_flame_cell({1, 0, -2}, {5, 9, 5});
    const SlotContext windy{{0.4f, -0.2f}, 1.0f, {32, 0, -64}, 0, false};
    Digest d;
    for (const float t : {0.05f, 2.6f, 333.3f, 3599.9f})
        for (std::uint32_t j = 0; j < 12; ++j) {
            const SlotSample s = ember_slot_light(torch, j, 12, t, windy);
            d.add(s.position), d.add(s.size), d.add(s.colour), d.add(std::uint32_t{s.kind});
            // Counted by hand, since only the overload for optional places counts. Of the 4 * 12 =
            // 48 samples, more than 10 must have kind 0.
            d.present += s.kind == 0;
        }
    EXPECT_GT(d.present, 10u);
    EXPECT_EQ(d.h, 0x1f23c5ffb43875d3ull) << std::hex << "0x" << d.h;
}

}  // namespace client_fire_cube_places_test
