// Horror: a pixel becomes opaque black ink when it is dark, when its cell of the hatching
// checkerboard is dark enough for the cell's threshold image to mark it, or when it lies on an
// edge; every other pixel keeps its colour. Cells and threshold images are placed in picture
// coordinates (rows from the top) whichever way the texture is stored.
#version 440

layout(location = 0) in vec2 vTap0;
layout(location = 1) in vec2 vTap1;
layout(location = 2) in vec2 vTap2;
layout(location = 3) in vec2 vTap3;
layout(location = 4) in vec2 vTap4;
layout(location = 5) in vec2 vTap5;
layout(location = 6) in vec2 vTap6;
layout(location = 7) in vec2 vTap7;
layout(location = 8) in vec2 vTap8;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 sampleStep;
    vec2 patternSize;
    int bottomUp;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D patternSampler;

float luma(vec4 c)
{
    return dot(c, vec4(0.2126, 0.7152, 0.0722, 0.0));
}

float rand(vec2 c)
{
    return fract(sin(dot(c, vec2(12.9898, 78.233))) * 43758.546875);
}

vec2 picture(vec2 t)
{
    return ubuf.bottomUp != 0 ? vec2(t.x, 1.0 - t.y) : t;
}

bool hatched(vec2 t)
{
    vec2 q = picture(t);
    vec2 cell = floor(q / ubuf.patternSize);
    if (mod(cell.x, 2.0) + mod(cell.y, 2.0) == 1.0)
        return false;
    vec2 corner = cell * ubuf.patternSize;
    vec2 centre = corner + ubuf.patternSize / 2.0;
    float l = luma(texture(texSampler, picture(centre)));
    if (l > 0.55)
        return false;
    float intensity = 1.0 - l / 0.55;
    float k = floor(rand(centre) * 6.0);
    vec2 p = (q - corner) / ubuf.patternSize;
    return intensity >= texture(patternSampler, vec2((k + p.x) / 6.0, p.y)).r;
}

void main()
{
    vec4 colour = texture(texSampler, vTap4);
    bool ink = luma(colour) < 0.05 || hatched(vTap4);
    if (!ink) {
        float tl = luma(texture(texSampler, vTap0));
        float t = luma(texture(texSampler, vTap1));
        float tr = luma(texture(texSampler, vTap2));
        float l = luma(texture(texSampler, vTap3));
        float r = luma(texture(texSampler, vTap5));
        float bl = luma(texture(texSampler, vTap6));
        float b = luma(texture(texSampler, vTap7));
        float br = luma(texture(texSampler, vTap8));
        float gx = (tr - tl) + 2.0 * (r - l) + (br - bl);
        float gy = (tl - bl) + 2.0 * (t - b) + (tr - br);
        ink = abs(gx) + abs(gy) >= 0.5;
    }
    fragColor = ink ? vec4(0.0, 0.0, 0.0, 1.0) : colour;
}
