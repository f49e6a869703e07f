// Basic image adjustment, first pass: highlight, shadow, brightness, exposure and black point on the
// straight colour in linear light. Half-float pictures are brought into 0 … 1 by a tenth on the way in
// and back on the way out; the highlight, shadow and brightness curves see them at ten times that.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float exposure;
    float highlight;
    float shadow;
    float brightness;
    float blackpoint;
    float ishdr;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

const vec3 kGrayWeights = vec3(0.299, 0.587, 0.114);

float gray(vec3 c)
{
    return dot(c, kGrayWeights);
}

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

float getToneBlend(vec3 c, float f)
{
    return (1.0 - f) * max(c.r, max(c.g, c.b)) + f * gray(c);
}

float GF(float I, float sh)
{
    float f = pow(1.0 - sh, 2.5);
    float x = pow(I, 1.0 + 9.0 * f);
    return x * ((1.0 - f) + f * x * (3.0 - 2.0 * x));
}

vec3 adjustExposure(vec3 c, float e, float a)
{
    float m = e <= 0.0 ? 1.0 + e * a : pow(3.0, e);
    return clamp(c * m, 0.0, 1.0);
}

vec3 GA3(vec3 c, float s)
{
    return vec3(1.0) - pow(vec3(1.0) - c, vec3(exp(s)));
}

vec3 adjustBlackpoint(vec3 c, float k, float a)
{
    return clamp(c - (vec3(1.0) - c) * k * a, 0.0, 1.0);
}

float calcHighAmt(float h)
{
    float e = 0.45 * exp(-h * h / 0.75);
    return h <= 0.0 ? 0.55 + e : 1.45 - e;
}

vec3 highlightContrast(vec3 c, float h)
{
    float p = 3.0 - 2.0 * calcHighAmt(h);
    vec3 yRGB = clamp(pow(c, vec3(p)), 0.0, 1.0);
    if (h >= 0.0)
        return yRGB;
    vec3 yiq = toYIQ(c);
    yiq.x = clamp(pow(yiq.x, p), 0.0, 1.0);
    vec3 yYCC = clamp(fromYIQ(yiq), 0.0, 1.0);
    float w = 0.5 + 0.5 * h * h;
    return clamp(yRGB * w + yYCC * (1.0 - w), 0.0, 1.0);
}

// Colours brighter than white in a half-float picture keep their value through the tone curves.
bool keepsHdrColour(vec3 c)
{
    return ubuf.ishdr > 0.5 && (c.r > 1.0 || c.g > 1.0 || c.b > 1.0);
}

vec3 adjustHighlight(vec3 c, float h)
{
    if (keepsHdrColour(c))
        return c;
    float W = GF(getToneBlend(c, 0.9), 0.5);
    vec3 result;
    if (h >= 0.0) {
        result = c + (GA3(c, h) - c) * W;
    } else {
        vec3 G = adjustExposure(c, h, 0.3);
        vec3 A = c + (G - c) * W * exp(2.0 * (vec3(gray(c)) - c));
        vec3 H = highlightContrast(c, h);
        vec3 m = clamp((c - 0.4) * 0.45 / 0.4, 0.0, 1.0);
        result = mix(A, H, m);
    }
    return clamp(result, 0.0, 1.0);
}

vec3 adjustShadow(vec3 c, float s)
{
    if (s > 0.0)
        s *= 0.6;
    if (keepsHdrColour(c))
        return c;
    float W = GF(1.0 - getToneBlend(c, 0.1), 0.5);
    vec3 G = s >= 0.0 ? GA3(c, 2.0 * s) : adjustBlackpoint(c, -s, 0.05);
    vec3 result = s > 0.0 ? c + (G - c) * W * exp(1.5 * (c - vec3(gray(c)))) : c + (G - c) * W;
    return clamp(result, 0.0, 1.0);
}

vec3 adjustBrightness(vec3 c, float b)
{
    vec3 result;
    if (b >= 0.0) {
        vec3 m = clamp(vec3(1.0) - c, 0.0, 1.0);
        result = vec3(1.0) - pow(m, vec3(b + 1.0)) + 0.85 * m * b * (vec3(1.0) - m * m) / ((b + 1.0) * (b + 1.0));
    } else {
        float p = 1.0 - b;
        float y = gray(c);
        result = 0.8 * pow(c, vec3(p)) + 0.2 * c * pow(y, p) / (y + 0.001);
    }
    return clamp(result, 0.0, 1.0);
}

vec3 adjustExposureGA3(vec3 c, float e)
{
    return clamp(e <= 0.0 ? c * (1.0 + 0.6 * e) : GA3(c, 1.3 * e), 0.0, 1.0);
}

vec3 integretedAdjust(vec3 colour)
{
    bool hdr = ubuf.ishdr > 0.5;
    vec3 L = decodeSrgb(colour);
    float h = ubuf.highlight;
    if (abs(h) > 0.001) {
        if (hdr)
            L = adjustHighlight(10.0 * L, h > 0.0 ? h * 10.0 : h * 2.5) / 10.0;
        else
            L = adjustHighlight(L, h);
    }
    if (abs(ubuf.shadow) > 0.001)
        L = hdr ? adjustShadow(10.0 * L, ubuf.shadow) / 10.0 : adjustShadow(L, ubuf.shadow);
    if (abs(ubuf.brightness) > 0.001)
        L = hdr ? adjustBrightness(10.0 * L, ubuf.brightness) / 10.0 : adjustBrightness(L, ubuf.brightness);
    if (abs(ubuf.exposure) > 0.001)
        L = adjustExposureGA3(L, ubuf.exposure);
    if (abs(ubuf.blackpoint) > 0.001)
        L = adjustBlackpoint(L, ubuf.blackpoint, 0.055);
    return encodeSrgb(L);
}

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    // Texels are premultiplied: the curves work on the straight colour.
    vec3 colour = c.rgb / max(c.a, 0.001);
    if (ubuf.ishdr > 0.5)
        colour /= 10.0;
    colour = integretedAdjust(colour);
    if (ubuf.ishdr > 0.5)
        colour *= 10.0;
    fragColor = vec4(colour * c.a, c.a);
}
