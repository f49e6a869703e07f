// Two layers of the compositor in one draw, each from three 10-bit YUV planes in 16-bit textures
// (samples rescaled to code / 1023 by the sample scale):
// layer 1 in the normal mode over layer 0 (premultiplied: its colour plus what it leaves of layer
// 0), written without blending.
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

layout(binding = 1) uniform sampler2D planes00;
layout(binding = 2) uniform sampler2D planes01;
layout(binding = 3) uniform sampler2D planes02;
layout(binding = 4) uniform sampler2D planes10;
layout(binding = 5) uniform sampler2D planes11;
layout(binding = 6) uniform sampler2D planes12;

// Layer 0: converted, clamped as an RGBA8 texture would hold it, opaque, times its opacity.
vec4 layer0()
{
    vec3 yuv = vec3(texture(planes00, vTexCoordY).r, texture(planes01, vTexCoordC).r,
                    texture(planes02, vTexCoordC).r) *
               vColumn00.w;
    mat3 yuvToRgb = mat3(vColumn00.xyz, vColumn01.xyz, vColumn02.xyz);
    vec3 rgb = clamp(yuvToRgb * (yuv - vOffsets0.xyz), 0.0, 1.0);
    return vec4(rgb, 1.0) * vOffsets0.w;
}

// Layer 1: converted, clamped as an RGBA8 texture would hold it, opaque, times its opacity.
vec4 layer1()
{
    vec3 yuv = vec3(texture(planes10, vTexCoordY).r, texture(planes11, vTexCoordC).r,
                    texture(planes12, vTexCoordC).r) *
               vColumn10.w;
    mat3 yuvToRgb = mat3(vColumn10.xyz, vColumn11.xyz, vColumn12.xyz);
    vec3 rgb = clamp(yuvToRgb * (yuv - vOffsets1.xyz), 0.0, 1.0);
    return vec4(rgb, 1.0) * vOffsets1.w;
}

void main()
{
    vec4 top = layer1();
    fragColor = top + layer0() * (1.0 - top.a);
}
