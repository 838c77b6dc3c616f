// A scene captured through a borderless window against the same scene captured offscreen: the
// windowed run is the check that the window shows what the offscreen captures judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

#include "base/tests/scratch.hpp"
#include "client/tests/game_client_run.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t W = 320, H = 180;

struct Difference {
    double mean = 0.0;           // mean absolute channel difference, in 1/255
    int worst = 0;               // the largest channel difference
    std::size_t far_pixels = 0;  // pixels with a channel more than 8/255 off
};

Difference difference(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b) {
    Difference d;
    std::uint64_t sum = 0;
    for (std::size_t px = 0; px < a.pixels.size() / 4; ++px) {
        int pixel_worst = 0;
        for (std::size_t c = 0; c < 3; ++c)
            pixel_worst = std::max(pixel_worst, std::abs(int{a.pixels[px * 4 + c]} - int{b.pixels[px * 4 + c]}));
        for (std::size_t c = 0; c < 3; ++c) sum += std::abs(int{a.pixels[px * 4 + c]} - int{b.pixels[px * 4 + c]});
        d.worst = std::max(d.worst, pixel_worst);
        d.far_pixels += pixel_worst > 8;
    }
    d.mean = a.pixels.empty() ? 0.0 : double(sum) / double(a.pixels.size() / 4 * 3);
    return d;
}

// One run of the scene; its status, and its log for the failure messages.
std::pair<int, std::string> run_scene(std::string_view scene, const fs::path& out, bool windowed) {
    std::vector<std::string> args{"--scene", std::string(scene), "--out-dir", out.string(), "--resolution",
                                  std::to_string(W) + "x" + std::to_string(H)};
    if (windowed) args.push_back("--windowed");
    game_test::ClientRun run(args);
    if (!run.started()) return {-2, "the client did not start"};
    const int status = run.wait(300s);
    return {status, run.err()};
}

// The world through the lit renderer, and the interface drawn over it.
TEST(SceneWindowedX11, AWindowedSceneExitsAsOffscreenWithAMatchingCapture) {
    for (const std::string_view scene : {"lake", "fonts"}) {
        SCOPED_TRACE(scene);
        const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "scene-windowed");
        fs::remove_all(dir);
        const auto [off_status, off_log] = run_scene(scene, dir / "offscreen", false);
        const auto [win_status, win_log] = run_scene(scene, dir / "windowed", true);
        ASSERT_EQ(off_status, 0) << off_log;
        ASSERT_EQ(win_status, off_status) << win_log;
        EXPECT_NE(win_log.find("wrote " + (dir / "windowed" / scene).string() + ".png"), std::string::npos) << win_log;

        const auto off = renderer::image::load_png(dir / "offscreen" / (std::string(scene) + ".png"));
        const auto win = renderer::image::load_png(dir / "windowed" / (std::string(scene) + ".png"));
        ASSERT_TRUE(off.has_value()) << off.error();
        ASSERT_TRUE(win.has_value()) << win.error();
        ASSERT_EQ(win->width, W);
        ASSERT_EQ(win->height, H);
        ASSERT_EQ(off->width, W);
        ASSERT_EQ(off->height, H);
        // Both draw the same frame of the same fixed-step run through the same passes; what may
        // differ is rounding between two targets, never a shifted, flipped or rescaled picture.
        const Difference d = difference(*off, *win);
        RecordProperty(std::string(scene), std::to_string(d.mean) + " mean, " + std::to_string(d.worst) + " worst, " +
                                               std::to_string(d.far_pixels) + " far");
        EXPECT_LE(d.mean, 0.5) << "worst " << d.worst << ", " << d.far_pixels << " pixels more than 8/255 off";
        EXPECT_LE(d.far_pixels, std::size_t{W * H / 1000}) << "mean " << d.mean << ", worst " << d.worst;
    }
}

}  // namespace
