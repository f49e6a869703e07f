// Chroma keyer with spill removal: the matte as the plain chroma keyer makes it; then the pixel's
// chroma along the key's direction is pulled back, in proportion to its lean towards the key colour,
// which takes the key colour's cast off the edges that stay and leaves neutral colours neutral; the
// colour is rebuilt from the pixel's own luma.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec4 rot;
    vec4 invRot;
    float keyChromaLength;
    float keyLuma;
    float softBorderWidth;
    float aperture;
    float spillRemovalFactor;
    float spillRemovalThreshold;
    int isPremultiply;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 colour = texture(texSampler, vTexCoord);
    vec3 yuv = vec3(dot(colour.rgb, vec3(0.2126, 0.7152, 0.0722)), dot(colour.rgb, vec3(-0.09991, -0.33609, 0.436)),
                    dot(colour.rgb, vec3(0.436, -0.3960227, -0.0399773)));
    vec2 uv = mat2(ubuf.rot.xy, ubuf.rot.zw) * yuv.yz;
    float tu = ubuf.keyChromaLength - abs(uv.y) * tan((ubuf.aperture - 3.14159) / 2.0);
    float lbu = tu - ubuf.softBorderWidth;
    float key = smoothstep(lbu, tu, uv.x);
    key = key - abs(yuv.x - ubuf.keyLuma) / 1.41421;
    key = clamp(1.0 - key, 0.0, 1.0);
    // A transparent pixel stays transparent whether or not the colour is premultiplied after.
    key *= colour.a;
    if (colour.a == 0.0)
        key = 0.0;

    // The pull is weighted by how far the pixel leans towards the key colour (none for a neutral
    // grey or a colour leaning away, all of it at the key colour's own chroma): pulling every pixel
    // would give greys the key's opposite cast.
    float adjusted = (uv.x - ubuf.keyChromaLength) * ubuf.spillRemovalFactor;
    float lean = ubuf.keyChromaLength > 1e-6 ? clamp(uv.x / ubuf.keyChromaLength, 0.0, 1.0) : 0.0;
    if (uv.x >= ubuf.spillRemovalThreshold)
        uv.x = mix(uv.x, adjusted, lean);
    vec2 back = mat2(ubuf.invRot.xy, ubuf.invRot.zw) * uv;
    float y = yuv.x;
    vec3 rgb = vec3(y + 1.80597 * back.y, y - 0.21482 * back.x - 0.53684139 * back.y, y + 2.12798 * back.x);
    fragColor = ubuf.isPremultiply != 0 ? vec4(rgb * key, key) : vec4(rgb, key);
}
