// As the masked program, the revealed colour also scaled by the red of the alpha texture before
// the border is mixed in.
#version 440

layout(location = 0) in float vEdgeOpacity;
layout(location = 1) in vec2 vImageTexCoord;
layout(location = 2) in vec2 vMaskTexCoord;
layout(location = 3) in vec2 vAlphaTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 mvp;
    vec2 pixelSize;
    float edgeSize;
    float opacity;
    float rgbGain;
    float lowProgressEdge;
    float middleProgressEdge;
    float highProgressEdge;
    vec4 borderColor;
    float solidColorBorder;
    float softColorBorder;
} ubuf;

layout(binding = 1) uniform sampler2D imageTexSampler;
layout(binding = 2) uniform sampler2D maskTexSampler;
layout(binding = 3) uniform sampler2D alphaTexSampler;

void main()
{
    vec4 t = texture(imageTexSampler, vImageTexCoord);
    float m = texture(maskTexSampler, vMaskTexCoord).r;
    float a = texture(alphaTexSampler, vAlphaTexCoord).r;
    t *= (1.0 - smoothstep(ubuf.lowProgressEdge, ubuf.highProgressEdge, m)) * a;
    float level = 1.0 - smoothstep(ubuf.solidColorBorder, ubuf.softColorBorder, abs(m - ubuf.middleProgressEdge));
    vec4 c = mix(t, vec4(ubuf.borderColor.rgb, 1.0), ubuf.borderColor.a * level) * (ubuf.opacity * vEdgeOpacity);
    fragColor = vec4(c.rgb * ubuf.rgbGain, c.a);
}
