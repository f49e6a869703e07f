// Bilateral filter, 3 taps: the tap coordinates, sampleStep apart on either side of the centre tap 1.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTap0;
layout(location = 1) out vec2 vTap1;
layout(location = 2) out vec2 vTap2;

layout(std140, binding = 0) uniform buf
{
    float weights[3];
    vec2 sampleStep;
    float distNormFactor;
} ubuf;

void main()
{
    vTap0 = texCoord + ubuf.sampleStep * -1.0;
    vTap1 = texCoord + ubuf.sampleStep * 0.0;
    vTap2 = texCoord + ubuf.sampleStep * 1.0;
    gl_Position = vec4(pos, 0.0, 1.0);
}
