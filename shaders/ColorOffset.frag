// Colour offset: the straight colour's luma times offsetYUV.x, its chroma plus offsetYUV.yz, then
// premultiplied again. Transparent texels divide by a floor so that they stay finite.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 offsetYUV;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    vec3 rgb = min(c.rgb / max(c.a, 0.001), vec3(1.0));
    float y = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
    float u = dot(rgb, vec3(-0.09991, -0.33609, 0.436)) + ubuf.offsetYUV.y;
    float v = dot(rgb, vec3(0.615, -0.55861, -0.05639)) + ubuf.offsetYUV.z;
    y *= ubuf.offsetYUV.x;
    rgb = vec3(y + 1.28033 * v, y - 0.21482 * u - 0.38059 * v, y + 2.12798 * u);
    fragColor = vec4(rgb * c.a, c.a);
}
