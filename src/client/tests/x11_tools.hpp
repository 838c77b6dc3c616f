#pragma once
// The X tools the window tests drive and read the screen with: xdotool for
// input and window lookup, xwd for screenshots.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/tests/waits.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "renderer/image/png.hpp"

namespace x11_test {

// A tool's standard output; empty when it failed.
inline std::string run_tool(const std::string& program, const std::vector<std::string>& args) {
    platform::SpawnOptions o;
    o.stdin_mode = platform::Stdio::Null;
    o.stdout_mode = platform::Stdio::Pipe;
    o.stderr_mode = platform::Stdio::Null;
    auto child = platform::ChildProcess::spawn(program, args, o);
    if (!child) return {};
    std::string out = platform::read_to_end(child->stdout_fd()).value_or("");
    auto status = child->wait();
    return status && status->success() ? out : std::string();
}

// The first window of the process `pid` named like the game's, or empty while it has none.
inline std::string first_window(int pid) {
    const std::string ids = run_tool("xdotool", {"search", "--all", "--pid", std::to_string(pid), "--name", "terravell-zint"});
    return ids.substr(0, ids.find('\n'));
}
inline bool xdo(const std::vector<std::string>& args) {
    platform::SpawnOptions o;
    o.stdin_mode = platform::Stdio::Null;
    auto child = platform::ChildProcess::spawn("xdotool", args, o);
    if (!child) return false;
    auto status = child->wait();
    return status && status->success();
}

// The settings file of a window test's client: the low preset at the least view radius, so a
// sanitizer client on llvmpipe keeps up.
inline void write_light_settings(const std::filesystem::path& file) {
    std::ofstream(file) << R"({"graphics": {"preset": "custom", "base": "low", "radius": 4}})" << "\n";
}

// The clients and servers a window test starts skip the leak check: a window's process ends
// through its full teardown, and SDL unloads Mesa's driver before the check runs, so the
// driver's own leaks can no longer be named to suppress them.
inline void skip_leak_check_in_children() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
}

// Gives this process and every program it starts afterwards `home` as their home, its "data"
// as their data folder and its "runtime" as their runtime folder: nothing is read from or
// written to the real ones, and the sound library, which keeps its runtime folder under /tmp
// for every home it has not met before, keeps it within `home` instead.
inline void use_home(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
}

// Whether every process naming `folder` on its command line (a zombie names nothing) has ended
// within `limit`. A local world's server that its client leaves to save and stop by itself goes
// on writing into its world after the client's end, and so after the test's, which would leave
// its folder behind.
inline bool none_naming_within(const std::filesystem::path& folder, std::chrono::seconds limit) {
    const std::string name = folder.string();
    if (name.empty()) return true;
    const auto names = [&](const std::string& cmd) {
        for (std::size_t at = cmd.find(name); at != std::string::npos; at = cmd.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            if (end == cmd.size() || cmd[end] == '\0' || cmd[end] == '/') return true;
        }
        return false;
    };
    const auto any = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            if (names(platform::read_file(entry.path() / "cmdline", 1 << 16).value_or(""))) return true;
        }
        return false;
    };
    for (const auto end = std::chrono::steady_clock::now() + limit; any();) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A window run's own folder, emptied, with the light settings file in it; the programs the run
// starts skip the leak check.
inline std::filesystem::path fresh_run_dir(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    write_light_settings(dir / "settings.json");
    skip_leak_check_in_children();
    return dir;
}

// The mean colour difference of two pictures of one size inside a box around a point (a
// button's label, say); 255 when their sizes differ.
inline double difference_near(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b,
                              std::pair<int, int> at, int half_w, int half_h) {
    if (a.width != b.width || a.height != b.height) return 255.0;
    double sum = 0;
    std::size_t n = 0;
    for (int y = std::max(0, at.second - half_h); y < std::min<int>(int(a.height), at.second + half_h); ++y)
        for (int x = std::max(0, at.first - half_w); x < std::min<int>(int(a.width), at.first + half_w); ++x) {
            const std::size_t i = (std::size_t(y) * a.width + std::size_t(x)) * 4;
            for (int c = 0; c < 3; ++c) sum += std::abs(int{a.pixels[i + c]} - int{b.pixels[i + c]});
            n += 3;
        }
    return n ? sum / double(n) : 0.0;
}

// A window from an XWD dump of 32-bit pixels (blue, green, red, pad in memory order) or packed
// 24-bit ones (blue, green, red): the server hands a window of a 24-bit visual the latter. A
// DirectColor window's channels go through its colour map.
inline std::optional<renderer::image::Rgba8Image> read_xwd(const std::string& bytes) {
    const auto u32 = [&](std::size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    if (bytes.size() < 100) return std::nullopt;
    const std::uint32_t header = u32(0), width = u32(16), height = u32(20), bits = u32(44), line = u32(48), visual = u32(52),
                        colours = u32(76);
    const std::size_t start = header + std::size_t{colours} * 12;
    const std::size_t step = bits / 8;
    if ((bits != 32 && bits != 24) || width == 0 || height == 0 || line < width * step ||
        bytes.size() < start + std::size_t{line} * height)
        return std::nullopt;
    // The colour map's entries: pixel value, then red, green and blue as 16-bit values.
    const bool direct = visual == 5 && colours == 256;
    const auto mapped = [&](std::uint8_t v, std::size_t channel) {
        if (!direct) return v;
        return static_cast<std::uint8_t>(bytes[header + std::size_t{v} * 12 + 4 + 2 * channel]);
    };
    renderer::image::Rgba8Image image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = start + std::size_t{y} * line + std::size_t{x} * step;
            std::uint8_t* out = &image.pixels[(std::size_t{y} * width + x) * 4];
            out[0] = mapped(static_cast<std::uint8_t>(bytes[at + 2]), 0);
            out[1] = mapped(static_cast<std::uint8_t>(bytes[at + 1]), 1);
            out[2] = mapped(static_cast<std::uint8_t>(bytes[at]), 2);
            out[3] = 255;
        }
    }
    return image;
}

// The box around the pixels that changed by more than a faint animation would in a moment,
// within a region of the window.
struct Changed {
    std::size_t count = 0;
    std::uint32_t x0 = ~0u, y0 = ~0u, x1 = 0, y1 = 0;
    std::uint32_t width() const { return count ? x1 - x0 + 1 : 0; }
    std::uint32_t height() const { return count ? y1 - y0 + 1 : 0; }
};
struct Region {
    std::uint32_t x0 = 0, y0 = 0, x1 = ~0u, y1 = ~0u;
};
inline Changed changed(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b, Region r = {}, int threshold = 48) {
    Changed c;
    if (a.width != b.width || a.height != b.height) return c;
    for (std::uint32_t y = r.y0; y < std::min(a.height, r.y1); ++y)
        for (std::uint32_t x = r.x0; x < std::min(a.width, r.x1); ++x) {
            const std::size_t i = (std::size_t{y} * a.width + x) * 4;
            int d = 0;
            for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(a.pixels[i + k]) - int(b.pixels[i + k])));
            if (d <= threshold) continue;
            ++c.count;
            c.x0 = std::min(c.x0, x), c.y0 = std::min(c.y0, y), c.x1 = std::max(c.x1, x), c.y1 = std::max(c.y1, y);
        }
    return c;
}

// The window's picture once it has come to rest (a fade, a teleport or a load drawn to its end):
// pictures taken a `wait` apart until one differs from the one before in under 1% of the
// region's pixels; none when it never rests within the limit. `wait` spends the time between two
// pictures (a watcher's updates, or a sleep).
template <class Shot, class Wait>
std::optional<renderer::image::Rgba8Image> still_picture(Shot&& shot, Wait&& wait, Region r = {},
                                                         std::chrono::milliseconds limit = test_waits::LIMIT) {
    std::optional<renderer::image::Rgba8Image> last = shot();
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        wait();
        auto now = shot();
        if (now && last && now->width == last->width && now->height == last->height) {
            const std::size_t w = std::min(now->width, r.x1) - std::min(now->width, r.x0);
            const std::size_t h = std::min(now->height, r.y1) - std::min(now->height, r.y0);
            if (changed(*last, *now, r).count * 100 < w * h) return now;
        }
        last = std::move(now);
    }
    return std::nullopt;
}

// The name dialog the menu opens in a 1280 x 720 window for a player with no name yet: its card,
// and the middle of its Save button, the one white face of that screen.
inline constexpr Region NAME_DIALOG{467, 281, 813, 440};
inline constexpr Region NAME_SAVE{700, 393, 786, 417};

// The share of a region's pixels near white in every channel, as a title or a label is once
// its screen is drawn in full.
inline double white_in(const renderer::image::Rgba8Image& img, Region r, int level = 200) {
    std::size_t white = 0, all = 0;
    for (std::uint32_t y = r.y0; y < std::min(img.height, r.y1); ++y)
        for (std::uint32_t x = r.x0; x < std::min(img.width, r.x1); ++x, ++all) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            white += std::min({p[0], p[1], p[2]}) > level ? 1 : 0;
        }
    return all ? double(white) / double(all) : 0.0;
}

// The share of a region's pixels darker than `level` in every channel: a panel's dark card.
inline double dark_in(const renderer::image::Rgba8Image& img, Region r, int level = 90) {
    std::size_t dark = 0, all = 0;
    for (std::uint32_t y = r.y0; y < std::min(img.height, r.y1); ++y)
        for (std::uint32_t x = r.x0; x < std::min(img.width, r.x1); ++x, ++all) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            dark += std::max({p[0], p[1], p[2]}) < level ? 1 : 0;
        }
    return all ? double(dark) / double(all) : 0.0;
}

// The hotbar of a 480 x 270 window in play.
inline constexpr Region HOTBAR_480{96, 208, 384, 254};

// A strip around the left edge of the hotbar's first slot, which play selects as it begins: the
// slot's white frame runs down the strip's whole height. The hotbar sits centred at the window's
// foot, its size and margin following the UI scale (the window's height over 1080, no less
// than 1/2), so the strip measured in a 480 x 270 window is scaled from there.
inline Region first_slot_edge(std::uint32_t width, std::uint32_t height) {
    const double k = std::max(double(height) / 1080.0, 0.5) / 0.5;
    const auto at = [](double v) { return static_cast<std::uint32_t>(std::max(0.0, std::round(v))); };
    const double mid = double(width) / 2.0, foot = double(height);
    return Region{at(mid - 139.0 * k), at(foot - 51.0 * k), at(mid - 132.0 * k), at(foot - 26.0 * k)};
}

// Whether a window shows the world in play, known by its hotbar: nine rows in ten of the first
// slot's strip hold a near-white pixel. The loading screen, which stays on the window for
// seconds after its last line, draws its progress bar and its stage's name there, never a line
// down its height; the world behind the translucent hotbar is dimmed below white.
inline bool play_hud_in(const renderer::image::Rgba8Image& img) {
    const Region r = first_slot_edge(img.width, img.height);
    if (img.width < r.x1 || img.height < r.y1 || r.y1 <= r.y0) return false;
    std::uint32_t rows = 0;
    for (std::uint32_t y = r.y0; y < r.y1; ++y)
        for (std::uint32_t x = r.x0; x < r.x1; ++x) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            if (std::min({p[0], p[1], p[2]}) > 200) {
                ++rows;
                break;
            }
        }
    return rows * 10 >= (r.y1 - r.y0) * 9;
}

// The window's picture once it shows the screen a test asked for, known by its content (`shown`
// holds for it), and has come to rest there: two pictures a `wait` apart that both show it and
// differ in under 1% of the region's pixels. A picture that merely changed may be the world
// behind a screen not yet drawn, and one that merely stopped changing may be a slow frame read
// twice; a click or key sent then lands on the screen before. None when the limit passes first.
template <class Shot, class Shown, class Wait>
std::optional<renderer::image::Rgba8Image> shown_at_rest(Shot&& shot, Shown&& shown, Wait&& wait, Region r = {},
                                                         std::chrono::milliseconds limit = test_waits::LIMIT) {
    std::optional<renderer::image::Rgba8Image> last;
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        auto now = shot();
        if (now && !shown(*now)) now.reset();
        if (now && last && now->width == last->width && now->height == last->height) {
            const std::size_t w = std::min(now->width, r.x1) - std::min(now->width, r.x0);
            const std::size_t h = std::min(now->height, r.y1) - std::min(now->height, r.y0);
            if (changed(*last, *now, r).count * 100 < w * h) return now;
        }
        last = std::move(now);
        wait();
    }
    return std::nullopt;
}

}  // namespace x11_test
