#pragma once
// Mesh building of the "shape mask" effect: turns the regions of a CNvMaskGeneratorRegionInfo into one
// triangle mesh per region (a feathered ring plus a convex fill), in NDC, with a per-vertex intensity.
// Every function here is pure: it runs on the video processor thread at each render and touches no GPU object.

#include "engine/foundation/nv_types.h"

#include <cstdint>
#include <vector>

class CNvMaskGeneratorRegionInfo;
struct SNvMaskRegion;

struct SNvMaskPoint
{
    float x = 0;
    float y = 0;
};

struct SNvMaskPolygon
{
    int32_t concave = -1;     // 1 concave, 0 convex, -1 unknown
    int32_t orientation = -1; // 1 counter-clockwise, 0 clockwise, -1 degenerate or unknown
    float intensity = 1;
    std::vector<SNvMaskPoint> points; // closed implicitly
};

struct SNvMaskMesh
{
    std::vector<float> vertices;  // x, y, intensity per vertex, x and y in NDC
    std::vector<uint16_t> indices; // three per triangle
};

struct SNvShapeMaskRenderInfo
{
    int32_t width = 0;  // output image position
    int32_t height = 0;
    uint32_t proxyNum = 1;
    uint32_t proxyDen = 1;
    float featherWidth = 0;    // 0-1000
    float maskIntensity = 1;   // 0-1
    bool keepRgb = false;
    bool inverse = false;
    bool featherCompensation = true;
    bool timelineCoordinates = false;
    const CNvMaskGeneratorRegionInfo* regionInfo = nullptr;
    std::vector<SNvMaskMesh> meshes;
};

class CNvShapeMask
{
public:
    // One mesh per region, in region order; a region that gives nothing gets an empty mesh.
    static void BuildMeshes(SNvShapeMaskRenderInfo& info);
    static SNvMaskMesh BuildRegionMesh(const SNvMaskRegion& region, const SNvShapeMaskRenderInfo& info);

    static SNvMaskPolygon FlattenCubicRegion(const std::vector<SNvMaskPoint>& points);
    static SNvMaskPolygon RemoveRepeatedPoints(const SNvMaskPolygon& polygon);
    static SNvMaskPolygon RemoveStraightVertices(const SNvMaskPolygon& polygon);
    static int32_t ComputeOrientation(const std::vector<SNvMaskPoint>& points);
    // Sets orientation and concave flag; false for an empty or degenerate outline.
    static bool ClassifyPolygon(SNvMaskPolygon& polygon);
    static SNvMaskPolygon TransformOutline(const SNvMaskPolygon& polygon, const SNvMaskRegion& region,
                                           int32_t width, int32_t height, bool timeline);
    static void OutlineToNdc(SNvMaskPolygon& polygon, int32_t width, int32_t height, uint32_t proxyNum,
                             uint32_t proxyDen);
    static std::vector<SNvMaskPolygon> SplitConcavePolygon(const SNvMaskPolygon& polygon);
    static std::vector<SNvMaskPolygon> DecomposeConvex(const std::vector<SNvMaskPolygon>& polygons);

    static constexpr size_t kMaxMeshVertices = 65536;
};
