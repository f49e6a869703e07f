// Geometry model files come inside downloaded transition packages. Reads arbitrary bytes as a model
// file and checks what every mesh that loads must satisfy: a supported topology, positions always
// present, indices below the vertex count and a finite bounding box. Overlong counts, wrapping sizes
// and offsets past the end must be refused, never read.

#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_geo_reader.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = QString("/tmp/cge_model_fuzz_%1.cge").arg(getpid());
    static bool quiet = (NvSetLogLevel(0), true);
    (void)quiet;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    std::vector<CNv3DGeometryCustom*> meshes;
    ReadGeometryFile(path, &meshes);
    for (CNv3DGeometryCustom* mesh : meshes) {
        Check(mesh->IsBuilt());
        Check(mesh->Topology() >= 0 && mesh->Topology() < 4);
        Check(mesh->AttribFlags() & NV_3D_ATTRIB_POSITION);
        Check(uint64_t(mesh->VertexCount()) * 12 <= size);
        Check(IsFiniteBoundingBox(mesh->BoundingBox()));
        for (uint32_t i = 0; i < mesh->IndexCount(); ++i)
            Check(mesh->IndexAt(i) < mesh->VertexCount());
        delete mesh;
    }
    return 0;
}
