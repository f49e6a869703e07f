// Local highlight: a pixel brighter than the blurred frame and bright itself, away from the ring's
// contours ((1 - |region|)^2), is lifted towards the square root of its straight colour.
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in vec2 vBlurTexCoord;
layout(location = 2) in float vRegion;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    mat3 texCoordMatrix;
    float mixIntensity;
    mat3 blurCoordMatrix;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D blurSampler;

float luma(vec3 c)
{
    return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

void main()
{
    vec4 s = texture(texSampler, vTexCoord);
    vec4 g = texture(blurSampler, vBlurTexCoord);
    float r = 1.0 - abs(vRegion);
    float f = luma(s.rgb) * luma(s.rgb - g.rgb) * r * r;
    f = f >= 0.045 ? 1.0 : 0.0;
    // A transparent pixel has no straight colour to lift; a channel below 0 (half floats keep
    // colours outside the RGB cube) has no root and is lifted from 0.
    vec4 enhanced = s.a > 0.0 ? vec4(sqrt(clamp(s.rgb / s.a, 0.0, 1.0)) * s.a, s.a) : s;
    fragColor = mix(s, enhanced, f * ubuf.mixIntensity);
}
