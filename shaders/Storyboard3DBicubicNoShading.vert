// A bicubic patch surface without lighting: the vertex's (s, t) on a unit grid is carried onto the
// patch given by its four corners and their control points.
#version 440

layout(location = 0) in vec2 texCoordAttr;

layout(location = 0) out vec2 texCoord;

layout(std140, binding = 0) uniform UniformBlockVert
{
    mat4 mvpMatrix;
    mat3 texCoordMatrix;
    vec3 upperLeftEndPt;
    vec3 upperLeftBwdCtlPt;
    vec3 upperLeftFwdCtlPt;
    vec3 lowerLeftEndPt;
    vec3 lowerLeftBwdCtlPt;
    vec3 lowerLeftFwdCtlPt;
    vec3 lowerRightEndPt;
    vec3 lowerRightBwdCtlPt;
    vec3 lowerRightFwdCtlPt;
    vec3 upperRightEndPt;
    vec3 upperRightBwdCtlPt;
    vec3 upperRightFwdCtlPt;
} ubufVert;


vec3 Bez(vec3 p0, vec3 p1, vec3 p2, vec3 p3, float u)
{
    float v = 1.0 - u;
    return v * v * v * p0 + 3.0 * v * v * u * p1 + 3.0 * v * u * u * p2 + u * u * u * p3;
}

void main()
{
    float s = texCoordAttr.x;
    float t = texCoordAttr.y;
    vec3 leftEnd = Bez(ubufVert.lowerLeftEndPt, ubufVert.lowerLeftBwdCtlPt, ubufVert.upperLeftFwdCtlPt, ubufVert.upperLeftEndPt, t);
    vec3 rightEnd = Bez(ubufVert.lowerRightEndPt, ubufVert.lowerRightFwdCtlPt, ubufVert.upperRightBwdCtlPt, ubufVert.upperRightEndPt, t);
    vec3 leftCtl = leftEnd + mix(ubufVert.lowerLeftFwdCtlPt - ubufVert.lowerLeftEndPt, ubufVert.upperLeftBwdCtlPt - ubufVert.upperLeftEndPt, t);
    vec3 rightCtl = rightEnd + mix(ubufVert.lowerRightBwdCtlPt - ubufVert.lowerRightEndPt, ubufVert.upperRightFwdCtlPt - ubufVert.upperRightEndPt, t);
    vec3 p = Bez(leftEnd, leftCtl, rightCtl, rightEnd, s);
    texCoord = (ubufVert.texCoordMatrix * vec3(s, t, 1.0)).xy;
    gl_Position = ubufVert.mvpMatrix * vec4(p, 1.0);
}
