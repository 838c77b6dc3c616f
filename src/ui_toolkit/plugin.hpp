#pragma once
// Registers the toolkit's resources, messages and systems: input state and
// interaction in PreUpdate, text editing in Update, layout in PostUpdate.
#include <string_view>

#include "engine/app.hpp"

namespace ui_toolkit {

struct UiToolkitPlugin {
    std::string_view name() const { return "ui_toolkit::UiToolkitPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace ui_toolkit
