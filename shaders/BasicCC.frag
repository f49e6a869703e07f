// Basic colour correction of the whole picture: saturation and the balance push in Y'UV, then gains,
// offsets and contrast about mid-grey on the straight colour. Nothing is clamped.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 rgbGain;
    float saturation;
    vec3 rgbOffset;
    float contrast;
    vec2 uvOffset;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

vec3 toYUV(vec3 c)
{
    return vec3(dot(c, vec3(0.2126, 0.7152, 0.0722)), dot(c, vec3(-0.09991, -0.33609, 0.436)),
                dot(c, vec3(0.615, -0.55861, -0.05639)));
}

vec3 fromYUV(vec3 c)
{
    return vec3(c.x + 1.28033 * c.z, c.x - 0.21482 * c.y - 0.38059 * c.z, c.x + 2.12798 * c.y);
}

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    vec3 yuv = toYUV(c.rgb / max(c.a, 0.001));
    yuv.yz = yuv.yz * ubuf.saturation + ubuf.uvOffset;
    vec3 rgb = fromYUV(yuv) * ubuf.rgbGain + ubuf.rgbOffset;
    rgb = vec3(0.5) + (rgb - vec3(0.5)) * ubuf.contrast;
    fragColor = vec4(rgb * c.a, c.a);
}
