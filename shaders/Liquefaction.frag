// Liquefaction: distances from the point are measured in units of the frame's height. "out" maps
// the circle of `radius` onto the point and stretches the picture outwards, "in" gathers it
// towards the point; the circle of radius A = 2 × (1 − radius) stays in place. Where the mapping
// has no direction (the point itself) or divides by nothing ("out" at radius 2/3) the pixel
// samples itself.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    float pointx;
    float pointy;
    float radius;
    float hwRatio;
    float type;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec2 t = vec2((vTexCoord.x - ubuf.pointx) / ubuf.hwRatio, vTexCoord.y - ubuf.pointy);
    float len = length(t);
    float a = (1.0 - ubuf.radius) * 2.0;
    vec2 s = t;
    if (ubuf.type < 0.5) {
        float denominator = a - ubuf.radius;
        if (len > 0.0 && abs(denominator) > 1e-5)
            s = t / len * (len - ubuf.radius) * a / denominator;
    } else if (len > 0.0) {
        s = t / len * (len + 2.0 * ubuf.radius) / (a + 2.0 * ubuf.radius) * a;
    }
    fragColor = texture(texSampler, vec2(s.x * ubuf.hwRatio + ubuf.pointx, s.y + ubuf.pointy));
}
