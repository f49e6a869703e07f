// An image over two combined masks (see TextColorGlyphOp).
#version 440

layout(location = 0) in vec2 vGlyph1TexCoord;
layout(location = 1) in vec2 vGlyph2TexCoord;
layout(location = 2) in vec2 vImageTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 1) uniform FragUniformBlock
{
    int supportNpotTexture;
    int glyphOp;
} fragUbuf;

layout(binding = 2) uniform sampler2D glyph1MaskSampler;
layout(binding = 3) uniform sampler2D glyph2MaskSampler;
layout(binding = 4) uniform sampler2D imageSampler;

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
    if (m == 0.0) {
        fragColor = vec4(0.0);
        return;
    }
    vec2 uv = fragUbuf.supportNpotTexture != 0 ? vImageTexCoord : mod(vImageTexCoord, 1.0);
    fragColor = texture(imageSampler, uv) * m;
}
