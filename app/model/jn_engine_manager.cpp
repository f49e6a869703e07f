/*
 * Starts the streaming context, keeps the main, preview, music preview and crop timelines built on
 * it, and routes playback, seeking, export and frame grabbing to the engine. The context is
 * started in the constructor and closed in the destructor, and the engine calls in between test it
 * first, so a failed start gives null, false or 0 answers instead of a crash. Timelines are handed
 * out as wrappers; a call that needs the engine's own object borrows a counted reference through
 * EngineTimelineOf() for its duration. Around this sit helpers that share the manager's state:
 * default media files, package installation, an image thumbnail cache, forward and reversed file
 * pairs, and a line log.
 */
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_material_path.h"

#include "app/model/jn_app_settings.h"
#include "app/model/jn_app_utils.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/plugins/plux_host.h"
#include "engine/project/nv_asset_package_manager.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/streaming/nv_live_window_widget.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <limits>
#include <memory>

// Declared at global scope on purpose: inside the unnamed namespace below, the same line would
// declare a different function and the program would not link.
int qInitResources_vantrel_default_media();

namespace {

// The call runs with this unit's static initialisation and registers the embedded files that
// defaultMediaFile() copies from. The reference also keeps a linker from dropping the resource
// object when it comes from a static library.
[[maybe_unused]] const int kDefaultMediaRegistered = qInitResources_vantrel_default_media();
// The browser's item record travels by value in queued row signals under its own name.
[[maybe_unused]] const int kAssetItemInfoType = qRegisterMetaType<SJNAssetItemInfo>("SJNAssetItemInfo");

// Set only after the constructor has returned and cleared by the destructor, so code running
// inside the constructor still sees null here.
CJNEngineManager* g_engineManager = nullptr;

// Engine state codes the manager tests.
constexpr int32_t kEngineStatePlayback = 3;
// Export: the custom height set by SetCompileOption, bitrate grade 1 at multiplier 1.
constexpr int32_t kCompileResolutionGradeCustom = 256;
constexpr int32_t kCompileBitrateGrade = 1;
constexpr float kCompileBitrateMultiplier = 1.0f;
// The context's compile flag that rounds the output size to 2 rather than 16.
constexpr uint32_t kCompileAlignToEven = 0x100;
// Pictures above this many pixels are previewed at a short side of 720.
constexpr int64_t kPreviewPixelLimit = 1280 * 720;
constexpr int32_t kThumbnailWidth = 60;
constexpr int32_t kThumbnailHeight = 50;

// No slash at the end: the resource names passed to defaultMediaFile() begin with one.
const QString kDefaultMediaResourceFolder = QStringLiteral(":/res/default");

// Qt derives this path from the application's organisation and name, so it is asked for on each
// call and not cached. It has no slash at the end; callers append names that start with one.
QString AppDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// The engine timeline of a wrapper, held for the length of one call.
CNvComPtr<CNvProjTimeline> EngineTimelineOf(const CJNTimeline* timeline)
{
    CNvComPtr<CNvProjTimeline> engine;
    // A null or detached wrapper gives an empty pointer, which callers must test. The raw pointer
    // starts as null for the case where nothing is written to it, and Attach takes over the
    // reference already counted for the caller without adding a second one that nobody would
    // release.
    if (timeline) {
        CNvProjTimeline* raw = nullptr;
        timeline->getEngineObject(&raw);
        engine.Attach(raw);
    }
    return engine;
}

// The choice is made for the whole file, not key by key. A copy that holds only Env/env also hides
// the shipped version string, and appVersionString() then answers with the compiled-in version.
QString VersionFilePath()
{
    // A copy written under the application data overrides the one shipped beside the program.
    const QString copy = AppDataFolder() + QStringLiteral("/version.ini");
    if (QFileInfo::exists(copy))
        return copy;
    return getAppDirPath() + QStringLiteral("/version.ini");
}

// The media clip of a preview or crop timeline shows the whole picture, without image motion.
void ShowWholePicture(CJNClip* clip)
{
    // A null clip passes through here harmlessly, since dynamic_cast of null is null; callers can
    // therefore hand over the result of an append without testing it.
    if (auto* video = dynamic_cast<CJNVideoClip*>(clip)) {
        video->setMotionAnimationEnabled(false);
        video->setMotionMode(0);
    }
}

} // namespace

// Starting size with square pixels for the timelines made here. createPreviewTimeline() replaces
// it with one fitted to the media; the crop and music timelines are returned with it.
SNvVideoResolution JNDefaultVideoResolution()
{
    SNvVideoResolution resolution;
    resolution.width = 1280;
    resolution.height = 720;
    resolution.pixelAspectNum = 1;
    resolution.pixelAspectDen = 1;
    resolution.proxyScaleNum = 1;
    resolution.proxyScaleDen = 1;
    resolution.hdrMode = 0;
    return resolution;
}

// One frame lasts 40000 microseconds. This is the timeline's own rate and differs from the
// timeline widgets' fixed grid of 30 pictures a second, so frame counts of the two must not be
// mixed.
SNvRational JNDefaultFrameRate()
{
    SNvRational rate;
    rate.num = 25;
    rate.den = 1;
    return rate;
}

SNvAudioResolution JNDefaultAudioResolution()
{
    SNvAudioResolution resolution;
    resolution.sampleRate = 48000;
    resolution.sampleFormat = 1;
    resolution.channelCount = 2;
    return resolution;
}

// Computes in 64 bits so that the pixel product and the rounding cannot overflow. 1920x1080 has
// 2073600 pixels, above the limit of 921600, and becomes 1280x720; 1080x1920 has ratio 0.5625 and
// becomes 720x1280. 1280x720 itself is not above the limit and stays. A zero side skips the
// scaling and stays zero.
void JNPreviewVideoSize(int32_t width, int32_t height, int32_t* previewWidth, int32_t* previewHeight)
{
    int64_t w = width;
    int64_t h = height;
    if (w > 0 && h > 0 && w * h > kPreviewPixelLimit) {
        const float ratio = float(width) / float(height);
        if (ratio >= 1.0f) {
            h = 720;
            w = int64_t(ratio * 720.0);
        } else {
            w = 720;
            h = int64_t(720.0 / ratio);
        }
    }
    // Width goes up to a multiple of 4 and height to a multiple of 2, for small pictures as well:
    // 853x480 becomes 856x480. The upper bounds below are themselves multiples of 4 and 2, so
    // clamping keeps the alignment.
    w = (w + 3) / 4 * 4;
    h = (h + 1) / 2 * 2;
    *previewWidth = int32_t(std::min<int64_t>(w, std::numeric_limits<int32_t>::max() - 3));
    *previewHeight = int32_t(std::min<int64_t>(h, std::numeric_limits<int32_t>::max() - 1));
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

CJNEngineManager* CJNEngineManager::getInstance()
{
    if (!g_engineManager)
        g_engineManager = new CJNEngineManager();
    return g_engineManager;
}

// Unlike getInstance(), this does not create the manager and so does not start the engine; it
// returns null before the first getInstance() and after destruction.
CJNEngineManager* CJNEngineManager::existingInstance()
{
    return g_engineManager;
}

CNvStreamingContext* CJNEngineManager::engineContext()
{
    // The fallback serves callers when no manager exists, when its context could not be started,
    // and while its constructor is still running, because the global pointer is assigned only
    // afterwards. The result can still be null, which readMediaInfo() tests.
    if (g_engineManager && g_engineManager->m_streamingContext)
        return g_engineManager->m_streamingContext;
    return CNvStreamingContext::GetInstance();
}

bool CJNEngineManager::readMediaInfo(const QString& path, SNvAVFileInfo* info)
{
    CNvStreamingContext* context = engineContext();
    return context && info && context->GetAVFileInfo(path, info, 0, nullptr);
}

CJNEngineManager::CJNEngineManager()
{
    // Effect plug-ins load from one folder only, chosen before the engine starts.
    NvSetPluginFolders({settingsValue(QStringLiteral("pluginFolder"),
                                      QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"))
                            .toString()});
    // How long a plug-in may take to load in its probe, or to return from an action, before it is
    // refused or reported (milliseconds).
    NvSetPluginProbeTimeout(settingsValue(QStringLiteral("pluginTimeLimit"), 10000).toInt());
    // On failure the manager stays alive with a null context, and that null is what the other
    // methods test before they touch the engine.
    m_streamingContext = CNvStreamingContext::Init(nullptr, JN_STREAMING_CONTEXT_FLAGS);
    if (m_streamingContext)
        m_streamingContext->SetProjectContextOption(0);
    else
        NvError() << "CJNEngineManager: the streaming context could not be initialised";
    // The engine writes its own daily files into "<application data>/log/"; the application's
    // line log is one more file in that folder, never the folder itself.
    m_logPath = AppDataFolder() + QStringLiteral("/log/app.log");
}

CJNEngineManager::~CJNEngineManager()
{
    // The order matters. The live window gives up its render target while the engine still runs,
    // and the timelines go before the context pointer is cleared, because removeTimeline() does
    // nothing without it. The callback is unregistered before Close() so that shutdown cannot call
    // into a receiver that may already be gone.
    if (m_streamingContext) {
        if (auto* liveWindow = qobject_cast<CNvLiveWindowWidget*>(m_musicPreviewLiveWindow.data()))
            liveWindow->ReleaseRenderTarget();
        removeAndDrop(m_mainTimeline);
        removeAndDrop(m_musicPreviewTimeline);
        removeAndDrop(m_previewTimeline);
        removeAndDrop(m_cropTimeline);
        m_streamingContext->SetCallback(nullptr);
        m_streamingContext = nullptr;
        CNvStreamingContext::Close();
    }
    if (g_engineManager == this)
        g_engineManager = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Timelines

CJNTimeline* CJNEngineManager::createTimeline(const SNvVideoResolution& videoResolution,
                                              const SNvRational& frameRate,
                                              const SNvAudioResolution& audioResolution, int32_t flags)
{
    if (!m_streamingContext) {
        NvDebug() << "streaming context is null";
        return nullptr;
    }
    // The unique pointer deletes the wrapper on the failure returns below. The wrapper is attached
    // only once the engine timeline exists, and on success the caller becomes its owner.
    auto timeline = std::make_unique<CJNTimeline>(videoResolution, frameRate, audioResolution, flags);
    CNvComPtr<CNvProjTimeline> engine;
    if (!m_streamingContext->CreateTimeline(videoResolution, frameRate, audioResolution,
                                            engine.ReleaseAndGetAddressOf(), flags) ||
        !engine) {
        NvDebug() << "failed to create timeline";
        return nullptr;
    }
    timeline->setEngineObject(engine.Get());
    return timeline.release();
}

bool CJNEngineManager::removeTimeline(CJNTimeline* timeline)
{
    if (!m_streamingContext || !timeline)
        return false;
    // This local reference keeps the engine timeline alive until the wrapper has been detached.
    // The wrapper itself is not deleted. After a success it is detached, so a second call returns
    // false here; after a failed removal it stays attached.
    CNvComPtr<CNvProjTimeline> engine = EngineTimelineOf(timeline);
    if (!engine)
        return false;
    const bool removed = m_streamingContext->RemoveTimeline(engine.Get());
    if (removed)
        timeline->setEngineObject(nullptr);
    return removed;
}

CJNTimeline* CJNEngineManager::getMainTimeline(bool withBackground)
{
    // The background choice counts only for the call that creates the timeline; later calls return
    // the existing one whatever they pass. If creation fails the slot stays null and the next call
    // tries again.
    if (m_mainTimeline)
        return m_mainTimeline.data();
    if (!m_streamingContext)
        return nullptr;
    m_mainTimeline = QSharedPointer<CJNTimeline>(
        createTimeline(JNDefaultVideoResolution(), JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
    if (!m_mainTimeline || !withBackground)
        return m_mainTimeline.data();
    // Video track 0 holds the black picture for ever, so every frame has a background; the
    // timeline's duration does not count it.
    if (CJNVideoTrack* background = m_mainTimeline->appendVideoTrack()) {
        const QString blackImage = defaultBlackImagePath();
        if (!background->appendClipWithTrim(blackImage, 0, std::numeric_limits<int64_t>::max()))
            NvWarning() << "getMainTimeline: the background picture " << blackImage << " could not be added";
    }
    return m_mainTimeline.data();
}

// The slot is emptied even when the engine refuses the removal. The wrapper is deleted with its
// last shared pointer, so plain pointers to it that were handed out earlier must not be used
// afterwards.
void CJNEngineManager::removeAndDrop(QSharedPointer<CJNTimeline>& slot)
{
    if (slot)
        removeTimeline(slot.data());
    slot.reset();
}

CJNTimeline* CJNEngineManager::replacePrivateTimeline(QSharedPointer<CJNTimeline>& slot,
                                                      const char* failureLine)
{
    if (!m_streamingContext)
        return nullptr;
    // Stops whatever the context is running, playback of the main timeline included, before the
    // old timeline is taken away from the engine. Each new preview, music or crop timeline
    // therefore ends the life of the previous one in the same slot.
    m_streamingContext->Stop(0);
    removeAndDrop(slot);
    slot = QSharedPointer<CJNTimeline>(
        createTimeline(JNDefaultVideoResolution(), JNDefaultFrameRate(), JNDefaultAudioResolution(), 0));
    if (!slot) {
        if (failureLine)
            NvWarning() << failureLine;
        return nullptr;
    }
    return slot.data();
}

CJNTimeline* CJNEngineManager::createPreviewTimeline(SJNAssetItemInfo item)
{
    CJNTimeline* timeline = replacePrivateTimeline(m_previewTimeline, "failed to create preview timeline");
    if (!timeline)
        return nullptr;
    const QString& path = item.filePath;
    SNvAVFileInfo info{};
    // On this failure the caller gets null, while the new empty timeline remains in the slot until
    // the next preview or the destructor drops it.
    if (!m_streamingContext->GetAVFileInfo(path, &info, 0, nullptr)) {
        NvWarning() << "file is not supported: " << path;
        return nullptr;
    }
    if (info.mediaKind == NV_MEDIA_KIND_VIDEO || info.mediaKind == NV_MEDIA_KIND_IMAGE) {
        int32_t width = info.videoStream.width;
        int32_t height = info.videoStream.height;
        // Rotations 1 and 3 are quarter turns, so the shown picture has its sides exchanged: a
        // 1920x1080 stream with rotation 1 counts as 1080x1920 and is previewed at 720x1280. The
        // swap has to come before the size calculation, which picks the short side.
        if (info.videoStream.displayRotation == 1 || info.videoStream.displayRotation == 3)
            std::swap(width, height);
        int32_t previewWidth = 0;
        int32_t previewHeight = 0;
        JNPreviewVideoSize(width, height, &previewWidth, &previewHeight);
        timeline->changeVideoSize(previewWidth, previewHeight, 0);
        if (CJNVideoTrack* track = timeline->appendVideoTrack())
            ShowWholePicture(track->appendClip(path));
    } else if (info.mediaKind == NV_MEDIA_KIND_AUDIO) {
        if (CJNAudioTrack* track = timeline->appendAudioTrack())
            track->appendClip(path);
    }
    timeline->setPreviewStart(0);
    CNvComPtr<CNvProjTimeline> engine = EngineTimelineOf(timeline);
    // The preview range covers the whole timeline, so the duration is read only after the clip has
    // been added.
    timeline->setPreviewEnd(engine ? engine->GetDuration() : 0);
    return timeline;
}

CJNTimeline* CJNEngineManager::createMusicPreviewTimeline(SJNAssetItemInfo item, QWidget* liveWindow)
{
    // While a live window is remembered, a different one passed later is ignored. It is kept for
    // the destructor, which releases its render target; connecting it to the timeline is a
    // separate call.
    if (!m_musicPreviewLiveWindow)
        m_musicPreviewLiveWindow = liveWindow;
    CJNTimeline* timeline = replacePrivateTimeline(m_musicPreviewTimeline, nullptr);
    if (!timeline)
        return nullptr;
    if (CJNAudioTrack* track = timeline->appendAudioTrack())
        track->appendClip(item.filePath);
    return timeline;
}

CJNTimeline* CJNEngineManager::createCropTimeline(const QString& filePath)
{
    CJNTimeline* timeline = replacePrivateTimeline(m_cropTimeline, "failed to create crop timeline");
    if (!timeline)
        return nullptr;
    // The append result is not reported: a timeline that is not null does not prove that the file
    // could be opened.
    if (CJNVideoTrack* track = timeline->appendVideoTrack())
        ShowWholePicture(track->appendClip(filePath));
    return timeline;
}

bool CJNEngineManager::connectTimelineWithLiveWindow(CJNTimeline* timeline, QWidget* liveWindow)
{
    if (!m_streamingContext || !timeline || !liveWindow)
        return false;
    CNvComPtr<CNvProjTimeline> engine = EngineTimelineOf(timeline);
    if (!engine)
        return false;
    return m_streamingContext->ConnectTimelineWithLiveWindow(engine.Get(), liveWindow);
}

void CJNEngineManager::disconnectLiveWindow(QWidget* liveWindow)
{
    if (m_streamingContext && liveWindow)
        m_streamingContext->DisconnectLiveWindow(liveWindow);
}

uint32_t CJNEngineManager::setStreamingContextCallback(INvStreamingContextCallback* callback)
{
    // Without an engine nothing is registered, so success cannot be claimed either.
    if (!callback || !m_streamingContext)
        return JN_ENGINE_INVALID_ARGUMENT;
    m_streamingContext->SetCallback(callback);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Default media

QString CJNEngineManager::defaultMediaFile(const QString& fileName, const QString& resourceName)
{
    // Shipped beside the program; when missing there, a copy of the embedded file is kept under the
    // writable application data (the program's folder may not be writable).
    const QString beside = getAppDirPath() + fileName;
    if (QFileInfo::exists(beside))
        return beside;
    const QString copy = AppDataFolder() + fileName;
    // An existing copy is used as it is and is not compared with the embedded file. The folder is
    // made first because QFile::copy does not create missing folders.
    if (!QFileInfo::exists(copy)) {
        QDir().mkpath(QFileInfo(copy).absolutePath());
        // Files copied out of Qt resources are read-only, so write permission is added; without it
        // the copy could not easily be replaced or deleted later.
        if (QFile::copy(kDefaultMediaResourceFolder + resourceName, copy))
            QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::ReadOther);
        else
            NvWarning() << "could not restore the default media file " << copy;
    }
    // The path is returned even when the copy failed, so a result that is not empty does not
    // guarantee a file.
    return copy;
}

QString CJNEngineManager::defaultBlackImagePath()
{
    const QString path =
        defaultMediaFile(QStringLiteral("/default_black.png"), QStringLiteral("/default_black.png"));
    // Called for its effect only: it restores default.png, from the same embedded black picture,
    // if that file is missing in both places.
    defaultMediaFile(QStringLiteral("/default.png"), QStringLiteral("/default_black.png"));
    return path;
}

QString CJNEngineManager::missingAudioPath()
{
    return defaultMediaFile(QStringLiteral("/default_missingAudio.mp3"),
                            QStringLiteral("/default_missingAudio.mp3"));
}

QString CJNEngineManager::missingImagePath()
{
    return defaultMediaFile(QStringLiteral("/default_missingImage.png"),
                            QStringLiteral("/default_missingImage.png"));
}

QString CJNEngineManager::missingVideoPath()
{
    return defaultMediaFile(QStringLiteral("/default_missingVideo.mp4"),
                            QStringLiteral("/default_missingVideo.mp4"));
}

QString CJNEngineManager::transparentImagePath()
{
    return defaultMediaFile(QStringLiteral("/default_transparent.png"),
                            QStringLiteral("/default_transparent.png"));
}

// ---------------------------------------------------------------------------------------------
// Playback, export and grabbing

bool CJNEngineManager::playbackTimeline(CJNTimeline* timeline, int64_t start, int64_t end,
                                        int32_t videoSizeMode, bool preload, int32_t flags)
{
    if (!m_streamingContext || !timeline)
        return false;
    CNvComPtr<CNvProjTimeline> engine = EngineTimelineOf(timeline);
    if (!engine)
        return false;
    // Only a running playback is stopped first. A negative start is raised to 0, while the end is
    // passed on unchanged.
    if (m_streamingContext->GetStreamingEngineState() == kEngineStatePlayback)
        m_streamingContext->Stop(0);
    return m_streamingContext->PlaybackTimeline(engine.Get(), std::max<int64_t>(start, 0), end, videoSizeMode,
                                                preload, uint32_t(flags));
}

bool CJNEngineManager::seekTimeline(CJNTimeline* timeline, int64_t time, int32_t videoSizeMode, int32_t flags)
{
    if (!m_streamingContext || !timeline)
        return false;
    CNvComPtr<CNvProjTimeline> engine = EngineTimelineOf(timeline);
    if (!engine)
        return false;
    return m_streamingContext->SeekTimeline(engine.Get(), time, videoSizeMode, uint32_t(flags));
}

void CJNEngineManager::stop(int32_t flags)
{
    if (m_streamingContext)
        m_streamingContext->Stop(uint32_t(flags));
}

int32_t CJNEngineManager::getStreamingEngineState()
{
    return m_streamingContext ? m_streamingContext->GetStreamingEngineState() : 0;
}

int64_t CJNEngineManager::getTimelineCurrentPosition(CJNTimeline* timeline)
{
    // The answer 0 means either the very start or no usable engine timeline; callers cannot tell
    // the two apart.
    if (!m_streamingContext || !timeline)
        return 0;
    CNvComPtr<CNvProjTimeline> engine = EngineTimelineOf(timeline);
    if (!engine)
        return 0;
    return m_streamingContext->GetTimelineCurrentPosition(engine.Get());
}

bool CJNEngineManager::compileTimeline(CJNTimeline* timeline, int64_t start, int64_t end,
                                       const QString& outputPath, int32_t outputHeight,
                                       const CNvMap<CNvString, CNvVariant>& configuration, int32_t flags)
{
    if (!m_streamingContext || !timeline)
        return false;
    CNvComPtr<CNvProjTimeline> engine = EngineTimelineOf(timeline);
    if (!engine)
        return false;
    // A negative height would wrap to a huge one; 0 lets the engine raise it to its minimum.
    m_streamingContext->SetCompileOption(uint32_t(std::max<int32_t>(outputHeight, 0)));
    // The file is made at the size asked for, rounded to even (the encoder's 4:2:0 pictures need
    // it): rounded up to 16, a 180-line export of a 16:9 timeline came out 320x192, the picture
    // fitted by height and cut at the sides.
    return m_streamingContext->CompileTimeline(engine.Get(), start, end, outputPath,
                                               kCompileResolutionGradeCustom, kCompileBitrateGrade,
                                               kCompileBitrateMultiplier, configuration,
                                               uint32_t(flags) | kCompileAlignToEven);
}

QImage CJNEngineManager::grabImageFromTimeline(CJNTimeline* timeline, int64_t time, int32_t scaleNum,
                                               int32_t scaleDen, int32_t flags)
{
    if (!m_streamingContext || !timeline)
        return QImage();
    CNvComPtr<CNvProjTimeline> engine = EngineTimelineOf(timeline);
    if (!engine)
        return QImage();
    return m_streamingContext->GrabImageFromTimeline(engine.Get(), time, scaleNum, scaleDen, uint32_t(flags));
}

// ---------------------------------------------------------------------------------------------
// Services

QString CJNEngineManager::installAssetPackage(const QString& packageFilePath, int32_t assetType)
{
    if (packageFilePath.isEmpty() || !m_streamingContext)
        return QString();
    // A built-in effect or transition needs no package: its path, settings and all, is its id.
    if (!JNResolveMaterial(packageFilePath).packaged)
        return packageFilePath;
    CNvAssetPackageManager* packages = m_streamingContext->GetAssetPackageManager();
    if (!packages)
        return QString();
    // A package embedded in the program is installed from its copy on disk.
    const QString packageFile = JNMaterialPackageFile(packageFilePath);
    if (packageFile.isEmpty())
        return QString();
    // Synchronous: the caller records the id at once. Installed now (0) or earlier (2) both give it.
    CNvString id;
    const int32_t result = packages->InstallAssetPackage(packageFile, assetType, true, &id);
    if (result == 2) {
        // A package file not seen yet this run may be a newer version of the installed id (a
        // material downloaded again): it replaces the installed one when it is newer. Each file is
        // looked at once, so previews of the same file do not unpack it again and again.
        static QSet<QString> seen;
        // Path, size and modification time together identify the file's content, so a new download
        // to the same path gets a new key. The key is stored before the attempt, so a failed
        // upgrade is not repeated in this run while the file is unchanged. Whatever the upgrade
        // returns, the caller gets the id found by the install call above.
        const QFileInfo file(packageFile);
        const QString key = file.absoluteFilePath() + QLatin1Char('\n') + QString::number(file.size()) +
                            QLatin1Char('\n') + QString::number(file.lastModified().toMSecsSinceEpoch());
        if (!seen.contains(key)) {
            seen.insert(key);
            CNvString upgraded;
            const int32_t upgrade = packages->UpgradeAssetPackage(packageFile, assetType, true, &upgraded);
            if (upgrade != 0 && upgrade != 12)
                NvWarning() << "installAssetPackage: " << packageFile << " could not replace the installed "
                            << "package, result " << upgrade;
        }
    }
    if (result == 0 || result == 2)
        return id;
    NvWarning() << "installAssetPackage: " << packageFile << " (type " << assetType << ") not installed, result "
                << result;
    return QString();
}

void CJNEngineManager::refreshImageThumbnails(const QStringList& paths, const QStringList& keep)
{
    // Counts are rebuilt from zero, then unused entries are swept out. With a, c and d cached,
    // paths a, a, b and keep d: a is counted twice, b is read and cached if it is an image, c is
    // erased, and d survives with count 0 until releaseThumbnail() or a later refresh drops it.
    for (SImageThumbnail& entry : m_imageThumbnails)
        entry.useCount = 0;
    for (const QString& path : paths) {
        auto it = m_imageThumbnails.find(path);
        if (it == m_imageThumbnails.end()) {
            // Without an engine, pictures already cached are still counted; only new ones are
            // skipped.
            if (!m_streamingContext)
                continue;
            SNvAVFileInfo info{};
            if (!m_streamingContext->GetAVFileInfo(path, &info, 0, nullptr) ||
                info.mediaKind != NV_MEDIA_KIND_IMAGE)
                continue;
            SImageThumbnail entry;
            // Stretched to exactly 60x50, so the proportions of the picture are not kept. A null
            // picture stays null when scaled and is cached too, which saves reading the file again
            // on each refresh.
            entry.image = readMediaPicture(path).scaled(kThumbnailWidth, kThumbnailHeight,
                                                        Qt::IgnoreAspectRatio, Qt::FastTransformation);
            it = m_imageThumbnails.insert(path, entry);
        }
        // Only whether a count is 0 matters; saturate rather than wrap on absurd lists.
        if (it->useCount < std::numeric_limits<int32_t>::max())
            ++it->useCount;
    }
    for (auto it = m_imageThumbnails.begin(); it != m_imageThumbnails.end();) {
        if (it->useCount == 0 && !keep.contains(it.key(), Qt::CaseSensitive))
            it = m_imageThumbnails.erase(it);
        else
            ++it;
    }
}

void CJNEngineManager::releaseThumbnail(const QString& path)
{
    // Does nothing while the last refresh still listed the path; it serves entries that survived
    // only through the keep list.
    auto it = m_imageThumbnails.find(path);
    if (it != m_imageThumbnails.end() && it->useCount == 0)
        m_imageThumbnails.erase(it);
}

void CJNEngineManager::setImageThumbnail(const QString& path, const QImage& image)
{
    // Replaces the whole entry, its use count included, so the path counts as used again only
    // after the next refresh that lists it.
    SImageThumbnail entry;
    entry.image = image;
    m_imageThumbnails.insert(path, entry);
}

QImage CJNEngineManager::imageThumbnail(const QString& path) const
{
    // An unknown path gives a null image, and the lookup does not add an entry.
    return m_imageThumbnails.value(path).image;
}

void CJNEngineManager::rememberReversedFile(const QString& forward, const QString& reversed)
{
    if (forward.isEmpty() || reversed.isEmpty() || forward == reversed)
        return;
    // Pairs are kept apart by project and stored in both directions. If a forward file f is
    // reversed again, r2 replaces r1 as its reversed file, but r1 still leads back to f: asking
    // for r1 gives f and r1, asking for f gives f and r2.
    SReversePairs& pairs = m_reversePairs[projectId];
    pairs.reversedOf.insert(forward, reversed);
    pairs.forwardOf.insert(reversed, forward);
}

bool CJNEngineManager::reversePairOf(const QString& path, QString* forward, QString* reversed) const
{
    // constFind keeps a query from creating an empty record for the project. Paths are compared as
    // exact strings, and on a false return the output pointers are left untouched.
    const auto project = m_reversePairs.constFind(projectId);
    if (path.isEmpty() || project == m_reversePairs.cend())
        return false;
    QString forwardFile;
    QString reversedFile;
    if (const auto it = project->reversedOf.constFind(path); it != project->reversedOf.cend()) {
        forwardFile = path;
        reversedFile = it.value();
    } else if (const auto back = project->forwardOf.constFind(path); back != project->forwardOf.cend()) {
        forwardFile = back.value();
        reversedFile = path;
    } else {
        return false;
    }
    if (forward)
        *forward = forwardFile;
    if (reversed)
        *reversed = reversedFile;
    return true;
}

void CJNEngineManager::writeLog(const QString& text, const QString& filePath)
{
    // The folder is created only for the default log. With a path of the caller's own the folder
    // must already exist, otherwise the open fails and the line is dropped with a debug message.
    const QString path = filePath.isEmpty() ? m_logPath : filePath;
    if (filePath.isEmpty())
        QDir().mkpath(QFileInfo(path).absolutePath()); // the engine may not have made its log folder yet
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        NvDebug() << "writeLog: cannot open the log file " << path;
        return;
    }
    // The time is in milliseconds since 1970 and directly follows the marker, with no space
    // between. The file is opened and closed for each line, so no handle stays open between calls.
    const QString line = text + QStringLiteral(" --time") +
                         QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('\n');
    file.write(line.toUtf8());
    file.close();
}

QString appVersionString()
{
    QSettings settings(VersionFilePath(), QSettings::IniFormat);
    // Without a version file the program's own version is the answer, never a made-up 0.0.0.
    const QString version = settings.value(QStringLiteral("Vantrel/version_str")).toString();
    return version.isEmpty() ? QStringLiteral(VANTREL_VERSION) : version;
}

bool isDevEnvironment()
{
    QSettings settings(VersionFilePath(), QSettings::IniFormat);
    // The match is exact and case-sensitive; a missing file or key gives an empty string and thus
    // false.
    return settings.value(QStringLiteral("Env/env")).toString() == QLatin1String("dev");
}
