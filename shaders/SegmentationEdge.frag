// Segmentation edge, glow pass: the blurred coverage kept where the shape is transparent and
// amplified tenfold (unclamped, so a half-float output keeps values above 1), in the glow colour.
// The mask is written s(clamp(1 - a, 0, 1)) because smoothstep with edge0 >= edge1 is undefined.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 color;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D blurSampler;

void main()
{
    float a = texture(texSampler, vTexCoord).a;
    float t = clamp(1.0 - a, 0.0, 1.0);
    float m = t * t * (3.0 - 2.0 * t);
    float g = texture(blurSampler, vTexCoord).r * m * 10.0;
    fragColor = vec4(ubuf.color * g, g);
}
