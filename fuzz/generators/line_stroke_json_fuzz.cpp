// Line-stroking infos come from files and text a host passes in. Reads arbitrary bytes as the JSON
// document, strokes every line and checks what any answer must satisfy: every index inside its
// mesh, no mesh beyond 16-bit indices, and as many triangles as the lines' strokes have.

#include "engine/foundation/nv_log.h"
#include "engine/generators/nv_line_stroker.h"
#include "engine/generators/nv_line_stroking_info.h"
#include "fuzz/qt_json_leak_unwind.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        NvSetLogLevel(0);
        return true;
    }();
    (void)quiet;
    std::unique_ptr<CNvLineStrokingInfo> info(
        NvParseLineStrokingText(nullptr, QByteArray(reinterpret_cast<const char*>(data), int(size))));
    if (!info)
        return 0;
    Check(info->sceneWidth > 0 && info->sceneHeight > 0);
    CNvLineStroker stroker;
    const auto set = stroker.GetStrokeMeshes(info.get());
    size_t triangles = 0;
    for (const SNvLineStrokeMesh& mesh : set->meshes) {
        Check(mesh.vertices.size() <= size_t(CNvLineStroker::kMaxMeshVertices));
        Check(mesh.indices.size() % 3 == 0);
        for (uint16_t i : mesh.indices)
            Check(i < mesh.vertices.size());
        triangles += mesh.indices.size() / 3;
    }
    size_t expected = 0;
    SNvLineStrokeWork work;
    for (size_t i = 0; i < info->lines.size(); ++i) {
        NvStrokeLine(info.get(), i, &work);
        expected += work.triangles.size() / 3;
    }
    Check(triangles == expected);
    Check(stroker.GetStrokeMeshes(info.get()) == set);
    return 0;
}
