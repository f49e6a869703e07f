// A 3D storyboard layer without lighting: mesh positions through the model-view-projection, texture
// coordinates through the layer's texture fit.
#version 440

layout(location = 0) in vec3 posAttr;
layout(location = 1) in vec2 texCoordAttr;

layout(location = 0) out vec2 texCoord;

layout(std140, binding = 0) uniform UniformBlockVert
{
    mat4 mvpMatrix;
    mat3 texCoordMatrix;
} ubufVert;

void main()
{
    texCoord = (ubufVert.texCoordMatrix * vec3(texCoordAttr, 1.0)).xy;
    gl_Position = ubufVert.mvpMatrix * vec4(posAttr, 1.0);
}
