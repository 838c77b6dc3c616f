// asset_check: opens every file the game names under an asset root with the
// client's readers and lists what is missing or refused.
#include <cstdio>
#include <string_view>

#include "tools/asset_check/check.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::puts("usage: asset_check ROOT");
        return 0;
    }
    if (argc != 2) {
        std::fputs("asset_check: expected one argument, the asset root (options: --help)\n", stderr);
        return 2;
    }
    const auto report = tools::asset_check::check_asset_root(argv[1]);
    for (const auto& p : report.problems) std::printf("%s: %s\n", p.path.c_str(), p.what.c_str());
    std::printf("asset_check: %llu files accepted, %zu problems\n", static_cast<unsigned long long>(report.files),
                report.problems.size());
    return report.problems.empty() ? 0 : 1;
}
