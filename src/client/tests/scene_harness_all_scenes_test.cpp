/*
 * Checks a run that starts one child process for each scene and for each reference picture. The
 * first test compares only rewritten argument lists. The other two write a shell script into a
 * scratch folder, make it executable and hand it to run_all_scenes as the program, so real
 * processes run. The output folder ties the parts together: a reference child gets a sibling
 * folder named after its variant, its log and picture land there, and load_reference_capture later
 * finds the picture from the path of the scene's own capture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/tests/scratch.hpp"
#include "client/scene_harness/all_scenes.hpp"
#include "client/scene_harness/night_checks.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/table.hpp"
#include "client/tests/rgba_pixels.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace client::scene_harness::scene_harness_all_scenes_test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Whole lists are compared in order, so an option must keep its place and its spelling, either as
// two words or joined by "=". An option the parent lacks is added at the end.
TEST(SceneChildArgs, RewritesTheParentsLineForEachChild) {
    // The variant decides the change: "noclouds" adds clouds to the disabled list, while "clear"
    // sets the cloud cover to 0.0. A trailing slash is dropped before the suffix, so "a/b/"
    // becomes "a/b-clear". An option that ends the line without its value is joined to one, as in
    // "--disable=clouds".
    const struct {
        Args parent;
        std::string_view scene;
        // Empty for a table scene, whose output folder stays the parent's.
        std::optional<ChildReference> reference;  // with the parent's --out-dir
        Args child;
    } cases[] = {
        {{"--scene", "all", "--out-dir", "shots"}, "night-moon", ChildReference{"noclouds", "shots"},
         {"--scene", "night-moon", "--out-dir", "shots-noclouds", "--disable", "clouds"}},
        {{"--scene=all", "--out-dir=shots", "--disable=shadows"}, "night-moon", ChildReference{"noclouds", "shots"},
         {"--scene=night-moon", "--out-dir=shots-noclouds", "--disable=shadows,clouds"}},
        {{"--disable", "foliage", "--scene", "all", "--out-dir", "o"}, "cloud-shadow", ChildReference{"noclouds", "o"},
         {"--disable", "foliage,clouds", "--scene", "cloud-shadow", "--out-dir", "o-noclouds"}},
        {{"--out-dir", "o", "--scene", "all", "--disable"}, "night-moon", ChildReference{"noclouds", "o"},
         {"--out-dir", "o-noclouds", "--scene", "night-moon", "--disable=clouds"}},
        {{"--cloud-cover", "0.7", "--scene", "all", "--out-dir", "a/b/"}, "overcast-day", ChildReference{"clear", "a/b/"},
         {"--cloud-cover", "0.0", "--scene", "overcast-day", "--out-dir", "a/b-clear"}},
        // An arm: its word disabled, into the sibling folder the checks look in.
        {{"--scene", "all", "--out-dir", "shots/raster-high", "--disable", "foliage"}, "fire", ChildReference{"haze", "shots/raster-high"},
         {"--scene", "fire", "--out-dir", "shots/raster-high-haze", "--disable", "foliage,haze"}},
        // An arm's repeat: the same word disabled, into a folder of its own.
        {{"--scene", "all", "--out-dir", "shots/raster-high"}, "target-outline", ChildReference{"outline-repeat", "shots/raster-high"},
         {"--scene", "target-outline", "--out-dir", "shots/raster-high-outline-repeat", "--disable", "outline"}},
        // A table scene: only its name changes, so it writes into the parent's folder.
        {{"--scene", "all", "--out-dir", "o", "--disable", "foliage"}, "lake", std::nullopt,
         {"--scene", "lake", "--out-dir", "o", "--disable", "foliage"}},
        // The first match is the one set; "--scenery" is another option.
        {{"--scenery", "x", "--out-dir", "o", "--scene", "all", "--scene", "b"}, "lake", std::nullopt,
         {"--scenery", "x", "--out-dir", "o", "--scene", "lake", "--scene", "b"}},
        {{"--out-dir", "o", "--scene"}, "lake", std::nullopt, {"--out-dir", "o", "--scene=lake"}},
        {{"--out-dir", "o"}, "lake", std::nullopt, {"--out-dir", "o", "--scene", "lake"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scene_child_args(c.parent, c.scene, c.reference), c.child) << c.scene << " from " << c.parent[0];
    }
    // The suffix follows the full file name, extension included, and not the stem.
    EXPECT_EQ(suffixed_file_name("out/scenes", "noclouds"), fs::path("out/scenes-noclouds"));
    EXPECT_EQ(suffixed_file_name("a.png", "x"), fs::path("a.png-x"));
}

// The rewind is needed because the run leaves the stream at its end, and C requires repositioning
// between writing and reading. Reading stops at the first empty block.
std::string read_all(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    return text;
}

// Matches a complete line only. The first line has no newline before it and so needs its own test;
// a last line without a closing newline is not found.
bool has_line(const std::string& text, const std::string& line) {
    return text.starts_with(line + "\n") || text.find("\n" + line + "\n") != std::string::npos;
}

// Real children: a shell script stands in for the client, writing its capture unless its
// scene is one of those told to fail, to leave no capture or to kill itself.
TEST(AllScenesRunner, CountsEachChildFromItsOwnStatusAndCapture) {
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "all-scenes");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto table = scene_table();
    // The table must have at least nine scenes. The script matches these names in any output
    // folder, so none of the four may also be the scene of a reference run, or that reference
    // would end with a code not expected below.
    const std::string failing(table[2].name), killed(table[4].name), later(table[6].name), bare(table[8].name);
    const fs::path program = dir / "child.sh";
    {
        // The inner block closes the stream, so the script is completely written before a child
        // runs it.
        std::ofstream script(program);
        // The script keeps the previous word to read options given as two words. It lists its
        // arguments before choosing how to end, so failing children leave their list too. A scene
        // that matches no case writes an empty picture, which is enough to count as a capture.
        script << "#!/bin/sh\n"
                  "for a; do case $prev in --out-dir) out=$a;; esac; case $a in --scene=*) scene=${a#--scene=};; "
                  "--out-dir=*) out=${a#--out-dir=};; esac; prev=$a; done\n"
                  "printf '%s\\n' \"$@\" > \"$out/$scene.args\"\n"
                  "[ $scene = cloud-shadow ] && { echo \"child $scene\"; echo \"child $scene on stderr\" >&2; }\n"
                  "case $out/$scene in\n"
                  "  */" << failing << ") exit 3;;\n"
                  "  */" << killed << ") kill -KILL $$;;\n"
                  "  */" << later << ") exit 5;;\n"
                  "  */" << bare << "|*-noclouds/night-moon) exit 0;;\n"
                  "  *-clear/overcast-day) exit 4;;\n"
                  "esac\n"
                  ": > \"$out/$scene.png\"\n";
    }
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    const fs::path out_dir = dir / "out";
    fs::create_directories(out_dir);
    // A capture left from an earlier run is removed first and never counts.
    std::ofstream(out_dir / (bare + ".png")) << "stale";

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    const Args parent{"--scene=all", "--out-dir", out_dir.string(), "--disable", "foliage"};
    const int status = run_all_scenes(AllScenesRun{program, parent, out_dir, out, err});
    // Both streams are read before they are closed, because closing a tmpfile deletes it.
    const std::string stdout_text = read_all(out), stderr_text = read_all(err);
    std::fclose(out);
    std::fclose(err);

    // In table order the failing scenes report 3, 1, 5 and 1, and the run returns the first of
    // them, not the largest. The references' 1 and 4 do not affect it, although their lines come
    // earlier.
    EXPECT_EQ(status, 3) << stdout_text << stderr_text;
    const fs::path noclouds = dir / "out-noclouds", clear = dir / "out-clear";
    const auto reference = [](std::string_view v, std::string_view s, int code, const fs::path& folder) {
        return "reference " + std::string(v) + " " + std::string(s) + ": exit " + std::to_string(code) +
               ", not counted (log " + (folder / (std::string(s) + ".log")).string() + ")";
    };
    // The script ends the night-moon reference with 0 but without a picture, so it is reported as
    // 1. The overcast-day reference keeps its own code, 4.
    Args expected{reference("noclouds", "cloud-shadow", 0, noclouds), reference("noclouds", "night-moon", 1, noclouds),
                  reference("noclouds", "night-starlit", 0, noclouds), reference("clear", "overcast-day", 4, clear)};
    // Relies on REFERENCE_RUNS starting with the four cloud references in the order above; the
    // script lets the remaining ones succeed.
    for (std::size_t i = expected.size(); i < REFERENCE_RUNS.size(); ++i) {
        const ReferenceRun& arm = REFERENCE_RUNS[i];
        expected.push_back(reference(arm.variant, arm.scene, 0, dir / ("out-" + std::string(arm.variant))));
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string name(table[i].name);
        // A child ended by a signal is reported as 1. So is the one that exits with 0 but leaves
        // no capture; had the stale picture counted, it would show 0.
        const int code = name == failing ? 3 : name == killed ? 1 : name == later ? 5 : name == bare ? 1 : 0;
        expected.push_back("scene " + name + ": exit " + std::to_string(code));
    }
    // The summary's time is the run's own.
    std::istringstream lines(stdout_text);
    Args got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // Stops the test on a wrong count, since the loop below indexes got. The extra line is the
    // summary.
    ASSERT_EQ(got.size(), expected.size() + 1) << stdout_text;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]);
    // The count is a literal and must be updated when the reported number changes. The elapsed
    // time is the only part of the line left unchecked.
    EXPECT_TRUE(got.back().starts_with("scenes: 123 in " + out_dir.string() + " after ")) << got.back();
    EXPECT_TRUE(got.back().ends_with(" s: FAIL")) << got.back();

    // A reference child's streams go to its log.
    std::ifstream log(noclouds / "cloud-shadow.log");
    const std::string log_text((std::istreambuf_iterator<char>(log)), {});
    // Both streams share one log, in the order the script wrote them.
    EXPECT_EQ(log_text, "child cloud-shadow\nchild cloud-shadow on stderr\n");
    // The message gives the child's real exit code, 0, while the report line for the same scene
    // says 1.
    EXPECT_TRUE(has_line(stderr_text, "scene " + bare + ": exit 0 without its capture " + (out_dir / (bare + ".png")).string()))
        << stderr_text;
    EXPECT_TRUE(has_line(stderr_text, "scene night-moon: exit 0 without its capture " + (noclouds / "night-moon.png").string()))
        << stderr_text;

    // What each kind of child was handed.
    const auto args_of = [](const fs::path& file) {
        std::ifstream in(file);
        Args a;
        for (std::string line; std::getline(in, line);) a.push_back(line);
        return a;
    };
    // The new word joins the parent's "foliage" in one value; a second --disable would fail here.
    EXPECT_EQ(args_of(noclouds / "night-moon.args"),
              (Args{"--scene=night-moon", "--out-dir", noclouds.string(), "--disable", "foliage,clouds"}));
    // The parent sets no cloud cover, so the option is appended after its other arguments.
    EXPECT_EQ(args_of(clear / "overcast-day.args"),
              (Args{"--scene=overcast-day", "--out-dir", clear.string(), "--disable", "foliage", "--cloud-cover", "0.0"}));
    EXPECT_EQ(args_of(out_dir / (killed + ".args")),
              (Args{"--scene=" + killed, "--out-dir", out_dir.string(), "--disable", "foliage"}));
    // A failed ASSERT returns before this point; the removal at the start of the test clears what
    // such a run leaves behind.
    fs::remove_all(dir);
}

// The checks read each cloud reference where the run of all scenes wrote it: a child that
// copies one picture to its capture path, and every noclouds and clear reference found from its
// scene's capture in the output folder.
TEST(AllScenesRunner, ItsReferenceCapturesAreWhereTheChecksLook) {
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "all-scenes-references");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::vector<std::uint8_t> picture = client_test::filled(4, 3, 9, 8, 7);
    const fs::path source = dir / "picture.png";
    ASSERT_TRUE(renderer::image::save_png(source, {4, 3, picture}));
    const fs::path program = dir / "child.sh";
    {
        std::ofstream script(program);
        // This script reads only the two-word spelling, so the parent line below must use it for
        // both options.
        script << "#!/bin/sh\n"
                  "for a; do case $prev in --out-dir) out=$a;; --scene) scene=$a;; esac; prev=$a; done\n"
                  "cp '" << source.string() << "' \"$out/$scene.png\"\n";
    }
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    const fs::path out_dir = dir / "out";
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // The output folder is not created beforehand, so a status of 0 also shows that the run makes
    // it: cp would fail otherwise. Both streams can share one file because the text is not read.
    EXPECT_EQ(run_all_scenes(AllScenesRun{program, {"--scene", "all", "--out-dir", out_dir.string()}, out_dir, out, out}), 0);
    std::fclose(out);

    // The same size as the reference but another colour, so getting these pixels back in its place
    // would fail the comparison.
    const std::vector<std::uint8_t> own = client_test::filled(4, 3, 1, 1, 1);
    std::size_t cloud_references = 0;
    for (const ReferenceRun& ref : REFERENCE_RUNS) {
        if (ref.variant != "noclouds" && ref.variant != "clear") continue;
        ++cloud_references;
        // The path given is that of the scene's own capture; the variant leads from there to the
        // sibling folder. An empty note means the reference was loaded without complaint.
        const ReferenceCapture found = load_reference_capture(scene_capture_path(out_dir, ref.scene), own, 4, 3, ref.variant);
        EXPECT_EQ(found.note, std::nullopt) << ref.scene << " " << ref.variant;
        EXPECT_EQ(found.pixels, picture) << ref.scene << " " << ref.variant;
    }
    // Without this count the loop could skip each entry, for example after a variant is renamed,
    // and the test would still pass.
    EXPECT_EQ(cloud_references, 4u);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_all_scenes_test
