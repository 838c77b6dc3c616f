#pragma once
// The image comparison tool: a capture A against a reference B, by mean
// channel difference, optionally by worst tile, with the reference's luma
// edges reported for information.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace client::imgdiff {

// What the command-line reader gives the tool: the positional arguments and
// each option as absent, its typed value, or the reader's error text. The
// tool checks them in its own order, so a reader error waits its turn.
struct ImgdiffArgs {
    std::vector<std::string> paths;
    std::expected<std::optional<double>, std::string> max_mean = std::optional<double>{};
    std::expected<std::optional<std::uint32_t>, std::string> downscale = std::optional<std::uint32_t>{};
    std::optional<std::string> max_tile;  // the value as given
};

struct TileBound {
    std::uint32_t side = 1;
    double bound = 0.0;
};

// "N,F" split at the first comma: N a u32 >= 1, F a float >= 0 (not NaN).
std::optional<TileBound> parse_max_tile(std::string_view text);

struct ImgdiffOutput {
    int status = 0;
    std::string out;
    std::string err;
};

ImgdiffOutput imgdiff(const ImgdiffArgs& args);

// Runs the tool, writes its lines to standard output and error and returns the exit status;
// lines that cannot be written make it 2, whatever the comparison found.
int run_imgdiff(const ImgdiffArgs& args, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace client::imgdiff
