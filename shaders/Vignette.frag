// Vignette: an opacity that rises with the square of the distance beyond the clear radius, in
// texture units (an ellipse on a non-square frame). The blend then weights the colour by the
// picture's alpha and keeps that alpha.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 color;
    float radius;
    vec2 alpha;
    float featherWidth;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 bg = texture(texSampler, vTexCoord);
    float d = max(distance(vTexCoord, vec2(0.5, 0.5)) - ubuf.radius, 0.0);
    float f = d / max(ubuf.featherWidth, 0.001);
    f = f * f;
    float a = ubuf.alpha.x + (ubuf.alpha.y - ubuf.alpha.x) * f;
    fragColor = vec4(ubuf.color * a, a) + bg * (1.0 - a);
}
