#pragma once
// The windowed variant of capture runs: a borderless window of the capture's
// size that updates at the fixed pace whether or not it has the focus.
#include <cstdint>
#include <memory>
#include <string_view>

#include "client/app/window.hpp"
#include "engine/app.hpp"
#include "game/cli.hpp"

namespace client::capture {

inline constexpr std::string_view CAPTURE_WINDOW_TITLE = "terravell-zint capture";

// The capture window's description.
app::WindowDesc capture_window(std::uint32_t width, std::uint32_t height);

// Null without --windowed; otherwise an app with the window plugins of an
// automated run, paced at one update every 1/60 s. The caller hands it to
// offscreen_app or to its mode builder.
std::unique_ptr<engine::App> windowed_capture_settings(const game::cli::ParsedArgs& args, std::uint32_t width,
                                                       std::uint32_t height);

}  // namespace client::capture
