// Glitter, highlight pass: the texel and its four neighbours one grid step away.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTexCoord;
layout(location = 1) out vec2 vLeft;
layout(location = 2) out vec2 vRight;
layout(location = 3) out vec2 vUp;
layout(location = 4) out vec2 vDown;

layout(std140, binding = 0) uniform buf
{
    vec2 sampleStep;
    vec2 lumaEdges;
    vec2 minusEdges;
} ubuf;

void main()
{
    vTexCoord = texCoord;
    vLeft = texCoord + vec2(-1.0, 0.0) * ubuf.sampleStep;
    vRight = texCoord + vec2(1.0, 0.0) * ubuf.sampleStep;
    vUp = texCoord + vec2(0.0, -1.0) * ubuf.sampleStep;
    vDown = texCoord + vec2(0.0, 1.0) * ubuf.sampleStep;
    gl_Position = vec4(pos, 0.0, 1.0);
}
