// The settings' audio tab as a player uses it, under Xvfb: the real menu with SDL's disk driver
// and its sound log on. The mouse opens the tab, drags World and Ambience to nothing, picks Mono
// and, while the title piece plays, turns the music off; the driver's file goes mono and then
// silent, the log holds the buses at -120 dB, the mono master and the piece's 4 s fade, and the
// page opened again shows what was set. Where to click comes from the same interface laid out
// headless at the window's size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/tests/scratch.hpp"
#include "client/frontend/frontend_plugin.hpp"
#include "client/frontend/key_art.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/ui/audit.hpp"
#include "client/x11_tests/sound_runs.hpp"
#include "platform/files.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"
#include "ui_toolkit/interaction.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Image = renderer::image::Rgba8Image;
using x11_test::run_tool;
using x11_test::xdo;

constexpr glm::vec2 WINDOW{1280, 720};

// A node's box in window pixels.
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::pair<int, int> centre() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
    int half_w() const { return (x1 - x0) / 2; }
    int half_h() const { return (y1 - y0) / 2; }
};

// The menu and its settings screen laid out headless at the window's size, the audio tab shown.
class Layout {
public:
    explicit Layout(const fs::path& dir) : t_(client::shell::FlowPlugin{}, true, WINDOW) {
        t_.w.insert_resource(client::shell::SettingsFile{dir / "layout-settings.json", false});
        t_.w.insert_resource(client::frontend::KeyArtImage{dir / "none.jpg", std::nullopt, std::nullopt, 0, 0});
        t_.app.add_plugin(client::frontend::FrontendPlugin{{}, std::string("bot")});
        EXPECT_TRUE(t_.settle_fonts());
        settle();
        menu_settings_ = box("menu.settings");
        press("menu.settings");
        audio_tab_ = box("settings.tab.audio");
        back_ = box("settings.back");
        press("settings.tab.audio");
    }
    std::optional<Box> box(std::string_view id) {
        const auto n = client::ui::find_node_by_id(t_.w, id);
        if (!n) return std::nullopt;
        const glm::vec2 half = n->node.size * n->transform.scale / 2.0f;
        const glm::vec2 at = n->transform.translation;
        return Box{int(std::lround(at.x - half.x)), int(std::lround(at.y - half.y)), int(std::lround(at.x + half.x)),
                   int(std::lround(at.y + half.y))};
    }
    std::optional<Box> menu_settings_, audio_tab_, back_;

private:
    void settle() {
        for (int i = 0; i < 8; ++i) t_.step(0.25);
    }
    void press(std::string_view id) {
        const engine::Entity e = t_.by_id(id);
        ASSERT_FALSE(e.is_none()) << id;
        t_.w.send(ui_toolkit::Activate{e});
        settle();
    }
    client::shell::testing::ShellApp t_;
};

// The share of a slider's track, along its middle row, drawn in the white of its fill.
float filled(const Image& im, const Box& slider) {
    const int y = slider.centre().second;
    int white = 0, all = 0;
    for (int x = slider.x0 + 12; x < slider.x1 - 12; ++x, ++all) {
        if (x < 0 || y < 0 || x >= int(im.width) || y >= int(im.height)) continue;
        const std::uint8_t* p = &im.pixels[(std::size_t(y) * im.width + std::size_t(x)) * 4];
        white += p[0] > 230 && p[1] > 230 && p[2] > 230 ? 1 : 0;
    }
    return all ? float(white) / float(all) : 0.0F;
}

// Whether a choice shows selected: its frame, white only then, drawn along nine tenths of its
// top and bottom edges between the rounded corners.
bool chosen(const Image& im, const Box& b) {
    const auto edge = [&](int y_mid) {
        int white = 0, all = 0;
        for (int x = b.x0 + 16; x < b.x1 - 16; ++x, ++all)
            for (int y = y_mid - 3; y <= y_mid + 3; ++y) {
                if (x < 0 || y < 0 || x >= int(im.width) || y >= int(im.height)) continue;
                const std::uint8_t* p = &im.pixels[(std::size_t(y) * im.width + std::size_t(x)) * 4];
                if (std::min({p[0], p[1], p[2]}) > 200) {
                    ++white;
                    break;
                }
            }
        return all > 0 && white * 10 >= all * 9;
    };
    return edge(b.y0) && edge(b.y1 - 1);
}

// How many pixels of a box are near white, as a label's text is once its screen has faded in.
int lit(const Image& im, const Box& b) {
    int n = 0;
    for (int y = std::max(b.y0, 0); y < std::min(b.y1, int(im.height)); ++y)
        for (int x = std::max(b.x0, 0); x < std::min(b.x1, int(im.width)); ++x) {
            const std::uint8_t* p = &im.pixels[(std::size_t(y) * im.width + std::size_t(x)) * 4];
            n += p[0] > 200 && p[1] > 200 && p[2] > 200 ? 1 : 0;
        }
    return n;
}

// The last `seconds` of the driver's file as interleaved left and right samples.
std::vector<float> tail_samples(const fs::path& file, double seconds) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    const auto want = static_cast<std::streamoff>(seconds * 48000.0) * 8;
    const std::streamoff from = std::max<std::streamoff>(0, (size - want) / 8 * 8);
    in.seekg(from);
    std::vector<float> out(static_cast<std::size_t>((size - from) / 4));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 4));
    return out;
}

float loudest(const std::vector<float>& s) {
    float m = 0.0F;
    for (const float v : s) m = std::max(m, std::abs(v));
    return m;
}

// The largest difference between a frame's two channels.
float channel_gap(const std::vector<float>& s) {
    float m = 0.0F;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) m = std::max(m, std::abs(s[i] - s[i + 1]));
    return m;
}

class AudioPageX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
        if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
        x11_test::skip_leak_check_in_children();
        dir_ = test_scratch::own_folder(TZN_TEST_SCRATCH, "audio-page-x11");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        audio_.emplace(dir_ / "out.raw");
    }
    void TearDown() override { audio_.reset(); }
    fs::path dir_;
    std::optional<x11_test::DiskAudio> audio_;
};

TEST_F(AudioPageX11, WorldMonoAndMusicOffAreHeardAtOnceAndTheReopenedPageShowsThem) {
    const fs::path settings = dir_ / "settings.json";
    std::ofstream(settings) << "{}\n";
    const fs::path log_path = dir_ / "sound.jsonl";
    game_test::ClientRun run({"--menu", "--data-dir", (dir_ / "data").string(), "--settings", settings.string(), "--name", "bot",
                              "--resolution", "1280x720", "--disable", "shadows", "--music-first-s", "1", "--music",
                              "frequent", "--sound-log", log_path.string()});
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(run.wait_for("music: bank 50 roots", 300s)) << "awaited the music bank's line\n" << run.err();
    std::string id;
    for (const auto end = std::chrono::steady_clock::now() + 60s; id.empty() && std::chrono::steady_clock::now() < end;) {
        id = run_tool("xdotool", {"search", "--pid", std::to_string(run.pid()), "--name", "terravell-zint"});
        if (id.empty()) std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(id.empty()) << "awaited the client's window\n" << run.err();
    const std::string window = id.substr(0, id.find('\n'));
    const auto shot = [&] { return x11_test::read_xwd(run_tool("xwd", {"-id", window, "-silent"})); };
    const auto keep = [&](const std::string& name, const std::optional<Image>& image) {
        if (image) {
            EXPECT_TRUE(renderer::image::save_png(dir_ / name, *image).has_value());
        }
    };
    const auto until = [&](const std::function<bool()>& f) {
        for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
            if (f()) return true;
            std::this_thread::sleep_for(200ms);
        }
        return f();
    };
    const auto move_to = [&](std::pair<int, int> at) {
        return xdo({"mousemove", "--window", window, std::to_string(at.first), std::to_string(at.second)});
    };
    const auto click = [&](const Box& b) { return move_to(b.centre()) && xdo({"click", "1"}); };
    // Polls until the box differs from `before` by more than a faint animation would.
    const auto changed_at = [&](const Image& before, const Box& b) -> std::optional<Image> {
        std::optional<Image> now;
        const bool moved = until([&] {
            now = shot();
            return now && x11_test::difference_near(before, *now, b.centre(), b.half_w(), b.half_h()) > 6.0;
        });
        return moved ? now : std::nullopt;
    };

    Layout layout(dir_);
    ASSERT_FALSE(HasFailure());
    const auto world = layout.box("settings.audio.world"), world_value = layout.box("settings.audio.world.value");
    const auto ambience = layout.box("settings.audio.ambience"), ambience_value = layout.box("settings.audio.ambience.value");
    const auto speakers = layout.box("settings.audio.output.speakers"), mono = layout.box("settings.audio.output.mono");
    const auto frequent = layout.box("music.frequency.frequent"), off = layout.box("music.frequency.off");
    const auto content = layout.box("settings.content");
    ASSERT_TRUE(layout.menu_settings_ && layout.audio_tab_ && layout.back_ && world && world_value && ambience &&
                ambience_value && speakers && mono && frequent && off && content);
    ASSERT_LE(off->y1, content->y1) << "the music page lies within the tab's panel at this size";
    // The controls the test sets: the page as first shown and as reopened differ in each.
    const std::vector<std::pair<std::string, Box>> controls{
        {"world slider", *world},   {"world value", *world_value}, {"ambience slider", *ambience},
        {"ambience value", *ambience_value}, {"speakers", *speakers}, {"mono", *mono},
        {"frequent", *frequent},    {"off", *off}};
    const x11_test::Region panel{std::uint32_t(content->x0), std::uint32_t(content->y0), std::uint32_t(content->x1),
                                 std::uint32_t(content->y1)};
    const auto still = [&] { return x11_test::still_picture(shot, [] { std::this_thread::sleep_for(300ms); }, panel); };

    // A button is clicked once its label is drawn in full: a screen fading in takes no clicks.
    const auto click_shown = [&](const Box& b, int pixels) {
        return until([&] {
            const auto now = shot();
            return now && lit(*now, b) > pixels;
        }) && click(b);
    };
    // The Audio tab clicked until its pane shows: on a loaded machine a click on a screen just
    // opened is now and then not taken, and a player clicks again.
    const auto open_audio_tab = [&](const std::function<bool(const Image&)>& pane_shown) -> std::optional<Image> {
        for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
            if (!click_shown(*layout.audio_tab_, 40)) break;
            for (const auto give_up = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < give_up;) {
                auto now = shot();
                if (now && pane_shown(*now)) return now;
                std::this_thread::sleep_for(200ms);
            }
        }
        return std::nullopt;
    };
    // Pictures to compare are taken with the pointer over a bare corner of the panel, none of
    // the controls hovered.
    const auto rest = [&] { return move_to({content->x1 - 8, content->y1 - 8}) ? still() : std::nullopt; };
    // A choice is clicked once its label is drawn in full, and again until its selected look
    // shows: two pictures alike may be one slow frame read twice, and a click sent before the
    // window has drawn the pointer over the choice is now and then not taken. Clicking a chosen
    // choice again keeps it.
    const auto choose = [&](const Box& b) -> std::optional<Image> {
        for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
            if (!move_to(b.centre()) || !click_shown(b, 20)) return std::nullopt;
            for (const auto give_up = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < give_up;) {
                auto now = shot();
                if (now && chosen(*now, b)) return now;
                std::this_thread::sleep_for(200ms);
            }
        }
        return std::nullopt;
    };

    // The menu, then its Settings button, then the Audio tab, each once the picture shows it.
    std::optional<Image> menu = still();
    ASSERT_TRUE(menu) << "awaited a still menu";
    keep("menu.png", menu);
    ASSERT_TRUE(click_shown(*layout.menu_settings_, 60)) << "awaited the menu's Settings button";
    // The tab's pane fades in: its full sliders are drawn in full white once it is in.
    const auto full = [&](const Image& im) { return filled(im, *world) > 0.95F && filled(im, *ambience) > 0.95F; };
    ASSERT_TRUE(open_audio_tab(full)) << "awaited the audio tab";
    const std::optional<Image> first = rest();
    ASSERT_TRUE(first && full(*first)) << "awaited a still audio tab";
    keep("audio-first.png", first);

    // A slider dragged from its thumb at the right end past its left end, as a player would: the
    // thumb hovered first, then held while the pointer goes to the middle, where the drawn fill
    // shows the press taken, and on past the left end until the fill is gone.
    const auto drag_to_nothing = [&](const Box& slider) {
        if (!move_to({slider.x1 - 2, slider.centre().second}) || !still() || !xdo({"mousedown", "1"})) return false;
        const auto fill_until = [&](float lo, float hi) {
            return until([&] {
                const auto now = shot();
                const float f = now ? filled(*now, slider) : -1.0F;
                return f >= lo && f <= hi;
            });
        };
        const bool moved = move_to(slider.centre()) && fill_until(0.3F, 0.7F) &&
                           move_to({slider.x0 - 40, slider.centre().second}) && fill_until(0.0F, 0.05F);
        return xdo({"mouseup", "1"}) && moved;
    };
    // World, and Ambience, whose wind bed the menu plays, so that the driver's file then holds
    // the music and the interface's cues alone.
    ASSERT_TRUE(drag_to_nothing(*world)) << "awaited World's fill to go";
    ASSERT_TRUE(drag_to_nothing(*ambience)) << "awaited Ambience's fill to go";
    ASSERT_TRUE(choose(*mono)) << "awaited Mono to be selected";

    // The title piece plays: sound in every half second of the file's last two (longer than an
    // interface cue), the two channels the same.
    ASSERT_TRUE(until([&] {
        const std::vector<float> s = tail_samples(audio_->file(), 2.0);
        const std::size_t half = 48000;  // samples of both channels in half a second
        if (s.size() < 4 * half || channel_gap(s) != 0.0F) return false;
        for (std::size_t at = 0; at + half <= s.size(); at += half)
            if (loudest({s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(at + half)}) <= 0.001F) return false;
        return true;
    })) << "awaited two seconds of mono music in the driver's file\n"
        << run.err();

    // Off: the piece fades out and the file falls silent.
    ASSERT_TRUE(choose(*off)) << "awaited Off to be selected";
    ASSERT_TRUE(until([&] { return loudest(tail_samples(audio_->file(), 1.0)) < 1e-4F; }))
        << "awaited the driver's file to fall silent after Off";
    const std::optional<Image> set = rest();
    ASSERT_TRUE(set);
    keep("audio-set.png", set);

    // Back to the menu, then the tab once more: it shows what was set, not what it first showed.
    ASSERT_TRUE(click(*layout.back_));
    ASSERT_TRUE(changed_at(*set, *world)) << "awaited the menu after Back";
    const std::optional<Image> menu_again = rest();
    ASSERT_TRUE(menu_again) << "awaited a still menu after Back";
    keep("menu-again.png", menu_again);
    ASSERT_TRUE(click_shown(*layout.menu_settings_, 60)) << "awaited the menu's Settings button again";
    // Once faded in, the tab's sliders are drawn (the World and Ambience thumbs at the left end,
    // the Interface fill in full) and every control looks as it was left.
    const auto interface = layout.box("settings.audio.ui");
    ASSERT_TRUE(interface);
    const auto drawn = [&](const Image& im) { return filled(im, *interface) > 0.95F; };
    ASSERT_TRUE(open_audio_tab(drawn)) << "awaited the audio tab again";
    ASSERT_TRUE(move_to({content->x1 - 8, content->y1 - 8}));
    const auto as_left = [&](const Image& im) {
        for (const auto& [name, b] : controls)
            if (x11_test::difference_near(*set, im, b.centre(), b.half_w(), b.half_h()) >= 3.0) return false;
        return true;
    };
    std::optional<Image> reopened;
    const bool shown = until([&] {
        reopened = shot();
        return reopened && as_left(*reopened);
    });
    keep("audio-reopened.png", reopened);
    ASSERT_TRUE(shown) << "awaited the reopened audio tab to look as it was left";
    EXPECT_LT(filled(*reopened, *world), 0.05F) << "World at nothing";
    EXPECT_LT(filled(*reopened, *ambience), 0.05F) << "Ambience at nothing";
    for (const auto& [name, b] : controls) {
        EXPECT_GT(x11_test::difference_near(*first, *reopened, b.centre(), b.half_w(), b.half_h()), 6.0)
            << name << ": not as first shown";
    }

    run.signal(SIGTERM);
    ASSERT_EQ(run.wait(120s), 0) << run.err();
    const std::vector<json> log = x11_test::read_sound_log(log_path);
    ASSERT_FALSE(log.empty()) << run.err();
    const auto first_of = [&](const std::function<bool(const json&)>& f) -> std::optional<json> {
        for (const json& j : log)
            if (f(j)) return j;
        return std::nullopt;
    };
    const auto last_of = [&](const std::function<bool(const json&)>& f) -> std::optional<json> {
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (f(*it)) return *it;
        return std::nullopt;
    };
    // A drag passes through the levels between: the bus ends at nothing.
    const auto world_bus = last_of([](const json& j) { return j["kind"] == "bus" && j["bus"] == "world"; });
    ASSERT_TRUE(world_bus) << "no world bus record";
    EXPECT_EQ(world_bus->at("gain_db").get<double>(), -120.0);
    const auto master = first_of([](const json& j) { return j["kind"] == "bus" && j["bus"] == "master" && j["mode"] == "mono"; });
    ASSERT_TRUE(master) << "no mono master record";
    EXPECT_EQ(master->at("gain_db").get<double>(), 0.0) << "the master at full";
    const auto piece = first_of([](const json& j) { return j["kind"] == "piece"; });
    ASSERT_TRUE(piece) << "no piece";
    EXPECT_EQ(piece->at("reason"), "title");
    const auto ambience_bus = last_of([](const json& j) { return j["kind"] == "bus" && j["bus"] == "ambience"; });
    ASSERT_TRUE(ambience_bus) << "no ambience bus record";
    EXPECT_EQ(ambience_bus->at("gain_db").get<double>(), -120.0);
    const auto end = first_of([](const json& j) { return j["kind"] == "piece_end"; });
    ASSERT_TRUE(end) << "the piece was not ended";
    EXPECT_EQ(end->at("why"), "off");
    EXPECT_FLOAT_EQ(end->at("fade_s").get<float>(), 4.0F);
    EXPECT_GT(end->at("t_audio").get<double>(), piece->at("t_audio").get<double>());
    EXPECT_LT(world_bus->at("t_audio").get<double>(), master->at("t_audio").get<double>()) << "World first, then Mono";
    EXPECT_TRUE(run.logged("music stats: frequency=off")) << run.err();
    // The file keeps what the pages set.
    const json saved = json::parse(platform::read_file(settings, 1 << 20).value_or("{}"));
    EXPECT_EQ(saved.value(json::json_pointer("/audio/world"), -1.0), 0.0) << saved.dump();
    EXPECT_EQ(saved.value(json::json_pointer("/audio/ambience"), -1.0), 0.0) << saved.dump();
    EXPECT_EQ(saved.value(json::json_pointer("/audio/output"), std::string()), "mono") << saved.dump();
    EXPECT_EQ(saved.value(json::json_pointer("/music/frequency"), std::string()), "off") << saved.dump();
}

}  // namespace
