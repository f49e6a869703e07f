// Basic image adjustment, first pass of an 8-bit picture into an 8-bit target whose steps each map a
// channel by itself (exposure, black point, brightness above 0): each channel of a texel read from the
// channel curve's own pass's result for a picture of every (value, alpha) pair (drawn when the curve
// changes). A channel's stored value depends only on its value and the alpha, so this stores what the
// curve's pass (BasicImageAdjustCurve.frag) stores, value for value. The picture of pairs is 8-bit:
// a software rasteriser reads an 8-bit texture inline, where it calls a function for every read of
// the curve's float texture, and the unpremultiplying, the curve's interpolation and the
// premultiplying are left out.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(binding = 1) uniform sampler2D texSampler;
// 256 x 256: the curve's pass's result for the value x at the alpha y (every channel alike).
layout(binding = 2) uniform sampler2D curvedPairs;

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    // The read-ahead of the curve's pass (BasicImageAdjustCurve.frag): the first block of each row of a
    // 64-pixel tile reads the four rows four on across the tile's width, so that later blocks find
    // their texels in the cache.
    float column = floor(vTexCoord.x * float(textureSize(texSampler, 0).x));
    float inTile = column - 64.0 * floor(column * (1.0 / 64.0));
    vec2 texel = vec2(dFdx(vTexCoord.x), dFdy(vTexCoord.y));
    vec4 ahead = texture(texSampler, vTexCoord + vec2(inTile < 4.0 ? 15.0 * inTile : 0.0, 4.0) * texel);
    // Nearest samples at the pair's texel centre (faster than texelFetch() on a software rasteriser).
    float alpha = (floor(c.a * 255.0 + 0.5) + 0.5) * (1.0 / 256.0);
    vec3 value = (floor(c.rgb * 255.0 + 0.5) + 0.5) * (1.0 / 256.0);
    fragColor = vec4(texture(curvedPairs, vec2(value.r, alpha)).r, texture(curvedPairs, vec2(value.g, alpha)).r,
                     texture(curvedPairs, vec2(value.b, alpha)).r, c.a);
    // Never true (alphas lie in 0 … 1): only keeps the compiler from leaving the read out.
    if (ahead.a == -12345.678)
        fragColor = ahead;
}
