// One level of the picture's mean: every target texel is the area average of the source texels it
// covers. A level divides its source by at most eight along each axis (rounded up), so a target
// texel spans at most eight source texels and touches at most nine along each axis. Few levels
// matter more than few texels a level: each level is a drawing of its own, which a software
// rasteriser starts and waits for on all its threads. The loops stop after the texels a target texel
// touches, which a software rasteriser cannot skip when they are only left out by a branch. Each
// source texel's straight colour is first limited to colourLimit (1 when the level reads an 8-bit
// picture the first pass did not clamp, else far above anything stored).
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 sourceSize; // source texels
    vec2 span;       // source texels per target texel
    float colourLimit;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

// The most source texels a target texel touches along an axis.
const int kMostTouched = 9;

// The overlap of the texel [i, i + 1) with [lo, hi).
float overlap(float i, float lo, float hi)
{
    return max(0.0, min(i + 1.0, hi) - max(i, lo));
}

void main()
{
    vec2 lo = floor(vTexCoord * ubuf.sourceSize / ubuf.span) * ubuf.span;
    vec2 hi = min(lo + ubuf.span, ubuf.sourceSize);
    vec2 first = floor(lo);
    // Texels from first up to the one holding hi; any further one overlaps nothing.
    vec2 touched = ceil(hi) - first;
    ivec2 origin = ivec2(first);
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int y = 0; y < kMostTouched; ++y) {
        if (float(y) >= touched.y)
            break;
        float wy = overlap(first.y + float(y), lo.y, hi.y);
        for (int x = 0; x < kMostTouched; ++x) {
            if (float(x) >= touched.x)
                break;
            float w = overlap(first.x + float(x), lo.x, hi.x) * wy;
            vec4 t = texelFetch(texSampler, origin + ivec2(x, y), 0);
            sum += w * vec4(min(t.rgb, vec3(t.a * ubuf.colourLimit)), t.a);
            total += w;
        }
    }
    fragColor = sum / max(total, 1e-6);
}
