// A colour over two combined masks: op 0 union m1 + m2 − m1·m2, 1 intersection m1·m2, otherwise
// m2 without m1, (1 − m1)·m2.
#version 440

layout(location = 0) in vec2 vGlyph1TexCoord;
layout(location = 1) in vec2 vGlyph2TexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 1) uniform FragUniformBlock
{
    vec4 glyphColor;
    int glyphOp;
} fragUbuf;

layout(binding = 2) uniform sampler2D glyph1MaskSampler;
layout(binding = 3) uniform sampler2D glyph2MaskSampler;

float MaskOp(float m1, float m2)
{
    if (fragUbuf.glyphOp == 0)
        return mix(m1, 1.0, m2);
    if (fragUbuf.glyphOp == 1)
        return m1 * m2;
    return (1.0 - m1) * m2;
}

void main()
{
    float m = MaskOp(texture(glyph1MaskSampler, vGlyph1TexCoord).r, texture(glyph2MaskSampler, vGlyph2TexCoord).r);
    fragColor = fragUbuf.glyphColor * m;
}
