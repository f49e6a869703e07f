// Chroma keyer: in a UV plane turned so that the key colour's chroma lies on the first axis, the
// pixels inside a wedge of the aperture's opening, beyond the key's chroma length less the soft
// border, become transparent; a luma far from the key's makes them less so. The matte is written
// as alpha, and the colour premultiplied by it when isPremultiply is set.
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
    fragColor = ubuf.isPremultiply != 0 ? vec4(colour.rgb * key, key) : vec4(colour.rgb, key);
}
