/*
 * Runs the image checks that fit the named scene, one after another, and returns the first failure
 * text, or nothing when no check fails. The name of a check goes into `judged_by` before the check
 * runs, so a failing check is named too. A scene that matches no condition leaves `judged_by` as
 * it was.
 */
#include "client/scene_harness/outdoor_checks.hpp"

#include "client/scene_harness/steps_edge.hpp"
#include "client/scene_harness/water_checks.hpp"
#include "client/scene_harness/water_look.hpp"

namespace client::scene_harness {

std::optional<std::string> run_outdoor_checks(std::string_view scene, std::span<const std::uint8_t> image,
                                              std::uint32_t width, std::uint32_t height, const OutdoorInputs& in,
                                              std::vector<std::string>& judged_by) {
    if (const auto ratio = edge_seam_ratio(scene)) {
        judged_by.emplace_back("edge seam");
        // Two result shapes are in use: here an empty `r` is the failure and holds the text in
        // `error()`, while in the sea crop check below a filled `r` is the failure text itself.
        if (auto r = water_edge_seam_check(image, width, height, *ratio); !r) return r.error();
    }
    if (scene == "coast") {
        judged_by.emplace_back("sea crop");
        if (auto r = sea_crop_check(scene, image, width, height)) return r;
    }
    if (scene == "lake") {
        judged_by.emplace_back("water line");
        if (auto r = water_line_check(scene, image, width, height)) return r;
    }
    if (foam_applies(scene)) {
        judged_by.emplace_back("foam");
        if (auto r = foam_check(scene, image, width, height); !r) return r.error();
    }
    if (scene == "underwater") {
        judged_by.emplace_back("snell window");
        if (auto r = snell_window_check(scene, image, width, height, in.camera)) return r;
    }
    if (scene == "pan") {
        judged_by.emplace_back("pan diff");
        if (auto r = pan_diff_check(scene, image, width, height, in.capture_path); !r) return r.error();
    }
    if (scene == "steps-32" || scene == "steps-96") {
        judged_by.emplace_back("step edge");
        if (auto r = steps_edge_check(scene, image, width, height, in.camera, in.sun)) return r;
    }
    return std::nullopt;
}

}  // namespace client::scene_harness
