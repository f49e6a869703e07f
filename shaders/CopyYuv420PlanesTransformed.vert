// Frame copier quad for the 4:2:0 passes that read a picture's planes through a colour transform:
// one texture coordinate and the pass's nine parameter rows handed on flat (a software rasteriser
// reads a flat input once per primitive but a uniform at every pixel).
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTexCoord;

// std140, 144 bytes: the source's RGB from Y', U, V (three rows with their constants), the colour
// transform (three rows with their offsets), the output's Y', U, V from RGB (three rows with their
// constants).
layout(std140, binding = 0) uniform CopierParams
{
    vec4 rows[9];
} params;

layout(location = 1) flat out vec4 vToRgb0;
layout(location = 2) flat out vec4 vToRgb1;
layout(location = 3) flat out vec4 vToRgb2;
layout(location = 4) flat out vec4 vTransform0;
layout(location = 5) flat out vec4 vTransform1;
layout(location = 6) flat out vec4 vTransform2;
layout(location = 7) flat out vec4 vToYuv0;
layout(location = 8) flat out vec4 vToYuv1;
layout(location = 9) flat out vec4 vToYuv2;

void main()
{
    vTexCoord = texCoord;
    vToRgb0 = params.rows[0];
    vToRgb1 = params.rows[1];
    vToRgb2 = params.rows[2];
    vTransform0 = params.rows[3];
    vTransform1 = params.rows[4];
    vTransform2 = params.rows[5];
    vToYuv0 = params.rows[6];
    vToYuv1 = params.rows[7];
    vToYuv2 = params.rows[8];
    gl_Position = vec4(pos, 0.0, 1.0);
}
