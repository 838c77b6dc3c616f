#pragma once
// Photo mode: F1 hides every interface root (and any node set visible on its own
// below one) and flies the world camera with the free camera; F1 again gives each
// back the visibility it should have.
#include <string_view>

#include <glm/glm.hpp>

#include "client/free_camera/free_camera.hpp"
#include "client/hud/photo_hidden.hpp"
#include "engine/app.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::pause {

using hud::PhotoHidden;

// Photo mode flies the world camera with the free camera.
using free_camera::FlyInput;
using free_camera::fly_step;
using free_camera::FreeCamera;
using free_camera::FreeCameraPlugin;
using free_camera::FreeCameraSettings;
using free_camera::yaw_pitch_of;

void toggle_photo_mode(engine::World& world);

class RunPhotoMode {
public:
    void operator()(engine::World& world);

private:
    bool was_on_ = false;
};

}  // namespace client::pause
