// The command-line reader and its accessors on arguments split at zero bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "game/cli.hpp"

namespace {

using namespace game::cli;

constexpr OptionSpec OPTIONS[] = {
    {"seed", "seed", "N"},        {"radius", "radius", "CHUNKS"}, {"hours", "hours", "H"},
    {"length", "length", "S"},    {"exit-after", "exit", "SECS"}, {"worldgen", "gen", "ID"},
    {"world", "world", "DIR"},    {"flag", "flag", std::nullopt},
};
constexpr CommandLineSpec SPEC{"fuzz [OPTIONS]", OPTIONS};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> args;
    std::size_t start = 0;
    // The index runs one past the last byte so that the final piece is pushed without a closing
    // zero: the bytes a, 0, b give "a" and "b", a trailing zero adds an empty argument, and empty
    // input gives one empty argument.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
            args.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The arguments are views into the input, so they hold for this call alone. A refused command
    // line is an ordinary outcome, and the accessors need a parsed one.
    auto parsed = parse_arguments(SPEC, args);
    if (!parsed) return 0;
    (void)seed_option(*parsed);
    (void)option_u8(*parsed, "radius");
    (void)option_u32(*parsed, "hours");
    (void)option_f32(*parsed, "length");
    (void)option_seconds(*parsed, "exit-after");
    (void)option_worldgen(*parsed);
    (void)option_string(*parsed, "world");
    (void)flag_value(*parsed, "flag");
    return 0;
}
