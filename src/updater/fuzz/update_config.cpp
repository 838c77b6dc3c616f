// update.json comes from the install folder: any bytes must give a source or a refusal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/install_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const updater::SourceEnvironment env{"/home/fuzz", std::nullopt};
    const auto r = updater::read_update_config(text, env);
    if (const auto* refusal = std::get_if<updater::ConfigRefusal>(&r)) (void)updater::format_config_refusal(*refusal);
    (void)updater::manifest_version(text);
    return 0;
}
