// Draws two YUV layers of the compositor in one draw (both fill the output pixel for
// pixel): the position is transformed by mvp; the luma and chroma texture coordinates are passed on.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoordY;
layout(location = 2) in vec2 texCoordC;

layout(location = 0) out vec2 vTexCoordY;
layout(location = 1) out vec2 vTexCoordC;

// Per layer: the offsets of Y', U', V' (w: the layer's opacity times the picture's level), then the
// YUV to RGB matrix column by column (w of the first column: the sample scale of 16-bit planes).
layout(std140, binding = 0) uniform LayerParams
{
    mat4 mvp;
    vec4 offsets0;
    vec4 column00;
    vec4 column01;
    vec4 column02;
    vec4 offsets1;
    vec4 column10;
    vec4 column11;
    vec4 column12;
} params;

// Passed on as flat inputs: a software rasteriser reads a flat input once per primitive but a
// uniform at every pixel.
layout(location = 2) flat out vec4 vOffsets0;
layout(location = 3) flat out vec4 vColumn00;
layout(location = 4) flat out vec4 vColumn01;
layout(location = 5) flat out vec4 vColumn02;
layout(location = 6) flat out vec4 vOffsets1;
layout(location = 7) flat out vec4 vColumn10;
layout(location = 8) flat out vec4 vColumn11;
layout(location = 9) flat out vec4 vColumn12;

void main()
{
    vTexCoordY = texCoordY;
    vTexCoordC = texCoordC;
    vOffsets0 = params.offsets0;
    vColumn00 = params.column00;
    vColumn01 = params.column01;
    vColumn02 = params.column02;
    vOffsets1 = params.offsets1;
    vColumn10 = params.column10;
    vColumn11 = params.column11;
    vColumn12 = params.column12;
    gl_Position = params.mvp * vec4(pos, 0.0, 1.0);
}
