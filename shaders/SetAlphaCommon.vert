// Passes the picture's and the alpha picture's texture coordinates on; the position is used as is.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in vec2 alphaTexCoord;

layout(location = 0) out vec2 vTexCoord;
layout(location = 1) out vec2 vAlphaTexCoord;

void main()
{
    vTexCoord = texCoord;
    vAlphaTexCoord = alphaTexCoord;
    gl_Position = vec4(pos, 0.0, 1.0);
}
