// Liquefaction: distances from the point are measured in units of the frame's height; the circle
// of radius A = 2 × (1 − radius) stays in place. "out" swells the picture inside that circle
// outwards from the point, more the larger the radius: a distance d samples A × (d / A)^(1 + 2 ×
// radius), which grows with d, so the picture never folds back on itself at the middle (mapping
// the circle of `radius` onto the point turned everything inside it inside out); outside the
// circle the picture stays as it is. "in" gathers the picture towards the point. Where the
// mapping has no direction (the point itself) the pixel samples itself.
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
        if (len > 0.0 && len < a)
            s = t / len * a * pow(len / a, 1.0 + 2.0 * ubuf.radius);
    } else if (len > 0.0) {
        s = t / len * (len + 2.0 * ubuf.radius) / (a + 2.0 * ubuf.radius) * a;
    }
    fragColor = texture(texSampler, vec2(s.x * ubuf.hwRatio + ubuf.pointx, s.y + ubuf.pointy));
}
