#pragma once
#include <functional>
// A desktop window with a GL 4.5 core context through SDL2; the same back
// end draws into it as into headless targets.
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "renderer/gl/context.hpp"

struct SDL_Window;
union SDL_Event;

namespace renderer::window {

// The longest side every GL 4.5 device makes a texture, a framebuffer and a viewport of; a
// frame drawn into a larger window draws this much of each side.
inline constexpr std::uint32_t MAX_DRAWN_SIDE = 16384;

struct WindowOptions {
    std::string title = "terravell-zint";
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    bool borderless = false;
    bool resizable = true;
    // The smallest size, in screen coordinates, a resize may leave the window with; 0 for none.
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    bool vsync = true;
    bool debug = false;
};

class SdlWindow final : public gl::GlContext {
public:
    // Initialises SDL's video subsystem and makes the context current.
    static base::Result<std::unique_ptr<SdlWindow>> create(const WindowOptions& options);
    ~SdlWindow() override;

    bool make_current() override;
    void present() override;
    // The drawable's size in pixels, which may exceed MAX_DRAWN_SIDE.
    std::uint32_t width() const override;
    std::uint32_t height() const override;
    bool robust() const override { return robust_; }

    // Drains the event queue; true once the window was asked to close.
    bool poll_events();
    // The same, handing every event to `each` first.
    bool poll_events(const std::function<void(const SDL_Event&)>& each);
    bool close_requested() const { return close_requested_; }
    SDL_Window* handle() const { return window_; }

private:
    SdlWindow() = default;
    SDL_Window* window_ = nullptr;
    void* context_ = nullptr;  // SDL_GLContext
    bool robust_ = false;
    bool close_requested_ = false;
};

}  // namespace renderer::window
