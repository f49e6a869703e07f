// A lit 3D storyboard layer on a mesh stored as positions alone (a mesh without normals): every vertex
// has the normal (0, 0, 1), as the position and normal records of such a mesh would carry; otherwise
// the same as the standard lit vertex program.
#version 440

layout(location = 0) in vec3 posAttr;
layout(location = 1) in vec2 texCoordAttr;

layout(location = 0) out vec2 texCoord;
layout(location = 1) out vec3 eyePosition;
layout(location = 2) out vec3 eyeNormalVec;

layout(std140, binding = 0) uniform UniformBlockVert
{
    mat4 modelViewMatrix;
    mat3 normalMatrix;
    mat4 projectionMatrix;
    mat3 texCoordMatrix;
} ubufVert;

layout(std140, binding = 1) uniform UniformBlockNormalSign
{
    float normalSign;
} ubufNormalSign;

void main()
{
    const vec3 normalAttr = vec3(0.0, 0.0, 1.0);
    eyePosition = (ubufVert.modelViewMatrix * vec4(posAttr, 1.0)).xyz;
    eyeNormalVec = normalize(ubufVert.normalMatrix * (normalAttr * ubufNormalSign.normalSign));
    texCoord = (ubufVert.texCoordMatrix * vec3(texCoordAttr, 1.0)).xy;
    gl_Position = ubufVert.projectionMatrix * vec4(eyePosition, 1.0);
}
