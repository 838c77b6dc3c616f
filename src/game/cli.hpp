#pragma once
// The command-line reader both programs share: a fixed option table, strict left-to-right
// parsing, help by itself, and typed accessors whose errors the caller reports.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voxel_core/worldgen/kind.hpp"

namespace game::cli {

struct OptionSpec {
    std::string_view name;  // without the leading "--"
    std::string_view help;
    std::optional<std::string_view> value_name;  // absent: a flag
    // The value names a file or folder and is taken as the bytes given: on this system a path
    // need not be UTF-8 (a home folder named in an older encoding), and a program handing such
    // a folder to another must have it read back. Every other argument must be UTF-8.
    bool path_value = false;
};

struct CommandLineSpec {
    std::string_view usage;
    std::span<const OptionSpec> options;
};

struct ParsedArgs {
    std::vector<std::string> positionals;
    std::span<const OptionSpec> options;
    std::map<std::string, std::string, std::less<>> values;
};

enum class ExitKind { Help, Error };

struct ExitRequest {
    ExitKind kind = ExitKind::Error;
    std::string text;
    friend bool operator==(const ExitRequest&, const ExitRequest&) = default;
};

// What ending the process with a request writes and returns.
struct ExitOutput {
    int status = 0;
    std::string out;
    std::string err;
};

// The whole parse as a value: the arguments without the program name.
std::expected<ParsedArgs, ExitRequest> parse_arguments(const CommandLineSpec& spec,
                                                       std::span<const std::string_view> args);

// Appends an option and its value in the form `parse_arguments` reads back as that value: two
// arguments, or one "--NAME=VALUE" when the value starts with two dashes (on its own it would
// read as the next option). For the command lines one program writes for another.
void append_option(std::vector<std::string>& args, std::string_view name, std::string_view value);

// Parses the process arguments; on --help or a malformed argument it ends the process.
ParsedArgs parse_command_line(const CommandLineSpec& spec, int argc, const char* const* argv);

std::string print_usage(const CommandLineSpec& spec);

ExitOutput exit_output(ExitKind kind, std::string_view text);
[[noreturn]] void exit_with_message(ExitKind kind, std::string_view text);

using WorldgenKind = voxel_core::worldgen::WorldgenKind;

// Decimal digits with one optional leading "+", at most `max`; the reason is the reader's
// integer message.
std::expected<std::uint64_t, std::string_view> parse_unsigned(std::string_view text, std::uint64_t max);

std::string_view worldgen_name(WorldgenKind kind);
std::expected<WorldgenKind, std::string> parse_worldgen(std::string_view text);

// Whole seconds and nanoseconds; the seconds cover the whole u64 range.
struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;
    friend bool operator==(const Duration&, const Duration&) = default;
};

// Not given, the value, or an error text for `exit_with_message`.
template <typename T>
using Accessed = std::expected<std::optional<T>, std::string>;

std::optional<std::string> find_option(const ParsedArgs& args, std::string_view name);
bool flag_value(const ParsedArgs& args, std::string_view name);

Accessed<std::string> option_string(const ParsedArgs& args, std::string_view name);
Accessed<std::uint8_t> option_u8(const ParsedArgs& args, std::string_view name);
Accessed<std::uint16_t> option_u16(const ParsedArgs& args, std::string_view name);
Accessed<std::uint32_t> option_u32(const ParsedArgs& args, std::string_view name);
Accessed<std::uint64_t> option_u64(const ParsedArgs& args, std::string_view name);
Accessed<std::uint64_t> seed_option(const ParsedArgs& args);
Accessed<float> option_f32(const ParsedArgs& args, std::string_view name);
Accessed<double> option_f64(const ParsedArgs& args, std::string_view name);
Accessed<Duration> option_seconds(const ParsedArgs& args, std::string_view name);
Accessed<WorldgenKind> option_worldgen(const ParsedArgs& args);

// Options whose text is one word of a fixed list, compared whole and case-sensitively. The
// refusal names the option, the text as given and the list, in one of the shapes the programs use.
enum class ChoiceRefusal {
    Not,            // "--NAME V not a, b or c"
    NotOneOf,       // "--NAME V not one of a, b, c"
    Expected,       // "--NAME V: expected a, b or c"
    ExpectedOneOf,  // "--NAME V: expected one of a, b, c"
};

template <typename T>
struct Choice {
    std::string_view name;
    T value;
};

// The index of `text` in `names`, or the refusal for option `option`.
std::expected<std::size_t, std::string> parse_choice_index(std::string_view option, std::string_view text,
                                                           std::span<const std::string_view> names,
                                                           ChoiceRefusal refusal);

template <typename T, std::size_t N>
std::expected<T, std::string> parse_choice(std::string_view option, std::string_view text,
                                           const Choice<T> (&choices)[N], ChoiceRefusal refusal = ChoiceRefusal::Not) {
    std::array<std::string_view, N> names;
    for (std::size_t i = 0; i < N; ++i) names[i] = choices[i].name;
    auto index = parse_choice_index(option, text, names, refusal);
    if (!index) return std::unexpected(std::move(index.error()));
    return choices[*index].value;
}

template <typename T, std::size_t N>
Accessed<T> option_choice(const ParsedArgs& args, std::string_view name, const Choice<T> (&choices)[N],
                          ChoiceRefusal refusal = ChoiceRefusal::Not) {
    auto text = option_string(args, name);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!text->has_value()) return std::nullopt;
    auto value = parse_choice(name, **text, choices, refusal);
    if (!value) return std::unexpected(std::move(value.error()));
    return *value;
}

// "on" or "off".
Accessed<bool> option_on_off(const ParsedArgs& args, std::string_view name);

}  // namespace game::cli
