#include "app/model/jn_track_compound_caption.h"

CJNTrackCompoundCaption::CJNTrackCompoundCaption(int64_t /*inPoint*/, int64_t /*duration*/,
                                                 const QString& /*packageId*/)
{
}

CJNTrackCompoundCaption::~CJNTrackCompoundCaption() = default;

void CJNTrackCompoundCaption::setEngineObject(CNvProjTrackCompoundCaption* /*compoundCaption*/) {}

void CJNTrackCompoundCaption::getEngineObject(CNvProjTrackCompoundCaption** /*compoundCaption*/) const {}

QString CJNTrackCompoundCaption::getDisplayName() const
{
    return {};
}

void CJNTrackCompoundCaption::setDisplayName(const QString& /*name*/) {}

QString CJNTrackCompoundCaption::getPackageId() const
{
    return {};
}

int32_t CJNTrackCompoundCaption::getCaptionItemCount() const
{
    return 0;
}

QString CJNTrackCompoundCaption::getText(int32_t /*index*/) const
{
    return {};
}

bool CJNTrackCompoundCaption::setText(int32_t /*index*/, const QString& /*text*/)
{
    return false;
}

QString CJNTrackCompoundCaption::getFontFamily(int32_t /*index*/) const
{
    return {};
}

bool CJNTrackCompoundCaption::setFontFamily(int32_t /*index*/, const QString& /*family*/)
{
    return false;
}

SNvColor CJNTrackCompoundCaption::getTextColor(int32_t /*index*/) const
{
    return {};
}

bool CJNTrackCompoundCaption::setTextColor(int32_t /*index*/, const SNvColor& /*color*/)
{
    return false;
}

QPointF CJNTrackCompoundCaption::getAnchor() const
{
    return {};
}

void CJNTrackCompoundCaption::setAnchor(const QPointF& /*anchor*/) {}

QPointF CJNTrackCompoundCaption::getTranslation() const
{
    return {};
}

void CJNTrackCompoundCaption::setTranslation(const QPointF& /*translation*/) {}

float CJNTrackCompoundCaption::getRotation() const
{
    return 0.0f;
}

void CJNTrackCompoundCaption::setRotation(float /*degrees*/) {}

float CJNTrackCompoundCaption::getScaleX() const
{
    return 0.0f;
}

void CJNTrackCompoundCaption::setScaleX(float /*scale*/) {}

float CJNTrackCompoundCaption::getScaleY() const
{
    return 0.0f;
}

void CJNTrackCompoundCaption::setScaleY(float /*scale*/) {}

float CJNTrackCompoundCaption::getZValue() const
{
    return 0.0f;
}

void CJNTrackCompoundCaption::setZValue(float /*z*/) {}

float CJNTrackCompoundCaption::getOpacity() const
{
    return 0.0f;
}

void CJNTrackCompoundCaption::setOpacity(float /*opacity*/) {}

bool CJNTrackCompoundCaption::getClipAffinity() const
{
    return false;
}

void CJNTrackCompoundCaption::setClipAffinity(bool /*enabled*/) {}

QString CJNTrackCompoundCaption::getStyleId() const
{
    return {};
}

void CJNTrackCompoundCaption::translate(const QPointF& /*offset*/) {}

void CJNTrackCompoundCaption::rotate(float /*degrees*/, const QPointF& /*centre*/) {}

void CJNTrackCompoundCaption::scale(float /*factor*/, const QPointF& /*centre*/) {}

int64_t CJNTrackCompoundCaption::getInPoint() const
{
    return 0;
}

int64_t CJNTrackCompoundCaption::getDuration() const
{
    return 0;
}

int64_t CJNTrackCompoundCaption::changeInPoint(int64_t /*inPoint*/)
{
    return -1;
}

int64_t CJNTrackCompoundCaption::changeOutPoint(int64_t /*outPoint*/)
{
    return -1;
}

void CJNTrackCompoundCaption::movePosition(int64_t /*offset*/) {}

void CJNTrackCompoundCaption::getBoundingVertices(int32_t /*boundingType*/, const CNvTransform* /*transform*/,
                                                  QVector<QPointF>& /*vertices*/) const
{
}

void CJNTrackCompoundCaption::getItemBoundingVertices(int32_t /*index*/, int32_t /*boundingType*/,
                                                      const CNvTransform* /*transform*/,
                                                      QVector<QPointF>& /*vertices*/) const
{
}
