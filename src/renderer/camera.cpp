/*
 * Builds right-handed projection and view matrices with depth from 0 to 1, and poses to feed them.
 * look_at and view_matrix undo each other: one turns a view into a pose, the other inverts the
 * pose into a view.
 */
#include "renderer/camera.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace renderer {

// Near and far swap places: reversed depth keeps float precision where
// distances are large.
glm::mat4 projection_matrix(const Projection& projection) {
    if (const auto* p = std::get_if<Perspective>(&projection)) return glm::perspectiveRH_ZO(p->fov_y, p->aspect, p->far, p->near);
    const auto& o = std::get<Orthographic>(projection);
    return glm::orthoRH_ZO(o.left, o.right, o.bottom, o.top, o.far, o.near);
}

glm::mat4 view_matrix(const CameraPose& pose) {
    const glm::mat4 world = glm::translate(glm::mat4(1.0f), pose.position) * glm::mat4_cast(pose.rotation);
    return glm::inverse(world);
}

// The inverse of the view's rotation is the camera's own. The eye must differ from the target, and
// up must not be parallel to the line between them.
CameraPose look_at(const glm::vec3& eye, const glm::vec3& target, const glm::vec3& up) {
    const glm::mat4 view = glm::lookAtRH(eye, target, up);
    return {eye, glm::quat_cast(glm::inverse(glm::mat3(view)))};
}

// An orthographic projection comes back unchanged.
Projection with_aspect(Projection projection, float aspect) {
    if (auto* p = std::get_if<Perspective>(&projection)) p->aspect = aspect;
    return projection;
}

float near_plane_reach(const Projection& projection) {
    if (const auto* p = std::get_if<Perspective>(&projection)) {
        const float up = std::tan(p->fov_y * 0.5f);
        const float side = up * p->aspect;
        // With a 90 degree fov_y, aspect 1 and near 0.1, up and side are 1 and the reach is about
        // 0.173.
        return p->near * std::sqrt(1.0f + up * up + side * side);
    }
    const auto& o = std::get<Orthographic>(projection);
    const float side = std::max(std::abs(o.left), std::abs(o.right)), up = std::max(std::abs(o.bottom), std::abs(o.top));
    return std::sqrt(o.near * o.near + side * side + up * up);
}

}  // namespace renderer
