// Hue colour correction with a smoothed weight image: the weight comes from the red channel of the
// weight texture instead of being computed per pixel.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 rgbGain;
    vec3 rgbOffset;
    float hueGain;
    float saturationGain;
    float valueGain;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D weightSampler;

void main()
{
    vec4 colour = texture(texSampler, vTexCoord);
    float weight = texture(weightSampler, vTexCoord).r;
    // Every change is weighted: outside the smoothed region the input stands as it is.
    if (weight == 0.0) {
        fragColor = colour;
        return;
    }
    float alpha = colour.a;
    vec3 rgb = colour.rgb / max(alpha, 0.001);
    float Y = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
    // The chroma rows sum to 0; written over differences, a grey has none at all.
    float U = -0.09991 * (rgb.r - rgb.b) - 0.33609 * (rgb.g - rgb.b);
    float V = 0.615 * (rgb.r - rgb.g) + 0.05639 * (rgb.g - rgb.b);

    float theta = weight * radians(ubuf.hueGain);
    vec2 uv = vec2(cos(theta) * U - sin(theta) * V, sin(theta) * U + cos(theta) * V);
    uv *= 1.0 + weight * ubuf.saturationGain;
    rgb = vec3(Y + 1.28033 * uv.y, Y - 0.21482 * uv.x - 0.38059 * uv.y, Y + 2.12798 * uv.x);
    float g = weight * ubuf.valueGain;
    vec3 target = g >= 0.0 ? vec3(1.0) : vec3(0.0);
    rgb += (target - rgb) * abs(g);
    rgb += ((ubuf.rgbGain * rgb + ubuf.rgbOffset) - rgb) * weight;
    fragColor = vec4(rgb * alpha, alpha);
}
