// Capture-scene files arrive inside downloaded packages. Feeds arbitrary bytes as a scene file and
// checks that every file the description names stays inside the scene folder.

#include "engine/assets/nv_capture_scene_desc.h"
#include "fuzz/qt_json_leak_unwind.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

// An empty path means no file was named and passes. The slash after the folder matters: without it
// /tmp/ab would count as inside /tmp/a.
void CheckInside(const QString& folder, const QString& path)
{
    if (!path.isEmpty() && !path.startsWith(folder + QLatin1Char('/')))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One folder serves all runs in the process; each run truncates the scene file before writing.
    static QTemporaryDir dir;
    {
        // The enclosing block closes the file, flushing its bytes, before Load reads the folder.
        QFile file(dir.path() + QStringLiteral("/scene.json"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    CNvCaptureSceneDesc desc(false);
    // Load has to answer true whatever the bytes are, so malformed input that makes it fail counts
    // as a finding.
    if (!desc.Load(dir.path(), 1))
        std::abort();
    for (const auto* list : {&desc.CaptureTrackFilterList(), &desc.BackgroundTrackFilterList(),
                             &desc.ForegroundTrackFilterList(), &desc.TimelineFilterList()})
        for (const SNvCaptureSceneFilterDesc& filter : *list)
            CheckInside(dir.path(), filter.descFile);
    for (const auto* clips : {&desc.BackgroundClips(), &desc.ForegroundClips()})
        for (const SNvCaptureSceneClipDesc& clip : *clips) {
            CheckInside(dir.path(), clip.file);
            CheckInside(dir.path(), clip.alphaFile);
        }
    CheckInside(dir.path(), desc.ArParams().faceMaskDescFile);
    CheckInside(dir.path(), desc.ArParams().distortionDescFile);
    return 0;
}
