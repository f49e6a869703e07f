// Cartoon lines: the quad with the five tap coordinates along the step.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTexCoord0;
layout(location = 1) out vec2 vTexCoord1;
layout(location = 2) out vec2 vTexCoord2;
layout(location = 3) out vec2 vTexCoord3;
layout(location = 4) out vec2 vTexCoord4;

layout(std140, binding = 0) uniform buf
{
    float ngWeight[3];
    float wgWeight[5];
    vec2 sampleStep;
} ubuf;

void main()
{
    vTexCoord0 = texCoord + float(-2) * ubuf.sampleStep;
    vTexCoord1 = texCoord + float(-1) * ubuf.sampleStep;
    vTexCoord2 = texCoord + float(0) * ubuf.sampleStep;
    vTexCoord3 = texCoord + float(1) * ubuf.sampleStep;
    vTexCoord4 = texCoord + float(2) * ubuf.sampleStep;
    gl_Position = vec4(pos, 0.0, 1.0);
}
