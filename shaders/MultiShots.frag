// Multi shots: each tile repeats the crop (left … right, top … bottom) of the picture.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float top;
    float bottom;
    float left;
    float right;
    int hShotCount;
    int vShotCount;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec2 t = vec2(mix(ubuf.left, ubuf.right, fract(vTexCoord.x * float(ubuf.hShotCount))),
                  mix(ubuf.top, ubuf.bottom, fract(vTexCoord.y * float(ubuf.vShotCount))));
    fragColor = texture(texSampler, t);
}
