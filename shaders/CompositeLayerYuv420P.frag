// One layer of the compositor drawn from three 8-bit YUV planes,
// for the blend state of the layer's mode.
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

layout(binding = 1) uniform sampler2D planes00;
layout(binding = 2) uniform sampler2D planes01;
layout(binding = 3) uniform sampler2D planes02;

// Layer 0: converted, clamped as an RGBA8 texture would hold it, opaque, times its opacity.
vec4 layer0()
{
    vec3 yuv = vec3(texture(planes00, vTexCoordY).r, texture(planes01, vTexCoordC).r,
                    texture(planes02, vTexCoordC).r);
    mat3 yuvToRgb = mat3(vColumn00.xyz, vColumn01.xyz, vColumn02.xyz);
    vec3 rgb = clamp(yuvToRgb * (yuv - vOffsets0.xyz), 0.0, 1.0);
    return vec4(rgb, 1.0) * vOffsets0.w;
}

void main()
{
    fragColor = layer0();
}
