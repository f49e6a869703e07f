// Packed 4:2:2 (one Y0 U Y1 V texel per two pixels) to RGB with the YUV matrix and the RGB gain.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

// The parameter block, as the vertex program passes it on (std140 offsets: the block of 76 bytes
// the copier writes, in vec4 rows).
layout(location = 3) flat in vec4 vParams0;
layout(location = 4) flat in vec4 vParams1;
layout(location = 5) flat in vec4 vParams2;
layout(location = 6) flat in vec4 vParams3;
layout(location = 7) flat in vec3 vParams4;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec3 yuvOffset = vParams0.xyz;
    mat3 matYuvToRgb = mat3(vParams1.xyz, vParams2.xyz, vParams3.xyz);
    float rgbGain = vParams4.x;
    vec4 c = texture(texSampler, vTexCoord);
    float y = mod(floor(gl_FragCoord.x), 2.0) < 0.5 ? c.r : c.b;
    vec3 yuv = vec3(y, c.g, c.a);
    fragColor = vec4(matYuvToRgb * (yuv - yuvOffset) * rgbGain, 1.0);
}
