// Three 8-bit planes to RGB with the YUV matrix, limited to 0 … 1 as an RGBA8 texture would hold it,
// then mapped by a colour transform (a 3 × 3 matrix and an offset): an upload and a colour effect
// drawn in one pass.
#version 440

layout(location = 0) in vec2 vTexCoordY;
layout(location = 1) in vec2 vTexCoordU;
// V is sampled at U's coordinates: the copier keeps both planes' textures one size.

layout(location = 0) out vec4 fragColor;

layout(location = 3) flat in vec4 vParams0;
layout(location = 4) flat in vec4 vParams1;
layout(location = 5) flat in vec4 vParams2;
layout(location = 6) flat in vec4 vParams3;
layout(location = 7) flat in vec4 vTransform0;
layout(location = 8) flat in vec4 vTransform1;
layout(location = 9) flat in vec4 vTransform2;

layout(binding = 1) uniform sampler2D texSamplerY;
layout(binding = 2) uniform sampler2D texSamplerU;
layout(binding = 3) uniform sampler2D texSamplerV;

void main()
{
    mat3 matYuvToRgb = mat3(vParams1.xyz, vParams2.xyz, vParams3.xyz);
    vec3 yuv = vec3(texture(texSamplerY, vTexCoordY).r, texture(texSamplerU, vTexCoordU).r,
                    texture(texSamplerV, vTexCoordU).r);
    vec3 rgb = clamp(matYuvToRgb * (yuv - vParams0.xyz), 0.0, 1.0);
    fragColor = vec4(dot(rgb, vTransform0.xyz) + vTransform0.w, dot(rgb, vTransform1.xyz) + vTransform1.w,
                     dot(rgb, vTransform2.xyz) + vTransform2.w, 1.0);
}
