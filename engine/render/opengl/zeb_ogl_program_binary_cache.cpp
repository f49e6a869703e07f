/*
 * Keeps linked GL programs on disk in the driver's own binary form, so that a later run can skip
 * compiling and linking them. Load reads the file of a key, has ParseFile split it, compares the
 * stored key, profile and driver strings with the current context, and only then passes the bytes
 * to glProgramBinary. Store gathers the same fields from a linked program and has BuildFile lay
 * them out. BuildFile and ParseFile describe one layout and must change together, along with
 * kValue4. The folder is chosen once, in the constructor, and a failed Load only means that the
 * caller has to compile.
 */
#include "engine/render/opengl/zeb_ogl_program_binary_cache.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_path.h"
#include "engine/render/opengl/zeb_ogl_context.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kMagic = 20999;
// 3: the file holds the key of its program. Files of 2 (without it) are rejected and rebuilt.
constexpr uint32_t kValue4 = 3;
constexpr uint32_t kValue8 = 0x03000002;
constexpr uint32_t kValue12 = 8;

CNvByteArray GLString(CZebOglContext* context, GLenum name)
{
    const GLubyte* s = context->GL()->GetString(name);
    return s ? CNvByteArray(reinterpret_cast<const char*>(s)) : CNvByteArray();
}

// Accepts a location only when the cache folder can be created there and is writable. The output
// is set on success alone, so a failed attempt leaves the caller's string as it was. The path
// keeps its trailing slash because FilePath appends the file name directly.
bool TryFolder(int32_t kind, CNvString* folder)
{
    const CNvString base = NvGetWritableLocation(kind);
    if (base.isEmpty())
        return false;
    const CNvString path = base + "/zebaoglprogramcache/";
    if (!QDir().mkpath(path))
        return false;
    if (!QFileInfo(path).isWritable())
        return false;
    *folder = path;
    return true;
}

void AppendU32(CNvByteArray& out, uint32_t v)
{
    char b[4];
    qToLittleEndian<uint32_t>(v, b);
    out.append(b, 4);
}

// Reads little-endian values out of a byte array without ever passing its end.
struct SReader
{
    const CNvByteArray& data;
    int pos = 0;
    // Once a read fails this stays false and later reads return zero or empty values without
    // moving on. ParseFile can therefore read a whole run of fields and test the flag once at the
    // end.
    bool ok = true;

    uint32_t U32()
    {
        if (!ok || data.size() - pos < 4) {
            ok = false;
            return 0;
        }
        const uint32_t v = qFromLittleEndian<uint32_t>(data.constData() + pos);
        pos += 4;
        return v;
    }
    CNvByteArray Bytes(uint32_t n)
    {
        // Compared in 64 bits because the length comes from the file: 0xFFFFFFFF turned into an
        // int would be -1 and slip past a signed comparison.
        if (!ok || uint64_t(n) > uint64_t(data.size() - pos)) {
            ok = false;
            return CNvByteArray();
        }
        CNvByteArray b = data.mid(pos, int(n));
        pos += int(n);
        return b;
    }
};

} // namespace

CZebOglProgramBinaryCache* CZebOglProgramBinaryCache::Instance()
{
    // Never destroyed: contexts of other threads may still store programs while the process exits.
    static CZebOglProgramBinaryCache* instance = new CZebOglProgramBinaryCache();
    return instance;
}

CZebOglProgramBinaryCache::CZebOglProgramBinaryCache()
{
    // The second location is tried only when the first one fails. With neither, Load and Store
    // return at once and programs are compiled each time.
    m_usable = TryFolder(3, &m_folder) || TryFolder(2, &m_folder);
    if (!m_usable)
        m_folder.clear();
}

CNvByteArray CZebOglProgramBinaryCache::FileKey(const CNvByteArray& key)
{
    const int zero = key.indexOf('\0');
    return zero >= 0 ? key.left(zero) : key;
}

CNvString CZebOglProgramBinaryCache::FilePath(const CNvByteArray& key) const
{
    return m_folder + QString::fromLatin1(FileKey(key));
}

CNvByteArray CZebOglProgramBinaryCache::BuildFile(int32_t profile, const CNvByteArray& key,
                                                  const CNvByteArray& vendor, const CNvByteArray& renderer,
                                                  const CNvByteArray& version, uint32_t format,
                                                  const CNvByteArray& binary)
{
    CNvByteArray out;
    AppendU32(out, kMagic);
    AppendU32(out, kValue4);
    AppendU32(out, kValue8);
    AppendU32(out, kValue12);
    AppendU32(out, uint32_t(profile));
    // Each string is preceded by its size in bytes, and ParseFile expects this same order: key,
    // vendor, renderer, version.
    for (const CNvByteArray* s : {&key, &vendor, &renderer, &version}) {
        AppendU32(out, uint32_t(s->size()));
        out.append(*s);
    }
    AppendU32(out, format);
    AppendU32(out, uint32_t(binary.size()));
    // Pads the header to a multiple of 4. The fixed fields take 44 bytes; with 61 bytes of strings
    // the header ends at 105, three zero bytes follow and the binary starts at 108. The recorded
    // length does not include the padding.
    const int padded = (out.size() + 3) & ~3;
    out.append(padded - out.size(), '\0');
    out.append(binary);
    return out;
}

EZebOglCacheFileCheck CZebOglProgramBinaryCache::ParseFile(const CNvByteArray& bytes,
                                                           SZebOglProgramBinaryFile* out)
{
    SReader r{bytes};
    if (bytes.size() < 12)
        return EZebOglCacheFileCheck::TooSmall;
    if (r.U32() != kMagic)
        return EZebOglCacheFileCheck::WrongMagic;
    // A file of 12 to 15 bytes passes the size check but ends before the fourth value; that read
    // yields 0, which differs from kValue12, so the file is rejected here.
    if (r.U32() != kValue4 || r.U32() != kValue8 || r.U32() != kValue12)
        return EZebOglCacheFileCheck::Rejected;
    SZebOglProgramBinaryFile f;
    f.profile = r.U32();
    f.key = r.Bytes(r.U32());
    f.vendor = r.Bytes(r.U32());
    f.renderer = r.Bytes(r.U32());
    f.version = r.Bytes(r.U32());
    f.format = r.U32();
    const uint32_t length = r.U32();
    if (!r.ok)
        return EZebOglCacheFileCheck::Rejected;
    // The binary starts at the next multiple of 4.
    const int start = (r.pos + 3) & ~3;
    // The start is checked before the subtraction, since rounding up can move it past the end: a
    // header ending at byte 105 of a 105-byte file gives 108, and the negative remainder would
    // turn into a huge unsigned number.
    if (length == 0 || start > bytes.size() || uint64_t(length) > uint64_t(bytes.size() - start))
        return EZebOglCacheFileCheck::Rejected;
    f.binaryOffset = start;
    f.binaryLength = int32_t(length);
    if (out)
        *out = std::move(f);
    return EZebOglCacheFileCheck::Ok;
}

bool CZebOglProgramBinaryCache::Load(CZebOglContext* context, const CNvByteArray& key, GLuint program)
{
    if (!m_usable || !context || key.isEmpty())
        return false;
    CNvOpenGLFunctions* gl = context->GL();
    if (!gl->ProgramBinary || !gl->GetProgramiv)
        return false;
    const CNvString path = FilePath(key);
    // Opened without blocking and read only when it is a regular file: a FIFO would block the
    // open (and the build of every pipeline) until a writer came, a device would never end.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Checked on the open descriptor rather than on the path, so the answer holds for the very
    // file that is read below.
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        NvWarningF("Shader program cache file is not a regular file: %s", qPrintable(path));
        // Gives way to the file written after the compile (a folder cannot, and stays).
        QFile::remove(path);
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const CNvByteArray bytes = file.readAll();
    file.close();
    SZebOglProgramBinaryFile f;
    const EZebOglCacheFileCheck check = ParseFile(bytes, &f);
    if (check == EZebOglCacheFileCheck::TooSmall)
        NvWarning() << "Shader program cache size too small!";
    else if (check == EZebOglCacheFileCheck::WrongMagic)
        NvWarning() << "Wrong magic number in shader program cache!";
    const bool otherProgram = check == EZebOglCacheFileCheck::Ok && f.key != FileKey(key);
    if (otherProgram)
        NvWarning() << "Shader program cache file holds another program!";
    if (check != EZebOglCacheFileCheck::Ok || otherProgram || f.profile != uint32_t(context->ProfileCode()) ||
        f.vendor != GLString(context, GL_VENDOR) || f.renderer != GLString(context, GL_RENDERER) ||
        f.version != GLString(context, GL_VERSION)) {
        // A file of another driver, or a damaged one: deleted, and rewritten after the compile.
        QFile::remove(path);
        return false;
    }
    // Clears errors left by earlier calls, so that the GetError below reports on glProgramBinary
    // alone.
    context->FlushGLErrors();
    gl->ProgramBinary(program, f.format, bytes.constData() + f.binaryOffset, GLsizei(f.binaryLength));
    const GLenum error = gl->GetError();
    if (error != GL_NO_ERROR) {
        NvErrorF("glProgramBinary() failed for program %u, size %d, format 0x%x, err = 0x%x", program,
                 f.binaryLength, f.format, error);
        return false;
    }
    // A driver may take the bytes without raising an error and still refuse them, which shows only
    // in the link status. The file stays in place then, and the Store after a successful compile
    // replaces it.
    GLint linked = 0;
    gl->GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != 1) {
        NvErrorF("Failed to load program binary %u, size %d, format 0x%x, linkStatus = 0x%x, err = 0x%x",
                 program, f.binaryLength, f.format, linked, 0);
        return false;
    }
    return true;
}

void CZebOglProgramBinaryCache::Store(CZebOglContext* context, const CNvByteArray& key, GLuint program)
{
    if (!m_usable || !context || key.isEmpty())
        return;
    CNvOpenGLFunctions* gl = context->GL();
    if (!gl->GetProgramBinary || !gl->GetProgramiv)
        return;
    const CNvByteArray vendor = GLString(context, GL_VENDOR);
    const CNvByteArray renderer = GLString(context, GL_RENDERER);
    const CNvByteArray version = GLString(context, GL_VERSION);
    context->FlushGLErrors();
    GLint length = 0;
    gl->GetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0)
        return;
    CNvByteArray binary(int(length), '\0');
    GLsizei written = 0;
    GLenum format = 0;
    gl->GetProgramBinary(program, length, &written, &format, binary.data());
    // The buffer was sized from the reported length and goes to disk whole, so a shorter result
    // would leave filler zeros at the end of the stored binary.
    if (written != length) {
        NvErrorF("glGetProgramBinary() returned size %d instead of %d", int(written), int(length));
        return;
    }
    const CNvByteArray file =
        BuildFile(context->ProfileCode(), FileKey(key), vendor, renderer, version, format, binary);
    QSaveFile out(FilePath(key));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        NvErrorF("Failed to create binary program cache file: %s", qPrintable(out.errorString()));
        return;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit; when the write falls
    // short, commit is not reached and the previous file survives.
    if (out.write(file) != file.size() || !out.commit())
        NvErrorF("Failed to write data to binary program cache file: %s", qPrintable(out.errorString()));
}
