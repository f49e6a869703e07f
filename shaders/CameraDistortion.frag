// Camera distortion: each axis scaled by its own radial polynomial in r = 2·|t − center| (the third
// coefficient takes r⁴), held above 0.001 so that the mapping never folds through the centre.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 center;
    vec3 kx;
    vec3 ky;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec2 o = vTexCoord - ubuf.center;
    float r = 2.0 * length(o);
    float r2 = r * r;
    float cx = max(0.001, 1.0 + ubuf.kx.x * r + ubuf.kx.y * r2 + ubuf.kx.z * r2 * r2);
    float cy = max(0.001, 1.0 + ubuf.ky.x * r + ubuf.ky.y * r2 + ubuf.ky.z * r2 * r2);
    fragColor = texture(texSampler, ubuf.center + vec2(cx * o.x, cy * o.y));
}
