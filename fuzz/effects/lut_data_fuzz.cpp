// LUT files come from projects and downloaded packages: any bytes written to a file must load or be
// refused without reading past what the file holds or allocating what it does not promise.

#include "engine/effects/nv_lut_data.h"
#include "engine/foundation/nv_log.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.path() + "/fuzz.kvlut";
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    CNvLutData lut(path);
    if (lut.HasLevelValues()) {
        // What was loaded must be fully readable.
        unsigned sum = 0;
        for (int i = 0; i < lut.LevelCount(); ++i)
            sum += lut.LevelValues()[i] > 0.5f;
        for (size_t i = 0; i < lut.DataSize(); ++i)
            sum += lut.Data()[i];
        if (lut.LevelCount() < 1 || lut.LevelCount() > 65 || !lut.Data() || sum == 0xFFFFFFFFu)
            std::abort();
    }
    return 0;
}
