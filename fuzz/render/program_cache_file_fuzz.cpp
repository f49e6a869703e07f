// Program-binary cache files as found on disk: any bytes must parse without reading past their end,
// and an accepted file's binary must lie inside it.

#include "engine/render/opengl/zeb_ogl_program_binary_cache.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    SZebOglProgramBinaryFile file;
    if (CZebOglProgramBinaryCache::ParseFile(bytes, &file) == EZebOglCacheFileCheck::Ok) {
        if (file.binaryOffset < 0 || file.binaryLength <= 0 ||
            int64_t(file.binaryOffset) + file.binaryLength > int64_t(size) || (file.binaryOffset & 3) != 0)
            std::abort();
        // What the cache would write for these fields parses back to the same fields.
        const QByteArray rebuilt = CZebOglProgramBinaryCache::BuildFile(
            int32_t(file.profile), file.key, file.vendor, file.renderer, file.version, file.format,
            bytes.mid(file.binaryOffset, file.binaryLength));
        SZebOglProgramBinaryFile again;
        if (CZebOglProgramBinaryCache::ParseFile(rebuilt, &again) != EZebOglCacheFileCheck::Ok ||
            again.key != file.key || again.vendor != file.vendor || again.binaryLength != file.binaryLength)
            std::abort();
    }
    return 0;
}
