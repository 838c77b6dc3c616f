#include "client/materials/file_bytes.hpp"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "platform/fd.hpp"
#include "platform/files.hpp"

namespace client::materials {

std::expected<void, std::string> read_exact(std::FILE* f, std::span<std::uint8_t> out) {
    if (std::fread(out.data(), 1, out.size(), f) != out.size()) {
        return std::unexpected(std::string(std::ferror(f) ? std::strerror(errno) : "unexpected end of file"));
    }
    return {};
}

std::expected<std::pair<File, std::uint64_t>, std::string> open_sized(const std::filesystem::path& path) {
    // Through the shared opener: a named pipe in a material's place would hold start-up for ever.
    auto opened = platform::open_for_reading(path);
    if (!opened) return std::unexpected(platform::read_failure_description(opened.error(), path));
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    // The read of a folder fails as one; its size would be taken for the file's.
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::string(std::strerror(EISDIR)));
    File f(::fdopen(opened->get(), "rb"));
    if (!f) return std::unexpected(std::string(std::strerror(errno)));
    opened->release();
    return std::pair{std::move(f), static_cast<std::uint64_t>(st.st_size)};
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto opened = open_sized(path);
    if (!opened) return std::unexpected(opened.error());
    if (opened->second > max_bytes) return std::unexpected("file of " + std::to_string(opened->second) + " B is too large");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(opened->second));
    auto r = read_exact(opened->first.get(), bytes);
    if (!r) return std::unexpected(r.error());
    return bytes;
}

}  // namespace client::materials
