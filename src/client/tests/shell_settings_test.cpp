// The settings file: its exact form, writers that keep each other's
// sections, the refused files and their warnings, the ".bad" copies.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "client/shell/graphics_section.hpp"
#include "client/shell/settings_sections.hpp"
#include "client/shell/settings_store.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "engine/log.hpp"
#include "platform/testing/refused_flush.hpp"

namespace client_shell_settings_test {

namespace fs = std::filesystem;
namespace json = base::json;
using namespace client::shell;

namespace {

using client::shell::testing::sandbox;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Collects the warnings the store logs.
struct Warnings {
    std::vector<std::string> lines;
    Warnings() {
        engine::log::set_count_hook([this](engine::log::Level l, std::string_view target, std::string_view msg) {
            if (l == engine::log::Level::Warn && target == SETTINGS_LOG) lines.emplace_back(msg);
        });
    }
    ~Warnings() { engine::log::set_count_hook({}); }
};

}  // namespace

TEST(ShellSettings, FirstSaveCreatesTheFolderAndTheExactFile) {
    const fs::path home = sandbox();
    const fs::path file = home / "share" / "terravell-zint" / "settings.json";
    SettingsFiles files = std::vector<fs::path>{file};
    LoadedSettings loaded = load_settings(files);
    EXPECT_TRUE(loaded.doc.is_object());
    EXPECT_EQ(loaded.doc.size(), 0u);
    AudioSettings audio;
    audio.master = 0.333f;
    audio.output = AudioOutput::Headphones;
    ASSERT_TRUE(save_section(loaded, "audio", audio_settings_json(audio)));
    ASSERT_TRUE(save_section(loaded, "name", json::Value("Ada")));
    EXPECT_EQ(slurp(file),
              "{\n  \"audio\": {\n    \"ambience\": 1,\n    \"dynamics\": \"comfortable\",\n    \"master\": 0.33,\n"
              "    \"output\": \"headphones\",\n    \"players\": 1,\n    \"ui\": 1,\n    \"water\": 1,\n"
              "    \"world\": 1\n  },\n  \"format\": 2,\n  \"name\": \"Ada\"\n}");
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    EXPECT_EQ(load_player_name(files), "Ada");
}

// A data folder that is a link to a drive not mounted is named by the save, and nothing is made
// where the link points.
TEST(ShellSettings, ASaveIntoAFolderLinkedToNothingNamesTheLink) {
    const fs::path home = sandbox();
    fs::create_symlink(home / "unmounted", home / "share");
    LoadedSettings loaded = load_settings(std::vector<fs::path>{home / "share" / "terravell-zint" / "settings.json"});
    const auto saved = save_section(loaded, "name", json::Value("Ada"));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find((home / "share").string() + " is a link to " + (home / "unmounted").string() +
                                         ", which does not exist"),
              std::string::npos)
        << saved.error().message;
    EXPECT_FALSE(fs::exists(home / "unmounted"));
}

// A setting is saved on the frame thread as it changes: the save must not wait for the disk,
// so a disk that refuses to flush still takes it.
TEST(ShellSettings, SaveDoesNotWaitForTheDisk) {
    const fs::path file = sandbox() / "settings.json";
    LoadedSettings loaded = load_settings(std::vector<fs::path>{file});
    const auto saved = platform::testing::with_flushes_refused(
        [&] { return save_section(loaded, "audio", audio_settings_json(AudioSettings{})); });
    ASSERT_TRUE(saved) << "the flush filter could not be set";
    ASSERT_TRUE(*saved) << saved->error().message;
    EXPECT_NE(load_settings(std::vector<fs::path>{file}).doc.find("audio"), nullptr);
}

TEST(ShellSettings, TwoWritersKeepEachOthersSections) {
    const fs::path file = sandbox() / "settings.json";
    SettingsFiles files = std::vector<fs::path>{file};
    LoadedSettings a = load_settings(files);  // both loaded before either saves
    LoadedSettings b = load_settings(files);
    ASSERT_TRUE(save_section(a, "audio", audio_settings_json(AudioSettings{})));
    ASSERT_TRUE(save_window_section(b, WindowRect{-1280, -20, 1280, 720, 0}));
    const LoadedSettings after = load_settings(files);
    ASSERT_NE(after.doc.find("audio"), nullptr);
    const json::Value* window = after.doc.find("window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->find("x")->as_i64(), -1280);
    EXPECT_EQ(*window->find("mode")->as_string(), "windowed");
    // No record replaces the object with null.
    ASSERT_TRUE(save_window_section(b, WindowRect{}));
    EXPECT_TRUE(load_settings(files).doc.find("window")->is_null());
    EXPECT_NE(load_settings(files).doc.find("audio"), nullptr);
}

TEST(ShellSettings, RefusedFilesWarnUseDefaultsAndMoveToBad) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"array", "[1, 2]", "not a JSON object"},
        {"duplicate key", R"({"ui": {"scale": 1.2}, "ui": {}})", "duplicate"},
        {"cut off", R"({"ui": {"scale": 1.2)", "line 1"},
        {"comment", "{\"a\": 1 // x\n}", "line 1"},
        {"bad utf-8", "{\"a\": \"\xff\"}", "line 1"},
        {"trailing text", "{} {}", "line 1"},
        {"too large", "{\"a\": \"" + std::string(SETTINGS_MAX_BYTES, 'x') + "\"}", "larger than"},
    };
    const fs::path dir = sandbox();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "settings.json";
        fs::remove(file.string() + ".bad");
        put(file, c.bytes);
        Warnings seen;
        LoadedSettings loaded = load_settings(std::vector<fs::path>{file});
        EXPECT_TRUE(loaded.unreadable);
        EXPECT_EQ(read_ui_settings(loaded.doc.find("ui")), UiSettings{});
        ASSERT_EQ(seen.lines.size(), 1u);
        EXPECT_EQ(seen.lines[0].rfind(file.string() + ": corrupt (", 0), 0u) << seen.lines[0];
        EXPECT_NE(seen.lines[0].find(c.reason), std::string::npos) << seen.lines[0];
        EXPECT_TRUE(seen.lines[0].ends_with("); defaults used, renamed .bad on the next save")) << seen.lines[0];
        EXPECT_EQ(slurp(file), c.bytes);  // kept until the next save
        ASSERT_TRUE(save_section(loaded, "ui", json::Value::object()));
        EXPECT_EQ(slurp(file.string() + ".bad"), c.bytes);
        EXPECT_EQ(slurp(file), "{\n  \"format\": 2,\n  \"ui\": {}\n}");
    }
}

// A file the reader takes, with a key of the user's own that the written form (one value a line,
// indented) makes larger than the reader takes: a save must fail and keep the file, where it
// wrote one that the next start moved aside as corrupt, every section with it.
TEST(ShellSettings, ASaveTooLargeToReadBackFailsAndKeepsTheFile) {
    const fs::path file = sandbox() / "settings.json";
    std::string blob = R"({"audio": {"master": 0.25}, "mine": [0)";
    while (blob.size() < SETTINGS_MAX_BYTES * 3 / 4) blob += ",0";
    blob += "]}";
    put(file, blob);
    SettingsFiles files = std::vector<fs::path>{file};
    LoadedSettings loaded = load_settings(files);
    ASSERT_FALSE(loaded.unreadable);
    const auto saved = save_section(loaded, "ui", json::Value::object());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message.rfind(file.string() + ": ", 0), 0u) << saved.error().message;
    EXPECT_NE(saved.error().message.find("larger than"), std::string::npos) << saved.error().message;
    EXPECT_EQ(slurp(file), blob);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    Warnings seen;
    const LoadedSettings again = load_settings(files);
    EXPECT_TRUE(seen.lines.empty()) << seen.lines.front();
    EXPECT_EQ(read_audio_settings(again.doc.find("audio")).master, 0.25f);
}

// A file that goes bad while the game runs (a hand edit with a slip, a folder put in its place)
// is named by the next save's own reading, as the start names it: the corrupt one was moved to
// ".bad" and replaced by the one section without a word in the log, and the folder's reason
// never showed.
TEST(ShellSettings, AFileThatWentBadSinceTheStartIsNamedByTheSave) {
    const struct {
        const char* what;
        void (*spoil)(const fs::path&);
        std::string line_end;
        bool saved;  // the spoilt file goes aside and the section is written; a folder stays
    } cases[] = {
        {"hand edit", [](const fs::path& p) { put(p, R"({"audio": {"master": 0.25},})"); },
         "); defaults used, renamed .bad on the next save", true},
        {"folder", [](const fs::path& p) { fs::remove(p), fs::create_directories(p); }, ": Is a directory; skipped", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = sandbox() / "settings.json";
        put(file, R"({"audio": {"master": 0.25}})");
        LoadedSettings loaded = load_settings(std::vector<fs::path>{file});
        ASSERT_FALSE(loaded.unreadable);
        c.spoil(file);
        Warnings seen;
        EXPECT_EQ(static_cast<bool>(save_section(loaded, "ui", json::Value::object())), c.saved);
        ASSERT_EQ(seen.lines.size(), 1u);
        EXPECT_EQ(seen.lines[0].rfind(file.string() + ": ", 0), 0u) << seen.lines[0];
        EXPECT_TRUE(seen.lines[0].ends_with(c.line_end)) << seen.lines[0];
    }
}

// A file already bad at the start is named by the load, and the saves that follow while it stays
// as it was do not name it again, each save a line more; one that goes bad again after a save
// moved it aside is named once more.
TEST(ShellSettings, AFileBadAtTheStartIsNamedOnceUntilItGoesBadAgain) {
    const struct {
        const char* what;
        void (*spoil)(const fs::path&);
        bool saved;
    } cases[] = {
        {"hand edit", [](const fs::path& p) { put(p, R"({"audio": {"master": 0.25},})"); }, true},
        {"folder", [](const fs::path& p) { fs::remove_all(p), fs::create_directories(p); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = sandbox() / "settings.json";
        fs::remove_all(file);
        c.spoil(file);
        Warnings seen;
        LoadedSettings loaded = load_settings(std::vector<fs::path>{file});
        ASSERT_EQ(seen.lines.size(), 1u);
        for (int save = 0; save < 2; ++save)
            EXPECT_EQ(static_cast<bool>(save_section(loaded, "ui", json::Value::object())), c.saved);
        EXPECT_EQ(seen.lines.size(), 1u) << seen.lines.back();
        if (!c.saved) continue;
        c.spoil(file);
        EXPECT_TRUE(save_section(loaded, "ui", json::Value::object()));
        ASSERT_EQ(seen.lines.size(), 2u);
        EXPECT_EQ(seen.lines[1], seen.lines[0]);
    }
}

// The save that moves a corrupt file aside ends what was named of it: the same damage in the
// file it wrote, met by the very next save, is news and named again before that save moves it
// aside in turn, whether the first damage was there at the start or came after.
TEST(ShellSettings, AFileBadAgainRightAfterTheSaveThatMovedItAsideIsNamedAgain) {
    for (const bool bad_at_start : {true, false}) {
        SCOPED_TRACE(bad_at_start ? "bad at the start" : "went bad after the start");
        const fs::path file = sandbox() / "settings.json";
        const auto spoil = [&] { put(file, R"({"audio": {"master": 0.25},})"); };
        fs::remove_all(file);
        fs::remove_all(fs::path(file.string() + ".bad"));
        if (bad_at_start)
            spoil();
        else
            put(file, R"({"format": 2})");
        Warnings seen;
        LoadedSettings loaded = load_settings(std::vector<fs::path>{file});
        if (!bad_at_start) spoil();
        // The save that names the damage (or finds it named by the load) and moves the file aside.
        ASSERT_TRUE(save_section(loaded, "ui", json::Value::object()));
        ASSERT_EQ(seen.lines.size(), 1u);
        EXPECT_TRUE(fs::exists(fs::path(file.string() + ".bad")));
        spoil();
        EXPECT_TRUE(save_section(loaded, "ui", json::Value::object()));
        ASSERT_EQ(seen.lines.size(), 2u);
        EXPECT_EQ(seen.lines[1], seen.lines[0]);
    }
}

TEST(ShellSettings, SectionsOfTheWrongTypeAreNamedOnceAndReadAsDefaults) {
    const fs::path file = sandbox() / "settings.json";
    put(file, R"({"audio": 3, "format": 2, "hotbar": {"0": "stone"}, "mystery": 1, "servers": [], )"
              R"("ui": "big", "window": null, "graphics": [], "controls": {"sensitivity": 2}})");
    const SettingsFiles files = std::vector<fs::path>{file};
    Warnings seen;
    LoadedSettings loaded = load_settings(files);
    EXPECT_FALSE(loaded.unreadable);
    const std::vector<std::string> expected = {
        R"(settings: section "audio" is a number, not an object; defaults used)",
        R"(settings: section "hotbar" is an object, not an array; defaults used)",
        R"(settings: section "ui" is a string, not an object; defaults used)",
        R"(settings: section "graphics" is an array, not an object; defaults used)",
    };
    EXPECT_EQ(seen.lines, expected);
    EXPECT_EQ(loaded.warnings, expected);
    EXPECT_EQ(read_audio_settings(loaded.doc.find("audio")), AudioSettings{});
    EXPECT_EQ(read_ui_settings(loaded.doc.find("ui")), UiSettings{});

    // Saving the name reads the file again without repeating the start's warnings, and a
    // section saved over a wrong one is no longer reported.
    seen.lines.clear();
    save_player_name(files, "Ada");
    EXPECT_TRUE(seen.lines.empty()) << seen.lines.front();
    ASSERT_TRUE(save_section(loaded, "audio", audio_settings_json(AudioSettings{})));
    const LoadedSettings again = load_settings(files);
    // The saved file's keys are sorted.
    EXPECT_EQ(again.warnings, (std::vector<std::string>{expected[3], expected[1], expected[2]}));
}

// A hand-edited file: each value its reader cannot take is named once with what is used
// instead (sections in the document's order, keys in the reader's), and the good values beside
// it are kept.
TEST(ShellSettings, BadValuesFallBackOneByOneAndAreNamed) {
    const fs::path file = sandbox() / "settings.json";
    put(file, R"({"audio": {"master": 0.5, "world": "loud", "water": 3, "output": "off", "dynamics": "cinematic"},)"
              R"( "graphics": {"radius": 9, "clouds": "sparkly", "waves": "yes", "horizon_m": 3000, "foliage_m": 32,)"
              R"( "preset": "custom", "base": "custom"},)"
              R"( "ui": {"scale": 9, "key_hints": false, "reduce_motion": null}})");
    Warnings seen;
    const LoadedSettings loaded = load_settings(std::vector<fs::path>{file});
    const std::vector<std::string> expected = {
        R"(settings: audio.world "loud" is not a number; 1 used)",
        R"(settings: audio.water 3 is outside 0..1; 1 used)",
        R"(settings: audio.output "off" is not speakers, headphones or mono; speakers used)",
        R"(settings: graphics.horizon_m 3000 is not 2048 or 4096; 4096 used)",
        R"(settings: graphics.base "custom" is not low, medium or high; medium used)",
        R"(settings: graphics.clouds "sparkly" is not off, low, medium or high; medium used)",
        R"(settings: graphics.waves "yes" is not true or false; true used)",
        R"(settings: ui.scale 9 is outside 0.8..1.5; 1.5 used)",
        R"(settings: ui.reduce_motion null is not true or false; false used)",
    };
    EXPECT_EQ(seen.lines, expected);
    EXPECT_EQ(loaded.warnings, expected);

    const AudioSettings audio = read_audio_settings(loaded.doc.find("audio"));
    EXPECT_EQ(audio.master, 0.5f);
    EXPECT_TRUE(audio.cinematic);
    const GraphicsSection graphics = read_graphics_settings(*loaded.doc.find("graphics"));
    EXPECT_EQ(graphics.radius, 9u);
    EXPECT_EQ(graphics.foliage, 32u);
    EXPECT_EQ(graphics.preset, PresetWord::Custom);
    EXPECT_FALSE(read_ui_settings(loaded.doc.find("ui")).key_hints);

    // What the writers produce reads back without a word.
    put(file, "{\"audio\": " + json::to_json_text(audio_settings_json(audio), json::Style::compact()) +
                  ", \"graphics\": " + json::to_json_text(graphics_section_json(graphics), json::Style::compact()) +
                  R"(, "ui": {"scale": 1.2, "key_hints": true, "reduce_motion": false}})");
    seen.lines.clear();
    EXPECT_TRUE(load_settings(std::vector<fs::path>{file}).warnings.empty());
    EXPECT_TRUE(seen.lines.empty()) << seen.lines.front();
}

// Something other than a file at the settings path: the start must not wait on it, and no save
// may put a fresh document in its place.
TEST(ShellSettings, FolderOrPipeAtTheSettingsPathIsSkippedAndLeft) {
    const struct {
        const char* name;
        void (*make)(const fs::path&);
        std::string reason;
        bool (*still_there)(const fs::path&);
    } cases[] = {
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "Is a directory",
         [](const fs::path& p) { return fs::is_directory(p / "inside"); }},
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file",
         [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = sandbox();
        const fs::path file = dir / "settings.json";
        c.make(file);
        Warnings seen;
        LoadedSettings loaded = load_settings(std::vector<fs::path>{file});
        EXPECT_TRUE(loaded.unreadable);
        EXPECT_TRUE(loaded.corrupt.empty());
        ASSERT_EQ(seen.lines.size(), 1u);
        EXPECT_EQ(seen.lines[0], file.string() + ": " + c.reason + "; skipped");
        const auto saved = save_section(loaded, "ui", json::Value::object());
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message.rfind(file.string() + ": ", 0), 0u) << saved.error().message;
        EXPECT_TRUE(c.still_there(file));
        EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    }
}

// A file this user may not read (say, copied from another account) in a folder it may write:
// the save must fail and leave it, rather than put a fresh document in its place.
TEST(ShellSettingsDeathTest, UnreadableFileIsNeverWrittenOver) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs as another user and cannot remove what it made: it works in the folder
    // this process made (named in the environment it inherits), which goes when the test ends.
    constexpr const char* kDirVar = "TZN_UNREADABLE_SETTINGS_DIR";
    const char* given = std::getenv(kDirVar);
    const fs::path dir = given != nullptr ? fs::path(given) : sandbox();
    if (given == nullptr) ::setenv(kDirVar, dir.c_str(), 1);
    EXPECT_EXIT(
        {
            const fs::path file = dir / "settings.json";
            put(file, R"({"audio": {"master": 0.25}, "name": "Ada"})");
            fs::permissions(file, fs::perms::none);
            fs::permissions(dir, fs::perms::all);
            struct stat before{};
            if (::stat(file.c_str(), &before) != 0) std::_Exit(3);
            // Root reads every file: check as another user.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
            LoadedSettings loaded = load_settings(std::vector<fs::path>{file});
            const auto saved = save_section(loaded, "ui", json::Value::object());
            const bool refused = !saved && saved.error().message == file.string() + ": unreadable; left as it is";
            struct stat after{};
            const bool same = ::stat(file.c_str(), &after) == 0 && after.st_ino == before.st_ino &&
                              after.st_size == before.st_size && after.st_mtime == before.st_mtime;
            std::_Exit(loaded.unreadable && refused && same && !fs::exists(file.string() + ".tmp") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv(kDirVar);
}

TEST(ShellSettings, NoDataFolderAndNoStoreAtAll) {
    LoadedSettings none = load_settings(std::vector<fs::path>{});
    const auto failed = save_section(none, "audio", json::Value::object());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "");
    LoadedSettings absent = load_settings(std::nullopt);
    EXPECT_TRUE(save_section(absent, "audio", json::Value::object()));
    EXPECT_FALSE(load_player_name(std::nullopt));
}

TEST(ShellSettings, NewestDocumentWinsAndEqualTimesKeepTheFirst) {
    const fs::path dir = sandbox();
    const fs::path a = dir / "a.json", b = dir / "b.json";
    put(a, R"({"name": "Older"})");
    put(b, R"({"name": "Newer"})");
    const auto t = fs::last_write_time(a);
    fs::last_write_time(b, t + std::chrono::seconds(5));
    EXPECT_EQ(*load_settings(std::vector<fs::path>{a, b}).doc.find("name")->as_string(), "Newer");
    fs::last_write_time(b, t);
    EXPECT_EQ(*load_settings(std::vector<fs::path>{a, b}).doc.find("name")->as_string(), "Older");
    // Saved under a clock far ahead, past what std::filesystem reads.
    const timespec year_2400[2] = {{13569465600, 0}, {13569465600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), year_2400, 0), 0);
    EXPECT_EQ(*load_settings(std::vector<fs::path>{a, b}).doc.find("name")->as_string(), "Newer");
}

TEST(ShellSettings, PlayerNamesAreCheckedAndOlderValidOnesCount) {
    const fs::path dir = sandbox();
    const fs::path old_file = dir / "old.json", new_file = dir / "new.json";
    put(old_file, R"({"name": "Valid_1"})");
    const auto t = fs::last_write_time(old_file);
    struct Case {
        std::string value;
        std::string warning;
    };
    for (const Case& c : std::vector<Case>{
             {R"("abcdefghijklmnopq")", R"(settings: name "abcdefghijklmnopq" is not 1-16 ASCII letters, digits, _ or -; ignored)"},
             {R"("")", R"(settings: name "" is not 1-16 ASCII letters, digits, _ or -; ignored)"},
             {R"("a b")", R"(settings: name "a b" is not 1-16 ASCII letters, digits, _ or -; ignored)"},
             {"\"\xc3\xa9t\xc3\xa9\"", "settings: name \"\xc3\xa9t\xc3\xa9\" is not 1-16 ASCII letters, digits, _ or -; ignored"},
             {"12", "settings: name is 12, not a string"}}) {
        SCOPED_TRACE(c.value);
        put(new_file, "{\"name\": " + c.value + "}");
        fs::last_write_time(new_file, t + std::chrono::seconds(5));
        Warnings seen;
        EXPECT_EQ(load_player_name(std::vector<fs::path>{old_file, new_file}), "Valid_1");
        ASSERT_EQ(seen.lines.size(), 1u);
        EXPECT_EQ(seen.lines[0], c.warning);
    }
}

TEST(ShellSettingsSections, AudioReadsClampAndWritesTwoDecimals) {
    const auto read = [](std::string_view text) {
        auto v = json::parse(text);
        EXPECT_TRUE(v) << text;
        return read_audio_settings(&*v);
    };
    for (const char* odd : {R"("x")", "[1]", "null"}) EXPECT_EQ(read(odd), AudioSettings{}) << odd;
    EXPECT_EQ(read(R"({"master": -0.5})").master, 0.0f);
    EXPECT_EQ(read(R"({"master": 3})").master, 1.0f);
    EXPECT_EQ(read(R"({"master": 0.25})").master, 0.25f);
    EXPECT_EQ(read(R"({"master": "0.5"})").master, 1.0f);
    EXPECT_EQ(read(R"({"output": "off"})").output, AudioOutput::Speakers);
    EXPECT_EQ(read(R"({"output": "mono"})").output, AudioOutput::Mono);
    EXPECT_EQ(read(R"({"output": "Mono"})").output, AudioOutput::Speakers);
    EXPECT_TRUE(read(R"({"dynamics": "cinematic"})").cinematic);
    EXPECT_FALSE(read(R"({"dynamics": "comfortable"})").cinematic);
    // Past the range of a float a level is still a number and clamps: a huge negative one is
    // silence, not full volume.
    const struct {
        const char* text;
        float master;
        std::string note;
    } far[] = {
        {R"({"master": -1e39})", 0.0f, "settings: audio.master -1e+39 is outside 0..1; 0 used"},
        {R"({"master": 1e39})", 1.0f, "settings: audio.master 1e+39 is outside 0..1; 1 used"},
        // Past the range by less than a float can tell: still outside, and said so.
        {R"({"master": 1.000000001})", 1.0f, "settings: audio.master 1.000000001 is outside 0..1; 1 used"},
    };
    for (const auto& c : far) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        std::vector<std::string> notes;
        EXPECT_EQ(read_audio_settings(&*v, &notes).master, c.master) << c.text;
        EXPECT_EQ(notes, std::vector<std::string>{c.note}) << c.text;
    }

    AudioSettings s;
    s.master = 0.333f;
    s.world = 0.125f;
    s.water = std::nanf("");
    s.output = AudioOutput::Off;
    const json::Value out = audio_settings_json(s);
    EXPECT_EQ(out.find("master")->as_f64(), 0.33);
    EXPECT_EQ(out.find("world")->as_f64(), 0.13);
    EXPECT_TRUE(out.find("water")->is_null());
    EXPECT_EQ(*out.find("output")->as_string(), "speakers");
    EXPECT_EQ(read_audio_settings(&out).water, 1.0f);
}

TEST(ShellSettingsSections, UiReadsClampAndDefault) {
    const auto read = [](std::string_view text) {
        auto v = json::parse(text);
        EXPECT_TRUE(v) << text;
        return read_ui_settings(&*v);
    };
    EXPECT_EQ(read("[]"), UiSettings{});
    EXPECT_EQ(read_ui_settings(nullptr), UiSettings{});
    EXPECT_EQ(read(R"({"scale": 2})").scale, 1.5f);
    EXPECT_EQ(read(R"({"scale": 0.5})").scale, 0.8f);
    EXPECT_EQ(read(R"({"scale": 1.2})").scale, 1.2f);
    // Finite numbers past a float's range are clamped too, not taken for no number.
    EXPECT_EQ(read(R"({"scale": 1e39})").scale, 1.5f);
    EXPECT_EQ(read(R"({"scale": -1e39})").scale, 0.8f);
    EXPECT_TRUE(read(R"({"key_hints": "no"})").key_hints);
    EXPECT_FALSE(read(R"({"key_hints": false})").key_hints);
    EXPECT_FALSE(read(R"({"reduce_motion": 1})").reduce_motion);
    EXPECT_TRUE(read(R"({"reduce_motion": true})").reduce_motion);
}

TEST(ShellSettings, CandidatesFollowTheOptionsAndTheNameRoundTrips) {
    DataPaths paths;
    paths.settings_files = {"/data/settings.json"};
    EXPECT_EQ(select_settings_files(paths, fs::path("/x/mine.json"), true), (std::vector<fs::path>{"/x/mine.json"}));
    EXPECT_EQ(select_settings_files(paths, std::nullopt, true), std::nullopt);
    EXPECT_EQ(select_settings_files(paths, std::nullopt, false), paths.settings_files);
    EXPECT_EQ(select_settings_files(DataPaths{}, std::nullopt, false), std::vector<fs::path>{});

    const SettingsFiles files = std::vector<fs::path>{sandbox() / "settings.json"};
    save_player_name(files, "Ada-7");
    EXPECT_EQ(load_player_name(files), "Ada-7");
    const LoadedSettings loaded = load_settings(files);
    EXPECT_EQ(loaded.doc.find("format")->as_i64(), 2);
}

}  // namespace client_shell_settings_test
