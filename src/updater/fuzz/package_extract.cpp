// A package is downloaded: any bytes must extract or be refused, and nothing may land outside
// the extraction folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/fd.hpp"
#include "updater/installer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path box =
        std::filesystem::temp_directory_path() / ("fuzz-package-extract-" + std::to_string(::getpid()));
    platform::UniqueFd fd(::memfd_create("package", MFD_CLOEXEC));
    if (!fd || !platform::write_all(fd.get(), std::span(data, size))) std::abort();
    std::filesystem::remove_all(box);
    std::filesystem::create_directories(box);
    updater::ExtractLimits limits;
    limits.max_bytes = 1 << 20;
    limits.max_entries = 1000;
    (void)updater::extract_package(fd.get(), box / "dest", limits);
    // Only the extraction folder may appear in the box.
    for (const auto& e : std::filesystem::directory_iterator(box))
        if (e.path().filename() != "dest") std::abort();
    std::filesystem::remove_all(box);
    return 0;
}
