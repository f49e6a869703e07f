// The sample with its colour multiplied by rgbGain, all times the opacity.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    mat4 mvp;
    float opacity;
    float rgbGain;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    fragColor = vec4(c.rgb * ubuf.rgbGain, c.a) * ubuf.opacity;
}
