// One layer of the compositor drawn from three 10-bit YUV planes in 16-bit textures (samples
// rescaled to code / 1023): converted to RGB with the YUV matrix and clamped as an RGBA8 texture
// would hold it, opaque, then times the opacity (premultiplied), for the blend state of the layer's
// mode.
#version 440

layout(location = 0) in vec2 vTexCoordY;
layout(location = 1) in vec2 vTexCoordC;

layout(location = 0) out vec4 fragColor;

layout(location = 2) flat in vec4 vOffsets;
layout(location = 3) flat in vec4 vColumn0;
layout(location = 4) flat in vec4 vColumn1;
layout(location = 5) flat in vec4 vColumn2;

layout(binding = 1) uniform sampler2D texSamplerY;
layout(binding = 2) uniform sampler2D texSamplerU;
layout(binding = 3) uniform sampler2D texSamplerV;

void main()
{
    vec3 yuv = vec3(texture(texSamplerY, vTexCoordY).r, texture(texSamplerU, vTexCoordC).r,
                    texture(texSamplerV, vTexCoordC).r) * vColumn0.w;
    mat3 matYuvToRgb = mat3(vColumn0.xyz, vColumn1.xyz, vColumn2.xyz);
    vec3 rgb = clamp(matYuvToRgb * (yuv - vOffsets.xyz), 0.0, 1.0);
    fragColor = vec4(rgb, 1.0) * vOffsets.w;
}
