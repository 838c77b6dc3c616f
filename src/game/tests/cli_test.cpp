/*
 * Pins down the command-line reader and the text it produces. A CommandLineSpec and the arguments
 * go through parse_arguments, which gives either a ParsedArgs or an ExitRequest holding help or an
 * error; exit_output turns the latter into a status and the text for the two output streams. Typed
 * accessors then read values out of a ParsedArgs and report failures as plain strings. Messages
 * are compared word for word, so a change of wording in the reader, the accessors or number_text
 * has to be made here too.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/cli.hpp"
#include "game/number_text.hpp"

namespace game_cli_test {

namespace {

using namespace game::cli;

// The order here is the order of the help lines. The third field is the value's placeholder, and
// nullopt there makes the option a flag. The defaults in brackets are help text: reading "hours"
// when it was not given yields no value, not 24.
constexpr OptionSpec OPTIONS[] = {
    {"bind", "Address to listen on [default: 0.0.0.0:7777]", "ADDR"},
    {"seed", "World seed [default: 0]", "N"},
    {"worldgen", "Terrain generator [default: terrain-v5]", "ID"},
    {"world", "World folder", "DIR"},
    {"max-view-radius", "Largest view radius [default: 12]", "CHUNKS"},
    {"hours", "Hours [default: 24]", "H"},
    {"max-clients", "Client limit [default: 16]", "N"},
    {"day-length", "Day length in seconds [default: 1200]", "S"},
    {"exit-after", "Stop after this many seconds", "SECS"},
    {"stop-on-eof", "Stop when standard input ends", std::nullopt},
};
constexpr CommandLineSpec SPEC{"server [OPTIONS]", OPTIONS};

// Some tests pass strings that are destroyed at the end of the calling statement and read the
// result afterwards, so a ParsedArgs has to own its text and not view the arguments.
std::expected<ParsedArgs, ExitRequest> parse(std::vector<std::string_view> args) {
    return parse_arguments(SPEC, args);
}

// If parsing succeeds by mistake, the check is recorded and an empty request returned, because
// calling error() on a result that holds a value is undefined. The caller's comparisons then fail
// in the normal way.
ExitRequest error_of(std::vector<std::string_view> args) {
    auto r = parse(std::move(args));
    EXPECT_FALSE(r.has_value());
    return r ? ExitRequest{} : r.error();
}

// Descriptions line up behind the widest left part: "--max-view-radius <CHUNKS>" has 26
// characters, so with an indent of 2 and a gap of 2 they all start after 30. The --help line is
// not in OPTIONS; print_usage adds it at the end.
TEST(CliHelp, LayoutAndExit) {
    const std::string help = print_usage(SPEC);
    const std::string expected =
        "Usage: server [OPTIONS]\n"
        "\n"
        "Options:\n"
        "  --bind <ADDR>               Address to listen on [default: 0.0.0.0:7777]\n"
        "  --seed <N>                  World seed [default: 0]\n"
        "  --worldgen <ID>             Terrain generator [default: terrain-v5]\n"
        "  --world <DIR>               World folder\n"
        "  --max-view-radius <CHUNKS>  Largest view radius [default: 12]\n"
        "  --hours <H>                 Hours [default: 24]\n"
        "  --max-clients <N>           Client limit [default: 16]\n"
        "  --day-length <S>            Day length in seconds [default: 1200]\n"
        "  --exit-after <SECS>         Stop after this many seconds\n"
        "  --stop-on-eof               Stop when standard input ends\n"
        "  --help                      Print this help\n";
    EXPECT_EQ(help, expected);

    // With no options declared, --help itself is the widest entry, so just the gap of two spaces
    // follows it.
    EXPECT_EQ(print_usage(CommandLineSpec{"tool", {}}), "Usage: tool\n\nOptions:\n  --help  Print this help\n");

    // Help ends the reading where it stands: the unknown --bogus after it is not reported, and
    // what was read before it is dropped. A value attached to it, as in --help=yes, is ignored.
    for (auto args : {std::vector<std::string_view>{"--help"}, {"--help=yes"}, {"--help", "--bogus"},
                      {"pos", "--seed", "1", "--help"}}) {
        auto r = parse(args);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), (ExitRequest{ExitKind::Help, help}));
    }
    // Requested help is a success: status 0, with the text unchanged on standard output.
    const ExitOutput out = exit_output(ExitKind::Help, help);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, help);
    EXPECT_EQ(out.err, "");
}

// Arguments are read from left to right and the first problem is the one reported. So --bogus
// before --help is an error, and --bogus between two --seed options is named instead of the
// repetition.
TEST(CliErrors, ReaderMessages) {
    struct Case {
        std::vector<std::string_view> args;
        const char* message;
    };
    // A bare "--" is an unknown option and does not end the options. An argument starting with
    // "--" is not taken as the value of the option before it, which is why "--world --seed 1"
    // lacks a folder. Argument numbers in the UTF-8 messages count from 1.
    const Case cases[] = {
        {{"--"}, "unknown option --"},
        {{"--bogus", "--help"}, "unknown option --bogus"},
        {{"--bogus=1"}, "unknown option --bogus"},
        {{"--Seed", "1"}, "unknown option --Seed"},
        {{"--world"}, "--world needs a value <DIR>"},
        {{"--world", "--seed", "1"}, "--world needs a value <DIR>"},
        {{"--stop-on-eof=1"}, "--stop-on-eof takes no value"},
        {{"--stop-on-eof="}, "--stop-on-eof takes no value"},
        {{"--stop-on-eof", "--stop-on-eof"}, "--stop-on-eof given twice"},
        {{"--seed", "1", "--seed=2"}, "--seed given twice"},
        {{"--seed", "1", "--bogus", "--seed", "2"}, "unknown option --bogus"},
        {{"ok", "\xFF"}, "argument 2 is not valid UTF-8"},
        {{"--world", "\xC3"}, "argument 2 is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        const ExitRequest e = error_of(c.args);
        EXPECT_EQ(e.kind, ExitKind::Error);
        EXPECT_EQ(e.text, c.message);
    }
    // Errors leave standard output empty and use status 2, so a script can tell them from help by
    // status and by stream.
    const ExitOutput out = exit_output(ExitKind::Error, "unknown option --bogus");
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "error: unknown option --bogus\nRun with --help for usage.\n");
    // An argument quoted back reaches the terminal with its control bytes as escapes.
    EXPECT_EQ(exit_output(ExitKind::Error, "unknown option --\x1b]0;owned\x07\r").err,
              "error: unknown option --\\u{1b}]0;owned\\u{7}\\r\nRun with --help for usage.\n");
}

TEST(CliParse, ValuesAndPositionals) {
    // One leading dash does not make an option: "-h" and "-" are positionals, and "-5" is accepted
    // as the value of --bind. The joined form splits at the first "=", so --seed=a=b gives "a=b",
    // and --world=--seed gives a value without counting as a first --seed.
    auto r = parse({"-h", "", "-", "--world=--seed", "--bind", "-5", "--stop-on-eof", "--seed=a=b", "tail"});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->positionals, (std::vector<std::string>{"-h", "", "-", "tail"}));
    EXPECT_EQ(find_option(*r, "world"), "--seed");
    EXPECT_EQ(find_option(*r, "bind"), "-5");
    EXPECT_EQ(find_option(*r, "seed"), "a=b");
    EXPECT_EQ(find_option(*r, "hours"), std::nullopt);
    EXPECT_TRUE(flag_value(*r, "stop-on-eof"));
    EXPECT_EQ(option_string(*r, "world").value(), std::optional<std::string>("--seed"));
    // An option that was not given is no error: the expected holds a value, and that value is an
    // empty optional.
    EXPECT_EQ(option_string(*r, "hours").value(), std::optional<std::string>());
}

// What one program writes for another reads back as the values written, whatever they start with.
TEST(CliParse, AppendedOptionsReadBackAsWritten) {
    for (const std::string_view value : {"", "-", "-5", "--", "--seed", "--world=x", "a=b", "/w/a b"}) {
        SCOPED_TRACE(value);
        std::vector<std::string> written;
        append_option(written, "world", value);
        append_option(written, "bind", "0.0.0.0:1");
        written.emplace_back("--stop-on-eof");
        // A value starting with "--" must be written joined, as in --world=--seed, since the
        // reader would refuse it as a separate argument. That makes one argument for world, two
        // for bind and one flag, 4 in all; other values take an argument of their own, which makes
        // 5.
        EXPECT_EQ(written.size(), value.starts_with("--") ? 4u : 5u);
        auto r = parse(std::vector<std::string_view>(written.begin(), written.end()));
        ASSERT_TRUE(r.has_value()) << r.error().text;
        EXPECT_EQ(find_option(*r, "world"), std::string(value));
        EXPECT_EQ(find_option(*r, "bind"), "0.0.0.0:1");
        EXPECT_TRUE(flag_value(*r, "stop-on-eof"));
        EXPECT_TRUE(r->positionals.empty());
    }
}

// A folder need not be named in UTF-8, and one program hands such a folder to another: a path
// option's value keeps its bytes, written either way; everything else must still be text.
TEST(CliParse, PathValuesKeepTheirBytes) {
    // The fourth field marks an option whose value is a path and is exempt from the UTF-8 check.
    // "name" leaves it out and so keeps the check.
    static constexpr OptionSpec PATH_OPTIONS[] = {
        {"world", "World folder", "DIR", true},
        {"name", "A name", "NAME"},
    };
    constexpr CommandLineSpec PATH_SPEC{"server [OPTIONS]", PATH_OPTIONS};
    for (const std::string_view value : {"/home/j\xF6rg/w", "\xFF", "--\xC3", "a=\xFE"}) {
        SCOPED_TRACE(value);
        std::vector<std::string> written;
        append_option(written, "world", value);
        // Both spellings are read: the one append_option chose and the joined one. For "--\xC3"
        // they are the same; for "a=\xFE" the joined form also shows that the second "=" stays in
        // the value.
        for (auto args : {std::vector<std::string>(written), std::vector<std::string>{"--world=" + std::string(value)}}) {
            auto r = parse_arguments(PATH_SPEC, std::vector<std::string_view>(args.begin(), args.end()));
            ASSERT_TRUE(r.has_value()) << r.error().text;
            EXPECT_EQ(find_option(*r, "world"), std::string(value));
        }
    }
    // The exemption covers the value and nothing else. Bad bytes in a positional or in an option's
    // name are still refused, and the name is checked for UTF-8 before it is looked up: --w\xF6rld
    // is reported as bad text, not as an unknown option.
    const struct {
        std::vector<std::string_view> args;
        const char* message;
    } refused[] = {
        {{"--name", "j\xF6rg"}, "argument 2 is not valid UTF-8"},
        {{"--name=j\xF6rg"}, "argument 1 is not valid UTF-8"},
        {{"--world", "/w", "/j\xF6rg"}, "argument 3 is not valid UTF-8"},
        {{"--w\xF6rld=/w"}, "argument 1 is not valid UTF-8"},
        {{"--world\xF6"}, "argument 1 is not valid UTF-8"},
    };
    for (const auto& c : refused) {
        auto r = parse_arguments(PATH_SPEC, c.args);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().text, c.message);
    }
}

// Integers are decimal digits with an optional single plus sign; leading zeros are allowed, while
// spaces, separators, a minus sign and prefixes such as 0x are not. A message is built from the
// option, the value as typed and the reason, so an empty value leaves a space before the colon.
TEST(CliAccessors, IntegerRule) {
    struct Case {
        const char* option;
        const char* value;
        std::optional<std::uint64_t> parsed;
        const char* error;
    };
    // Digits are taken one at a time and the first failure wins. For a limit of 255, "999x" goes
    // 9, 99, 999 and is too large before the x is seen, while "25x" is still in range when it
    // reaches the x and fails on the digit.
    const Case cases[] = {
        {"seed", "+42", 42, nullptr},
        {"seed", "0018446744073709551615", 18446744073709551615ull, nullptr},
        {"seed", "18446744073709551616", std::nullopt, "--seed 18446744073709551616: number too large to fit in target type"},
        {"seed", "x1", std::nullopt, "--seed x1: invalid digit found in string"},
        {"seed", "-5", std::nullopt, "--seed -5: invalid digit found in string"},
        {"seed", "", std::nullopt, "--seed : cannot parse integer from empty string"},
        {"seed", "+", std::nullopt, "--seed +: invalid digit found in string"},
        {"seed", "1_000", std::nullopt, "--seed 1_000: invalid digit found in string"},
        {"seed", " 1", std::nullopt, "--seed  1: invalid digit found in string"},
        {"seed", "0x10", std::nullopt, "--seed 0x10: invalid digit found in string"},
        {"seed", "++1", std::nullopt, "--seed ++1: invalid digit found in string"},
        {"max-view-radius", "255", 255, nullptr},
        {"max-view-radius", "0255", 255, nullptr},
        {"max-view-radius", "256", std::nullopt, "--max-view-radius 256: number too large to fit in target type"},
        {"max-view-radius", "999x", std::nullopt, "--max-view-radius 999x: number too large to fit in target type"},
        {"max-view-radius", "25x", std::nullopt, "--max-view-radius 25x: invalid digit found in string"},
        {"hours", "4294967295", 4294967295u, nullptr},
        {"hours", "4294967296", std::nullopt, "--hours 4294967296: number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        const std::string arg = std::string("--") + c.option + "=" + c.value;
        auto r = parse({arg});
        ASSERT_TRUE(r.has_value()) << arg;
        // Results of all widths are widened to 64 bits so that one table can serve the three
        // readers.
        std::expected<std::optional<std::uint64_t>, std::string> got;
        const std::string_view opt = c.option;
        if (opt == "seed") {
            got = seed_option(*r);
        } else if (opt == "hours") {
            // What v holds is itself an optional, so the conversion widens the number inside it
            // and would keep an absent value absent.
            auto v = option_u32(*r, opt);
            got = v ? std::expected<std::optional<std::uint64_t>, std::string>(*v) : std::unexpected(v.error());
        } else {
            auto v = option_u8(*r, opt);
            got = v ? std::expected<std::optional<std::uint64_t>, std::string>(*v) : std::unexpected(v.error());
        }
        if (c.error) {
            ASSERT_FALSE(got.has_value()) << arg;
            EXPECT_EQ(got.error(), c.error);
        } else {
            ASSERT_TRUE(got.has_value()) << arg << ": " << got.error();
            EXPECT_EQ(*got, c.parsed) << arg;
        }
    }
    auto none = parse({});
    ASSERT_TRUE(none);
    EXPECT_EQ(option_u64(*none, "max-clients").value(), std::optional<std::uint64_t>());
}

// A number out of range is not an error here: too large becomes infinity and too small becomes
// zero, both with their sign kept. Infinity and NaN are read in any letter case, but hexadecimal
// floats and nan(1) are refused.
TEST(CliAccessors, FloatRule) {
    struct Case {
        const char* value;
        float parsed;
        const char* reason;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The long value lies just above 1 + 2^-24, the midpoint between 1 and the next float. Read as
    // a double first, it loses its tail, lands exactly on the midpoint and ties to 1.0; read
    // directly, it rounds up to 1.00000012.
    const Case cases[] = {
        {".5", 0.5f, nullptr},        {"5e-1", 0.5f, nullptr},       {"1.", 1.0f, nullptr},
        {"+1.5", 1.5f, nullptr},      {"-2E+2", -200.0f, nullptr},   {"INF", inf, nullptr},
        {"-Infinity", -inf, nullptr}, {"1e39", inf, nullptr},        {"-1e-50", -0.0f, nullptr},
        {"3.4028236e38", inf, nullptr},
        // Nearest float of a value that double rounding would send the other way.
        {"1.00000005960464477539062500000000001", 1.00000012f, nullptr},
        {"0,5", 0, "invalid float literal"},  {"", 0, "cannot parse float from empty string"},
        {".", 0, "invalid float literal"},    {"1e", 0, "invalid float literal"},
        {"e5", 0, "invalid float literal"},   {" 1", 0, "invalid float literal"},
        {"0x1p3", 0, "invalid float literal"}, {"nan(1)", 0, "invalid float literal"},
        {"infinit", 0, "invalid float literal"}, {"--1", 0, "invalid float literal"},
    };
    for (const auto& c : cases) {
        const std::string arg = std::string("--day-length=") + c.value;
        auto r = parse({arg});
        ASSERT_TRUE(r.has_value());
        auto v = option_f32(*r, "day-length");
        if (c.reason) {
            ASSERT_FALSE(v.has_value()) << c.value;
            EXPECT_EQ(v.error(), std::string("--day-length ") + c.value + ": " + c.reason);
        } else {
            ASSERT_TRUE(v.has_value()) << c.value << ": " << v.error();
            EXPECT_EQ(**v, c.parsed) << c.value;
            // Zero and minus zero compare equal, so the sign of "-1e-50" needs its own check.
            EXPECT_EQ(std::signbit(**v), std::signbit(c.parsed)) << c.value;
        }
    }
    // NaN is unequal even to itself and cannot go through the table's comparison.
    auto nan = parse({"--day-length=NaN"});
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(**option_f32(*nan, "day-length")));
}

TEST(CliAccessors, SixteenBitAndDoubleWidths) {
    struct IntCase {
        const char* value;
        std::optional<std::uint16_t> parsed;
        const char* reason;
    };
    // In sixteen bits 65536 would wrap to 0 and 70000 to 4464, so both have to be refused, not
    // truncated. "+0" gives a present zero, which differs from an absent option.
    const IntCase ints[] = {
        {"65535", 65535, nullptr},
        {"+0", 0, nullptr},
        {"65536", std::nullopt, "number too large to fit in target type"},
        {"70000", std::nullopt, "number too large to fit in target type"},
        {"-1", std::nullopt, "invalid digit found in string"},
    };
    for (const auto& c : ints) {
        auto r = parse({std::string("--max-clients=") + c.value});
        ASSERT_TRUE(r.has_value());
        auto v = option_u16(*r, "max-clients");
        if (c.reason) {
            ASSERT_FALSE(v.has_value()) << c.value;
            EXPECT_EQ(v.error(), std::string("--max-clients ") + c.value + ": " + c.reason);
        } else {
            ASSERT_TRUE(v.has_value()) << c.value << ": " << v.error();
            EXPECT_EQ(*v, c.parsed);
        }
    }
    // Values a 32-bit float cannot hold stay exact or finite at 64 bits.
    struct FloatCase {
        const char* value;
        double parsed;
    };
    // As a 32-bit float, 1e39 would become infinity and 1e-320 zero, and 0.1 would be a different
    // number, so a reader that passed through float fails here.
    const FloatCase floats[] = {{"1e39", 1e39}, {"0.1", 0.1}, {"1e-320", 1e-320}, {"-0", -0.0}};
    for (const auto& c : floats) {
        auto r = parse({std::string("--day-length=") + c.value});
        ASSERT_TRUE(r.has_value());
        auto v = option_f64(*r, "day-length");
        ASSERT_TRUE(v.has_value()) << c.value << ": " << v.error();
        EXPECT_EQ(**v, c.parsed) << c.value;
        EXPECT_EQ(std::signbit(**v), std::signbit(c.parsed)) << c.value;
    }
    // The limit is inclusive and need not be the top of an integer type: 600 passes and 601 does
    // not. Without an option name to put in front, the error is the bare reason.
    EXPECT_EQ(parse_unsigned("+600", 600), 600u);
    EXPECT_EQ(parse_unsigned("601", 600), std::unexpected(std::string_view("number too large to fit in target type")));
    EXPECT_EQ(parse_unsigned("", 600), std::unexpected(std::string_view("cannot parse integer from empty string")));
    auto bad = parse({"--day-length=1e"});
    ASSERT_TRUE(bad);
    EXPECT_EQ(option_f64(*bad, "day-length").error(), "--day-length 1e: invalid float literal");
    auto none = parse({});
    ASSERT_TRUE(none);
    EXPECT_EQ(option_f64(*none, "day-length").value(), std::optional<double>());
}

// Seconds are read as a float and then converted, and the two stages fail differently: text that
// is no number is quoted as typed, while a number that does not fit a Duration is quoted as
// number_text would print it, so "nan" comes back as "NaN".
TEST(CliAccessors, SecondsRule) {
    const std::string negative = ": cannot convert float seconds to Duration: value is negative";
    const std::string too_big = ": cannot convert float seconds to Duration: value is either too big or NaN";
    struct Case {
        const char* value;
        std::optional<Duration> parsed;
        std::string error;
    };
    // Fractions round to the nearest nanosecond: 0.0000000016 s is 1.6 ns and gives 2, and
    // 2.9999999999 s carries over into 3 whole seconds. Minus zero counts as zero, not as
    // negative.
    const Case cases[] = {
        {"-0", Duration{0, 0}, ""},
        {"1.5", Duration{1, 500000000}, ""},
        {"0.0000000016", Duration{0, 2}, ""},
        {"2.9999999999", Duration{3, 0}, ""},
        {"90", Duration{90, 0}, ""},
        {"-5", std::nullopt, "--exit-after -5" + negative},
        {"-0.5", std::nullopt, "--exit-after -0.5" + negative},
        {"nan", std::nullopt, "--exit-after NaN" + too_big},
        {"inf", std::nullopt, "--exit-after inf" + too_big},
        // 2^64 reads back from its 17 shortest digits.
        {"18446744073709551616", std::nullopt, "--exit-after 18446744073709552000" + too_big},
        {"1e20", std::nullopt, "--exit-after 100000000000000000000" + too_big},
        {"1e300", std::nullopt, "--exit-after 1" + std::string(300, '0') + too_big},
        {"abc", std::nullopt, "--exit-after abc: invalid float literal"},
    };
    for (const auto& c : cases) {
        const std::string arg = std::string("--exit-after=") + c.value;
        auto r = parse({arg});
        ASSERT_TRUE(r.has_value());
        auto v = option_seconds(*r, "exit-after");
        if (c.parsed) {
            ASSERT_TRUE(v.has_value()) << c.value << ": " << v.error();
            EXPECT_EQ(**v, *c.parsed) << c.value;
        } else {
            ASSERT_FALSE(v.has_value()) << c.value;
            EXPECT_EQ(v.error(), c.error);
        }
    }
}

// The text never uses an exponent, so 1e300 is written with all its 300 zeros and -2.5e-7 as a
// plain fraction. Minus zero keeps its sign.
TEST(CliNumberText, ShortestDigitsThatReadBack) {
    const struct {
        double value;
        std::string text;
    } doubles[] = {
        {30.0, "30"},
        {59.5, "59.5"},
        {-0.0, "-0"},
        {-2.5e-7, "-0.00000025"},
        {1e300, "1" + std::string(300, '0')},
        {std::nan(""), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : doubles) EXPECT_EQ(number_text(c.value), c.text);
    // A float's own shortest digits, not those of the double it widens to.
    const struct {
        // The field has to be a float: held as a double, 0.1F would print as 0.10000000149011612.
        float value;
        std::string text;
    } floats[] = {
        {0.1F, "0.1"},
        {86400.01F, "86400.01"},
        {3e38F, "3" + std::string(38, '0')},
    };
    for (const auto& c : floats) EXPECT_EQ(number_text(c.value), c.text);
}

TEST(CliAccessors, Worldgen) {
    // The position of a name is the number of its WorldgenKind, with "flat" at 2 between two
    // terrain versions. Putting a new kind anywhere but the end shifts the later numbers and fails
    // the loop below.
    const char* names[] = {"terrain-v1", "terrain-v2", "flat",       "terrain-v3",
                           "flat-coast", "flat-river", "terrain-v4", "terrain-v5"};
    for (int i = 0; i < 8; ++i) {
        auto k = parse_worldgen(names[i]);
        ASSERT_TRUE(k) << names[i];
        EXPECT_EQ(static_cast<int>(*k), i);
        EXPECT_EQ(worldgen_name(*k), names[i]);
    }
    const std::string expected =
        ": expected terrain-v1 or terrain-v2 or flat or terrain-v3 or flat-coast or flat-river or terrain-v4 or "
        "terrain-v5";
    auto r = parse({"--worldgen", "foo"});
    ASSERT_TRUE(r);
    // The accessor puts the option and its value in front; parse_worldgen called directly returns
    // the message without them. Names are case-sensitive, so "Flat" is refused as well.
    EXPECT_EQ(option_worldgen(*r).error(), "--worldgen foo: unknown worldgen \"foo\"" + expected);
    EXPECT_EQ(parse_worldgen("Flat").error(), "unknown worldgen \"Flat\"" + expected);
    // The refused name is quoted with its quotes, backslashes and control characters escaped, so
    // the message stays on one line and its end is clear.
    EXPECT_EQ(parse_worldgen("a\"b\\c\td\x01").error(), "unknown worldgen \"a\\\"b\\\\c\\td\\u{1}\"" + expected);
    // The bytes C2 85 are U+0085, a control character, and are escaped; C2 A0 is U+00A0, a
    // no-break space, and passes through unchanged.
    EXPECT_EQ(parse_worldgen("x\xC2\x85y\xC2\xA0").error(), "unknown worldgen \"x\\u{85}y\xC2\xA0\"" + expected);
    auto flat = parse({"--worldgen=flat"});
    ASSERT_TRUE(flat);
    EXPECT_EQ(option_worldgen(*flat).value(), std::optional<WorldgenKind>(WorldgenKind::Flat));
}

TEST(CliAccessors, ChoicesAndOnOff) {
    // The placeholder does not decide what is accepted: it says ON|OFF here, yet "ON" is refused
    // further down and "on" is read.
    static constexpr OptionSpec CHOICE_OPTIONS[] = {{"weather", "", "ON|OFF"}, {"mode", "", "M"}, {"style", "", "S"}};
    enum class Mode { Calm, Wild, Off };
    static constexpr Choice<Mode> MODES[] = {{"calm", Mode::Calm}, {"wild", Mode::Wild}, {"off", Mode::Off}};
    static constexpr Choice<int> ONE[] = {{"only", 7}};
    // The CommandLineSpec lasts only for the call, while the static option table behind it
    // outlives the results returned from here.
    auto read = [&](std::vector<std::string_view> args) {
        auto r = parse_arguments(CommandLineSpec{"t", CHOICE_OPTIONS}, args);
        EXPECT_TRUE(r);
        return r ? *r : ParsedArgs{};
    };
    const ParsedArgs none = read({});
    // Not given is kept apart from "off": the first is an empty optional, the second a present
    // false.
    EXPECT_EQ(option_on_off(none, "weather").value(), std::nullopt);
    EXPECT_EQ(option_choice(none, "mode", MODES).value(), std::nullopt);
    EXPECT_EQ(option_on_off(read({"--weather", "on"}), "weather").value(), std::optional<bool>(true));
    EXPECT_EQ(option_on_off(read({"--weather=off"}), "weather").value(), std::optional<bool>(false));
    EXPECT_EQ(option_choice(read({"--mode", "off"}), "mode", MODES).value(), std::optional<Mode>(Mode::Off));

    struct Case {
        std::vector<std::string_view> args;
        ChoiceRefusal refusal;
        std::string message;
    };
    // The refusal kind picks the wording: Not and Expected join the last choice with "or", and the
    // two OneOf kinds list them with commas. Matching is exact, so a capital, a trailing space or
    // an empty value is refused.
    const Case refused[] = {
        {{"--mode", "Calm"}, ChoiceRefusal::Not, "--mode Calm not calm, wild or off"},
        {{"--mode", ""}, ChoiceRefusal::NotOneOf, "--mode  not one of calm, wild, off"},
        {{"--mode", "calm "}, ChoiceRefusal::Expected, "--mode calm : expected calm, wild or off"},
        {{"--mode", "x"}, ChoiceRefusal::ExpectedOneOf, "--mode x: expected one of calm, wild, off"},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(option_choice(read(c.args), "mode", MODES, c.refusal).error(), c.message);
    }
    EXPECT_EQ(option_on_off(read({"--weather", "ON"}), "weather").error(), "--weather ON not on or off");
    // With a single choice there is nothing to join, so neither a comma nor "or" appears.
    EXPECT_EQ(option_choice(read({"--style", "x"}), "style", ONE, ChoiceRefusal::Expected).error(),
              "--style x: expected only");
    EXPECT_EQ(parse_choice("mode", "wild", MODES), Mode::Wild);
}

// Asking for an undeclared name, or for a flag as an option or the reverse, is a mistake in the
// program and ends the process instead of returning an error. No arguments were given here, so the
// check depends on the declarations, which the accessors must get from the ParsedArgs, and not on
// what the user typed.
TEST(CliAccessorsDeathTest, UndeclaredUseStops) {
    auto r = parse({});
    ASSERT_TRUE(r);
    EXPECT_DEATH(flag_value(*r, "seed"), "--seed is not declared as a flag");
    EXPECT_DEATH((void)option_u64(*r, "stop-on-eof"), "--stop-on-eof is not declared as an option");
    EXPECT_DEATH((void)option_string(*r, "nothing"), "--nothing is not declared as an option");
}

}  // namespace

}  // namespace game_cli_test
