#include "app/model/jn_track_sticker.h"

CJNTrackSticker::CJNTrackSticker(int64_t /*inPoint*/, int64_t /*duration*/, const QString& /*packageId*/) {}

CJNTrackSticker::~CJNTrackSticker() = default;

void CJNTrackSticker::setEngineObject(CNvProjTrackAnimatedSticker* /*sticker*/) {}

void CJNTrackSticker::getEngineObject(CNvProjTrackAnimatedSticker** /*sticker*/) const {}

int64_t CJNTrackSticker::getInPoint() const
{
    return 0;
}

int64_t CJNTrackSticker::getDuration() const
{
    return 0;
}

int64_t CJNTrackSticker::changeInPoint(int64_t /*inPoint*/)
{
    return -1;
}

int64_t CJNTrackSticker::changeOutPoint(int64_t /*outPoint*/)
{
    return -1;
}

void CJNTrackSticker::movePosition(int64_t /*offset*/) {}

QString CJNTrackSticker::getPackageId() const
{
    return {};
}

QString CJNTrackSticker::getCustomImage() const
{
    return {};
}

bool CJNTrackSticker::applyStickerInAnimation(const QString& /*packageId*/)
{
    return false;
}

bool CJNTrackSticker::applyStickerOutAnimation(const QString& /*packageId*/)
{
    return false;
}

bool CJNTrackSticker::applyStickerPeriodAnimation(const QString& /*packageId*/)
{
    return false;
}

QString CJNTrackSticker::getInAnimationId() const
{
    return {};
}

QString CJNTrackSticker::getOutAnimationId() const
{
    return {};
}

QString CJNTrackSticker::getPeriodAnimationId() const
{
    return {};
}

void CJNTrackSticker::setAnimationPeriod(int32_t /*periodMs*/) {}

void CJNTrackSticker::setInAnimationDuration(int32_t /*durationMs*/) {}

void CJNTrackSticker::setOutAnimationDuration(int32_t /*durationMs*/) {}

int32_t CJNTrackSticker::getAnimationPeriod() const
{
    return 0;
}

int32_t CJNTrackSticker::getInAnimationDuration() const
{
    return 0;
}

int32_t CJNTrackSticker::getOutAnimationDuration() const
{
    return 0;
}

void CJNTrackSticker::setScale(float /*scale*/) {}

float CJNTrackSticker::getScale() const
{
    return 0.0f;
}

void CJNTrackSticker::setRotation(float /*degrees*/) {}

float CJNTrackSticker::getRotation() const
{
    return 0.0f;
}

void CJNTrackSticker::setTranslation(const QPointF& /*translation*/) {}

QPointF CJNTrackSticker::getTranslation() const
{
    return {};
}

void CJNTrackSticker::translate(const QPointF& /*offset*/) {}

void CJNTrackSticker::setHorizontalFlip(bool /*flip*/) {}

bool CJNTrackSticker::isHorizontalFlip() const
{
    return false;
}

void CJNTrackSticker::setVerticalFlip(bool /*flip*/) {}

bool CJNTrackSticker::isVerticalFlip() const
{
    return false;
}

void CJNTrackSticker::setOpacity(float /*opacity*/) {}

float CJNTrackSticker::getOpacity() const
{
    return 0.0f;
}

void CJNTrackSticker::setZValue(float /*z*/) {}

float CJNTrackSticker::getZValue() const
{
    return 0.0f;
}

void CJNTrackSticker::setClipAffinity(bool /*enabled*/) {}

bool CJNTrackSticker::getClipAffinity() const
{
    return false;
}

void CJNTrackSticker::setVolume(float /*volume*/) {}

float CJNTrackSticker::getVolume() const
{
    return 0.0f;
}

bool CJNTrackSticker::hasAudio() const
{
    return false;
}

void CJNTrackSticker::getBoundingVertices(QVector<QPointF>& /*vertices*/) const {}
