// A glyph whose sung part (texture u up to the karaoke factor) is moved towards the secondary
// colour by the colour difference, weighted by coverage so that edges stay premultiplied.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 mvp;
    vec4 shapeColor;
    float useShapeColor;
    vec3 karaokeColorDiff;
    float karaokeFactor;
    float onlyDrawKaraoke;
    float rgbGain;
} ubuf;

layout(binding = 1) uniform sampler2D shapeSampler;

void main()
{
    vec4 texel = texture(shapeSampler, vTexCoord);
    if (texel.a <= 0.0) {
        fragColor = vec4(0.0);
        return;
    }
    vec4 p = ubuf.useShapeColor > 0.5 ? vec4(ubuf.shapeColor.rgb, 1.0) * (texel.a * ubuf.shapeColor.w)
                                      : texel * ubuf.shapeColor.w;
    vec4 c;
    if (vTexCoord.x <= ubuf.karaokeFactor) {
        vec3 k = clamp(min(p.rgb + ubuf.karaokeColorDiff * p.a, vec3(p.a)), 0.0, 1.0);
        c = vec4(k, p.a);
    } else {
        c = ubuf.onlyDrawKaraoke > 0.5 ? vec4(0.0) : p;
    }
    fragColor = vec4(c.rgb * ubuf.rgbGain, c.a);
}
