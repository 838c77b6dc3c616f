#pragma once
// Cameras: where the eye is and how it projects. Depth is reversed: 1 at the
// near plane, 0 at the far one, cleared to 0 (the GL back end sets its clip
// control to 0..1).
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <variant>

namespace renderer {

struct Perspective {
    float fov_y = 1.0471976f;  // radians
    float aspect = 1.0f;
    float near = 0.1f;
    float far = 1000.0f;
};

struct Orthographic {
    float left = -1.0f;
    float right = 1.0f;
    float bottom = -1.0f;
    float top = 1.0f;
    float near = 0.0f;
    float far = 100.0f;
};

using Projection = std::variant<Perspective, Orthographic>;

struct CameraPose {
    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // looks down -Z when identity
};

glm::mat4 projection_matrix(const Projection& projection);
glm::mat4 view_matrix(const CameraPose& pose);
CameraPose look_at(const glm::vec3& eye, const glm::vec3& target, const glm::vec3& up);

// The projection with its aspect ratio replaced by the target's.
Projection with_aspect(Projection projection, float aspect);

// How far from the eye the near plane's farthest corner lies: a solid any closer may be cut open
// at the view's edge. A wide view's corners reach far past the near distance itself.
float near_plane_reach(const Projection& projection);

}  // namespace renderer
