// The fade between two pictures: input 0 and input 1 (each brightened by its gain when it is 8-bit
// and the output half-float) mixed linearly by progress on all four channels, optionally times
// input 0's alpha.
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in vec2 vAlphaTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float progress;
    int preMultiply;
    float srcRGBGain;
    float dstRGBGain;
} ubuf;

layout(binding = 1) uniform sampler2D srcSampler;
layout(binding = 2) uniform sampler2D dstSampler;

void main()
{
    vec4 c1 = texture(srcSampler, vTexCoord);
    vec4 c2 = texture(dstSampler, vAlphaTexCoord);
    c1.rgb *= ubuf.srcRGBGain;
    c2.rgb *= ubuf.dstRGBGain;
    vec4 result = c1 + (c2 - c1) * ubuf.progress;
    if (ubuf.preMultiply == 1)
        result *= c1.a;
    fragColor = result;
}
