// Colour lookup through a table of unevenly spaced levels, mixed with the input by the intensity times its alpha.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float texelSize1D;
    float intensity;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D lutSampler;
layout(binding = 3) uniform sampler2D levelSampler;

// As the evenly spaced table, with each channel first mapped through the level texture onto the
// texel centres of the table's unevenly spaced levels.
vec3 lookup(vec3 x)
{
    float s = ubuf.texelSize1D;
    float h = s * 0.5;
    vec3 t = vec3(texture(levelSampler, vec2(x.r, 0.5)).r, texture(levelSampler, vec2(x.g, 0.5)).r,
                  texture(levelSampler, vec2(x.b, 0.5)).r);
    float gt = t.g - h;
    float g0 = floor(gt / s) * s;
    float f = (gt - g0) / s;
    float u0 = g0 + t.b * s;
    vec3 c0 = texture(lutSampler, vec2(u0, t.r)).rgb;
    vec3 c1 = texture(lutSampler, vec2(u0 + s, t.r)).rgb;
    return c0 + f * (c1 - c0);
}

void main()
{
    vec4 colour = texture(texSampler, vTexCoord);
    vec3 x = clamp(colour.rgb, 0.0, 1.0);
    float k = ubuf.intensity * colour.a;
    fragColor = vec4(colour.rgb + k * (lookup(x) - colour.rgb), colour.a);
}
