// A colour through a mask image and the glyph mask: maskColor × (image red × mask).
#version 440

layout(location = 0) in vec2 vGlyphTexCoord;
layout(location = 1) in vec2 vImageTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 1) uniform FragUniformBlock
{
    vec4 maskColor;
    int supportNpotTexture;
} fragUbuf;

layout(binding = 2) uniform sampler2D glyphMaskSampler;
layout(binding = 3) uniform sampler2D imageSampler;

void main()
{
    float m = texture(glyphMaskSampler, vGlyphTexCoord).r;
    if (m == 0.0) {
        fragColor = vec4(0.0);
        return;
    }
    vec2 uv = fragUbuf.supportNpotTexture != 0 ? vImageTexCoord : mod(vImageTexCoord, 1.0);
    fragColor = fragUbuf.maskColor * (texture(imageSampler, uv).r * m);
}
