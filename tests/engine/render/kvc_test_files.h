#pragma once
// Reads a compiled shader container from a file or an embedded resource, for the tests that check
// what the build-time compiler wrote.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/render/opengl/zeb_shader.h"

#include <QFile>
#include <QString>

namespace vantrel::test {

// Null when the file cannot be opened; otherwise whatever the container reader makes of it.
inline CNvComPtr<CZebShader> LoadShaderContainer(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return CNvComPtr<CZebShader>::Adopt(CZebShader::Deserialize(file.readAll()));
}

} // namespace vantrel::test
