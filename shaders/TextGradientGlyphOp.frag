// A gradient over two combined masks (see TextColorGlyphOp); p is taken from the first mask's
// coordinates.
#version 440

layout(location = 0) in vec2 vGlyph1TexCoord;
layout(location = 1) in vec2 vGlyph2TexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 1) uniform FragUniformBlock
{
    vec2 gradientStartPt;
    vec2 gradientDir;
    float glyphMaskAspectRatio;
    int glyphOp;
} fragUbuf;

layout(binding = 2) uniform sampler2D glyph1MaskSampler;
layout(binding = 3) uniform sampler2D glyph2MaskSampler;
layout(binding = 4) uniform sampler2D gradientSampler;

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
    vec2 q = vec2(vGlyph1TexCoord.x * fragUbuf.glyphMaskAspectRatio, vGlyph1TexCoord.y) - fragUbuf.gradientStartPt;
    float p = dot(q, fragUbuf.gradientDir) / max(dot(fragUbuf.gradientDir, fragUbuf.gradientDir), 1e-20);
    fragColor = texture(gradientSampler, vec2(p, 0.0)) * m;
}
