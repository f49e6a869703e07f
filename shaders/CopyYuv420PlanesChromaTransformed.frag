// Two chroma samples per texel, U0 V0 U1 V1, straight from the three planes of an 8-bit 4:2:0
// picture whose colour a colour transform maps: each from the left pixel of its pair on the first
// row of its row pair (the pixel the RGB read-back takes its chroma from), its RGB limited to 0 … 1,
// transformed and limited again, then the output's chroma. The planes go up packed (four luma
// samples a texel; U and V interleaved, U0 V0 U1 V1 a texel): the two samples take one luma read
// and one chroma read.
#version 440

// Texel units: x the output texel, y the chroma row.
layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(location = 1) flat in vec4 vToRgb0;
layout(location = 2) flat in vec4 vToRgb1;
layout(location = 3) flat in vec4 vToRgb2;
layout(location = 4) flat in vec4 vTransform0;
layout(location = 5) flat in vec4 vTransform1;
layout(location = 6) flat in vec4 vTransform2;
layout(location = 8) flat in vec4 vToYuv1;
layout(location = 9) flat in vec4 vToYuv2;

layout(binding = 1) uniform sampler2D planeY;
layout(binding = 2) uniform sampler2D planeUV;

vec2 ChromaOf(float y, float u, float v)
{
    vec4 source = vec4(y, u, v, 1.0);
    vec4 rgb = vec4(clamp(vec3(dot(source, vToRgb0), dot(source, vToRgb1), dot(source, vToRgb2)), 0.0, 1.0), 1.0);
    vec4 shown = vec4(clamp(vec3(dot(rgb, vTransform0), dot(rgb, vTransform1), dot(rgb, vTransform2)), 0.0, 1.0),
                      1.0);
    return vec2(dot(shown, vToYuv1), dot(shown, vToYuv2));
}

void main()
{
    ivec2 at = ivec2(vTexCoord);
    // Luma samples 0 and 2 of the texel are the left pixels of the two pairs.
    vec4 y = texelFetch(planeY, ivec2(at.x, 2 * at.y), 0);
    vec4 uv = texelFetch(planeUV, at, 0);
    vec2 u = uv.xz, v = uv.yw;
    fragColor = vec4(ChromaOf(y.x, u.x, v.x), ChromaOf(y.z, u.y, v.y));
}
