#include "app/model/jn_engine_manager.h"

#include "app/model/jn_app_utils.h"
#include "engine/foundation/nv_log.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

int qInitResources_vantrel_default_media();

namespace {

[[maybe_unused]] const int kDefaultMediaRegistered = qInitResources_vantrel_default_media();

CJNEngineManager* g_engineManager = nullptr;

} // namespace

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

void JNPreviewVideoSize(int32_t width, int32_t height, int32_t* previewWidth, int32_t* previewHeight)
{
    *previewWidth = width;
    *previewHeight = height;
}

CJNEngineManager* CJNEngineManager::getInstance()
{
    if (!g_engineManager)
        g_engineManager = new CJNEngineManager();
    return g_engineManager;
}

CJNEngineManager::CJNEngineManager() {}

CJNEngineManager::~CJNEngineManager() {}

CJNTimeline* CJNEngineManager::createTimeline(const SNvVideoResolution&, const SNvRational&,
                                              const SNvAudioResolution&, int32_t)
{
    return nullptr;
}

bool CJNEngineManager::removeTimeline(CJNTimeline*)
{
    return false;
}

CJNTimeline* CJNEngineManager::getMainTimeline(bool)
{
    return nullptr;
}

CJNTimeline* CJNEngineManager::createPreviewTimeline(SJNAssetItemInfo)
{
    return nullptr;
}

CJNTimeline* CJNEngineManager::createMusicPreviewTimeline(SJNAssetItemInfo, QWidget*)
{
    return nullptr;
}

CJNTimeline* CJNEngineManager::createCropTimeline(const QString&)
{
    return nullptr;
}

bool CJNEngineManager::connectTimelineWithLiveWindow(CJNTimeline*, QWidget*)
{
    return false;
}

void CJNEngineManager::disconnectLiveWindow(QWidget*) {}

uint32_t CJNEngineManager::setStreamingContextCallback(INvStreamingContextCallback*)
{
    return JN_ENGINE_INVALID_ARGUMENT;
}

QString CJNEngineManager::defaultBlackImagePath()
{
    return QString();
}

QString CJNEngineManager::missingAudioPath()
{
    return QString();
}

QString CJNEngineManager::missingImagePath()
{
    return QString();
}

QString CJNEngineManager::missingVideoPath()
{
    return QString();
}

QString CJNEngineManager::transparentImagePath()
{
    return QString();
}

bool CJNEngineManager::playbackTimeline(CJNTimeline*, int64_t, int64_t, int32_t, bool, int32_t)
{
    return false;
}

bool CJNEngineManager::seekTimeline(CJNTimeline*, int64_t, int32_t, int32_t)
{
    return false;
}

void CJNEngineManager::stop(int32_t) {}

int32_t CJNEngineManager::getStreamingEngineState()
{
    return 0;
}

int64_t CJNEngineManager::getTimelineCurrentPosition(CJNTimeline*)
{
    return 0;
}

bool CJNEngineManager::compileTimeline(CJNTimeline*, int64_t, int64_t, const QString&, int32_t,
                                       const CNvMap<CNvString, CNvVariant>&, int32_t)
{
    return false;
}

QImage CJNEngineManager::grabImageFromTimeline(CJNTimeline*, int64_t, int32_t, int32_t, int32_t)
{
    return QImage();
}

QString CJNEngineManager::installAssetPackage(const QString&, int32_t)
{
    return QString();
}

void CJNEngineManager::refreshImageThumbnails(const QStringList&, const QStringList&) {}

void CJNEngineManager::releaseThumbnail(const QString&) {}

QImage CJNEngineManager::imageThumbnail(const QString&) const
{
    return QImage();
}

void CJNEngineManager::writeLog(const QString&, const QString&) {}

CJNTimeline* CJNEngineManager::replacePrivateTimeline(QSharedPointer<CJNTimeline>&)
{
    return nullptr;
}

void CJNEngineManager::removeAndDrop(QSharedPointer<CJNTimeline>&) {}

QString CJNEngineManager::defaultMediaFile(const QString&, const QString&)
{
    return QString();
}

QString appVersionString()
{
    return QStringLiteral("0.0.0");
}

bool isDevEnvironment()
{
    return false;
}
