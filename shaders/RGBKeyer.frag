// RGB keyer: the pixels within the aperture's distance of the key colour become transparent, with
// a soft rise over the softness when the aperture reaches into it.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float red;
    float green;
    float blue;
    int isPremultiply;
    float aperture;
    float softness;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 colour = texture(texSampler, vTexCoord);
    float edge = 1.0 - ubuf.softness;
    float dis = distance(colour.rgb, vec3(ubuf.red, ubuf.green, ubuf.blue));
    float key = 1.0;
    if (dis <= ubuf.aperture) {
        key = 0.0;
        if (ubuf.aperture > edge)
            key = smoothstep(edge, ubuf.aperture, dis);
    }
    key = clamp(key, 0.0, 1.0);
    // A transparent pixel stays transparent whether or not the colour is premultiplied after.
    key *= colour.a;
    fragColor = ubuf.isPremultiply != 0 ? vec4(colour.rgb * key, key) : vec4(colour.rgb, key);
}
