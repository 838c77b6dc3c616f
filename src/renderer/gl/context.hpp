#pragma once
// A GL context the back end draws with: headless EGL or an SDL window.
#include <cstdint>

namespace renderer::gl {

class GlContext {
public:
    virtual ~GlContext() = default;
    virtual bool make_current() = 0;
    // Shows the default framebuffer; no-op without a window.
    virtual void present() = 0;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    // The context reports resets through glGetGraphicsResetStatus.
    virtual bool robust() const = 0;
};

}  // namespace renderer::gl
