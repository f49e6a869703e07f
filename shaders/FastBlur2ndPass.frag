// Fast blur, second pass: the weighted sum of up to five levels, all four channels alike (the
// pictures are premultiplied). Unused slots hold a 1×1 placeholder with weight 0.
#version 440

layout(location = 0) in vec2 vTexCoord1;
layout(location = 1) in vec2 vTexCoord2;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float weight1;
    float weight2;
    float weight3;
    float weight4;
    float weight5;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler1;
layout(binding = 2) uniform sampler2D texSampler2;
layout(binding = 3) uniform sampler2D texSampler3;
layout(binding = 4) uniform sampler2D texSampler4;
layout(binding = 5) uniform sampler2D texSampler5;

void main()
{
    fragColor = ubuf.weight1 * texture(texSampler1, vTexCoord1) + ubuf.weight2 * texture(texSampler2, vTexCoord2) +
                ubuf.weight3 * texture(texSampler3, vTexCoord2) + ubuf.weight4 * texture(texSampler4, vTexCoord2) +
                ubuf.weight5 * texture(texSampler5, vTexCoord2);
}
