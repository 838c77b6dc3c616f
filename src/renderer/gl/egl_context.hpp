#pragma once
// Headless GL 4.5 core through EGL on Mesa's surfaceless platform: no window,
// no display server; drawing goes to render targets only.
#include <memory>

#include "base/error.hpp"
#include "renderer/gl/context.hpp"

namespace renderer::gl {

struct EglOptions {
    bool debug = false;
};

class EglSurfacelessContext final : public GlContext {
public:
    // Makes the new context current on the calling thread.
    static base::Result<std::unique_ptr<EglSurfacelessContext>> create(const EglOptions& options);
    ~EglSurfacelessContext() override;

    bool make_current() override;
    void present() override {}
    std::uint32_t width() const override { return 0; }
    std::uint32_t height() const override { return 0; }
    bool robust() const override { return robust_; }

private:
    EglSurfacelessContext() = default;
    void* display_ = nullptr;  // EGLDisplay
    void* context_ = nullptr;  // EGLContext
    bool robust_ = false;
};

}  // namespace renderer::gl
