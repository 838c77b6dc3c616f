// The load tool: a crowd of real protocol clients against a real server, and the server's tick
// times while they join, stream, walk, edit and leave.
#include <cstdio>
#include <string_view>
#include <vector>

#include "tools/load/run.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = tools::load::parse_load_options(args);
    if (!options) game::cli::exit_with_message(options.error().kind, options.error().text);
    auto summary = tools::load::run_load(*options);
    if (!summary) {
        std::fprintf(stderr, "error: %s\n", summary.error().message.c_str());
        return 1;
    }
    const std::string text = tools::load::summary_text(*summary);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (options->summary) {
        if (auto written = tools::load::write_summary(*options->summary, *summary); !written) {
            std::fprintf(stderr, "error: %s\n", written.error().message.c_str());
            return 1;
        }
    }
    return 0;
}
