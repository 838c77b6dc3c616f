/*
 * Creates an OpenGL 4.5 core context that has no window or surface. create checks the client
 * extensions, opens and initialises the display, checks the display's extensions, then tries a
 * robust context before a plain one and makes the result current. Each failing step returns an
 * error that names it, and the destructor undoes what had been set up by then.
 */
#include "renderer/gl/egl_context.hpp"

#include <epoxy/egl.h>

#include <cstring>
#include <string>
#include <vector>

namespace renderer::gl {
namespace {

std::string egl_error(std::string_view what) {
    // eglGetError reports on the latest EGL call of this thread, so this must run before any other
    // EGL call follows the failed one.
    return std::string(what) + " failed (EGL error 0x" + [] {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(eglGetError()));
        return std::string(buf);
    }() + ")";
}

// Compares whole names between spaces, so a name that is only the beginning of a longer one does
// not match. A plain substring search would accept it.
bool has_extension(const char* list, std::string_view name) {
    if (list == nullptr) return false;
    std::string_view all(list);
    for (std::size_t pos = 0; pos < all.size();) {
        const std::size_t end = std::min(all.find(' ', pos), all.size());
        if (all.substr(pos, end - pos) == name) return true;
        pos = end + 1;
    }
    return false;
}

}  // namespace

base::Result<std::unique_ptr<EglSurfacelessContext>> EglSurfacelessContext::create(const EglOptions& options) {
    // Without a display this asks for the client extensions. EGL returns null where it does not
    // support that query, and has_extension then answers false.
    const char* client_ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!has_extension(client_ext, "EGL_MESA_platform_surfaceless"))
        return base::fail(base::ErrorKind::Unsupported, "EGL_MESA_platform_surfaceless is not available");
    // The extension entry point: libepoxy offers the EGL 1.5 one only once a
    // display already reports 1.5.
    if (!has_extension(client_ext, "EGL_EXT_platform_base"))
        return base::fail(base::ErrorKind::Unsupported, "EGL_EXT_platform_base is not available");
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) return base::fail(base::ErrorKind::Unsupported, egl_error("eglGetPlatformDisplay"));
    EGLint major = 0, minor = 0;
    if (eglInitialize(display, &major, &minor) != EGL_TRUE)
        return base::fail(base::ErrorKind::Unsupported, egl_error("eglInitialize"));
    // From here the object owns the display connection: an early return below runs the destructor,
    // which copes with a context that is still null.
    std::unique_ptr<EglSurfacelessContext> ctx(new EglSurfacelessContext());
    ctx->display_ = display;
    const char* ext = eglQueryString(display, EGL_EXTENSIONS);
    if (!has_extension(ext, "EGL_KHR_surfaceless_context") || !has_extension(ext, "EGL_KHR_no_config_context"))
        return base::fail(base::ErrorKind::Unsupported, "EGL display lacks surfaceless or config-less contexts");
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) return base::fail(base::ErrorKind::Unsupported, egl_error("eglBindAPI"));

    // A robust context first, so a reset is reported instead of hanging.
    const bool robust_ext = has_extension(ext, "EGL_EXT_create_context_robustness") || (major > 1 || minor >= 5);
    // The first attempt that succeeds ends the loop, and robust_ records which one it was. EGL 1.5
    // has the robustness attributes in its core, so there the extension need not be listed.
    for (bool robust : {true, false}) {
        if (robust && !robust_ext) continue;
        std::vector<EGLint> attrs = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT};
        if (options.debug) attrs.insert(attrs.end(), {EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE});
        if (robust)
            attrs.insert(attrs.end(), {EGL_CONTEXT_OPENGL_ROBUST_ACCESS, EGL_TRUE,
                                       EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY, EGL_LOSE_CONTEXT_ON_RESET});
        // EGL reads attribute and value pairs up to this end mark, so it has to come after the
        // optional ones.
        attrs.push_back(EGL_NONE);
        EGLContext c = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs.data());
        if (c != EGL_NO_CONTEXT) {
            ctx->context_ = c;
            ctx->robust_ = robust;
            break;
        }
    }
    if (ctx->context_ == nullptr)
        return base::fail(base::ErrorKind::Unsupported, egl_error("eglCreateContext (OpenGL 4.5 core)"));
    if (!ctx->make_current()) return base::fail(base::ErrorKind::Internal, egl_error("eglMakeCurrent"));
    return ctx;
}

EglSurfacelessContext::~EglSurfacelessContext() {
    if (display_ == nullptr) return;
    // A context that is still current is only marked by eglDestroyContext and lives on, so it is
    // unbound first.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != nullptr) eglDestroyContext(display_, context_);
    // The display is one per process and may serve other contexts; it stays
    // initialised (terminating it would also unload the driver under them).
    eglReleaseThread();
}

bool EglSurfacelessContext::make_current() {
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

}  // namespace renderer::gl
