// Storyboard wipe mix: the frame rectangle through mvp, with one texture coordinate per source.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 srcTexCoord;
layout(location = 2) in vec2 dstTexCoord;
layout(location = 3) in vec2 maskTexCoord;

layout(location = 0) out vec2 vSrcTexCoord;
layout(location = 1) out vec2 vDstTexCoord;
layout(location = 2) out vec2 vMaskTexCoord;

layout(std140, binding = 0) uniform buf
{
    mat4 mvp;
} ubuf;

void main()
{
    vSrcTexCoord = srcTexCoord;
    vDstTexCoord = dstTexCoord;
    vMaskTexCoord = maskTexCoord;
    gl_Position = ubuf.mvp * vec4(pos, 0.0, 1.0);
}
