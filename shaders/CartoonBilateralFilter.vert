// Cartoon smoothing: the quad with the three tap coordinates along the step.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTexCoord0;
layout(location = 1) out vec2 vTexCoord1;
layout(location = 2) out vec2 vTexCoord2;

layout(std140, binding = 0) uniform buf
{
    float gaussianWeight[3];
    vec2 sampleStep;
} ubuf;

void main()
{
    vTexCoord0 = texCoord + float(-1) * ubuf.sampleStep;
    vTexCoord1 = texCoord + float(0) * ubuf.sampleStep;
    vTexCoord2 = texCoord + float(1) * ubuf.sampleStep;
    gl_Position = vec4(pos, 0.0, 1.0);
}
