// As the plain image program, the whole colour then scaled by the red of the alpha texture.
#version 440

layout(location = 0) in float vEdgeOpacity;
layout(location = 1) in vec2 vImageTexCoord;
layout(location = 2) in vec2 vAlphaTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 mvp;
    vec2 pixelSize;
    float edgeSize;
    float opacity;
    float rgbGain;
} ubuf;

layout(binding = 1) uniform sampler2D imageTexSampler;
layout(binding = 2) uniform sampler2D alphaTexSampler;

void main()
{
    vec4 c = texture(imageTexSampler, vImageTexCoord) * (ubuf.opacity * vEdgeOpacity);
    float a = texture(alphaTexSampler, vAlphaTexCoord).r;
    fragColor = vec4(c.rgb * ubuf.rgbGain, c.a) * a;
}
