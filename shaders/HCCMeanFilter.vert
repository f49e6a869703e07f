// Sparse mean for hue colour correction: five tap coordinates sampleStep apart around the centre.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTap0;
layout(location = 1) out vec2 vTap1;
layout(location = 2) out vec2 vTap2;
layout(location = 3) out vec2 vTap3;
layout(location = 4) out vec2 vTap4;

layout(std140, binding = 0) uniform buf
{
    vec2 sampleStep;
} ubuf;

void main()
{
    vTap0 = texCoord - 2.0 * ubuf.sampleStep;
    vTap1 = texCoord - ubuf.sampleStep;
    vTap2 = texCoord;
    vTap3 = texCoord + ubuf.sampleStep;
    vTap4 = texCoord + 2.0 * ubuf.sampleStep;
    gl_Position = vec4(pos, 0.0, 1.0);
}
