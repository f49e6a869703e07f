// Luma and interleaved chroma (RG texels) to RGB with the YUV matrix and the RGB gain.
#version 440

layout(location = 0) in vec2 vTexCoordY;
layout(location = 1) in vec2 vTexCoordUV;

layout(location = 0) out vec4 fragColor;

// The parameter block, as the vertex program passes it on (std140 offsets: the block of 76 bytes
// the copier writes, in vec4 rows).
layout(location = 3) flat in vec4 vParams0;
layout(location = 4) flat in vec4 vParams1;
layout(location = 5) flat in vec4 vParams2;
layout(location = 6) flat in vec4 vParams3;
layout(location = 7) flat in vec3 vParams4;

layout(binding = 1) uniform sampler2D texSamplerY;
layout(binding = 2) uniform sampler2D texSamplerUV;

void main()
{
    vec3 yuvOffset = vParams0.xyz;
    mat3 matYuvToRgb = mat3(vParams1.xyz, vParams2.xyz, vParams3.xyz);
    float rgbGain = vParams4.x;
    vec3 yuv = vec3(texture(texSamplerY, vTexCoordY).r, texture(texSamplerUV, vTexCoordUV).rg);
    fragColor = vec4(matYuvToRgb * (yuv - yuvOffset) * rgbGain, 1.0);
}
