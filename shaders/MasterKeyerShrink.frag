// Matte shrink, one direction: the alpha of five neighbours along pixelStep, weighted by a kernel
// that is not normalised, so that transparency next to a pixel eats into its alpha. The colour
// stays; the last pass premultiplies it when isPremultiply is set.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec4 kernel;
    vec4 kernelSum;
    vec2 pixelStep;
    int isPremultiply;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 colour = texture(texSampler, vTexCoord);
    vec2 s = ubuf.pixelStep;
    float a = texture(texSampler, vTexCoord - 2.0 * s).a * ubuf.kernel.x +
              texture(texSampler, vTexCoord - s).a * ubuf.kernel.y + colour.a * ubuf.kernel.z +
              texture(texSampler, vTexCoord + s).a * ubuf.kernel.y +
              texture(texSampler, vTexCoord + 2.0 * s).a * ubuf.kernel.x;
    float t = min(ubuf.kernelSum.x - a, 1.0);
    float alpha = clamp(1.0 - t, 0.0, 1.0);
    fragColor = ubuf.isPremultiply != 0 ? vec4(colour.rgb * alpha, alpha) : vec4(colour.rgb, alpha);
}
