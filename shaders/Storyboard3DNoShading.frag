// The layer's texture times its material colour; the gain brightens pictures for HDR targets.
#version 440

layout(location = 0) in vec2 texCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 1) uniform UniformBlockFrag
{
    vec4 materialColor;
    float rgbGain;
} ubufFrag;

layout(binding = 2) uniform sampler2D texSampler;

void main()
{
    vec4 c = texture(texSampler, texCoord) * ubufFrag.materialColor;
    fragColor = vec4(c.rgb * ubufFrag.rgbGain, c.a);
}
