#pragma once
// What a player's session is besides playing: the marker of one who watches without playing.
// The movement's player bodies keep it on the player entity; the world's systems read it so
// that such a player anchors nothing.

namespace server::world {

struct Spectator {};

}  // namespace server::world
