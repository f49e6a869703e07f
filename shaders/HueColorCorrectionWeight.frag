// The weight of each pixel inside the hue and saturation regions, in all four channels, for the
// smoothed darkening path of hue colour correction.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec4 hueRegion;
    vec4 saturationRegion;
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
    vec3 rgb = colour.rgb / max(colour.a, 0.001);
    // The chroma rows sum to 0; written over differences, a grey has none at all.
    float U = -0.09991 * (rgb.r - rgb.b) - 0.33609 * (rgb.g - rgb.b);
    float V = 0.615 * (rgb.r - rgb.g) + 0.05639 * (rgb.g - rgb.b);
    float s = smoothstep(0.0, 0.75387, sqrt(U * U + V * V));
    float satWeight = RegionWeight(s, ubuf.saturationRegion);

    float hueWeight = 0.5;
    if (!(rgb.r == rgb.g && rgb.g == rgb.b)) {
        float a = 0.5 * (2.0 * rgb.r - rgb.g - rgb.b);
        float b = 0.866 * (rgb.g - rgb.b);
        float hue = Mod360(degrees(atan(b, a)) - ubuf.hueRegion.x);
        vec4 region = vec4(0.0, Mod360(ubuf.hueRegion.y - ubuf.hueRegion.x), Mod360(ubuf.hueRegion.z - ubuf.hueRegion.x),
                           Mod360(ubuf.hueRegion.w - ubuf.hueRegion.x));
        if (region.z == 0.0 && region.w == 0.0)
            region.zw += vec2(360.0);
        hueWeight = RegionWeight(hue, region);
    }
    fragColor = vec4(satWeight * hueWeight);
}
