/*
 * Opens an SDL window with an OpenGL context, shows its frames and passes on its events. create
 * does the work in a fixed order: video subsystem, attributes, window, context, then the settings
 * that need them. The destructor undoes whatever part of that was reached, so a create that fails
 * midway can simply return. poll_events is what notices a request to close, and it remembers it
 * for the window's lifetime.
 */
#include "renderer/window/sdl_window.hpp"

#include <SDL.h>

#include <algorithm>
#include <limits>

namespace renderer::window {
namespace {

// SDL keeps these as global state and reads them while it creates a window and a context, so they
// must be set before both.
void set_context_attributes(bool robust, bool debug) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    int flags = debug ? SDL_GL_CONTEXT_DEBUG_FLAG : 0;
    if (robust) flags |= SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, flags);
    // Set in both cases, since the value from the robust attempt would otherwise carry over into
    // the plain one.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION,
                        robust ? SDL_GL_CONTEXT_RESET_LOSE_CONTEXT : SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 1);
}

}  // namespace

base::Result<std::unique_ptr<SdlWindow>> SdlWindow::create(const WindowOptions& options) {
    // Without this a long composition is cut to the event's fixed buffer.
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    // SDL takes its sides as int: a larger one would wrap below 1, which SDL turns into a window
    // of one pixel, where the request deserves the refusal any other oversized window gets.
    constexpr auto INT_SIDE = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    if (options.width > INT_SIDE || options.height > INT_SIDE)
        return base::fail(base::ErrorKind::OutOfRange, "SDL window: " + std::to_string(options.width) + "x" +
                                                           std::to_string(options.height) + " is too large");
    // Fails before the SdlWindow exists, so its destructor does not quit a subsystem that never
    // started.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return base::fail(base::ErrorKind::Unsupported, std::string("SDL video: ") + SDL_GetError());
    std::unique_ptr<SdlWindow> w(new SdlWindow());
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
    // A robust context first, so a reset is reported instead of hanging.
    for (bool robust : {true, false}) {
        // The window is made anew for each attempt too, as its pixel format is chosen from the
        // attributes at creation.
        set_context_attributes(robust, options.debug);
        w->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                      static_cast<int>(options.width), static_cast<int>(options.height), flags);
        // Ends create at once; only a context that fails leads to the second attempt.
        if (w->window_ == nullptr) return base::fail(base::ErrorKind::Unsupported, std::string("SDL window: ") + SDL_GetError());
        w->context_ = SDL_GL_CreateContext(w->window_);
        if (w->context_ != nullptr) {
            w->robust_ = robust;
            break;
        }
        // Cleared after it is destroyed, so that the destructor does not destroy it again when
        // both attempts fail.
        SDL_DestroyWindow(w->window_);
        w->window_ = nullptr;
    }
    if (w->context_ == nullptr)
        return base::fail(base::ErrorKind::Unsupported, std::string("OpenGL 4.5 core context: ") + SDL_GetError());
    if (!w->make_current()) return base::fail(base::ErrorKind::Internal, std::string("SDL_GL_MakeCurrent: ") + SDL_GetError());
    // A window manager then keeps the window within what its frames can fill.
    SDL_SetWindowMaximumSize(w->window_, static_cast<int>(MAX_DRAWN_SIDE), static_cast<int>(MAX_DRAWN_SIDE));
    // SDL holds every later resize to it too, and grows a window made smaller.
    if (options.min_width > 0 || options.min_height > 0)
        SDL_SetWindowMinimumSize(w->window_, static_cast<int>(std::min(std::max(options.min_width, 1u), INT_SIDE)),
                                 static_cast<int>(std::min(std::max(options.min_height, 1u), INT_SIDE)));
    // Acts on the current context, so it has to follow make_current.
    SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
    return w;
}

// The context goes before the window it was made for, and the subsystem last. Either pointer is
// null when create stopped early. SDL counts the subsystem's users, so this quit balances the one
// init in create.
SdlWindow::~SdlWindow() {
    if (context_ != nullptr) SDL_GL_DeleteContext(context_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool SdlWindow::make_current() { return SDL_GL_MakeCurrent(window_, context_) == 0; }

void SdlWindow::present() { SDL_GL_SwapWindow(window_); }

// On a high-DPI display this exceeds the size asked for: 1280 at a scale of 2 gives 2560. A
// negative size becomes 0 rather than wrapping to a huge unsigned one.
std::uint32_t SdlWindow::width() const {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    return static_cast<std::uint32_t>(w > 0 ? w : 0);
}

std::uint32_t SdlWindow::height() const {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    return static_cast<std::uint32_t>(h > 0 ? h : 0);
}

// The events are taken off the queue all the same, so nobody else sees them afterwards.
bool SdlWindow::poll_events() { return poll_events([](const SDL_Event&) {}); }

bool SdlWindow::poll_events(const std::function<void(const SDL_Event&)>& each) {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        each(e);
#if SDL_VERSION_ATLEAST(2, 0, 22)
        // SDL hands over this text with the event and leaves the freeing to the receiver. It is
        // freed only after the callback, which must therefore copy what it wants to keep and not
        // free it itself.
        if (e.type == SDL_TEXTEDITING_EXT) SDL_free(e.editExt.text);
#endif
        // A close event counts only for this window. The flag is never reset, and the loop goes on
        // to empty the queue, so later calls return true even without new events.
        if (e.type == SDL_QUIT ||
            (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
             e.window.windowID == SDL_GetWindowID(window_)))
            close_requested_ = true;
    }
    return close_requested_;
}

}  // namespace renderer::window
