// The placed picture and its rim, as GpuPositioner.vert, for a picture drawn straight from its
// 8-bit 4:2:0 planes: the planes' sizes and the YUV to RGB conversion are passed on as flat inputs
// (a software rasteriser reads a flat input once per primitive but a uniform at every pixel).
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 posOffset;
layout(location = 2) in vec2 texCoord;

layout(location = 0) out vec2 vTexCoord;
layout(location = 1) out float vOffsetOpacity;
layout(location = 2) flat out vec4 vSizes;
layout(location = 3) flat out vec4 vOffsets;
layout(location = 4) flat out vec4 vColumn0;
layout(location = 5) flat out vec4 vColumn1;
layout(location = 6) flat out vec4 vColumn2;

// sizes: the luma plane's width and height, one over the chroma planes' width and height;
// offsets: Y', U', V' where their samples start, w the opacity; the YUV to RGB matrix column by
// column, w of the first column the RGB gain.
layout(std140, binding = 0) uniform buf
{
    mat4 mvp;
    vec2 pixelSize;
    float offsetSize;
    float opacity;
    vec4 sizes;
    vec4 offsets;
    vec4 column0;
    vec4 column1;
    vec4 column2;
} ubuf;

void main()
{
    vec4 position = ubuf.mvp * vec4(pos, 0.0, 1.0);
    float offsetOpacity = 1.0;
    if (posOffset.x != 0.0) {
        vec4 d = ubuf.mvp[0] * posOffset.x;
        float len = length(d.xy / ubuf.pixelSize);
        if (len > 0.0)
            position += d * (ubuf.offsetSize / len);
        offsetOpacity = 0.0;
    }
    if (posOffset.y != 0.0) {
        vec4 d = ubuf.mvp[1] * posOffset.y;
        float len = length(d.xy / ubuf.pixelSize);
        if (len > 0.0)
            position += d * (ubuf.offsetSize / len);
        offsetOpacity = 0.0;
    }
    vTexCoord = texCoord;
    vOffsetOpacity = offsetOpacity;
    vSizes = ubuf.sizes;
    vOffsets = vec4(ubuf.offsets.xyz, ubuf.opacity);
    vColumn0 = ubuf.column0;
    vColumn1 = ubuf.column1;
    vColumn2 = ubuf.column2;
    gl_Position = position;
}
