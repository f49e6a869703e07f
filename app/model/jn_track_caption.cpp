#include "app/model/jn_track_caption.h"

CJNTrackCaption::CJNTrackCaption(const QString& /*text*/, int64_t /*inPoint*/, int64_t /*duration*/) {}

CJNTrackCaption::~CJNTrackCaption() = default;

void CJNTrackCaption::setEngineObject(CNvProjTrackCaption* /*caption*/) {}

void CJNTrackCaption::getEngineObject(CNvProjTrackCaption** /*caption*/) const {}

bool CJNTrackCaption::applyCaptionStyle(const QString& /*packageId*/)
{
    return false;
}

bool CJNTrackCaption::applyCaptionRenderer(const QString& /*packageId*/)
{
    return false;
}

bool CJNTrackCaption::applyCaptionContext(const QString& /*packageId*/)
{
    return false;
}

bool CJNTrackCaption::applyCaptionAnimation(const QString& /*packageId*/)
{
    return false;
}

bool CJNTrackCaption::applyCaptionInAnimation(const QString& /*packageId*/)
{
    return false;
}

bool CJNTrackCaption::applyCaptionOutAnimation(const QString& /*packageId*/)
{
    return false;
}

QString CJNTrackCaption::getStyleId() const
{
    return {};
}

QString CJNTrackCaption::getRendererId() const
{
    return {};
}

QString CJNTrackCaption::getContextId() const
{
    return {};
}

QString CJNTrackCaption::getAnimationId() const
{
    return {};
}

QString CJNTrackCaption::getInAnimationId() const
{
    return {};
}

QString CJNTrackCaption::getOutAnimationId() const
{
    return {};
}

bool CJNTrackCaption::isModular() const
{
    return false;
}

int64_t CJNTrackCaption::getInPoint() const
{
    return 0;
}

int64_t CJNTrackCaption::getDuration() const
{
    return 0;
}

int64_t CJNTrackCaption::changeInPoint(int64_t /*inPoint*/)
{
    return -1;
}

int64_t CJNTrackCaption::changeOutPoint(int64_t /*outPoint*/)
{
    return -1;
}

void CJNTrackCaption::movePosition(int64_t /*offset*/) {}

void CJNTrackCaption::setAnimationPeriod(int32_t /*periodMs*/) {}

void CJNTrackCaption::setInAnimationDuration(int32_t /*durationMs*/) {}

void CJNTrackCaption::setOutAnimationDuration(int32_t /*durationMs*/) {}

int32_t CJNTrackCaption::getAnimationPeriod() const
{
    return 0;
}

int32_t CJNTrackCaption::getInAnimationDuration() const
{
    return 0;
}

int32_t CJNTrackCaption::getOutAnimationDuration() const
{
    return 0;
}

QString CJNTrackCaption::getText() const
{
    return {};
}

void CJNTrackCaption::setText(const QString& /*text*/) {}

QString CJNTrackCaption::getFontFilePath() const
{
    return {};
}

void CJNTrackCaption::setFontByFilePath(const QString& /*path*/) {}

SNvColor CJNTrackCaption::getTextColor() const
{
    return {};
}

void CJNTrackCaption::setTextColor(const SNvColor& /*color*/) {}

bool CJNTrackCaption::isBold() const
{
    return false;
}

void CJNTrackCaption::setBold(bool /*bold*/) {}

bool CJNTrackCaption::isItalic() const
{
    return false;
}

void CJNTrackCaption::setItalic(bool /*italic*/) {}

bool CJNTrackCaption::isUnderline() const
{
    return false;
}

void CJNTrackCaption::setUnderline(bool /*underline*/) {}

void CJNTrackCaption::setVerticalLayout(bool /*vertical*/) {}

int32_t CJNTrackCaption::getTextAlignment() const
{
    return 0;
}

void CJNTrackCaption::setTextAlignment(int32_t /*alignment*/) {}

int32_t CJNTrackCaption::getLetterSpacingType() const
{
    return 0;
}

void CJNTrackCaption::setLetterSpacingType(int32_t /*type*/) {}

float CJNTrackCaption::getLetterSpacing() const
{
    return 0.0f;
}

void CJNTrackCaption::setLetterSpacing(float /*spacing*/) {}

float CJNTrackCaption::getLineSpacing() const
{
    return 0.0f;
}

void CJNTrackCaption::setLineSpacing(float /*spacing*/) {}

bool CJNTrackCaption::isDrawOutline() const
{
    return false;
}

void CJNTrackCaption::setDrawOutline(bool /*draw*/) {}

SNvColor CJNTrackCaption::getOutlineColor() const
{
    return {};
}

void CJNTrackCaption::setOutlineColor(const SNvColor& /*color*/) {}

float CJNTrackCaption::getOutlineWidth() const
{
    return 0.0f;
}

void CJNTrackCaption::setOutlineWidth(float /*width*/) {}

void CJNTrackCaption::setDrawShadow(bool /*draw*/) {}

void CJNTrackCaption::setShadowColor(const SNvColor& /*color*/) {}

void CJNTrackCaption::setShadowOffset(const QPointF& /*offset*/) {}

void CJNTrackCaption::setShadowFeather(float /*feather*/) {}

SNvColor CJNTrackCaption::getBackgroundColor() const
{
    return {};
}

void CJNTrackCaption::setBackgroundColor(const SNvColor& /*color*/) {}

float CJNTrackCaption::getBackgroundRadius() const
{
    return 0.0f;
}

void CJNTrackCaption::setBackgroundRadius(float /*radius*/) {}

float CJNTrackCaption::getOpacity() const
{
    return 0.0f;
}

void CJNTrackCaption::setOpacity(float /*opacity*/) {}

QPointF CJNTrackCaption::getAnchor() const
{
    return {};
}

void CJNTrackCaption::setAnchor(const QPointF& /*anchor*/) {}

float CJNTrackCaption::getScaleX() const
{
    return 0.0f;
}

void CJNTrackCaption::setScaleX(float /*scale*/) {}

float CJNTrackCaption::getScaleY() const
{
    return 0.0f;
}

void CJNTrackCaption::setScaleY(float /*scale*/) {}

float CJNTrackCaption::getRotation() const
{
    return 0.0f;
}

void CJNTrackCaption::setRotation(float /*degrees*/) {}

QPointF CJNTrackCaption::getTranslation() const
{
    return {};
}

void CJNTrackCaption::setTranslation(const QPointF& /*translation*/) {}

void CJNTrackCaption::setZValue(float /*z*/) {}

void CJNTrackCaption::setClipAffinity(bool /*enabled*/) {}

void CJNTrackCaption::translate(const QPointF& /*offset*/) {}

void CJNTrackCaption::rotate(float /*degrees*/, const QPointF& /*centre*/) {}

void CJNTrackCaption::scale(float /*factor*/, const QPointF& /*centre*/) {}

void CJNTrackCaption::getBoundingVertices(QVector<QPointF>& /*vertices*/) const {}

CNvRectF CJNTrackCaption::getTextBoundingRect() const
{
    return {};
}

void CJNTrackCaption::setAttachment(const QString& /*key*/, const QString& /*value*/) {}

bool CJNTrackCaption::isVoiceIdentified() const
{
    return false;
}

void CJNTrackCaption::setVoiceIdentified(bool /*identified*/) {}

void CJNTrackCaption::applyStyleInfo(SJNCaptionStyleInfo /*info*/) {}

SJNCaptionStyleInfo CJNTrackCaption::getLastStyleInfo() const
{
    return {};
}
