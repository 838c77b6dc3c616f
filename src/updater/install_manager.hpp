#pragma once
// The install-and-update framework over an install root/{update, packages/, current/}: it reads
// the running version's manifest, checks the release source for a newer full package of the
// game in the manifest's channel, downloads it into packages/ (checked, with a record of its feed
// entry beside it), finds a package downloaded by an earlier run (hashed again), and starts
// the `update` program to apply it once this process has ended. The feed must be signed by the
// key the installed version carries (current/update-key.pub): an install without a readable key
// fails to open, so it never checks, downloads or applies anything.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "updater/framework.hpp"
#include "updater/install_source.hpp"
#include "updater/manifest.hpp"
#include "updater/release_source.hpp"

namespace updater {

inline constexpr std::string_view PORTABLE_MARKER = ".portable";

struct InstallLayout {
    std::filesystem::path root;
    std::filesystem::path update_program;
    std::filesystem::path packages;
    std::filesystem::path manifest;
    std::filesystem::path current;
    bool portable = false;
    static InstallLayout of(const std::filesystem::path& root);
};

std::expected<std::unique_ptr<UpdateFramework>, FrameworkError> open_install(const std::filesystem::path& root,
                                                                             const SourceLocation& location,
                                                                             std::shared_ptr<LastFeed> last_feed);

// The source's location: a base URL without trailing '/', or the folder.
ReleaseLocation release_location(const SourceLocation& location);

}  // namespace updater
