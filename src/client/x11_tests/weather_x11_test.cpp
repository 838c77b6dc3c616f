// Weather as players meet it, under Xvfb: the real server's flat world at noon held, with its
// developer bridge raising a thunderstorm, and real clients whose players stand still looking
// level along -z (the windows never take the cursor, so the views stay where they began).
//
// Rain is read as the change from one drawn frame to the next: a still scene without weather
// draws the same picture every frame, falling streaks never do. A strike on a player shows as
// a white window. Each check waits on the server's own weather state before it reads pictures.
//
// Both storms are asked for before the first player joins, while the weather clock still waits
// for one: each then joins with the second step, and the clients load meanwhile (asked later, a
// storm joins 60-90 s after the ask). For the near storm the server starts its clock 25 s into
// the first step (its cloud time), so the storm joins 35 s after the player: its players read
// their dry pictures out of its reach first, so its coming early cannot rain on them. The far
// storm keeps the whole minute: its windows are read without it once they have settled, 25 s
// after the player on a quiet machine and 47 s on one loaded three times over. The world's own
// weather is held clear, so neither its rain nor its clouds, which are drawn over the far storms,
// differ from run to run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/bridged_world.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/x11_tests/sound_runs.hpp"
#include "game/devbridge/params.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using Image = renderer::image::Rgba8Image;
namespace fs = std::filesystem;

// What the clients leave out: these cost the sanitized clients on llvmpipe their frames (the
// flat dry world at noon has no water, no lit blocks and no moon to draw), and clouds drift,
// which would move the dry picture.
constexpr const char* QUIET = "shadows,lod,foliage,creatures,water,ssao,relief,blocklight,moonshadows,clouds";
// The far storms are lit by the clouds' light, so the clients that look for them keep the clouds.
constexpr const char* CLOUDED = "shadows,lod,foliage,creatures,water,ssao,relief,blocklight,moonshadows";
// Every check reads shares of a window, so the windows are small: a sanitized client on
// llvmpipe spends its cores on every pixel.
constexpr const char* WINDOW = "320x180";
// The storm's centre near the players: they are brought here.
constexpr int SPOT_X = 0, SPOT_Z = 0;
// A pixel changed when one of its channels moved by more than this between two frames.
constexpr int CHANGE_LEVEL = 12;
// A frame's mean brightness (0-255) moved by more than this from the one before is lit anew.
constexpr double LIGHT_SHIFT = 1.5;
// The world's cloud seed, which also draws the laboratory storm's strikes: under this one a
// strike falls at least every 31 s from 45 s of cloud time on, about when bob climbs the rod, so
// the wait for the strike on him stays short (a seed of 1 leaves a gap of 113 s there).
constexpr std::uint32_t STRIKE_SEED = 37185;
// The storm joins the weather with its second step, within a minute of the first player; the
// server's rain is awaited for that and a loaded machine's slack.
constexpr auto STORM_JOIN = 120s;
// A client's weather clock follows its own predicted input, which a loaded machine can hold a
// step (30 s) or more behind the server's: its picture is awaited that much longer.
constexpr auto CLIENT_LAG = 2 * test_waits::LIMIT;

struct WeatherX11;

// One client in its window, and its frames' change before the storm.
struct Viewer : x11_test::WindowClient {
    std::uint64_t player = 0;
    std::vector<double> dry;
    Viewer(const WeatherX11& t, std::string who, const std::string& disable);
};

using x11_test::wait_until;

double luma(const std::uint8_t* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

// The world seen level, not the loading screen's backdrop: above the horizon (under the HUD's
// top row) a bright sky, its blue well above its red, and below it the grass, its green clearly
// above its red and blue (the grass is a warm, yellow-leaning green, so by not much more than 10).
struct Shown {
    double blue = 0, light = 0, green = 0;
    bool ok() const { return blue > 15.0 && light > 90.0 && green > 10.0; }
};
Shown world_seen(const Image& img) {
    const auto band = [&](double from, double to, auto&& f) {
        double sum = 0, n = 0;
        for (auto y = std::uint32_t(img.height * from); y < std::uint32_t(img.height * to); ++y)
            for (std::uint32_t x = 0; x < img.width; ++x) sum += f(&img.pixels[(std::size_t{y} * img.width + x) * 4]), n += 1;
        return n > 0 ? sum / n : 0.0;
    };
    const double blue = band(0.14, 0.35, [](const std::uint8_t* p) { return double(p[2]) - double(p[0]); });
    const double light = band(0.14, 0.35, [](const std::uint8_t* p) { return luma(p); });
    const double green = band(0.6, 0.7, [](const std::uint8_t* p) { return double(p[1]) - std::max(p[0], p[2]); });
    return {blue, light, green};
}

// The share of the picture's pixels that moved between two frames.
double change_share(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.width == 0) return 1.0;
    return double(x11_test::changed(a, b, {}, CHANGE_LEVEL).count) / (double(a.width) * a.height);
}

// The share of pixels that are white, every channel near full.
double white_share(const Image& img) {
    std::size_t white = 0;
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        if (std::min({img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]}) >= 235) ++white;
    return img.pixels.empty() ? 0.0 : double(white) / double(img.pixels.size() / 4);
}

// The picture's mean brightness (0-255).
double brightness(const Image& img) {
    double sum = 0;
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) sum += luma(&img.pixels[i]);
    return img.pixels.empty() ? 0.0 : sum / double(img.pixels.size() / 4);
}

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string joined(const std::vector<double>& v) {
    std::string s;
    for (double x : v) s += fmt::format("{}{:.4f}", s.empty() ? "" : " ", x);
    return s;
}

// Rain changes several percent of the picture a frame; a still one changes none of it.
double dry_level(const Viewer& v) { return std::max(3.0 * median(v.dry), 0.005); }

struct WeatherX11 : x11_test::BridgedWorld {
    WeatherX11() : BridgedWorld("weather-x11") {}
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point asked;
    int ground = 0;  // the flat world's first air layer

    // Noon held, and the world's own weather at a fixed cloud time, `into_step` seconds into the
    // weather's first step (under 30, so every run starts in the same step under the same dry
    // sky): a storm asked before the first player joins 60 s less those seconds after it.
    void begin(int into_step) {
        start_server("WeatherX11", {"--time-of-day", "0.5", "--day-length", "86400", "--cloud-time", std::to_string(into_step)},
                     {"--worldgen", "flat", "--status", "off"}, STRIKE_SEED);
        if (IsSkipped() || HasFatalFailure()) return;
        const base::json::Value clear = call("weather.force", R"({"kind": "clear", "secs": 3600})");
        ASSERT_TRUE(clear.find("until_k")) << game::devbridge::compact_json(clear);
    }
    void TearDown() override {
        BridgedWorld::TearDown();
        if (server && HasFailure()) std::ofstream(dir / "server.log") << server->err();
    }

    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); }
    double since_ask() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(); }
    void save(const std::optional<Image>& img, const std::string& name) {
        if (img) BridgedWorld::save(*img, name);
    }

    // The laboratory thunderstorm, asked for at once.
    bool storm(double x, double z, int radius) {
        const base::json::Value reply = call("weather.storm", fmt::format(R"({{"x": {}, "z": {}, "radius": {}}})", x, z, radius));
        asked = std::chrono::steady_clock::now();
        const base::json::Value now = call("weather.get", R"({"x": 0, "z": 0})");
        const auto* wtick = now.find("wtick");
        std::cout << fmt::format("storm asked at {:.1f} s, {:.1f} s into the weather step\n", seconds(),
                                 wtick && wtick->as_u64() ? double(*wtick->as_u64() % 1920) / 64.0 : NAN);
        EXPECT_TRUE(reply.find("until_k")) << game::devbridge::compact_json(reply);
        return reply.find("until_k") != nullptr;
    }
    // The server's rain rate (mm/h) at a point now.
    std::optional<double> server_rain(double x, double z) {
        const base::json::Value w = call("weather.get", fmt::format(R"({{"x": {}, "z": {}}})", x, z));
        const auto* r = w.find("rain");
        return r && r->as_f64() ? r->as_f64() : std::nullopt;
    }
    // The storm in the server's weather: its rain (40 mm/h) at the point.
    bool joined_at(double x, double z) {
        double rain = 0;
        const bool wet = wait_until([&] {
            rain = server_rain(x, z).value_or(0.0);
            return rain >= 20.0;
        }, STORM_JOIN, 500ms);
        std::cout << fmt::format("the server rains {:.1f} mm/h at ({}, {}) at {:.1f} s, {:.1f} s after the ask\n", rain, x, z, seconds(),
                                 since_ask());
        EXPECT_TRUE(wet) << "the server's rain at (" << x << ", " << z << ") within " << STORM_JOIN.count()
                         << " s of the storm's ask: " << rain << " mm/h";
        return wet;
    }
    // The server's count of strikes, and of those that hit a player.
    std::pair<std::uint64_t, std::uint64_t> strikes() {
        base::json::Value m = call("game.metrics", "{}");
        // A reply this large comes as a file.
        if (const auto* dump = m.find("dump"); dump && dump->as_string()) {
            auto read = base::json::read_json_file(*dump->as_string());
            EXPECT_TRUE(read.has_value()) << *dump->as_string();
            if (read) m = std::move(*read);
        }
        const base::json::Value* w = m.find("weather");
        if (!w && m.find("sections")) w = m.find("sections")->find("weather");
        const base::json::Value* l = w ? w->find("lightning") : nullptr;
        const auto count = [&](const char* key) {
            const auto* v = l ? l->find(key) : nullptr;
            return v && v->as_u64() ? *v->as_u64() : 0;
        };
        EXPECT_TRUE(l) << "the server's lightning counters: " << game::devbridge::compact_json(m).substr(0, 2000);
        return {count("strikes"), count("players")};
    }

    // Starts a client and waits for its player to join, which tells its id. A client held up
    // in its start by a busy machine can leave the server's handshake unanswered past its 10 s
    // and give up; it is started once more.
    std::unique_ptr<Viewer> join(const std::string& who, const std::string& disable) {
        std::vector<std::uint64_t> known;
        const base::json::Value before = call("game.players", "{}");
        for (const auto& p : before.as_array() ? *before.as_array() : std::vector<base::json::Value>{}) known.push_back(*p.find("player_id")->as_u64());
        std::unique_ptr<Viewer> v;
        for (int start = 0; start < 2; ++start) {
            v.reset();
            v = std::make_unique<Viewer>(*this, who, disable);
            if (!v->run.started()) return v;
            bool gave_up = false;
            const bool joined_in = wait_until([&] {
                const base::json::Value now = call("game.players", "{}");
                for (const auto& p : now.as_array() ? *now.as_array() : std::vector<base::json::Value>{}) {
                    const std::uint64_t id = *p.find("player_id")->as_u64();
                    if (std::find(known.begin(), known.end(), id) != known.end()) continue;
                    v->player = id;
                    ground = int(std::floor(*(*p.find("pos")->as_array())[1].as_f64() + 0.01));
                    return true;
                }
                gave_up = v->run.logged("disconnected from the server");
                return gave_up;
            }, 2 * test_waits::LIMIT);
            if (joined_in && !gave_up) return v;
            std::cout << fmt::format("{}'s client {} at {:.1f} s\n", who, gave_up ? "gave up its connection" : "never joined", seconds());
            if (!gave_up) break;
        }
        ADD_FAILURE() << who << "'s player never joined\n" << v->run.err();
        v->player = 0;
        return v;
    }
    // The client's window placed fully on the screen, away from the corner: without a window
    // manager every window opens there, and one covered there by the next reads back black and
    // stalls its client's frames until the server drops it. Placed as soon as its player is in,
    // before the next client starts, however long it then takes to load.
    bool place(Viewer& v, std::pair<int, int> at) {
        if (!wait_until([&] { return v.find_window(); }, test_waits::LIMIT) ||
            !x11_test::xdo({"windowmove", v.window, std::to_string(at.first), std::to_string(at.second)})) {
            ADD_FAILURE() << v.name << " shows no window\n" << v.run.err();
            return false;
        }
        return true;
    }
    // The client loaded, its window placed (once more: where it stands is then certain).
    bool show(Viewer& v, std::pair<int, int> at) {
        if (!wait_until([&] { return v.loaded(); }, 4 * test_waits::LIMIT)) {
            ADD_FAILURE() << v.name << " never loaded\n" << v.run.err();
            return false;
        }
        if (!place(v, at)) return false;
        std::cout << fmt::format("{} loaded at {:.1f} s\n", v.name, seconds());
        return true;
    }
    // The player standing at the spot, feet at `y`, looking along -z.
    bool go(Viewer& v, double x, int y, double z) {
        (void)call("game.teleport", fmt::format(R"({{"player_id": {}, "pos": [{}, {}, {}], "yaw": 0, "pitch": 0}})", v.player, x, y, z));
        const bool there = wait_until([&] {
            const base::json::Value now = call("game.players", "{}");
            if (!now.as_array()) return false;
            for (const auto& p : *now.as_array()) {
                if (*p.find("player_id")->as_u64() != v.player) continue;
                const auto& at = *p.find("pos")->as_array();
                return std::abs(*at[0].as_f64() - x) < 0.05 && std::abs(*at[1].as_f64() - y) < 0.05 && std::abs(*at[2].as_f64() - z) < 0.05;
            }
            return false;
        }, test_waits::LIMIT);
        EXPECT_TRUE(there) << v.name << " standing at (" << x << ", " << y << ", " << z << ")";
        return there;
    }
    // The windows once they show the world at rest (the loading screen and the join's toasts
    // gone): the sky and the grass, and two pictures half a second apart that agree. The wait
    // ends early, and fails nothing, once `over` holds.
    bool at_rest(const std::vector<Viewer*>& viewers, const std::function<bool()>& over = {}) {
        std::vector<std::optional<Image>> now(viewers.size()), previous(viewers.size());
        std::vector<bool> rest(viewers.size(), false);
        std::vector<Shown> seen(viewers.size());
        std::vector<double> moved(viewers.size(), 1.0);
        bool ended = false;
        const bool all = wait_until([&] {
            if (over && over()) return ended = true;
            bool every = true;
            for (std::size_t i = 0; i < viewers.size(); ++i) {
                if (rest[i]) continue;
                previous[i] = std::move(now[i]);
                now[i] = viewers[i]->shot();
                if (now[i]) seen[i] = world_seen(*now[i]);
                if (now[i] && previous[i]) moved[i] = change_share(*now[i], *previous[i]);
                rest[i] = now[i] && previous[i] && seen[i].ok() && moved[i] < 0.001;
                every = every && rest[i];
            }
            return every;
        }, 2 * test_waits::LIMIT, 500ms);
        for (std::size_t i = 0; i < viewers.size(); ++i) {
            save(now[i], viewers[i]->name + "_rest");
            EXPECT_TRUE(rest[i] || ended) << viewers[i]->name << "'s window never showed the world at rest (last: sky blue "
                                          << seen[i].blue << ", sky light " << seen[i].light << ", grass green "
                                          << seen[i].green << ", changed " << moved[i] << "); pictures in " << dir;
        }
        std::cout << fmt::format("{} at {:.1f} s\n", ended ? "waiting for rest ended" : "at rest", seconds());
        return all && !ended;
    }
    // The change between drawn frames: `pairs` pairs of pictures, the second of each taken
    // until it differs from the first at all, or for 4 s (a loaded client drawing rain can take
    // seconds over a frame), after which it counts as no change. The first picture is kept.
    // Falling streaks leave the picture's brightness where it was; a pair whose brightness moved
    // is a change of light and is taken again: a strike's flash lights the whole scene for half
    // a second of the client's clock, which a loaded client, its clock stepping at most a
    // quarter second a frame, spreads over several frames, and the eye adapts for seconds
    // after the view darkens. Pairs are taken so for at most a minute.
    std::vector<double> changes(Viewer& v, int pairs, std::optional<Image>* first = nullptr) {
        std::vector<double> out;
        std::vector<double> relit;
        const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (int(out.size()) < pairs && std::chrono::steady_clock::now() < end) {
            const std::optional<Image> a = v.shot();
            if (!a) break;
            std::optional<Image> b;
            const bool moved = wait_until([&] {
                b = v.shot();
                return b && change_share(*a, *b) > 0.0;
            }, 4s, 100ms);
            if (moved) {
                const double shift = std::abs(brightness(*b) - brightness(*a));
                if (shift > LIGHT_SHIFT) {
                    relit.push_back(shift);
                    continue;
                }
            }
            out.push_back(moved ? change_share(*a, *b) : 0.0);
            if (first && !*first) *first = a;
        }
        if (!relit.empty())
            std::cout << fmt::format("{}: {} pairs of changed light taken again (brightness moved {})\n", v.name, relit.size(), joined(relit));
        EXPECT_EQ(int(out.size()), pairs) << v.name << "'s pictures without a change of light within " << test_waits::LIMIT.count()
                                          << " s; brightness moved " << joined(relit);
        return out;
    }
    // The viewers' frames before the storm, read side by side once the server has no rain
    // where they stand (a client's weather clock follows the server's, never ahead of it):
    // pairs of pictures as `changes` reads them, a still frame taken as drawn after 2 s. Seven pairs: the picture still settles for a
    // few seconds after a teleport (a whole frame changed once or twice), which the median
    // passes over.
    bool read_dry(const std::vector<Viewer*>& viewers, const std::vector<std::pair<double, double>>& places) {
        bool dry = true;
        for (std::size_t i = 0; i < viewers.size(); ++i) {
            const std::optional<double> rain = server_rain(places[i].first, places[i].second);
            EXPECT_EQ(rain.value_or(-1.0), 0.0) << "rain at " << viewers[i]->name << "'s place before its dry pictures were read";
            dry = dry && rain.value_or(-1.0) == 0.0;
        }
        if (!dry) return false;
        for (int pair = 0; pair < 7; ++pair) {
            std::vector<std::optional<Image>> first;
            for (Viewer* v : viewers) first.push_back(v->shot());
            std::vector<std::optional<double>> moved(viewers.size());
            (void)wait_until([&] {
                bool all = true;
                for (std::size_t i = 0; i < viewers.size(); ++i) {
                    if (moved[i] || !first[i]) continue;
                    const std::optional<Image> now = viewers[i]->shot();
                    if (now && change_share(*first[i], *now) > 0.0) moved[i] = change_share(*first[i], *now);
                    all = all && moved[i];
                }
                return all;
            }, 2s, 100ms);
            for (std::size_t i = 0; i < viewers.size(); ++i)
                if (first[i]) viewers[i]->dry.push_back(moved[i].value_or(0.0));
        }
        for (Viewer* v : viewers) {
            std::cout << fmt::format("dry at {:.1f} s: {}'s change {}\n", seconds(), v->name, joined(v->dry));
            EXPECT_EQ(v->dry.size(), 7u) << v->name << "'s dry pictures";
            dry = dry && v->dry.size() == 7;
        }
        return dry;
    }
    // The rain on the viewer's screen once it shows: its frames change well above the dry
    // baseline. The changes are returned, and a picture of the rain kept.
    std::vector<double> rain_on(Viewer& v, std::optional<Image>& picture) {
        std::vector<double> seen;
        const bool falling = wait_until([&] {
            picture.reset();
            seen = changes(v, 5, &picture);
            return median(seen) > dry_level(v);
        }, CLIENT_LAG, 100ms);
        // Read again once it falls: the first pairs may have caught its arrival.
        if (falling) picture.reset(), seen = changes(v, 5, &picture);
        save(picture, v.name + "_rain");
        std::cout << fmt::format("rain at {:.1f} s ({:.1f} s after the ask): {}'s change {}\n", seconds(), since_ask(), v.name, joined(seen));
        EXPECT_TRUE(falling && median(seen) > dry_level(v))
            << v.name << "'s frames never changed above the dry " << joined(v.dry) << " within " << CLIENT_LAG.count() << " s of the server's rain: " << joined(seen)
            << "; pictures in " << dir;
        return seen;
    }
};

Viewer::Viewer(const WeatherX11& t, std::string who, const std::string& disable) : WindowClient(t, std::move(who), disable, WINDOW) {}

// Windows read as often as they can be on a thread of their own, each keeping its whitest
// picture: a strike's white flash lasts half a second.
class WhiteWatch {
public:
    explicit WhiteWatch(std::vector<const Viewer*> viewers) : viewers_(std::move(viewers)), whitest_(viewers_.size(), 0.0), pictures_(viewers_.size()) {
        thread_ = std::thread([this] {
            while (!stop_) {
                for (std::size_t i = 0; i < viewers_.size(); ++i) {
                    const std::optional<Image> img = viewers_[i]->shot();
                    if (!img) continue;
                    const double w = white_share(*img);
                    std::lock_guard lock(mutex_);
                    if (w > whitest_[i]) whitest_[i] = w, pictures_[i] = img;
                }
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    ~WhiteWatch() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double whitest(std::size_t i) const {
        std::lock_guard lock(mutex_);
        return whitest_[i];
    }
    std::optional<Image> picture(std::size_t i) const {
        std::lock_guard lock(mutex_);
        return pictures_[i];
    }

private:
    std::vector<const Viewer*> viewers_;
    std::vector<double> whitest_;
    std::vector<std::optional<Image>> pictures_;
    mutable std::mutex mutex_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// Where the players stand around the storm's centre: alice 4 m behind it, carl 7 m behind it to
// the side, bob beside a stone rod at the centre, taller than anyone (and than the roof), which
// takes every strike until he stands on top of it.
constexpr double WATCH_X = SPOT_X + 0.5, WATCH_Z = SPOT_Z + 4.5;
constexpr double BOB_X = SPOT_X + 1.5, BOB_Z = SPOT_Z + 0.5;
constexpr double CARL_X = SPOT_X + 2.5, CARL_Z = SPOT_Z + 7.5;
constexpr int ROD_HEIGHT = 8;
// Where the players read their dry pictures: the same places 128 m along -z, the storm behind
// them. Its rain reaches 18 m and its strikes 38 m and 48 m more, so nothing of it falls there,
// and the ground there is the flat world's as at the spot, within the clients' view of it.
constexpr double DRY_DZ = -128.0;
// Its radius: rain (40 mm/h) reaches 18 m from the centre, and every strike falls within 38 m,
// inside the 48 m a strike reaches for the highest point, which is the rod or the man on it.
constexpr int STORM_RADIUS = 24;

// Rain around the camera, gone under a roof; a strike on the player that flashes the window
// white; the client without the far towers keeps the rain and the strike's flash, and the one
// without weather draws none of it.
TEST_F(WeatherX11, AStormOverThePlayersRainsStopsUnderARoofAndItsStrikeFlashesTheWindow) {
    begin(25);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(storm(SPOT_X + 0.5, SPOT_Z + 0.5, STORM_RADIUS));
    std::unique_ptr<Viewer> alice = join("alice", QUIET);
    if (!alice->run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(alice->player && place(*alice, {490, 0}));
    x11_test::bridge_fill(endpoint, {SPOT_X, ground, SPOT_Z}, {SPOT_X, ground + ROD_HEIGHT - 1, SPOT_Z}, "stone");
    const auto rod_block = [&](int y) {
        const auto b = call("game.get_block", fmt::format(R"({{"pos": [{}, {}, {}]}})", SPOT_X, y, SPOT_Z));
        return b.find("name") && *b.find("name") == base::json::Value("stone");
    };
    ASSERT_TRUE(wait_until([&] { return rod_block(ground + ROD_HEIGHT - 1); }, test_waits::LIMIT)) << "the stone rod at the spot";
    // One client joined after the other, so each player is known, and the three loading
    // together, each window placed before the next client starts.
    std::unique_ptr<Viewer> bob = join("bob", std::string(QUIET) + ",storm-towers");
    ASSERT_TRUE(bob->player && place(*bob, {0, 300}));
    std::unique_ptr<Viewer> carl = join("carl", std::string(QUIET) + ",weather");
    ASSERT_TRUE(carl->player && show(*alice, {490, 0}) && show(*bob, {0, 300}) && show(*carl, {490, 300}));
    const std::vector<Viewer*> all{alice.get(), bob.get(), carl.get()};
    // The dry pictures, out of the storm's reach: the windows at rest there, then seven pairs.
    const std::vector<std::pair<double, double>> dry_places{{WATCH_X, WATCH_Z + DRY_DZ}, {BOB_X, BOB_Z + DRY_DZ}, {CARL_X, CARL_Z + DRY_DZ}};
    ASSERT_TRUE(go(*alice, WATCH_X, ground, WATCH_Z + DRY_DZ) && go(*bob, BOB_X, ground, BOB_Z + DRY_DZ) &&
                go(*carl, CARL_X, ground, CARL_Z + DRY_DZ));
    ASSERT_TRUE(at_rest(all));
    ASSERT_TRUE(read_dry(all, dry_places));
    // The server leads its clients: without rain at their places, every picture read was dry.
    for (const auto& [x, z] : dry_places)
        ASSERT_EQ(server_rain(x, z).value_or(-1.0), 0.0) << "the storm's rain at (" << x << ", " << z << ") when the dry pictures were read, "
                                                          << since_ask() << " s after the ask";
    // Then under the storm, the windows at rest there before its rain where it has not come yet
    // (a loaded machine can load the three clients for longer than it takes to join).
    ASSERT_TRUE(go(*alice, WATCH_X, ground, WATCH_Z) && go(*bob, BOB_X, ground, BOB_Z) && go(*carl, CARL_X, ground, CARL_Z));
    const auto raining = [&] { return server_rain(WATCH_X, WATCH_Z).value_or(0.0) > 0.0; };
    ASSERT_TRUE(at_rest(all, raining) || raining());
    ASSERT_TRUE(joined_at(WATCH_X, WATCH_Z));

    // Bob's rain first, then bob on top of the rod, the highest point in reach of every
    // strike: his window and carl's are watched from then on, while alice's rain is read in
    // the open and under a roof.
    std::optional<Image> alice_rain, bob_rain, carl_storm;
    (void)rain_on(*bob, bob_rain);
    ASSERT_TRUE(go(*bob, SPOT_X + 0.5, ground + ROD_HEIGHT, SPOT_Z + 0.5));
    const auto [strikes_before, on_players_before] = strikes();
    WhiteWatch watch({bob.get(), carl.get()});
    const std::vector<double> open = rain_on(*alice, alice_rain);
    const std::vector<double> carl_open = changes(*carl, 5, &carl_storm);
    save(carl_storm, "carl_storm");
    std::cout << fmt::format("carl's change under the storm {}\n", joined(carl_open));
    // Carl's view changes a little with the players in it (bob's idle figure up on the rod, which
    // his dry pictures did not hold): what rain would change is read from alice's window, and a
    // quarter of it is far above those figures and far below the rain.
    const double carl_limit = std::max(dry_level(*carl), 0.25 * median(open));
    EXPECT_LE(median(carl_open), carl_limit) << "carl, without weather, shows change under the storm: " << joined(carl_open)
                                             << " (limit " << carl_limit << "); pictures in " << dir;

    // Under a planks roof over everyone, two layers at 4 m, under bob's feet: the rain in
    // alice's view falls to a tenth or less. Rain falling under the roof would still change a
    // third of what it does in the open: it fills only the 4 m below the roof, where in the open
    // it fills the whole view up to the sky.
    x11_test::bridge_fill(endpoint, {SPOT_X - 20, ground + 4, SPOT_Z - 20}, {SPOT_X + 20, ground + 5, SPOT_Z + 24}, "planks");
    std::optional<Image> roofed;
    const bool covered = wait_until([&] {
        roofed = alice->shot();
        // The roof fills the top of her view, where the sky was.
        return roofed && alice_rain && x11_test::changed(*alice_rain, *roofed, {0, 0, roofed->width, roofed->height / 4}, 40).count * 2 >
                                           std::size_t{roofed->width} * (roofed->height / 4);
    }, test_waits::LIMIT, 500ms);
    save(roofed, "alice_roof");
    ASSERT_TRUE(covered) << "alice's view never showed the roof; pictures in " << dir;
    roofed.reset();
    const std::vector<double> roof = changes(*alice, 7, &roofed);
    save(roofed, "alice_roof");
    std::cout << fmt::format("under the roof at {:.1f} s: alice {} (open {})\n", seconds(), joined(roof), joined(open));
    EXPECT_LE(median(roof), 0.1 * median(open)) << "the rain under the roof " << joined(roof) << " against the open " << joined(open)
                                                << "; pictures in " << dir;
    // Alice's window has said all it has to: her client is stopped, so the strike, which may be
    // minutes away, is awaited with two clients drawing and not three.
    alice.reset();

    // The strike on bob: the server's counter, then his window's white flash, which his client
    // draws once the strike reaches it. Strikes come at two a minute; none in 240 s of this
    // storm has a chance of e^-8.
    std::optional<std::chrono::steady_clock::time_point> struck_at;
    const bool struck = wait_until([&] {
        if (!struck_at && strikes().second > on_players_before) struck_at = std::chrono::steady_clock::now();
        return struck_at.has_value();
    }, 240s, 500ms);
    const bool flashed = struck && wait_until([&] { return watch.whitest(0) > 0.9; }, test_waits::LIMIT, 50ms);
    // Carl's window is watched through as long a spell after the strike as bob's was.
    if (struck_at) {
        const auto flash_seen = std::chrono::steady_clock::now() - *struck_at;
        (void)wait_until([&] { return std::chrono::steady_clock::now() - *struck_at > 2 * flash_seen; }, test_waits::LIMIT, 50ms);
    }
    watch.stop();
    save(watch.picture(0), "bob_struck");
    save(watch.picture(1), "carl_struck");
    const auto [strikes_after, on_players_after] = strikes();
    std::cout << fmt::format("bob struck at {:.1f} s: white share {:.3f}, carl's {:.3f}; strikes {} -> {}, on players {} -> {}\n",
                             seconds(), watch.whitest(0), watch.whitest(1), strikes_before, strikes_after, on_players_before,
                             on_players_after);
    ASSERT_TRUE(struck) << "no strike on bob on the rod within 240 s (strikes " << strikes_before << " -> " << strikes_after << ")";
    EXPECT_TRUE(flashed) << "bob's window never turned white at the strike on him: " << watch.whitest(0) << "; pictures in " << dir;
    // A flash whitens the window (bob's reads 1.0); the HUD's white lettering alone covers about
    // 1 % of a window this small, the key hints standing above the hotbar in it.
    EXPECT_LT(watch.whitest(1), 0.05) << "carl's window, without weather, turned white at the strike; pictures in " << dir;
}

// The share of a box's 4 x 4 pixel blocks that are brighter in the first picture than in the
// second by a fifth of the range: a far tower is a broad pale shape against the sky, while the
// clouds differ between two windows only by the grain of their reconstruction.
double brighter_share(const Image& a, const Image& b, x11_test::Region r) {
    if (a.width != b.width || a.height != b.height) return 0.0;
    constexpr std::uint32_t B = 4;
    double brighter = 0, n = 0;
    for (std::uint32_t by = r.y0; by + B <= std::min(r.y1, a.height); by += B)
        for (std::uint32_t bx = r.x0; bx + B <= std::min(r.x1, a.width); bx += B) {
            double d = 0;
            for (std::uint32_t y = by; y < by + B; ++y)
                for (std::uint32_t x = bx; x < bx + B; ++x) {
                    const std::size_t i = (std::size_t{y} * a.width + x) * 4;
                    d += luma(&a.pixels[i]) - luma(&b.pixels[i]);
                }
            brighter += d / (B * B) > 50.0 ? 1.0 : 0.0, n += 1;
        }
    return n > 0 ? brighter / n : 0.0;
}

// A mature storm 6 km ahead, 1 km in radius, its top at 1400 m: it stands on the horizon in the
// middle of the view, above the near ground, and a tower of 1.6 km at 6 km spans about a sixth of
// the view's width.
constexpr double FAR_Z = SPOT_Z - 6000.0;
constexpr int FAR_RADIUS = 1000;

// With the clouds on, a storm 6 km ahead stands on the horizon in the window of the client that
// draws the far towers, and not in the ones without them or without weather. The windows stand
// side by side looking the same way at the same sky, so their pictures differ where the tower is.
TEST_F(WeatherX11, AStormSixKilometresAheadStandsOnTheHorizon) {
    begin(0);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(storm(SPOT_X + 0.5, FAR_Z, FAR_RADIUS));
    // One client joined after the other, so each player is known, and the three loading
    // together, each window placed before the next client starts.
    std::unique_ptr<Viewer> dave = join("dave", CLOUDED);
    if (!dave->run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(dave->player && place(*dave, {490, 0}));
    std::unique_ptr<Viewer> erin = join("erin", std::string(CLOUDED) + ",storm-towers");
    ASSERT_TRUE(erin->player && place(*erin, {0, 300}));
    std::unique_ptr<Viewer> fred = join("fred", std::string(CLOUDED) + ",weather");
    ASSERT_TRUE(fred->player && show(*dave, {490, 0}) && show(*erin, {0, 300}) && show(*fred, {490, 300}));
    // 3 m apart side by side: each stands outside the other's view.
    ASSERT_TRUE(go(*dave, SPOT_X - 2.5, ground, SPOT_Z + 0.5) && go(*erin, SPOT_X + 0.5, ground, SPOT_Z + 0.5) &&
                go(*fred, SPOT_X + 3.5, ground, SPOT_Z + 0.5));
    const std::vector<Viewer*> all{dave.get(), erin.get(), fred.get()};
    // A loaded machine can take longer to settle three windows than the storm takes to join,
    // and a window drawing the storm's clouds never rests: the reading before it is then left out.
    const auto storm_in = [&] { return server_rain(SPOT_X + 0.5, FAR_Z).value_or(0.0) > 0.0; };
    ASSERT_TRUE(at_rest(all, storm_in) || storm_in());

    // How much brighter dave's window is than erin's and fred's, in the storm's place (the
    // middle third above the horizon, under the HUD's top row) and in the third left of it.
    struct Brighter {
        double erin = 0, fred = 0, erin_beside = 0, fred_beside = 0;
    };
    const auto brighter = [&](const char* when) {
        std::vector<std::optional<Image>> shots;
        for (Viewer* v : all) shots.push_back(v->shot());
        Brighter out;
        if (!shots[0] || !shots[1] || !shots[2]) return out;
        for (std::size_t i = 0; i < all.size(); ++i) save(shots[i], all[i]->name + "_" + when);
        const std::uint32_t w = shots[0]->width, top = std::uint32_t(shots[0]->height * 0.14), horizon = shots[0]->height / 2;
        const x11_test::Region middle{w / 3, top, 2 * w / 3, horizon}, beside{0, top, w / 3, horizon};
        return Brighter{brighter_share(*shots[0], *shots[1], middle), brighter_share(*shots[0], *shots[2], middle),
                        brighter_share(*shots[0], *shots[1], beside), brighter_share(*shots[0], *shots[2], beside)};
    };
    const auto print = [&](const char* when, const Brighter& b) {
        std::cout << fmt::format("{} at {:.1f} s: dave brighter than erin in {:.3f} of the middle ({:.3f} beside), than fred in {:.3f} ({:.3f})\n",
                                 when, seconds(), b.erin, b.erin_beside, b.fred, b.fred_beside);
    };
    // Before the storm the windows agree, once each has settled (a window's first seconds in
    // play can still show what passes over it); once the server has the storm, a client may
    // already draw it, and that reading is left out.
    Brighter before;
    bool dry = true;
    (void)wait_until([&] {
        dry = server_rain(SPOT_X + 0.5, FAR_Z).value_or(-1.0) == 0.0;
        if (dry) before = brighter("before");
        return !dry || std::max(before.erin, before.fred) < 0.03;
    }, test_waits::LIMIT, 1000ms);
    if (dry) {
        print("before the storm", before);
        EXPECT_LT(std::max(before.erin, before.fred), 0.03) << "the windows differ before the storm; pictures in " << dir;
    } else {
        std::cout << "the storm joined before the windows were read without it: no reading before it\n";
    }
    ASSERT_TRUE(joined_at(SPOT_X + 0.5, FAR_Z));
    // The tower is drawn once the clients' weather clock reaches the storm's step: it covers a
    // good part of the middle, where erin's and fred's windows show sky and the clouds, and
    // beside it the windows agree.
    Brighter now;
    const bool stands = wait_until([&] {
        now = brighter("storm");
        return std::min(now.erin, now.fred) > 0.1 && std::max(now.erin_beside, now.fred_beside) < 0.03;
    }, CLIENT_LAG, 500ms);
    print("the storm", now);
    EXPECT_TRUE(stands) << "dave's window never showed the storm where erin's and fred's do not; pictures in " << dir;
}

// The storm watch in its window, sound on but no --sound-log, facing the laboratory storm 6 km
// out: once the storm joins its list it faces the storm, shoots the tower's rectangle with and
// without the far towers, and listens for thunder in the sound log it keeps in memory.
TEST_F(WeatherX11, TheStormWatchMeasuresTheFarTowerAndListensWithoutASoundLogFile) {
    begin(0);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(storm(SPOT_X + 0.5, FAR_Z, FAR_RADIUS));
    const x11_test::DiskAudio audio(dir / "watch.f32");
    const std::filesystem::path out = dir / "storm.json";
    // The storm joins the weather's second step, a minute in; the attempts end at 120 s of the
    // script's time, which the run outlasts.
    game_test::ClientRun client({"--connect", addr->to_string(), "--name", "watch", "--settings", (dir / "settings.json").string(),
                                 "--resolution", WINDOW, "--disable", CLOUDED, "--audio", "speakers", "--autopilot",
                                 "weatherwatch", "--weatherwatch-role", "storm", "--weatherwatch-out", out.string(),
                                 "--exit-after", "125"});
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const auto status = client.ended_within(std::chrono::seconds(600));
    ASSERT_TRUE(status) << "awaited the run's end\n" << client.err();
    const std::string log = client.out() + client.err();
    EXPECT_EQ(*status, 0) << log;
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    const auto report = base::json::parse(text.str());
    ASSERT_TRUE(report && report->is_object()) << text.str() << "\n" << log;
    const auto number = [&](std::string_view key) {
        const base::json::Value* v = report->find(key);
        return v && v->as_f64() ? v->as_f64() : std::nullopt;
    };
    const std::string shown = game::devbridge::compact_json(*report);
    std::cout << "the storm watch's report: " << shown << "\n";
    EXPECT_TRUE(number("tower_dist_km")) << "the faced storm's tower never listed: " << shown;
    const auto contrast = number("tower_contrast");
    ASSERT_TRUE(contrast) << "no shot pair measured the tower: " << shown;
    EXPECT_GT(*contrast, 0.0) << "the tower stood out nowhere in its rectangle: " << shown;
    EXPECT_TRUE(number("thunder_heard")) << "the watch never listened: " << shown;
}

}  // namespace
