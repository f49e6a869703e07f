// Basic image adjustment, first pass of an 8-bit picture whose steps each map a channel by itself
// (exposure, black point, brightness above 0): the sRGB decoding, the steps and the encoding are one
// curve of the straight colour, worked out on the host in doubles at 4096 points; a channel is read
// from the curve between its two nearest points. One lookup a channel instead of two sRGB curves and
// the steps' powers: each texel holds its point's value and the step to the next point, so one fetch
// (a software rasteriser gathers every fetch lane by lane) gives both ends.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D curveSampler; // 4096 x 1: value, next value - value

const float kLastPoint = 4095.0;

float curve(float x)
{
    float p = clamp(x, 0.0, 1.0) * kLastPoint;
    float i = min(floor(p), kLastPoint - 1.0);
    // The point's texel by a nearest read at its centre: an integer fetch costs a software rasteriser
    // more, as it looks up the texture level's place lane by lane.
    vec2 point = texture(curveSampler, vec2((i + 0.5) * (1.0 / 4096.0), 0.5)).rg;
    return point.x + point.y * (p - i);
}

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    // A software rasteriser draws a 64-pixel-wide tile in blocks of 4 × 4 pixels, row of blocks after
    // row of blocks: the first block of each row reads ahead the four rows four on across the tile's
    // whole width (each of its lanes one 64-byte line of sixteen texels), the others read their own
    // texel there, by then in the cache (see BasicImageAdjust2ndPass.frag.in). The steps of the
    // coordinate from pixel to pixel give a texel's size and the way the rows run.
    float column = floor(vTexCoord.x * float(textureSize(texSampler, 0).x));
    float inTile = column - 64.0 * floor(column * (1.0 / 64.0));
    vec2 texel = vec2(dFdx(vTexCoord.x), dFdy(vTexCoord.y));
    vec4 ahead = texture(texSampler, vTexCoord + vec2(inTile < 4.0 ? 15.0 * inTile : 0.0, 4.0) * texel);
    // Texels are premultiplied: the curve maps the straight colour.
    vec3 colour = c.rgb * (1.0 / max(c.a, 0.001));
    fragColor = vec4(vec3(curve(colour.r), curve(colour.g), curve(colour.b)) * c.a, c.a);
    // Never true (alphas lie in 0 … 1): only keeps the compiler from leaving the read out.
    if (ahead.a == -12345.678)
        fragColor = ahead;
}
