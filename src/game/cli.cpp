/*
 * Parses a command line against a declared list of options and hands out typed values.
 * parse_arguments walks the arguments once and stores each option's raw text by name; the
 * accessors later look a name up, convert the text, and return an empty optional when the option
 * was not given. Bad input travels back as a value, an ExitRequest from parsing or a message from
 * an accessor. The process ends only in exit_with_message, or in declared when the program asks
 * for an option in a way it was not declared.
 */
#include "game/cli.hpp"
#include "game/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/utf8.hpp"

namespace game::cli {
namespace {

std::string dashed(std::string_view name) { return "--" + std::string(name); }

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: "é" is two
// bytes and counts once. print_usage pads its columns by this, not by bytes.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// The pointer refers into the caller's option list and is null for an unknown name.
const OptionSpec* find_spec(std::span<const OptionSpec> options, std::string_view name) {
    for (const auto& o : options) {
        if (o.name == name) return &o;
    }
    return nullptr;
}

// A caller asking for an option the way it was not declared is a programming error.
const OptionSpec& declared(const ParsedArgs& args, std::string_view name, bool flag) {
    const OptionSpec* o = find_spec(args.options, name);
    // A flag has no value_name, so the declaration is wrong exactly when having one equals asking
    // for a flag.
    if (o == nullptr || o->value_name.has_value() == flag) {
        const std::string msg = dashed(name) + " is not declared as " + (flag ? "a flag" : "an option") + "\n";
        std::fputs(msg.c_str(), stderr);
        std::abort();
    }
    return *o;
}

// The text carries no "error: " prefix; exit_output adds it.
std::unexpected<ExitRequest> error(std::string text) { return std::unexpected(ExitRequest{ExitKind::Error, std::move(text)}); }

constexpr std::string_view EMPTY_INTEGER = "cannot parse integer from empty string";
constexpr std::string_view INVALID_DIGIT = "invalid digit found in string";
constexpr std::string_view TOO_LARGE = "number too large to fit in target type";
constexpr std::string_view EMPTY_FLOAT = "cannot parse float from empty string";
constexpr std::string_view INVALID_FLOAT = "invalid float literal";
constexpr std::string_view NEGATIVE_SECONDS = "cannot convert float seconds to Duration: value is negative";
constexpr std::string_view SECONDS_TOO_BIG = "cannot convert float seconds to Duration: value is either too big or NaN";

// Optional "+", then digits only; the first problem from the left decides the reason.
std::expected<std::uint64_t, std::string_view> parse_decimal(std::string_view text, std::uint64_t max) {
    if (text.empty()) return std::unexpected(EMPTY_INTEGER);
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    // A lone "+" counts as a bad digit, not as empty text.
    if (digits.empty()) return std::unexpected(INVALID_DIGIT);
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(INVALID_DIGIT);
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests v * 10 + d against max without computing it, so nothing overflows. With max 255, v
        // = 25 and d = 6 give (255 - 6) / 10 = 24, so 256 is refused, while d = 5 gives 25 and
        // passes. max must be at least 9, or the subtraction wraps. Because the test runs digit by
        // digit, "999x" is too large and "9x99" has an invalid digit.
        if (v > (max - d) / 10) return std::unexpected(TOO_LARGE);
        v = v * 10 + d;
    }
    return v;
}

// Only a is lowered, so b must be given in lower case.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// The decimal magnitude class of a literal that the conversion reported out of range:
// true when it overflows (the leading digit sits at or above 10^0 after the exponent).
bool literal_is_large(std::string_view mantissa_int, std::string_view mantissa_frac, std::int64_t exponent) {
    // Counts the digits from the first nonzero one up to the point and adds the exponent: "1e400"
    // gives 1 + 400, which is large. With only fraction digits the zeros after the point count
    // against it: "0.001e-400" gives -2 - 400, which is small. A mantissa of zeros is never large.
    std::size_t lead = mantissa_int.find_first_not_of('0');
    if (lead != std::string_view::npos) return static_cast<std::int64_t>(mantissa_int.size() - lead) + exponent > 0;
    std::size_t zeros = mantissa_frac.find_first_not_of('0');
    if (zeros == std::string_view::npos) return false;
    return -static_cast<std::int64_t>(zeros) + exponent > 0;
}

// The float rule: sign, digits with optional fraction and exponent, or inf/infinity/nan.
// Converted once, straight to the target type, so nothing is rounded twice.
template <typename F>
std::expected<F, std::string_view> parse_float(std::string_view text) {
    if (text.empty()) return std::unexpected(EMPTY_FLOAT);
    bool negative = false;
    std::string_view body = text;
    // The sign is taken off here and put back at the end, so "-0" keeps its negative zero. A
    // second sign fails below, since no digit follows.
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (ascii_iequal(body, "inf") || ascii_iequal(body, "infinity")) {
        return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
    }
    if (ascii_iequal(body, "nan")) {
        return negative ? -std::numeric_limits<F>::quiet_NaN() : std::numeric_limits<F>::quiet_NaN();
    }
    std::size_t i = 0;
    const std::size_t int_start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
    const std::string_view int_digits = body.substr(int_start, i - int_start);
    std::string_view frac_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        const std::size_t frac_start = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
        frac_digits = body.substr(frac_start, i - frac_start);
    }
    // One side of the point may be empty, so "5." and ".5" pass while "." and a lone sign do not.
    if (int_digits.empty() && frac_digits.empty()) return std::unexpected(INVALID_FLOAT);
    std::int64_t exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            exp_negative = body[i] == '-';
            ++i;
        }
        const std::size_t exp_start = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            // The exponent stops growing once it reaches 1e9, so a long row of digits cannot
            // overflow it, yet all digits are still consumed. Only its rough size matters, as
            // from_chars reads the real one itself.
            if (exponent < 1000000000) exponent = exponent * 10 + (body[i] - '0');
            ++i;
        }
        if (i == exp_start) return std::unexpected(INVALID_FLOAT);
        if (exp_negative) exponent = -exponent;
    }
    // Anything left over, as in "1.5x", makes the whole text invalid.
    if (i != body.size()) return std::unexpected(INVALID_FLOAT);

    // from_chars takes no "+"; it reads this grammar exactly with chars_format::general.
    F value{};
    const auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves value alone when out of range and does not say in which direction, so
        // the literal decides: "1e400" becomes infinity and "1e-400" zero, neither an error.
        value = literal_is_large(int_digits, frac_digits, exponent) ? std::numeric_limits<F>::infinity() : F(0);
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
        return std::unexpected(INVALID_FLOAT);
    }
    return negative ? -value : value;
}

// The shortest digits are taken from the exponent form and written out: the fixed form's
// shortest text of a large value is its whole exact expansion (1e300 as 301 digits of noise).
template <typename F>
std::string shortest_text(F v) {
    // Digits and exponent are split apart and the point is placed again. 1234.5 arrives as
    // 1.2345e+03: digits 12345, point 4, text "1234.5". 0.00025 arrives as 2.5e-04: digits 25,
    // point -3, so three zeros follow "0.". 1e300 has point 301 and gets 300 zeros after its 1.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa)
        if (c != '.') digits += c;
    int exponent = 0;
    // from_chars refuses a leading plus, so that is skipped along with the "e"; a minus is left
    // for it to read.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    // Digits before the decimal point.
    const int point = exponent + 1;
    const auto n = static_cast<int>(digits.size());
    if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    if (point >= n) return out + digits + std::string(static_cast<std::size_t>(point - n), '0');
    return out + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

// Shared by the unsigned accessors. max is the limit of T, so the final cast cannot cut anything
// off. A missing option is a success with an empty optional; a bad one gives text such as "--NAME
// 300: number too large to fit in target type".
template <typename T>
Accessed<T> typed(const ParsedArgs& args, std::string_view name, T max) {
    declared(args, name, false);
    auto it = args.values.find(name);
    if (it == args.values.end()) return std::optional<T>{};
    auto v = parse_decimal(it->second, max);
    if (!v) return std::unexpected(dashed(name) + " " + it->second + ": " + std::string(v.error()));
    return std::optional<T>{static_cast<T>(*v)};
}

// Quotes text for a message, with quotes, backslashes and control characters escaped; other UTF-8
// passes through unchanged.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        // C1 controls arrive as two bytes, C2 80 to C2 9F.
        if (u == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", next);
                out += buf;
                ++i;
                continue;
            }
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += "\"";
    return out;
}


}  // namespace

// The first problem from the left ends the parse. Arguments without a leading "--" are
// positionals, so "-x" is one too.
std::expected<ParsedArgs, ExitRequest> parse_arguments(const CommandLineSpec& spec,
                                                       std::span<const std::string_view> args) {
    ParsedArgs parsed;
    parsed.options = spec.options;
    auto not_text = [](std::size_t index) {
        return error("argument " + std::to_string(index + 1) + " is not valid UTF-8");
    };
    // "--NAME=VALUE" whose name is a path option's: only the name need be text.
    auto inline_path = [&](std::string_view arg) {
        if (!arg.starts_with("--")) return false;
        // For "--out=x" the "=" is at 5 and the name is the 3 characters after the dashes. Without
        // "=" the count is huge and substr cuts it to the rest, which the size test on the next
        // line then turns away.
        const std::string_view name = arg.substr(2, arg.find('=', 2) - 2);
        if (name.size() + 2 == arg.size() || !base::utf8_valid(name)) return false;
        const OptionSpec* option = find_spec(spec.options, name);
        return option != nullptr && option->path_value;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!base::utf8_valid(arg) && !inline_path(arg)) return not_text(i);
        if (!arg.starts_with("--")) {
            parsed.positionals.emplace_back(arg);
            continue;
        }
        const std::string_view rest = arg.substr(2);
        const std::size_t eq = rest.find('=');
        // Only the first "=" splits, so "--a=b=c" has the value "b=c". Without one the name is all
        // of rest.
        const std::string_view name = rest.substr(0, eq);
        const bool has_inline = eq != std::string_view::npos;
        const std::string_view inline_value = has_inline ? rest.substr(eq + 1) : std::string_view{};
        // Help wins over everything after it, but a mistake earlier on the line has already been
        // returned.
        if (name == "help") return std::unexpected(ExitRequest{ExitKind::Help, print_usage(spec)});
        const OptionSpec* option = find_spec(spec.options, name);
        if (option == nullptr) return error("unknown option --" + std::string(name));
        std::string value;
        if (option->value_name) {
            if (has_inline) {
                value = std::string(inline_value);
            } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
                // The following argument becomes the value, and moving i past it keeps it from
                // being read as a positional. "-5" is accepted this way; a value that starts with
                // "--" must use the "=" form.
                ++i;
                // The loop will not visit this argument again, so its text is checked here. A path
                // may hold any bytes.
                if (!option->path_value && !base::utf8_valid(args[i])) return not_text(i);
                value = std::string(args[i]);
            } else {
                return error(dashed(name) + " needs a value <" + std::string(*option->value_name) + ">");
            }
        } else if (has_inline) {
            return error(dashed(name) + " takes no value");
        }
        // emplace refuses a name already present, which is how repeats are caught. A flag is
        // stored with an empty value, and its presence alone means it is set.
        if (!parsed.values.emplace(std::string(name), std::move(value)).second) {
            return error(dashed(name) + " given twice");
        }
    }
    return parsed;
}

// Writes an option so that parse_arguments reads it back: a value starting with "--" would not be
// taken as a separate argument, so it is joined with "=".
void append_option(std::vector<std::string>& args, std::string_view name, std::string_view value) {
    if (value.starts_with("--")) {
        args.push_back(dashed(name) + "=" + std::string(value));
    } else {
        args.push_back(dashed(name));
        args.emplace_back(value);
    }
}

ParsedArgs parse_command_line(const CommandLineSpec& spec, int argc, const char* const* argv) {
    std::vector<std::string_view> args;
    // Starts at 1 to leave out the program name.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    auto parsed = parse_arguments(spec, args);
    // exit_with_message does not return, so parsed holds a value on the next line.
    if (!parsed) exit_with_message(parsed.error().kind, parsed.error().text);
    return std::move(*parsed);
}

std::string print_usage(const CommandLineSpec& spec) {
    struct Row {
        std::string left;
        std::string_view help;
    };
    std::vector<Row> rows;
    for (const auto& o : spec.options) {
        std::string left = dashed(o.name);
        if (o.value_name) left += " <" + std::string(*o.value_name) + ">";
        rows.push_back({std::move(left), o.help});
    }
    // Added by hand because the parser handles --help itself and it need not be declared.
    rows.push_back({"--help", "Print this help"});
    std::size_t width = 0;
    // The widest left column sets the padding; each help text starts two spaces after it.
    for (const auto& r : rows) width = std::max(width, char_count(r.left));
    std::string out = "Usage: " + std::string(spec.usage) + "\n\nOptions:\n";
    for (const auto& r : rows) {
        out += "  " + r.left + std::string(width - char_count(r.left), ' ') + "  ";
        out += r.help;
        out += "\n";
    }
    return out;
}

// Help goes to standard output with status 0, an error to standard error with status 2. Nothing is
// printed here, only put together for exit_with_message.
ExitOutput exit_output(ExitKind kind, std::string_view text) {
    if (kind == ExitKind::Help) return ExitOutput{0, std::string(text), {}};
    // The text may quote an argument or a path: whatever they hold must not drive the terminal.
    return ExitOutput{2, {}, "error: " + base::utf8_terminal_safe(text) + "\nRun with --help for usage.\n"};
}

void exit_with_message(ExitKind kind, std::string_view text) {
    const ExitOutput o = exit_output(kind, text);
    // Written by length, so the text needs no terminating zero. Both streams are flushed before
    // the process exits.
    std::fwrite(o.out.data(), 1, o.out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(o.err.data(), 1, o.err.size(), stderr);
    std::fflush(stderr);
    std::exit(o.status);
}

std::expected<std::uint64_t, std::string_view> parse_unsigned(std::string_view text, std::uint64_t max) {
    return parse_decimal(text, max);
}

std::string number_text(double v) { return shortest_text(v); }
std::string number_text(float v) { return shortest_text(v); }

std::string_view worldgen_name(WorldgenKind kind) { return voxel_core::worldgen::worldgen_kind_name(kind); }

std::expected<WorldgenKind, std::string> parse_worldgen(std::string_view text) {
    if (auto kind = voxel_core::worldgen::worldgen_kind_from_name(text)) return *kind;
    std::string expected;
    // The list of names is built from the kinds themselves, so it follows WORLDGEN_KIND_COUNT;
    // this needs the kinds to be numbered from 0 without gaps.
    for (int i = 0; i < voxel_core::worldgen::WORLDGEN_KIND_COUNT; ++i) {
        if (i > 0) expected += " or ";
        expected += voxel_core::worldgen::worldgen_kind_name(static_cast<WorldgenKind>(i));
    }
    return std::unexpected("unknown worldgen " + debug_quoted(text) + ": expected " + expected);
}

// Unlike the other lookups, this does not check that the name was declared; an unknown name simply
// gives nothing.
std::optional<std::string> find_option(const ParsedArgs& args, std::string_view name) {
    auto it = args.values.find(name);
    if (it == args.values.end()) return std::nullopt;
    return it->second;
}

bool flag_value(const ParsedArgs& args, std::string_view name) {
    // Aborts if the name is unknown or takes a value, so a misspelled name in the code cannot pass
    // for a flag that is off.
    declared(args, name, true);
    return args.values.contains(name);
}

Accessed<std::string> option_string(const ParsedArgs& args, std::string_view name) {
    declared(args, name, false);
    return find_option(args, name);
}

Accessed<std::uint8_t> option_u8(const ParsedArgs& args, std::string_view name) {
    return typed<std::uint8_t>(args, name, std::numeric_limits<std::uint8_t>::max());
}

Accessed<std::uint16_t> option_u16(const ParsedArgs& args, std::string_view name) {
    return typed<std::uint16_t>(args, name, std::numeric_limits<std::uint16_t>::max());
}

Accessed<std::uint32_t> option_u32(const ParsedArgs& args, std::string_view name) {
    return typed<std::uint32_t>(args, name, std::numeric_limits<std::uint32_t>::max());
}

Accessed<std::uint64_t> option_u64(const ParsedArgs& args, std::string_view name) {
    return typed<std::uint64_t>(args, name, std::numeric_limits<std::uint64_t>::max());
}

// The command must declare a "seed" option that takes a value, or the lookup aborts.
Accessed<std::uint64_t> seed_option(const ParsedArgs& args) { return option_u64(args, "seed"); }

Accessed<float> option_f32(const ParsedArgs& args, std::string_view name) {
    declared(args, name, false);
    auto it = args.values.find(name);
    if (it == args.values.end()) return std::optional<float>{};
    // Parsed straight to float. Infinity and NaN are valid results, so a caller that needs a
    // finite number must check for it.
    auto v = parse_float<float>(it->second);
    if (!v) return std::unexpected(dashed(name) + " " + it->second + ": " + std::string(v.error()));
    return std::optional<float>{*v};
}

Accessed<double> option_f64(const ParsedArgs& args, std::string_view name) {
    declared(args, name, false);
    auto it = args.values.find(name);
    if (it == args.values.end()) return std::optional<double>{};
    auto v = parse_float<double>(it->second);
    if (!v) return std::unexpected(dashed(name) + " " + it->second + ": " + std::string(v.error()));
    return std::optional<double>{*v};
}

Accessed<Duration> option_seconds(const ParsedArgs& args, std::string_view name) {
    declared(args, name, false);
    auto it = args.values.find(name);
    if (it == args.values.end()) return std::optional<Duration>{};
    auto v = parse_float<double>(it->second);
    if (!v) return std::unexpected(dashed(name) + " " + it->second + ": " + std::string(v.error()));
    const double secs = *v;
    constexpr double TWO_POW_64 = 18446744073709551616.0;
    // Negative zero is not below 0.0, so it passes and gives a zero duration. The message shows
    // the parsed number, not the typed text: "-1e0" is reported as -1.
    if (secs < 0.0) return std::unexpected(dashed(name) + " " + number_text(secs) + ": " + std::string(NEGATIVE_SECONDS));
    // Written as a negated comparison so that NaN fails it as well as infinity. It also keeps the
    // cast to 64 bits below within range.
    if (!(secs < TWO_POW_64)) {
        return std::unexpected(dashed(name) + " " + number_text(secs) + ": " + std::string(SECONDS_TOO_BIG));
    }
    const double whole = std::floor(secs);
    auto seconds = static_cast<std::uint64_t>(whole);
    // The fraction becomes nanoseconds, rounded to the nearest: 1.25 gives 1 second and 250000000.
    const long double nanos_exact = static_cast<long double>(secs - whole) * 1e9L;
    auto nanos = static_cast<std::uint64_t>(std::nearbyint(nanos_exact));
    // Rounding can reach a full second: 0.9999999999 gives 1000000000 nanoseconds, which becomes 1
    // second and 0. The carry keeps nanos below one billion, and the check before it keeps seconds
    // from wrapping.
    if (nanos >= 1000000000) {
        if (seconds == std::numeric_limits<std::uint64_t>::max()) {
            return std::unexpected(dashed(name) + " " + number_text(secs) + ": " + std::string(SECONDS_TOO_BIG));
        }
        ++seconds;
        nanos -= 1000000000;
    }
    return std::optional<Duration>{Duration{seconds, static_cast<std::uint32_t>(nanos)}};
}

Accessed<WorldgenKind> option_worldgen(const ParsedArgs& args) {
    declared(args, "worldgen", false);
    auto it = args.values.find(std::string_view("worldgen"));
    if (it == args.values.end()) return std::optional<WorldgenKind>{};
    auto v = parse_worldgen(it->second);
    if (!v) return std::unexpected("--worldgen " + it->second + ": " + v.error());
    return std::optional<WorldgenKind>{*v};
}

// Returns the index of the first exact match, case included. Otherwise the refusal picks the
// wording; for the names a, b and c the Expected form ends in ": expected a, b or c",
// ExpectedOneOf in ": expected one of a, b, c", and NotOneOf in " not one of a, b, c".
std::expected<std::size_t, std::string> parse_choice_index(std::string_view option, std::string_view text,
                                                           std::span<const std::string_view> names,
                                                           ChoiceRefusal refusal) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return i;
    }
    const bool one_of = refusal == ChoiceRefusal::NotOneOf || refusal == ChoiceRefusal::ExpectedOneOf;
    std::string listed = one_of ? "one of " : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Only the plain list puts " or " before its last name; the "one of" list uses commas
        // throughout.
        if (i > 0) listed += one_of || i + 1 < names.size() ? ", " : " or ";
        listed += names[i];
    }
    const bool expected = refusal == ChoiceRefusal::Expected || refusal == ChoiceRefusal::ExpectedOneOf;
    return std::unexpected(dashed(option) + " " + std::string(text) + (expected ? ": expected " : " not ") + listed);
}

Accessed<bool> option_on_off(const ParsedArgs& args, std::string_view name) {
    // Pairs each accepted word with its value; option_choice does the lookup.
    static constexpr Choice<bool> ON_OFF[] = {{"on", true}, {"off", false}};
    return option_choice(args, name, ON_OFF);
}

}  // namespace game::cli
