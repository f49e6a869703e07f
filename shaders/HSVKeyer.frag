// HSV keyer: the pixels whose hue, saturation and value all lie within their widths of the key
// colour's become transparent, each falling off over its roll-off. The matte is multiplied by the
// input's alpha; the colour is premultiplied by it when isPremultiply is set.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float hueCenter;
    float satCenter;
    float valCenter;
    int isPremultiply;
    float aperture;
    float satWidth;
    float valWidth;
    float hueRollOff;
    float satRollOff;
    float valRollOff;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 colour = texture(texSampler, vTexCoord);
    float r = colour.r, g = colour.g, b = colour.b;
    float u = -0.09991 * r - 0.33609 * g + 0.436 * b;
    float v = 0.615 * r - 0.55861 * g - 0.05639 * b;
    float hue = degrees(atan(0.866 * (g - b), 0.5 * (2.0 * r - g - b)));
    float sat = sqrt(u * u + v * v) / 0.75387;
    float val = max(r, max(g, b));
    float hrf = max(ubuf.hueRollOff, 0.01);
    float srf = max(ubuf.satRollOff, 0.01);
    float vrf = max(ubuf.valRollOff, 0.01);
    float dh = hue - ubuf.hueCenter;
    if (dh >= 180.0)
        dh -= 360.0;
    if (dh <= -180.0)
        dh += 360.0;
    float key = clamp((ubuf.aperture * 0.5 + hrf - abs(dh)) / hrf, 0.0, 1.0) *
                clamp((ubuf.satWidth * 0.5 + srf - abs(sat - ubuf.satCenter)) / srf, 0.0, 1.0) *
                clamp((ubuf.valWidth * 0.5 + vrf - abs(val - ubuf.valCenter)) / vrf, 0.0, 1.0);
    float alpha = (1.0 - key) * colour.a;
    fragColor = ubuf.isPremultiply != 0 ? vec4(colour.rgb * alpha, alpha) : vec4(colour.rgb, alpha);
}
