// settings.json is whatever the user or a crash left in the data folder: the client's reading of
// it must give a document or a reason for any bytes, the section readers must take any document,
// and what the store writes back must read again as the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "client/shell/graphics_section.hpp"
#include "client/shell/settings_sections.hpp"
#include "client/shell/settings_store.hpp"

namespace shell = client::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto doc = shell::parse_settings_document(bytes);
    if (!doc) {
        if (doc.error().empty()) std::abort();
        return 0;
    }
    (void)shell::section_type_warnings(*doc);
    (void)shell::read_audio_settings(doc->find("audio"));
    (void)shell::read_ui_settings(doc->find("ui"));
    const base::json::Value* graphics = doc->find("graphics");
    const shell::GraphicsSection g = shell::read_graphics_settings(graphics ? *graphics : base::json::Value::object());
    // The section the settings page writes reads back as what it was written from.
    const base::json::Value written = shell::graphics_section_json(g);
    if (!(shell::read_graphics_settings(written) == g)) std::abort();

    // The saved text of a document reads back, and saving that again changes nothing.
    const std::string text = shell::settings_text(*doc);
    if (text.size() > shell::SETTINGS_MAX_BYTES) return 0;
    auto again = shell::parse_settings_document(text);
    if (!again) std::abort();
    if (shell::settings_text(*again) != text) std::abort();
    return 0;
}
