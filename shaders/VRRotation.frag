// VR rotation: the output pixel as a direction on the sphere of an equirectangular panorama,
// turned by the host's matrix (applied as its inverse: the direction is a row vector) and looked
// up again. The width wraps through the sampler's repeat addressing.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    mat3 rotMatrix;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    float phi = radians((1.0 - vTexCoord.x) * 360.0);
    float theta = radians((1.0 - vTexCoord.y) * 180.0);
    vec3 d = vec3(sin(theta) * sin(phi), cos(theta), sin(theta) * cos(phi));
    vec3 t = d * ubuf.rotMatrix;
    float u = 1.0 - mod(atan(t.x, t.z) / 6.2831855 + 1.0, 1.0);
    float v = asin(clamp(t.y, -1.0, 1.0)) / 3.1415927 + 0.5;
    fragColor = texture(texSampler, vec2(u, v));
}
