#pragma once
// The kinds of render failure the rest of the client reacts to, and the
// handler through which the renderer reports them.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace renderer {

enum class RenderErrorKind : std::uint8_t { Internal, OutOfMemory, Validation, DeviceLost };

std::string_view render_error_kind_name(RenderErrorKind kind);

struct RenderError {
    RenderErrorKind kind = RenderErrorKind::Internal;
    std::string message;
    friend bool operator==(const RenderError&, const RenderError&) = default;
};

// What the renderer does after reporting: keep drawing, or stop drawing for
// the rest of the run (a lost context cannot draw again).
enum class ErrorPolicy : std::uint8_t { Continue, StopRendering };

using RenderErrorHandler = std::function<ErrorPolicy(const RenderError&)>;

// What the default handler answers; a replacement handler that returns
// normally answers the same.
inline constexpr ErrorPolicy DEFAULT_ERROR_POLICY = ErrorPolicy::StopRendering;

// Logs "renderer: {kind} error: {message}" and stops rendering.
ErrorPolicy default_render_error_handler(const RenderError& error);

// GL values in plain integers so the mapping is testable without a context.
// A reset status other than GL_NO_ERROR is a lost device.
RenderErrorKind kind_of_gl_error(std::uint32_t gl_error);
bool reset_status_is_loss(std::uint32_t reset_status);

}  // namespace renderer
