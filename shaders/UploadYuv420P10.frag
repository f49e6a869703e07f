// Three 10-bit planes to RGB: samples rescaled, then the YUV matrix and the RGB gain.
#version 440

layout(location = 0) in vec2 vTexCoordY;
layout(location = 1) in vec2 vTexCoordU;
layout(location = 2) in vec2 vTexCoordV;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 yuvOffset;
    mat3 matYuvToRgb;
    float rgbGain;
    float scaleFactor;
    float scaleOffset;
} ubuf;

layout(binding = 1) uniform sampler2D texSamplerY;
layout(binding = 2) uniform sampler2D texSamplerU;
layout(binding = 3) uniform sampler2D texSamplerV;

void main()
{
    vec3 yuv = vec3(texture(texSamplerY, vTexCoordY).r, texture(texSamplerU, vTexCoordU).r,
                    texture(texSamplerV, vTexCoordV).r);
    yuv = yuv * ubuf.scaleFactor - ubuf.scaleOffset;
    fragColor = vec4(ubuf.matYuvToRgb * (yuv - ubuf.yuvOffset) * ubuf.rgbGain, 1.0);
}
