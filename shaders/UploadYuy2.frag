// Packed 4:2:2 (one Y0 U Y1 V texel per two pixels) to RGB with the YUV matrix and the RGB gain.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 yuvOffset;
    mat3 matYuvToRgb;
    float rgbGain;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    float y = mod(floor(gl_FragCoord.x), 2.0) < 0.5 ? c.r : c.b;
    vec3 yuv = vec3(y, c.g, c.a);
    fragColor = vec4(ubuf.matYuvToRgb * (yuv - ubuf.yuvOffset) * ubuf.rgbGain, 1.0);
}
