#include "platform/asset_root.hpp"

#include <system_error>

#include "base/utf8.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace platform {

namespace {

std::filesystem::path chosen_root(const std::optional<std::string>& env_value,
                                  const base::Result<std::filesystem::path>& program) {
    if (env_value && !env_value->empty() && base::utf8_valid(*env_value)) return *env_value;
    // Beside the program even when that folder is missing: a moved copy then names its own
    // folder in the error, where the working folder's "assets" may be another build's.
    if (program && program->has_parent_path()) return program->parent_path() / "assets";
    return "assets";
}

}  // namespace

std::filesystem::path asset_root_from(const std::optional<std::string>& env_value,
                                      const base::Result<std::filesystem::path>& program) {
    auto root = chosen_root(env_value, program);
    std::error_code ec;
    auto absolute = std::filesystem::absolute(root, ec);
    if (ec) return root;
    return absolute.lexically_normal();
}

std::filesystem::path asset_root() {
    return asset_root_from(get_env(ASSET_ROOT_ENV), executable_path());
}

}  // namespace platform
