// Point net: the resource tiled over the frame (tiling from the sampler's repeat addressing) shows
// its own colour where it is at least as bright as 1 − the input's scaled brightness, and black
// elsewhere; the input's alpha covers the result.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    mat3 texCoordMat;
    vec2 unitSize;
    float intensity;
    float rgbGain;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D resSampler;

void main()
{
    vec4 c = texture(texSampler, (ubuf.texCoordMat * vec3(vTexCoord, 1.0)).xy);
    vec4 r = texture(resSampler, vTexCoord / ubuf.unitSize);
    const vec3 weights = vec3(0.2126, 0.7152, 0.0722);
    float luma = dot(c.rgb, weights) * ubuf.intensity;
    float resLuma = dot(r.rgb, weights);
    // A transparent tile pixel has no colour to unpremultiply: it counts as black, not as 0 / 0.
    vec3 pattern = r.a > 0.0 ? min(r.rgb / r.a, vec3(1.0)) : vec3(0.0);
    vec3 colour = pattern * ubuf.rgbGain * step(1.0 - luma, resLuma);
    fragColor = vec4(colour * c.a, c.a);
}
