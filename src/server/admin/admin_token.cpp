#include "server/admin/admin_token.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "engine/log.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"

namespace server::admin {

namespace {

constexpr std::string_view TARGET = "server::admin";

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A token every user of the machine can read makes each of them admin. The server writes it
// owner-only, but a copy that came another way (out of a zip, over a FAT stick, typed into the
// file) carries the modes it was given. What others may do with it is taken away, through the
// file's own handle; the group's share is left, as a host may mean it. A link is not followed
// to change the file it names, only warned about.
void keep_token_from_others(const std::filesystem::path& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid()) {
        if (errno != ELOOP || ::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IRWXO) == 0) return;
        engine::log::warn(TARGET, "{} links to an admin token every user can read (mode {:04o}); chmod o-rwx the file",
                          path.string(), st.st_mode & 07777);
        return;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IRWXO) == 0) return;
    const mode_t narrowed = st.st_mode & 07770;
    if (::fchmod(fd.get(), narrowed) != 0) {
        engine::log::warn(TARGET, "{}: every user can read the admin token (mode {:04o}), and it stays so: {}",
                          path.string(), st.st_mode & 07777, std::strerror(errno));
        return;
    }
    engine::log::warn(TARGET, "{}: every user could read the admin token (mode {:04o}); it is {:04o} now",
                      path.string(), st.st_mode & 07777, narrowed);
}

base::Status write_token_file(const std::filesystem::path& folder, const std::filesystem::path& path,
                              std::string_view token) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return base::fail(base::ErrorKind::Io, folder.string() + ": " + ec.message());

    // The token is written whole beside its place and then linked there, so a
    // crash leaves either no token file or a complete one.
    auto suffix = platform::random_u64();
    if (!suffix) return std::unexpected(suffix.error());
    const std::filesystem::path tmp = folder / fmt::format(".admin.token.{:016x}.tmp", *suffix);
    auto fd = platform::create_new_file(tmp, 0600);
    if (!fd) return std::unexpected(fd.error());
    // A full disk shows first in these steps; their errors name no file, so the token's is added.
    const auto discard = [&](const base::Error& error) {
        std::filesystem::remove(tmp, ec);
        return base::fail(error.kind, path.string() + ": " + error.message);
    };
    if (auto w = platform::write_all(fd->get(), token); !w) return discard(w.error());
    if (auto f = platform::flush_file(fd->get()); !f) return discard(f.error());
    if (auto c = fd->close(); !c) return discard(c.error());
    // A hard link never replaces: a token another process put there first stays.
    std::filesystem::create_hard_link(tmp, path, ec);
    const std::error_code link_ec = ec;
    std::filesystem::remove(tmp, ec);
    if (link_ec) {
        const bool exists = link_ec == std::errc::file_exists;
        const auto kind = exists ? base::ErrorKind::AlreadyExists : base::ErrorKind::Io;
        // A link to nothing read as no token, then stood in the way as "File exists": name it.
        const auto link = exists ? platform::link_to_nothing(path) : std::nullopt;
        return base::fail(kind, path.string() + ": " + link.value_or(link_ec.message()));
    }
    return platform::flush_folder(folder);
}

}  // namespace

base::Result<std::string> new_admin_token() {
    std::array<std::uint8_t, ADMIN_TOKEN_DIGITS / 2> bytes{};
    if (auto ok = platform::random_bytes(bytes); !ok) return std::unexpected(ok.error());
    std::string out;
    out.reserve(ADMIN_TOKEN_DIGITS);
    for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

base::Result<std::string> read_admin_token(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / ADMIN_TOKEN_FILE;
    auto text = platform::read_file(path, 1 << 20);
    if (text) {
        if (auto ok = base::utf8_validate(*text); !ok)
            return base::fail(base::ErrorKind::Corrupt, path.string() + ": " + ok.error().message);
        const std::string_view token = base::trim(*text, base::Spaces::Unicode);
        bool ok = token.size() == ADMIN_TOKEN_DIGITS;
        for (char c : token) ok = ok && hex_digit(c);
        if (!ok)
            return base::fail(base::ErrorKind::Corrupt,
                              fmt::format("{} does not hold {} hex digits; delete it and restart to create a new token",
                                          path.string(), ADMIN_TOKEN_DIGITS));
        keep_token_from_others(path);
        return std::string(token);
    }
    if (text.error().kind != base::ErrorKind::NotFound) return std::unexpected(text.error());
    auto token = new_admin_token();
    if (!token) return token;
    if (auto ok = write_token_file(folder, path, *token); !ok) return std::unexpected(ok.error());
    return token;
}

}  // namespace server::admin
