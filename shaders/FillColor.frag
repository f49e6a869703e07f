// Fill colour: the texel's own luma (as stored, alpha not divided out) scaled by filledYUV.x, with
// the fill colour's chroma taken in proportion to the texel's coverage.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 filledYUV;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    float y = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722)) * ubuf.filledYUV.x;
    vec2 uv = ubuf.filledYUV.yz * c.a;
    vec3 rgb = vec3(y + 1.28033 * uv.y, y - 0.21482 * uv.x - 0.38059 * uv.y, y + 2.12798 * uv.x);
    fragColor = vec4(rgb, c.a);
}
