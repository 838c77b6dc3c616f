// bake_block_materials: builds the block material arrays from the JPEG
// sources of an asset root and writes their BC7 cache into it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cpu.hpp"
#include "tools/bake_block_materials/bake.hpp"

namespace {

constexpr const char* USAGE =
    "usage: bake_block_materials --root DIR [--workers N]\n"
    "  --root DIR    the asset root holding blocks/; the cache goes to DIR/baked/\n"
    "  --workers N   threads for the BC7 encoding (default: the processors this process may use)\n";

// Exit code 2 marks a bad command line, 1 a failed bake and 0 success or help.
int usage_error(const std::string& what) {
    std::fprintf(stderr, "bake_block_materials: %s (options: --root DIR, --workers N)\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::size_t workers = platform::available_processors();
    std::vector<std::string_view> seen;
    // Arguments are taken left to right, so help ends the run before later ones are checked.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        // Must come before the branches below, which step to the next argument without a bounds
        // check.
        if ((a == "--root" || a == "--workers") && i + 1 >= argc) return usage_error(std::string(a) + " needs a value");
        // A second value would replace the first: the bake would go to the other root.
        if (a == "--root" || a == "--workers") {
            if (std::find(seen.begin(), seen.end(), a) != seen.end()) return usage_error(std::string(a) + " given twice");
            seen.push_back(a);
        }
        if (a == "--root") {
            root = argv[++i];
        } else if (a == "--workers") {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            // The index already points at the value here. "abc" fails as no digit was read, "8x"
            // on the rest after the number, and "-1" because strtoul wraps it to a huge value
            // above 256.
            if (end == argv[i] || *end != '\0' || n == 0 || n > 256) return usage_error("--workers takes 1 to 256");
            workers = n;
        } else {
            return usage_error("unknown argument " + std::string(a));
        }
    }
    // Also catches an empty value given to --root.
    if (root.empty()) return usage_error("--root is required");
    // The variants are baked one after the other; if the second fails, the finished cache of the
    // first stays on disk.
    for (const bool stonefix : {false, true}) {
        auto t = tools::bake::bake_variant(root, stonefix, workers);
        if (!t) {
            std::fprintf(stderr, "bake_block_materials: %s\n", t.error().c_str());
            return 1;
        }
        std::printf("bake_block_materials: %s build %.1f s, bc7 %.1f s, write %.1f s\n",
                    stonefix ? "blocks-stonefix" : "blocks", t->build.count(), t->encode.count(), t->write.count());
    }
    return 0;
}
