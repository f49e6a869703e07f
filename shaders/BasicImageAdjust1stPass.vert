// Basic image adjustment, first pass: draws a quad given in clip space and hands the pass's values on
// flat, one per drawing: a software rasteriser reads a uniform block member at every pixel lane by
// lane (a bounds-checked gather), where a flat input is one value for the whole quad.
//
// It also hands on the texture coordinate four target rows further on, whose texel the pass reads
// only to bring its memory in early (as the second pass does): a software rasteriser shades a tile's
// 4 × 4 pixel blocks row by row, so those rows are drawn about a row of blocks later and their texels
// are then in the cache, instead of each block waiting on memory for its own (a quarter to a third of
// a pass's time went on that wait). "Further on" follows the quad: the rows run the target's way when
// the quad draws the input upright, against it when the quad turns the input over (an input stored
// top row first). (The channel curve's pass, short after its read, does not pay for the extra read.)
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

// The pixel's texture coordinate (xy); the pixel's column in input texels (z, where the fragment
// stage finds which block of its tile it draws) and the coordinate four target rows on (w), for the
// read-ahead.
layout(location = 0) out vec4 vTexCoord;
// highlight, shadow, brightness, exposure
layout(location = 1) flat out vec4 vTone;
// black point, half-float flag, the highlight's power and weight
layout(location = 2) flat out vec4 vShape;
// the highlight's growth and gain, the shadow's growth, the exposure's growth
layout(location = 3) flat out vec4 vGrowth;
// the polynomials of the shadow's growth power and of the brightness's power below 0
layout(location = 4) flat out vec4 vShadowPower0;
layout(location = 5) flat out vec4 vShadowPower1;
layout(location = 6) flat out vec4 vShadowPower2;
layout(location = 7) flat out vec4 vBrightnessPower0;
layout(location = 8) flat out vec4 vBrightnessPower1;
layout(location = 9) flat out vec4 vBrightnessPower2;
// the polynomial of the highlight's power below 0 for colours from 0.4 up
layout(location = 10) flat out vec4 vHighlightPower0;
layout(location = 11) flat out vec4 vHighlightPower1;
layout(location = 12) flat out vec4 vHighlightPower2;
// the polynomial of the highlight's power below 0 of the grey
layout(location = 13) flat out vec4 vHighlightGreyPower0;
layout(location = 14) flat out vec4 vHighlightGreyPower1;
layout(location = 15) flat out vec4 vHighlightGreyPower2;

// The same block as BasicImageAdjust1stPass's (see there).
layout(std140, binding = 0) uniform buf
{
    float exposure;
    float highlight;
    float shadow;
    float brightness;
    float blackpoint;
    float ishdr;
    float highlightPower;
    float highlightWeight;
    float highlightGrowth;
    float highlightGain;
    float shadowGrowth;
    float exposureGrowth;
    vec4 shadowPower0;
    vec4 shadowPower1;
    vec4 shadowPower2;
    vec4 brightnessPower0;
    vec4 brightnessPower1;
    vec4 brightnessPower2;
    vec4 highlightPower0;
    vec4 highlightPower1;
    vec4 highlightPower2;
    vec4 highlightGreyPower0;
    vec4 highlightGreyPower1;
    vec4 highlightGreyPower2;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    // +1 where the texture coordinate grows with the target's rows, -1 where the quad turns it over.
    float rowStep = (texCoord.y > 0.5) == (pos.y > 0.0) ? 1.0 : -1.0;
    vec2 size = vec2(textureSize(texSampler, 0));
    vTexCoord = vec4(texCoord, texCoord.x * size.x, texCoord.y + rowStep * 4.0 / size.y);
    gl_Position = vec4(pos, 0.0, 1.0);
    vTone = vec4(ubuf.highlight, ubuf.shadow, ubuf.brightness, ubuf.exposure);
    vShape = vec4(ubuf.blackpoint, ubuf.ishdr, ubuf.highlightPower, ubuf.highlightWeight);
    vGrowth = vec4(ubuf.highlightGrowth, ubuf.highlightGain, ubuf.shadowGrowth, ubuf.exposureGrowth);
    vShadowPower0 = ubuf.shadowPower0;
    vShadowPower1 = ubuf.shadowPower1;
    vShadowPower2 = ubuf.shadowPower2;
    vBrightnessPower0 = ubuf.brightnessPower0;
    vBrightnessPower1 = ubuf.brightnessPower1;
    vBrightnessPower2 = ubuf.brightnessPower2;
    vHighlightPower0 = ubuf.highlightPower0;
    vHighlightPower1 = ubuf.highlightPower1;
    vHighlightPower2 = ubuf.highlightPower2;
    vHighlightGreyPower0 = ubuf.highlightGreyPower0;
    vHighlightGreyPower1 = ubuf.highlightGreyPower1;
    vHighlightGreyPower2 = ubuf.highlightGreyPower2;
}
