// asset_gen: writes the game's generated assets into one folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/ui/font_faces.hpp"
#include "platform/cpu.hpp"
#include "tools/asset_gen/generate.hpp"

namespace {

constexpr const char* USAGE =
    "usage: asset_gen --out DIR [--family NAME]... [--workers N]\n"
    "       asset_gen --list-fonts\n"
    "  --out DIR       folder to write (made when missing)\n"
    "  --family NAME   only this family: blocks, models, sound, music, ui (repeatable)\n"
    "  --workers N     threads per family (default: the processors this process may use)\n"
    "  --list-fonts    print the font files of the font table (path, family, weight; tab-separated)\n";

// One line per weight, not per face: a face with two weights prints two lines with different paths
// and the same family name.
void list_fonts() {
    using client::ui::FONT_FACES;
    for (std::size_t row = 0; row < FONT_FACES.size(); ++row) {
        for (std::uint16_t w : FONT_FACES[row].weights) {
            const std::string family(FONT_FACES[row].family_name);
            std::printf("%s\t%s\t%u\n", client::ui::font_path(row, w).c_str(), family.c_str(), unsigned{w});
        }
    }
}

// Returns 2 for a bad command line, which lets scripts tell it from 1, a generator that failed.
int usage_error(const std::string& what) {
    std::fprintf(stderr, "asset_gen: %s (options: --out DIR, --family NAME, --workers N)\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    std::vector<std::string> only;
    std::size_t workers = platform::available_processors();
    // These views point into argv, which lives as long as main, so they stay valid after each turn
    // of the loop.
    std::vector<std::string_view> seen;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        // Like --help, this ends the program at once, so it needs no --out and ignores whatever
        // follows it.
        if (arg == "--list-fonts") {
            list_fonts();
            return 0;
        }
        // From here on each option takes a value. The check comes before the option name is looked
        // at, so an unknown option in last place is reported as missing its value.
        if (i + 1 >= argc) return usage_error("missing value for " + std::string(arg));
        const std::string value = argv[++i];
        // Only --family takes several values; a second --out or --workers would replace the first.
        if (arg != "--family") {
            if (std::find(seen.begin(), seen.end(), arg) != seen.end()) return usage_error(std::string(arg) + " given twice");
            seen.push_back(arg);
        }
        if (arg == "--out") {
            out = value;
        } else if (arg == "--family") {
            only.push_back(value);
        } else if (arg == "--workers") {
            char* end = nullptr;
            const unsigned long n = std::strtoul(value.c_str(), &end, 10);
            // Refuses an empty value, trailing text such as "8x", zero and more than 256. A value
            // of "-1" also fails, since strtoul wraps it to a huge number.
            if (end == value.c_str() || *end != '\0' || n == 0 || n > 256) {
                return usage_error("bad --workers " + value);
            }
            workers = n;
        } else {
            return usage_error("unknown option " + std::string(arg));
        }
    }
    // An --out with an empty value ends up here too.
    if (out.empty()) return usage_error("--out is required");
    const tools::asset_gen::Output output{std::filesystem::path(out)};
    // An empty `only` selects the whole table.
    auto times = tools::asset_gen::generate(output, only, workers);
    if (!times) {
        std::fprintf(stderr, "asset_gen: %s\n", times.error().message.c_str());
        return 1;
    }
    // The total is the sum of the family times, which do not overlap because families run in
    // sequence.
    double total = 0.0;
    for (const auto& t : *times) {
        std::printf("asset_gen: %s %.2f s\n", t.name.c_str(), t.seconds.count());
        total += t.seconds.count();
    }
    std::printf("asset_gen: total %.2f s on %zu workers\n", total, workers);
    return 0;
}
