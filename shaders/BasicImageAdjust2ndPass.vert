// Basic image adjustment, second pass: draws a quad given in clip space and works out the contrast
// centre once per vertex instead of at every pixel (a software rasteriser computes a uniform value at
// every pixel): the picture's mean from the one-texel mean frame (or the fixed video centre), tempered,
// and its square root, handed on flat.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

// The pixel's texture coordinate, and the one four target rows on, read ahead (zw; see
// BasicImageAdjust1stPass.vert).
layout(location = 0) out vec4 vTexCoord;
layout(location = 1) flat out float vSqrtCentre;
// contrast, saturation, vibrance, half-float flag: one value for the quad, where the fragment stage
// of a software rasteriser would read each block member at every pixel lane by lane.
layout(location = 2) flat out vec4 vSteps;
// the polynomial of the vibrance's power
layout(location = 3) flat out vec4 vVibrancePower0;
layout(location = 4) flat out vec4 vVibrancePower1;
layout(location = 5) flat out vec4 vVibrancePower2;
// The input's width in texels and its inverse (where the fragment stage finds a pixel's column).
layout(location = 6) flat out vec2 vInputWidth;

layout(std140, binding = 0) uniform buf
{
    float contrast;
    float saturation;
    float vibrance;
    float videomode;
    float ishdr;
    vec4 vibrancePower0;
    vec4 vibrancePower1;
    vec4 vibrancePower2;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

layout(binding = 2) uniform sampler2D meanSampler;

float tempering(float L, float DB, float DW)
{
    const float T = 0.5;
    return L < 0.5 ? pow(T, 1.0 - DW) * pow(L, DW) : 1.0 - pow(1.0 - T, 1.0 - DB) * pow(1.0 - L, DB);
}

void main()
{
    // +1 where the texture coordinate grows with the target's rows, -1 where the quad turns it over.
    float rowStep = (texCoord.y > 0.5) == (pos.y > 0.0) ? 1.0 : -1.0;
    vTexCoord = vec4(texCoord, texCoord.x, texCoord.y + rowStep * 4.0 / float(textureSize(texSampler, 0).y));
    float width = float(textureSize(texSampler, 0).x);
    vInputWidth = vec2(width, 1.0 / width);
    vSteps = vec4(ubuf.contrast, ubuf.saturation, ubuf.vibrance, ubuf.ishdr);
    vVibrancePower0 = ubuf.vibrancePower0;
    vVibrancePower1 = ubuf.vibrancePower1;
    vVibrancePower2 = ubuf.vibrancePower2;
    gl_Position = vec4(pos, 0.0, 1.0);
    // The mean is premultiplied: its straight colour, in tenths for half floats, within 0 … 1.
    vec4 mean = textureLod(meanSampler, vec2(0.5, 0.5), 0.0);
    vec3 M = mean.rgb / max(mean.a, 0.001);
    if (ubuf.ishdr > 0.5)
        M /= 10.0;
    M = clamp(M, 0.0, 1.0);
    float centre = ubuf.videomode > 0.5 ? 0.25 : (M.r + M.g + M.b) / 3.0;
    vSqrtCentre = sqrt(tempering(centre, 0.65, 0.65));
}
