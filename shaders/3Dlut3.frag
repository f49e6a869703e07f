// Colour lookup through a lookup image, mixed with the input by the intensity times its alpha.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float lutOriginIsTopLeft;
    float intensity;
    float resolution;
    float quads;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D lutSampler;

// A lookup image of quads × quads tiles, one per blue level: red across a tile, green down it; the
// two tiles around the blue value are mixed.
vec3 lookup(vec3 x)
{
    float q = ubuf.quads;
    float res = ubuf.resolution;
    float blue = x.b * (q * q - 1.0);
    float b1 = floor(blue);
    float b2 = ceil(blue);
    vec2 tile1 = vec2(mod(b1, q), floor(b1 / q));
    vec2 tile2 = vec2(mod(b2, q), floor(b2 / q));
    vec2 inner = 0.5 / res + (1.0 / q - 1.0 / res) * x.rg;
    vec2 p1 = tile1 / q + inner;
    vec2 p2 = tile2 / q + inner;
    if (ubuf.lutOriginIsTopLeft == 0.0) {
        p1.y = 1.0 - p1.y;
        p2.y = 1.0 - p2.y;
    }
    vec3 c1 = texture(lutSampler, p1).rgb;
    vec3 c2 = texture(lutSampler, p2).rgb;
    return c1 + fract(blue) * (c2 - c1);
}

void main()
{
    vec4 colour = texture(texSampler, vTexCoord);
    vec3 x = clamp(colour.rgb, 0.0, 1.0);
    float k = ubuf.intensity * colour.a;
    fragColor = vec4(colour.rgb + k * (lookup(x) - colour.rgb), colour.a);
}
