#pragma once
// The fire scenes' check families and what every family stands on: the context of one capture,
// the check lines and their three forms, the loads of further captures (another scene's, or a
// --disable arm's of the same view) and the runner that calls the families in their fixed order
// and joins what failed into one text. A family judges only the scenes it owns; the others get
// no line from it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/image_metrics.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/image/png.hpp"

namespace client::scene_harness {

struct FireSequenceStore;

// One capture as the families see it; it owns nothing.
struct FireCheckContext {
    std::string_view scene;
    std::span<const std::uint8_t> pixels;  // RGBA8, rows top down
    CaptureCamera camera;
    std::optional<std::filesystem::path> capture_path;  // none outside a scene run
    const game::mirror::ClientWorld* world = nullptr;  // the scene's blocks; may be null
    std::uint32_t width = 0, height = 0;
    // Bloom, temporal anti-aliasing, the high preset, low quality.
    std::array<std::uint8_t, 4> switches{};
    std::vector<std::string_view> disabled;  // the run's --disable words
    std::vector<glm::vec4> haze_cards;       // the drawn heat haze cards: centre, half width
    FireSequenceStore* sequences = nullptr;  // the recorded frames of a sequence scene
};

// The disabled word whose arm folder the capture lies in ("<preset>-<word>"), if any: such a run
// only makes the picture the judged run compares itself with, and is not judged itself.
std::optional<std::string_view> arm_of_run(const FireCheckContext& ctx);

enum class LineLevel : std::uint8_t { Info, Warning, Error };

struct CheckLine {
    LineLevel level = LineLevel::Info;
    std::string text;
};

// What the families reported for one scene: every line in order, and the failure texts.
struct CheckSink {
    std::string scene;
    std::vector<std::string> failures;
    std::vector<CheckLine> lines;
};

struct CheckOutcome {
    bool failed = false;
    std::string text;
};

// "{what} {value:.4} (min {bound:.4})", failed unless value >= bound (so a NaN fails).
CheckOutcome at_least(std::string_view what, double value, double bound);
// "(max ...)", failed unless value <= bound.
CheckOutcome at_most(std::string_view what, double value, double bound);
// "(in lo..=hi)", failed unless lo <= value <= hi.
CheckOutcome within(std::string_view what, double value, double lo, double hi);

struct CaptureMissing {
    std::string reason;
};
struct CaptureFailed {
    std::string reason;
};
using CaptureLoad = std::variant<CaptureMissing, CaptureFailed, renderer::image::Rgba8Image>;

// The capture `name` of the run's output folder, or with `arm` of that --disable arm's folder,
// at the context's size.
CaptureLoad load_capture(const FireCheckContext& ctx, std::string_view name, std::optional<std::string_view> arm = {});

// Logs "scene {}: {label} {text}" (info), or "... FAILED ..." (error) and records
// "{label} {text}" as a failure.
void report_check(CheckSink& sink, std::string_view label, const CheckOutcome& outcome);
// A capture that is not there logs "scene {}: {label} SKIPPED: {reason}" (warning) and fails the
// run with "{label} SKIPPED: {reason}": a judged run never passes on a missing picture. One
// that cannot be used fails as a check with the reason as its text.
void report_capture_problem(CheckSink& sink, std::string_view label, const CaptureLoad& load);

// A check family: the scenes it owns and what it measures of them.
struct FireFamily {
    std::string_view name;  // as the harness's "judged by" line lists it
    bool (*owns)(std::string_view scene);
    void (*run)(const FireCheckContext& ctx, CheckSink& sink);
    // In an arm run, which is not judged: the side files the judged run reads (may be null).
    void (*arm_files)(const FireCheckContext& ctx, CheckSink& sink) = nullptr;
};

// A SKIPPED line (failing the judged run) when `word` is one of the run's --disable words: the
// check would compare the view with itself. True when it was.
bool skipped_in_arm(const FireCheckContext& ctx, CheckSink& sink, std::string_view label, std::string_view word);

// The picture of a capture that loaded, else null.
inline const renderer::image::Rgba8Image* loaded(const CaptureLoad& load) { return std::get_if<renderer::image::Rgba8Image>(&load); }

// Hands the scene's --disable firefx and --disable smoke arms to `measures`. In one of those arms
// themselves, or with an arm missing or unusable, the SKIPPED or failure line under `label` instead.
using ArmMeasures = std::function<void(const FireCheckContext&, CheckSink&, std::span<const std::uint8_t> firefx,
                                        std::span<const std::uint8_t> off)>;
void measure_against_firefx_and_smoke(const FireCheckContext& ctx, CheckSink& sink, std::string_view label,
                                      const ArmMeasures& measures);

// The families in their calling order.
std::span<const FireFamily> fire_families();

// Every family that owns the scene, in order (none in an arm run), each named in `judged_by`; the lines are logged as
// they come. No text when nothing failed, else "{scene}: a; b".
std::optional<std::string> run_fire_families(const FireCheckContext& ctx, std::span<const FireFamily> families,
                                             std::vector<std::string>& judged_by, CheckSink* keep = nullptr);

}  // namespace client::scene_harness
