#pragma once
// What the updater thread asks of the install-and-update framework. The real one works on an
// install (install_manager.hpp); tests drive the thread through a fake.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "base/error.hpp"

namespace updater {

// A package as the framework describes it.
struct PackageInfo {
    std::string version;
    std::string file_name;
    std::uint64_t size = 0;
    std::string notes_markdown;
    std::string sha256;
    friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

struct UpdateOffer {
    PackageInfo target;                 // the full package
    std::optional<PackageInfo> base;    // what delta packages apply to
    std::vector<PackageInfo> deltas;
};

struct FrameworkError {
    bool not_installed = false;
    std::string text;
};

using ProgressSender = base::Sender<std::int16_t>;

class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;
    virtual std::string installed_version() const = 0;
    // Where downloaded packages go; none when the install's manifest cannot be read.
    virtual std::optional<std::filesystem::path> packages_folder() const = 0;
    // A downloaded package newer than the installed version, checked again, waiting for a restart.
    virtual std::optional<PackageInfo> pending_package() = 0;
    // None when nothing newer is offered.
    virtual base::Result<std::optional<UpdateOffer>> check_for_updates() = 0;
    // The sender (when given) is dropped when this returns.
    virtual base::Status download(const UpdateOffer& offer, ProgressSender progress) = 0;
    // Starts the installer, which waits for this process to end, applies and relaunches.
    virtual base::Status apply_after_exit(const PackageInfo& package, bool silent,
                                          const std::vector<std::string>& relaunch_args) = 0;
};

using FrameworkFactory = std::function<std::expected<std::unique_ptr<UpdateFramework>, FrameworkError>()>;

}  // namespace updater
