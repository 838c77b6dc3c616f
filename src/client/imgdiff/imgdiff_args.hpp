#pragma once
// The tool's inputs read from the client's parsed command line. The option
// table must declare "max-mean", "downscale" and "max-tile" as options.
#include "client/imgdiff/imgdiff.hpp"
#include "game/cli.hpp"

namespace client::imgdiff {

ImgdiffArgs read_imgdiff_args(const game::cli::ParsedArgs& args);

}  // namespace client::imgdiff
