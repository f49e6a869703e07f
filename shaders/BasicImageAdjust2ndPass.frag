// Basic image adjustment, second pass: contrast about the picture's mean (or a fixed centre for video
// levels), saturation and vibrance on the straight colour in linear light, half-float pictures scaled
// by a tenth in and ten times out as in the first pass.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float contrast;
    float saturation;
    float vibrance;
    float videomode;
    float ishdr;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D meanSampler;

const vec3 kGrayWeights = vec3(0.299, 0.587, 0.114);

float decodeChannel(float x)
{
    return x < 0.04045 ? x * 25.0 / 323.0 : pow((200.0 * x + 11.0) / 211.0, 2.4);
}

float encodeChannel(float x)
{
    return x < 0.0031308 ? x * 323.0 / 25.0 : (211.0 * pow(x, 0.41666666) - 11.0) / 200.0;
}

vec3 decodeSrgb(vec3 c)
{
    return clamp(vec3(decodeChannel(c.r), decodeChannel(c.g), decodeChannel(c.b)), 0.0, 1.0);
}

vec3 encodeSrgb(vec3 c)
{
    return clamp(vec3(encodeChannel(c.r), encodeChannel(c.g), encodeChannel(c.b)), 0.0, 1.0);
}

vec3 toYIQ(vec3 c)
{
    return vec3(dot(c, kGrayWeights), dot(c, vec3(0.5959, -0.2746, -0.3213)),
                dot(c, vec3(0.2115, -0.5227, 0.3112)));
}

vec3 fromYIQ(vec3 c)
{
    return vec3(c.x + 0.956 * c.y + 0.619 * c.z, c.x - 0.272 * c.y - 0.647 * c.z, c.x - 1.106 * c.y + 1.703 * c.z);
}

float tempering(float L, float DB, float DW)
{
    const float T = 0.5;
    return L < 0.5 ? pow(T, 1.0 - DW) * pow(L, DW) : 1.0 - pow(1.0 - T, 1.0 - DB) * pow(1.0 - L, DB);
}

float contrastNonLinear(float x, float m, float centre)
{
    float s = sqrt(x);
    float d = s * (1.0 - s);
    float c = sqrt(centre) * m + (1.0 - m) * s;
    float r = clamp((1.0 - d) * s + d * c, 0.0, 1.0);
    return r * r;
}

vec3 adjustContrastLocal(vec3 c, float k, float centre)
{
    centre = tempering(centre, 0.65, 0.65);
    k = 3.0 * k;
    vec3 yiq = toYIQ(c);
    yiq.x = clamp(contrastNonLinear(yiq.x, -k, centre), 0.0, 1.0);
    vec3 yccAdj = clamp(fromYIQ(yiq), 0.0, 1.0);
    vec3 rgbAdj = clamp(vec3(contrastNonLinear(c.r, -k, centre), contrastNonLinear(c.g, -k, centre),
                             contrastNonLinear(c.b, -k, centre)),
                        0.0, 1.0);
    return clamp(mix(rgbAdj, yccAdj, 0.25), 0.0, 1.0);
}

vec3 adjustSaturation(vec3 c, float s)
{
    float factor = s >= 0.0 ? 0.65 : 1.0;
    float m = (c.r + c.g + c.b) / 3.0;
    float multiplier = max(0.0, 1.0 + s * factor);
    return clamp(vec3(m) + (c - vec3(m)) * multiplier, 0.0, 1.0);
}

vec3 adjustVibrance(vec3 c, float v)
{
    vec3 c1 = clamp(c, 0.0001, 0.9999);
    vec3 delta = c - c1;
    float m = (c1.r + c1.g + c1.b) / 3.0;
    float mi = 1.0 / (m + 0.001);
    float mii = 1.0 / (1.0 - m + 0.001);
    vec3 sat = min(max((c1 - vec3(m)) * mii, (vec3(m) - c1) * mi), vec3(0.99999));
    float S = max(sat.r, max(sat.g, sat.b));
    float skin = clamp(4.0 * min(c1.r - c1.g, 2.0 * c1.g - c1.b) * (1.0 - sat.r) * mi, 0.0, 1.0);
    skin = 0.7 * skin + 0.15;
    float T = 1.0 - pow(1.0 - S, 1.0 + v);
    float boost = (1.0 - skin) * (T / (S + 0.001) - 1.0);
    boost = max(-1.0, 2.0 * boost);
    float m2 = (c.r + c.g + c.b) / 3.0;
    return clamp(clamp(c + (c - vec3(m2)) * boost, 0.0, 1.0) + delta, 0.0, 1.0);
}

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    bool hdr = ubuf.ishdr > 0.5;
    // Texels and the mean are premultiplied: the steps work on straight colours.
    vec3 colour = c.rgb / max(c.a, 0.001);
    vec4 mean = texture(meanSampler, vec2(0.5, 0.5));
    vec3 M = mean.rgb / max(mean.a, 0.001);
    if (hdr) {
        colour /= 10.0;
        M /= 10.0;
    }
    M = clamp(M, 0.0, 1.0);
    float centre = ubuf.videomode > 0.5 ? 0.25 : (M.r + M.g + M.b) / 3.0;
    vec3 L = decodeSrgb(colour);
    if (abs(ubuf.contrast) > 0.001)
        L = adjustContrastLocal(L, ubuf.contrast, centre);
    if (abs(ubuf.saturation) > 0.001)
        L = adjustSaturation(L, ubuf.saturation);
    if (abs(ubuf.vibrance) > 0.001)
        L = adjustVibrance(L, ubuf.vibrance);
    colour = encodeSrgb(L);
    if (hdr)
        colour *= 10.0;
    fragColor = vec4(colour * c.a, c.a);
}
