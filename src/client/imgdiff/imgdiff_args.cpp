#include "client/imgdiff/imgdiff_args.hpp"

namespace client::imgdiff {

ImgdiffArgs read_imgdiff_args(const game::cli::ParsedArgs& args) {
    ImgdiffArgs out;
    out.paths = args.positionals;
    out.max_mean = game::cli::option_f64(args, "max-mean");
    out.downscale = game::cli::option_u32(args, "downscale");
    // Read as text: its own check gives the tool's reason, not the reader's.
    if (auto tile = game::cli::option_string(args, "max-tile"); tile && tile->has_value()) out.max_tile = **tile;
    return out;
}

}  // namespace client::imgdiff
