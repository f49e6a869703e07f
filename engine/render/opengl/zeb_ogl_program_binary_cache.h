#pragma once
// Linked program binaries on disk, one file per program key, bound to the GL driver (vendor,
// renderer, version and profile must match) and to their program (the file holds the key it was
// written for). Files that do not fit are deleted and rebuilt.

#include "engine/foundation/nv_types.h"
#include "engine/render/opengl/nv_opengl_functions.h"

class CZebOglContext;

// The fields of a cache file; the binary is a view into the parsed bytes.
struct SZebOglProgramBinaryFile
{
    uint32_t profile = 0;
    CNvByteArray key;
    CNvByteArray vendor;
    CNvByteArray renderer;
    CNvByteArray version;
    uint32_t format = 0;
    int32_t binaryOffset = 0;
    int32_t binaryLength = 0;
};

enum class EZebOglCacheFileCheck
{
    Ok,
    TooSmall,   // fewer than 12 bytes
    WrongMagic, // not a cache file
    Rejected,   // other fixed values, or lengths past the end of the file
};

class CZebOglProgramBinaryCache
{
public:
    static CZebOglProgramBinaryCache* Instance();

    // True when the program was loaded from its file and links.
    bool Load(CZebOglContext* context, const CNvByteArray& key, GLuint program);
    // Writes the file of a freshly linked program (atomically: readers never see a partial file).
    void Store(CZebOglContext* context, const CNvByteArray& key, GLuint program);

    bool IsUsable() const { return m_usable; }
    const CNvString& Folder() const { return m_folder; }
    CNvString FilePath(const CNvByteArray& key) const;
    // The key as the file name (and the file's key field) spells it: up to its first zero byte.
    static CNvByteArray FileKey(const CNvByteArray& key);

    // Reads the fields of a cache file; never reads past the end of the bytes.
    static EZebOglCacheFileCheck ParseFile(const CNvByteArray& bytes, SZebOglProgramBinaryFile* out);
    // The file contents the cache writes for a program binary (exposed for tests and tools).
    static CNvByteArray BuildFile(int32_t profile, const CNvByteArray& key, const CNvByteArray& vendor,
                                  const CNvByteArray& renderer, const CNvByteArray& version, uint32_t format,
                                  const CNvByteArray& binary);

private:
    CZebOglProgramBinaryCache();

    CNvString m_folder;
    bool m_usable = false;
};
