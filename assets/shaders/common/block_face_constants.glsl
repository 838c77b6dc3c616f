// Written by the shader_constants tool from client/materials/block_face_constants.hpp; edit that instead.
const uint FACE_PCG_MUL = 0x2C9277B5u;
const uint FACE_PCG_INC = 0xAC564B05u;
const uint FACE_PCG_WORD = 0x108EF2D9u;
const uint FACE_MIX_A = 0xE336BEB9u;
const uint FACE_MIX_B = 0x5F356495u;
const uint FACE_MIX_C = 0x9A75C013u;
const uint FACE_LCG_A = 0x0019660Du;
const uint FACE_LCG_C = 0x3C6EF35Fu;
const uint FACE_WINDOW_MASK = 0xFFFFF800u;
const uint LAYER_FLAG_TILED = 0x00000040u;
const uint LAYER_FLAG_FLIP = 0x00000080u;
