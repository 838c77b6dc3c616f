/*
 * Maps GL error and reset codes to the renderer's own error kinds, names those kinds for the log,
 * and supplies the default handler that reports an error and answers with the default policy.
 */
#include "renderer/render_error.hpp"

#include <epoxy/gl.h>

#include "engine/log.hpp"

namespace renderer {

std::string_view render_error_kind_name(RenderErrorKind kind) {
    switch (kind) {
        case RenderErrorKind::Internal: return "Internal";
        case RenderErrorKind::OutOfMemory: return "OutOfMemory";
        case RenderErrorKind::Validation: return "Validation";
        case RenderErrorKind::DeviceLost: return "DeviceLost";
    }
    // Reached only by a value outside the enumerators.
    return "Internal";
}

ErrorPolicy default_render_error_handler(const RenderError& error) {
    engine::log::error("renderer", "{} error: {}", render_error_kind_name(error.kind), error.message);
    return DEFAULT_ERROR_POLICY;
}

// Codes not listed, GL_NO_ERROR among them, come out as Internal, so check for an actual error
// first.
RenderErrorKind kind_of_gl_error(std::uint32_t gl_error) {
    switch (gl_error) {
        case GL_OUT_OF_MEMORY: return RenderErrorKind::OutOfMemory;
        case GL_CONTEXT_LOST: return RenderErrorKind::DeviceLost;
        case GL_INVALID_ENUM:
        case GL_INVALID_VALUE:
        case GL_INVALID_OPERATION:
        case GL_INVALID_FRAMEBUFFER_OPERATION:
        case GL_STACK_OVERFLOW:
        case GL_STACK_UNDERFLOW: return RenderErrorKind::Validation;
        default: return RenderErrorKind::Internal;
    }
}

// Guilty, innocent and unknown resets all count as a loss.
bool reset_status_is_loss(std::uint32_t reset_status) { return reset_status != GL_NO_ERROR; }

}  // namespace renderer
