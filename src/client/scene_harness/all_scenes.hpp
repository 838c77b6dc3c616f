#pragma once
// `--scene all`: every table scene in a fresh `client` process of its own, one after another,
// each with the parent's own arguments rewritten for it. Four reference variants run first
// into folders beside the output folder; they are reported and never counted. One line a
// scene, a summary, and the first failing scene's status as the process status.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace client::scene_harness {

struct ReferenceRun {
    std::string_view scene;
    // "noclouds", "clear", or a --disable word whose arm the scene's checks read; "<word>-repeat" is a
    // second capture of that arm, into a folder of its own.
    std::string_view variant;
};

// In the order they run: the fire, material look and outline scenes' arms come before the table,
// whose own order puts each fire companion (fire before fire-top, blast-flash-0 before
// blast-flash-1, magma-pool before magma-pool-2s) first.
inline constexpr std::array<ReferenceRun, 36> REFERENCE_RUNS{{
    {"cloud-shadow", "noclouds"},
    {"night-moon", "noclouds"},
    {"night-starlit", "noclouds"},
    {"overcast-day", "clear"},
    {"fire", "firefx"},
    {"fire", "haze"},
    {"fire", "smoke"},
    {"fire-night", "firefx"},
    {"fire-night", "haze"},
    {"fire-night", "smoke"},
    {"fire-top", "firefx"},
    {"fire-forest-day", "firefx"},
    {"fire-forest-day", "smoke"},
    {"torch-close", "firefx"},
    {"torch-close", "smoke"},
    {"magma-pool", "firefx"},
    {"magma-pool", "haze"},
    {"magma-pool", "smoke"},
    {"magma-pool-2s", "firefx"},
    {"fire-far", "firefx"},
    {"fire-far", "haze"},
    {"fire-far", "smoke"},
    {"fire-far-day", "firefx"},
    {"fire-far-day", "smoke"},
    {"fire-forest", "firefx"},
    {"fire-forest", "smoke"},
    {"fire-beyond-day", "firefx"},
    {"fire-beyond-day", "smoke"},
    {"walls", "blockvar"},
    {"contact", "contact"},
    {"contact", "contactshadows"},
    {"target-outline", "outline"},
    {"target-outline", "outline-repeat"},
    {"fire-night-seq", "firefx"},
    {"fire-night-seq", "firesway"},
    {"torch-close-seq", "firefx"},
}};

// The path with "-" + suffix appended to its last component: out/scenes -> out/scenes-noclouds,
// a.png -> a.png-x.
std::filesystem::path suffixed_file_name(const std::filesystem::path& path, std::string_view suffix);

// Sets --KEY to value: the first argument that is "--KEY" (its following argument becomes the
// value; as the last argument it becomes "--KEY=value") or starts with "--KEY=" (rewritten in
// that form); without one the two arguments are appended.
void set_option(std::vector<std::string>& args, std::string_view key, std::string_view value);

struct ChildReference {
    std::string_view variant;
    std::filesystem::path out_dir;  // the parent's
};

// The parent's arguments (without the program path) for one child: --scene set to the scene;
// for a reference run also the variant's look and --out-dir set to the variant folder.
std::vector<std::string> scene_child_args(std::span<const std::string> args, std::string_view scene,
                                          const std::optional<ChildReference>& reference);

// Runs the program with the arguments and waits for it. With a log path, its standard output
// and error both go to that file (the folder made, the file emptied first). A child that cannot
// be started is reported on `err` and counts 1, as does one ended by a signal.
std::uint32_t spawn_scene_child(const std::filesystem::path& program, std::string_view scene,
                                std::span<const std::string> args, const std::optional<std::filesystem::path>& log,
                                std::FILE* err = stderr);

struct AllScenesRun {
    std::filesystem::path program;   // each child runs this
    std::vector<std::string> args;   // the parent's, without the program path
    std::filesystem::path out_dir;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// The reference runs, then the 123 table scenes; returns the first failing scene's status
// (1 for one of 256 or more), else 0.
int run_all_scenes(const AllScenesRun& run);

}  // namespace client::scene_harness
