#pragma once
// The watches that ride an autopilot run, added with the world's plugins: the herd watch for
// `--autopilot herdwatch`, the weather watch for `--autopilot weatherwatch` and the sky watch for
// `--autopilot skywatch`.
#include "engine/app.hpp"
#include "game/cli.hpp"

namespace client::watch {

// The options were checked with the launch options; nothing is added without a watch route.
void add_watch_plugins(engine::App& app, const game::cli::ParsedArgs& args);

}  // namespace client::watch
