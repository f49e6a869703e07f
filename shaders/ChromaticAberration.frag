// Chromatic aberration, fringe pass: each channel sampled at its own shifted coordinate, screened
// together, written as the signed difference to the picture mapped into 0..1.
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in vec3 vIntensity;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 rShift;
    vec2 gShift;
    vec2 bShift;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 s0 = texture(texSampler, vTexCoord);
    vec4 sR = texture(texSampler, vTexCoord - ubuf.rShift * vIntensity.r);
    vec4 sG = texture(texSampler, vTexCoord - ubuf.gShift * vIntensity.g);
    vec4 sB = texture(texSampler, vTexCoord - ubuf.bShift * vIntensity.b);
    vec4 r = vec4(sR.r, 0.0, 0.0, sR.a);
    vec4 g = vec4(0.0, sG.g, 0.0, sG.a);
    vec4 b = vec4(0.0, 0.0, sB.b, sB.a);
    vec4 bg = b + (1.0 - b) * g;
    vec4 rbg = r + (1.0 - r) * bg;
    fragColor = (rbg - s0 + 1.0) / 2.0;
}
