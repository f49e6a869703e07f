// ARGB bytes reordered to RGBA, premultiplied, colour times rgbGain.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float rgbGain;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    vec4 p = vec4(c.g, c.b, c.a, c.r);
    p.rgb *= ubuf.rgbGain;
    p.rgb *= p.a;
    fragColor = p;
}
