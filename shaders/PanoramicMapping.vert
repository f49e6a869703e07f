// Panoramic mapping: the quad in clip space with the panorama's texture coordinate and the
// position on the panorama (0 … 1 across and down) read in the flat image's storage order.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in vec2 panoramaCoord;

layout(location = 0) out vec2 vTexCoord;
layout(location = 1) out vec2 vPanoramaCoord;

void main()
{
    vTexCoord = texCoord;
    vPanoramaCoord = panoramaCoord;
    gl_Position = vec4(pos, 0.0, 1.0);
}
