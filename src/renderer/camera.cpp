#include "renderer/camera.hpp"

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

CameraPose look_at(const glm::vec3& eye, const glm::vec3& target, const glm::vec3& up) {
    const glm::mat4 view = glm::lookAtRH(eye, target, up);
    return {eye, glm::quat_cast(glm::inverse(glm::mat3(view)))};
}

Projection with_aspect(Projection projection, float aspect) {
    if (auto* p = std::get_if<Perspective>(&projection)) p->aspect = aspect;
    return projection;
}

}  // namespace renderer
