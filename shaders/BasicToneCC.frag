// Basic colour correction by tones: the master adjustments and those of the shadows, midtones and
// highlights, each weighted by how much the pixel's luma belongs to its tone (the weight texture:
// shadows, midtones, highlights, and 1 for the master group). Nothing is clamped.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec4 saturation;
    vec4 uOffset;
    vec4 vOffset;
    vec4 contrast;
    vec3 shadowGain;
    vec3 midtoneGain;
    vec3 highlightGain;
    vec3 masterGain;
    vec3 shadowOffset;
    vec3 midtoneOffset;
    vec3 highlightOffset;
    vec3 masterOffset;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D toneSampler;

vec3 toYUV(vec3 c)
{
    return vec3(dot(c, vec3(0.2126, 0.7152, 0.0722)), dot(c, vec3(-0.09991, -0.33609, 0.436)),
                dot(c, vec3(0.615, -0.55861, -0.05639)));
}

vec3 fromYUV(vec3 c)
{
    return vec3(c.x + 1.28033 * c.z, c.x - 0.21482 * c.y - 0.38059 * c.z, c.x + 2.12798 * c.y);
}

vec3 contrastAbout(vec3 rgb, float k)
{
    return vec3(0.5) + (rgb - vec3(0.5)) * k;
}

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    vec3 yuv = toYUV(c.rgb / max(c.a, 0.001));
    vec4 w = texture(toneSampler, vec2(clamp(yuv.x, 0.0, 1.0) * 0.9921875 + 0.00390625, 0.5));
    vec4 sat = vec4(1.0) + (ubuf.saturation - vec4(1.0)) * w;
    yuv.yz *= sat.x * sat.y * sat.z * sat.w;
    yuv.y += dot(ubuf.uOffset, w);
    yuv.z += dot(ubuf.vOffset, w);
    vec3 rgb = fromYUV(yuv);
    vec4 con = vec4(1.0) + (ubuf.contrast - vec4(1.0)) * w;
    rgb = contrastAbout(rgb * ubuf.masterGain + ubuf.masterOffset, con.w);
    rgb = contrastAbout(rgb * (vec3(1.0) + (ubuf.shadowGain - vec3(1.0)) * w.x) + ubuf.shadowOffset * w.x, con.x);
    rgb = contrastAbout(rgb * (vec3(1.0) + (ubuf.midtoneGain - vec3(1.0)) * w.y) + ubuf.midtoneOffset * w.y, con.y);
    rgb = contrastAbout(rgb * (vec3(1.0) + (ubuf.highlightGain - vec3(1.0)) * w.z) + ubuf.highlightOffset * w.z,
                        con.z);
    fragColor = vec4(rgb * c.a, c.a);
}
