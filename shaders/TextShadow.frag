// The shadow of a layer image: its alpha times the opacity in all four channels.
#version 440

layout(location = 0) in vec2 vGlyphTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 1) uniform FragUniformBlock
{
    float opacity;
} fragUbuf;

layout(binding = 2) uniform sampler2D glyphTexSampler;

void main()
{
    float a = texture(glyphTexSampler, vGlyphTexCoord).a * fragUbuf.opacity;
    fragColor = vec4(a);
}
