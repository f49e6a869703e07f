// The picture's sample times the red channel of the alpha picture.
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in vec2 vAlphaTexCoord;

layout(location = 0) out vec4 fragColor;

layout(binding = 0) uniform sampler2D texSampler;
layout(binding = 1) uniform sampler2D alphaTexSampler;

void main()
{
    fragColor = texture(texSampler, vTexCoord) * texture(alphaTexSampler, vAlphaTexCoord).r;
}
