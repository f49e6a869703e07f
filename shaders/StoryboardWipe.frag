// Storyboard wipe mix: the source where the mask's red is 0, the destination where it is 1.
#version 440

layout(location = 0) in vec2 vSrcTexCoord;
layout(location = 1) in vec2 vDstTexCoord;
layout(location = 2) in vec2 vMaskTexCoord;

layout(location = 0) out vec4 fragColor;

layout(binding = 1) uniform sampler2D srcSampler;
layout(binding = 2) uniform sampler2D dstSampler;
layout(binding = 3) uniform sampler2D maskSampler;

void main()
{
    fragColor = mix(texture(srcSampler, vSrcTexCoord), texture(dstSampler, vDstTexCoord),
                    texture(maskSampler, vMaskTexCoord).r);
}
