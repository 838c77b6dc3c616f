#pragma once
// The names of the client's systems that features of other folders order against. They live
// here, below every feature, so that a feature places itself beside another's system without
// including that feature (which may include it back); the owner registers its system by the
// same constant, so a target cannot name a system under a name it does not have.
#include <string_view>

namespace client::frame_order {

// The window: opened before start-up, the frame presented last.
inline constexpr std::string_view OPEN_WINDOW = "client::open_window";
inline constexpr std::string_view PRESENT_FRAME = "client::present_frame";
// The renderer of a capture run, opened in place of the window's.
inline constexpr std::string_view OPEN_CAPTURE_RENDERER = "capture::open_renderer";
// The play layer.
inline constexpr std::string_view TRACK_WINDOW_FOCUS = "client::play::track_window_focus";
inline constexpr std::string_view UPDATE_CURSOR_GRAB = "client::play::update_cursor_grab";
inline constexpr std::string_view FOLLOW_CAMERA = "client::play::follow_camera";
// The visuals around the terrain.
inline constexpr std::string_view SETUP_VISUALS = "client::visuals::setup_visuals";
inline constexpr std::string_view PLACE_SUN_AND_MOON = "client::visuals::place_sun_and_moon";
inline constexpr std::string_view UPDATE_SKY_LIGHTS = "client::visuals::update_sky_lights";
// The HUD's support view.
inline constexpr std::string_view DIM_FOR_SUPPORT_VIEW = "client::hud::dim_for_support_view";
inline constexpr std::string_view UPDATE_SUPPORT_LEGEND = "client::hud::update_support_legend";
// The block light.
inline constexpr std::string_view BUILD_LIGHT_PAGES = "light::build_light_pages";
inline constexpr std::string_view RUN_AO_JOBS = "light::run_ao_jobs";
inline constexpr std::string_view UPDATE_VIEWER_SKY = "light::update_viewer_sky";
inline constexpr std::string_view CHOOSE_POOL_LIGHTS = "light::choose_pool_lights";

}  // namespace client::frame_order
