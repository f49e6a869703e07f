// Two layers of the compositor in one draw, each from 8-bit YUV 4:2:0 (planar or NV12) uploaded
// packed: the two luma planes as one RG texture, the two chroma planes as one RGBA texture (U and V
// of layer 0, then of layer 1). Layer 1 in the normal mode over layer 0 (premultiplied: its colour
// plus what it leaves of layer 0), written without blending.
// Chroma sample i / 2 serves pixel i (nearest sampling at the chroma coordinates the compositor
// sets), as the frame copier samples such planes.
#version 440

layout(location = 0) in vec2 vTexCoordY;
layout(location = 1) in vec2 vTexCoordC;

layout(location = 0) out vec4 fragColor;

layout(location = 2) flat in vec4 vOffsets0;
layout(location = 3) flat in vec4 vColumn00;
layout(location = 4) flat in vec4 vColumn01;
layout(location = 5) flat in vec4 vColumn02;
layout(location = 6) flat in vec4 vOffsets1;
layout(location = 7) flat in vec4 vColumn10;
layout(location = 8) flat in vec4 vColumn11;
layout(location = 9) flat in vec4 vColumn12;

layout(binding = 1) uniform sampler2D lumaPair;
layout(binding = 2) uniform sampler2D chromaPair;

// Layer 0: converted, clamped as an RGBA8 texture would hold it, opaque, times its opacity.
vec4 layer0(vec3 yuv)
{
    mat3 yuvToRgb = mat3(vColumn00.xyz, vColumn01.xyz, vColumn02.xyz);
    vec3 rgb = clamp(yuvToRgb * (yuv - vOffsets0.xyz), 0.0, 1.0);
    return vec4(rgb, 1.0) * vOffsets0.w;
}

// Layer 1: converted, clamped as an RGBA8 texture would hold it, opaque, times its opacity.
vec4 layer1(vec3 yuv)
{
    mat3 yuvToRgb = mat3(vColumn10.xyz, vColumn11.xyz, vColumn12.xyz);
    vec3 rgb = clamp(yuvToRgb * (yuv - vOffsets1.xyz), 0.0, 1.0);
    return vec4(rgb, 1.0) * vOffsets1.w;
}

void main()
{
    vec2 luma = texture(lumaPair, vTexCoordY).rg;
    vec4 chroma = texture(chromaPair, vTexCoordC);
    vec4 top = layer1(vec3(luma.g, chroma.ba));
    fragColor = top + layer0(vec3(luma.r, chroma.rg)) * (1.0 - top.a);
}
