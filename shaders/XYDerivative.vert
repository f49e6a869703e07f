// The eight neighbours of a texel for the Sobel gradients; "top" is +sampleStep.y, which the
// effect points up the picture whatever the texture's row order.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTopLeft;
layout(location = 1) out vec2 vTop;
layout(location = 2) out vec2 vTopRight;
layout(location = 3) out vec2 vLeft;
layout(location = 4) out vec2 vRight;
layout(location = 5) out vec2 vBottomLeft;
layout(location = 6) out vec2 vBottom;
layout(location = 7) out vec2 vBottomRight;

layout(std140, binding = 0) uniform buf
{
    vec2 sampleStep;
} ubuf;

void main()
{
    vTopLeft = texCoord + ubuf.sampleStep * vec2(-1.0, 1.0);
    vTop = texCoord + ubuf.sampleStep * vec2(0.0, 1.0);
    vTopRight = texCoord + ubuf.sampleStep * vec2(1.0, 1.0);
    vLeft = texCoord + ubuf.sampleStep * vec2(-1.0, 0.0);
    vRight = texCoord + ubuf.sampleStep * vec2(1.0, 0.0);
    vBottomLeft = texCoord + ubuf.sampleStep * vec2(-1.0, -1.0);
    vBottom = texCoord + ubuf.sampleStep * vec2(0.0, -1.0);
    vBottomRight = texCoord + ubuf.sampleStep * vec2(1.0, -1.0);
    gl_Position = vec4(pos, 0.0, 1.0);
}
