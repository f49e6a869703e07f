// Hue colour correction in one pass: the pixel's weight inside the hue and saturation regions, then
// hue rotation, saturation scale, a pull towards white or black and a per-channel gain and offset,
// each weighted.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec4 hueRegion;
    vec4 saturationRegion;
    vec3 rgbGain;
    vec3 rgbOffset;
    float hueGain;
    float saturationGain;
    float valueGain;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

float RegionWeight(float s, vec4 r)
{
    float left = clamp((s - r.x) / max(r.y - r.x, 0.001), 0.0, 1.0);
    float right = 1.0 - clamp((s - r.z) / max(r.w - r.z, 0.001), 0.0, 1.0);
    float sharp = ((s == r.x && s == r.y) || (s == r.z && s == r.w)) ? 1.0 : 0.0;
    return max(min(left, right), sharp);
}

float Mod360(float x)
{
    return x - 360.0 * floor(x / 360.0);
}

void main()
{
    vec4 colour = texture(texSampler, vTexCoord);
    float alpha = colour.a;
    vec3 rgb = colour.rgb / max(alpha, 0.001);
    float Y = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
    // The chroma rows sum to 0; written over differences, a grey has none at all.
    float U = -0.09991 * (rgb.r - rgb.b) - 0.33609 * (rgb.g - rgb.b);
    float V = 0.615 * (rgb.r - rgb.g) + 0.05639 * (rgb.g - rgb.b);

    float s = sqrt(U * U + V * V) / 0.75387;
    float satWeight = RegionWeight(s, ubuf.saturationRegion);
    // Every change below is weighted; a pixel outside the region is the input as it stands, chosen at
    // the end rather than by returning early: a software rasteriser runs every lane through both
    // sides of a branch, so early returns only add masking there.
    float a = 0.5 * (2.0 * rgb.r - rgb.g - rgb.b);
    float b = 0.866 * (rgb.g - rgb.b);
    float hue = Mod360(degrees(atan(b, a)) - ubuf.hueRegion.x);
    // The region's other edges arrive measured from its soft left edge (the same for every pixel).
    vec4 region = vec4(0.0, ubuf.hueRegion.yzw);
    float undefinedHue = (a == 0.0 && b == 0.0) ? 1.0 : 0.0;
    float hueWeight = max(RegionWeight(hue, region), undefinedHue);
    float weight = satWeight * hueWeight;

    float theta = weight * radians(ubuf.hueGain);
    vec2 uv = vec2(cos(theta) * U - sin(theta) * V, sin(theta) * U + cos(theta) * V);
    uv *= 1.0 + weight * ubuf.saturationGain;
    rgb = vec3(Y + 1.28033 * uv.y, Y - 0.21482 * uv.x - 0.38059 * uv.y, Y + 2.12798 * uv.x);
    float g = weight * ubuf.valueGain;
    vec3 target = g >= 0.0 ? vec3(1.0) : vec3(0.0);
    rgb += (target - rgb) * abs(g);
    rgb += ((ubuf.rgbGain * rgb + ubuf.rgbOffset) - rgb) * weight;
    fragColor = weight == 0.0 ? colour : vec4(rgb * alpha, alpha);
}
