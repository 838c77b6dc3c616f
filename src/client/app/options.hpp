#pragma once
// The client's command line: every option it declares, in the order of the
// help listing.
#include <span>

#include "game/cli.hpp"

namespace client::app {

inline constexpr std::size_t CLIENT_OPTION_COUNT = 80;

std::span<const game::cli::OptionSpec> client_options();
const game::cli::CommandLineSpec& client_command_line();

}  // namespace client::app
