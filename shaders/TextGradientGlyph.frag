// A gradient through a mask: p = dot((u·k, v) − start, dir) / dot(dir, dir) with k the mask's
// aspect ratio; the colour is the ramp at p times the mask, nothing where the mask is 0.
#version 440

layout(location = 0) in vec2 vGlyphTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 1) uniform FragUniformBlock
{
    vec2 gradientStartPt;
    vec2 gradientDir;
    float glyphMaskAspectRatio;
} fragUbuf;

layout(binding = 2) uniform sampler2D glyphMaskSampler;
layout(binding = 3) uniform sampler2D gradientSampler;

void main()
{
    float m = texture(glyphMaskSampler, vGlyphTexCoord).r;
    if (m == 0.0) {
        fragColor = vec4(0.0);
        return;
    }
    vec2 q = vec2(vGlyphTexCoord.x * fragUbuf.glyphMaskAspectRatio, vGlyphTexCoord.y) - fragUbuf.gradientStartPt;
    float p = dot(q, fragUbuf.gradientDir) / max(dot(fragUbuf.gradientDir, fragUbuf.gradientDir), 1e-20);
    fragColor = texture(gradientSampler, vec2(p, 0.0)) * m;
}
