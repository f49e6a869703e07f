// Alpha edge: how much the coverage changes within Width pixels of the pixel marks its edge.
//   d = the largest |alpha(t + o) - alpha(t)| over eight offsets o of Width pixels (the four axes
//       and the four diagonals, each diagonal Width pixels long);
//   E = hard: 1 when d > threshold, else 0;
//       smooth: s(clamp((d - threshold) / max(1 - threshold, 1e-5), 0, 1)), s(x) = x^2 (3 - 2x);
//   e = strength * E;
//   written: (color * e * alpha(t), e).
// The colour carries the pixel's own coverage so that, composited over the picture ("Keep RGB"),
// colour never exceeds alpha; replacing the colour multiplies it by the coverage once more.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 color;
    float strength;
    vec2 widthStep;
    float threshold;
    float smoothEdge;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

float Diff(float a0, vec2 offset)
{
    return abs(texture(texSampler, vTexCoord + offset).a - a0);
}

void main()
{
    float a0 = texture(texSampler, vTexCoord).a;
    vec2 s = ubuf.widthStep;
    vec2 g = s * 0.70710678;
    float d = max(max(Diff(a0, vec2(s.x, 0.0)), Diff(a0, vec2(-s.x, 0.0))),
                  max(Diff(a0, vec2(0.0, s.y)), Diff(a0, vec2(0.0, -s.y))));
    d = max(d, max(max(Diff(a0, vec2(g.x, g.y)), Diff(a0, vec2(-g.x, g.y))),
                   max(Diff(a0, vec2(g.x, -g.y)), Diff(a0, vec2(-g.x, -g.y)))));
    float edge;
    if (ubuf.smoothEdge > 0.5) {
        float x = clamp((d - ubuf.threshold) / max(1.0 - ubuf.threshold, 0.00001), 0.0, 1.0);
        edge = x * x * (3.0 - 2.0 * x);
    } else {
        edge = d > ubuf.threshold ? 1.0 : 0.0;
    }
    float e = ubuf.strength * edge;
    fragColor = vec4(ubuf.color * (e * a0), e);
}
