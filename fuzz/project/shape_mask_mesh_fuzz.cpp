// Mask regions reach the shape mask from project files, the clip mask panel and the storyboard's mask
// filter: arbitrary shapes, point counts and float values (NaN and infinities included). Builds the meshes
// of such region lists and checks that building terminates, one mesh comes per region, and every mesh
// has whole triangles whose indices address its own finite vertices.

#include "engine/effects/nv_shape_mask.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/effects/nv_mask_generator_region_info.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

class CReader
{
public:
    CReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool AtEnd() const { return m_pos >= m_size; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    float Float()
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= uint32_t(Byte()) << (8 * i);
        float f;
        std::memcpy(&f, &bits, sizeof(f));
        return f;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        NvSetLogLevel(0);
        return true;
    }();
    (void)quiet;
    CReader in(data, size);
    auto info = CNvComPtr<CNvMaskGeneratorRegionInfo>::Adopt(new CNvMaskGeneratorRegionInfo());
    SNvShapeMaskRenderInfo render;
    render.width = 1 + in.Byte() * 8;
    render.height = 1 + in.Byte() * 8;
    render.proxyNum = in.Byte();
    render.proxyDen = 1 + in.Byte();
    render.featherWidth = float(in.Byte()) * 4;
    render.maskIntensity = float(in.Byte()) / 255;
    const uint8_t flags = in.Byte();
    render.featherCompensation = flags & 1;
    render.timelineCoordinates = flags & 2;
    int regions = 0;
    while (!in.AtEnd() && regions < 16) {
        SNvMaskRegion r;
        r.shapeType = in.Byte() % 4;
        const int count = in.Byte();
        for (int k = 0; k < count && !in.AtEnd(); ++k)
            r.vertices.append(float(int8_t(in.Byte())) / 16);
        for (float& e : r.ellipse)
            e = in.Byte() & 0x80 ? in.Float() : float(int8_t(in.Byte())) / 16;
        for (float& t : r.transform)
            t = in.Byte() & 0x80 ? in.Float() : float(int8_t(in.Byte())) / 16;
        info->AddRegion(r);
        ++regions;
    }
    render.regionInfo = info.Get();
    CNvShapeMask::BuildMeshes(render);
    if (render.meshes.size() != size_t(regions))
        std::abort();
    for (const SNvMaskMesh& mesh : render.meshes) {
        const size_t vertexCount = mesh.vertices.size() / 3;
        if (mesh.vertices.size() % 3 != 0 || mesh.indices.size() % 3 != 0)
            std::abort();
        for (uint16_t i : mesh.indices)
            if (i >= vertexCount)
                std::abort();
        for (float v : mesh.vertices)
            if (!std::isfinite(v))
                std::abort();
    }
    return 0;
}
