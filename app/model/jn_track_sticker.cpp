/*
 * Wraps an animated sticker of the engine and mirrors its values so that they can still be read
 * after it is detached. Attaching copies timing, transform, look, custom image and volume out of
 * the engine. Getters of engine-held values then prefer the live object, while most setters need
 * one and update the mirror after the engine call. Volume is the exception, as it is also
 * remembered while detached. Timing changes go through helpers shared with the other track items,
 * and animations are applied by package id with the engine deciding whether to accept them.
 */
#include "app/model/jn_track_sticker.h"

#include "app/model/jn_track_item_values.h"
#include "engine/project/nv_proj_track_sticker.h"

#include <QDebug>

#include <cmath>

// The package id is set only here; setEngineObject overwrites the in-point and duration but leaves
// this id alone.
CJNTrackSticker::CJNTrackSticker(int64_t inPoint, int64_t duration, const QString& packageId)
    : m_inPoint(inPoint), m_duration(duration), m_packageId(packageId)
{
}

CJNTrackSticker::~CJNTrackSticker()
{
    // Drops the reference that setEngineObject added; without it the engine object would never
    // reach a count of zero.
    if (m_engineSticker)
        m_engineSticker->Release();
}

void CJNTrackSticker::setEngineObject(CNvProjTrackAnimatedSticker* sticker)
{
    // The new reference first: attaching the object already held must not free it.
    if (sticker)
        sticker->AddRef();
    if (m_engineSticker)
        m_engineSticker->Release();
    m_engineSticker = sticker;
    // With null the wrapper ends up detached and keeps its last cached values.
    if (!sticker)
        return;
    m_inPoint = sticker->GetInPoint();
    m_duration = sticker->GetOutPoint() - sticker->GetInPoint();
    m_scale = sticker->GetScale();
    m_rotation = sticker->GetRotationZ();
    m_translation = sticker->GetTranslation();
    // The cache keeps only the whole part, so -1.5 is stored as -1, while the engine keeps its own
    // float.
    m_zValue = JNTruncatedZValue(sticker->GetZValue());
    m_horizontalFlip = sticker->GetHorizontalFlip();
    m_verticalFlip = sticker->GetVerticalFlip();
    // The image path is a parameter of the sticker's effect instance, which may be absent; the
    // cache is then set to an empty string, replacing any earlier path.
    m_customImage =
        sticker->GetInstance() ? sticker->GetInstance()->GetParamString("Ext Image1") : CNvString();
    // One volume is cached for both channels: the left gain goes straight into m_volume and the
    // right one is read only because the call delivers both.
    float right = 0.0f;
    sticker->GetVolumeGain(&m_volume, &right);
    m_opacity = sticker->GetOpacity();
    m_clipAffinity = sticker->IsClipAffinityEnabled();
}

void CJNTrackSticker::getEngineObject(CNvProjTrackAnimatedSticker** sticker) const
{
    // Nothing is written when detached, so callers should start from a null pointer; a pointer
    // they do receive carries a reference they must Release.
    if (!sticker || !m_engineSticker)
        return;
    m_engineSticker->AddRef();
    *sticker = m_engineSticker;
}

int64_t CJNTrackSticker::getInPoint() const
{
    return m_engineSticker ? m_engineSticker->GetInPoint() : m_inPoint;
}

int64_t CJNTrackSticker::getDuration() const
{
    return m_engineSticker ? m_engineSticker->GetOutPoint() - m_engineSticker->GetInPoint() : m_duration;
}

int64_t CJNTrackSticker::changeInPoint(int64_t inPoint)
{
    return JNChangeItemInPoint(m_engineSticker, inPoint, &m_inPoint, &m_duration);
}

int64_t CJNTrackSticker::changeOutPoint(int64_t outPoint)
{
    // The returned out-point is read from the engine after the change, so it can differ from the
    // one requested.
    return JNChangeItemOutPoint(m_engineSticker, outPoint, &m_inPoint, &m_duration);
}

void CJNTrackSticker::movePosition(int64_t offset)
{
    // Only the cached in-point is refreshed; the cached duration is kept because a move is not
    // expected to alter the length.
    JNMoveItem(m_engineSticker, offset, &m_inPoint);
}

QString CJNTrackSticker::getPackageId() const
{
    return m_packageId;
}

QString CJNTrackSticker::getCustomImage() const
{
    // Answers from the cache even while attached, so it shows the image as it was when the engine
    // object was set.
    return m_customImage;
}

bool CJNTrackSticker::applyStickerInAnimation(const QString& packageId)
{
    // A refusal returns before the cache is touched, leaving the previous animation id in place.
    // The out and period animations work the same way.
    if (!m_engineSticker || !m_engineSticker->ApplyInAnimation(packageId))
        return false;
    // The id is read back, so the cache matches what the engine reports and not merely what was
    // requested.
    m_inAnimationId = m_engineSticker->GetInAnimationId();
    return true;
}

bool CJNTrackSticker::applyStickerOutAnimation(const QString& packageId)
{
    if (!m_engineSticker || !m_engineSticker->ApplyOutAnimation(packageId))
        return false;
    m_outAnimationId = m_engineSticker->GetOutAnimationId();
    return true;
}

bool CJNTrackSticker::applyStickerPeriodAnimation(const QString& packageId)
{
    if (!m_engineSticker || !m_engineSticker->ApplyPeriodAnimation(packageId))
        return false;
    m_periodAnimationId = m_engineSticker->GetPeriodAnimationId();
    return true;
}

QString CJNTrackSticker::getInAnimationId() const
{
    return m_engineSticker ? m_engineSticker->GetInAnimationId() : m_inAnimationId;
}

QString CJNTrackSticker::getOutAnimationId() const
{
    return m_engineSticker ? m_engineSticker->GetOutAnimationId() : m_outAnimationId;
}

QString CJNTrackSticker::getPeriodAnimationId() const
{
    return m_engineSticker ? m_engineSticker->GetPeriodAnimationId() : m_periodAnimationId;
}

void CJNTrackSticker::setAnimationPeriod(int32_t periodMs)
{
    // The cached period changes only if the engine accepts the value; a detached wrapper ignores
    // the call. Both animation durations below follow the same rule.
    if (m_engineSticker && m_engineSticker->SetAnimationPeriod(periodMs))
        m_animationPeriod = periodMs;
}

void CJNTrackSticker::setInAnimationDuration(int32_t durationMs)
{
    if (m_engineSticker && m_engineSticker->SetInAnimationDuration(durationMs))
        m_inAnimationDuration = durationMs;
}

void CJNTrackSticker::setOutAnimationDuration(int32_t durationMs)
{
    if (m_engineSticker && m_engineSticker->SetOutAnimationDuration(durationMs))
        m_outAnimationDuration = durationMs;
}

int32_t CJNTrackSticker::getAnimationPeriod() const
{
    return m_engineSticker ? m_engineSticker->GetAnimationPeriod() : m_animationPeriod;
}

int32_t CJNTrackSticker::getInAnimationDuration() const
{
    return m_engineSticker ? m_engineSticker->GetInAnimationDuration() : m_inAnimationDuration;
}

int32_t CJNTrackSticker::getOutAnimationDuration() const
{
    return m_engineSticker ? m_engineSticker->GetOutAnimationDuration() : m_outAnimationDuration;
}

void CJNTrackSticker::setScale(float scale)
{
    // The null test comes first, so a detached wrapper returns silently and the log line for a
    // non-finite value appears only while attached.
    if (!m_engineSticker || !JNCheckFinite("CJNTrackSticker::setScale", scale))
        return;
    // Scale, rotation and opacity are cached as passed, but only once the engine has accepted
    // them.
    if (m_engineSticker->SetScale(scale))
        m_scale = scale;
}

float CJNTrackSticker::getScale() const
{
    return m_engineSticker ? m_engineSticker->GetScale() : m_scale;
}

void CJNTrackSticker::setRotation(float degrees)
{
    if (!m_engineSticker || !JNCheckFinite("CJNTrackSticker::setRotation", degrees))
        return;
    if (m_engineSticker->SetRotationZ(degrees))
        m_rotation = degrees;
}

float CJNTrackSticker::getRotation() const
{
    return m_engineSticker ? m_engineSticker->GetRotationZ() : m_rotation;
}

void CJNTrackSticker::setTranslation(const QPointF& translation)
{
    if (!m_engineSticker || !JNCheckFinite("CJNTrackSticker::setTranslation", translation))
        return;
    m_engineSticker->SetTranslation(translation);
    // The translation is read back because no result of the call is tested; the cache therefore
    // follows the engine even if the point was adjusted.
    m_translation = m_engineSticker->GetTranslation();
}

QPointF CJNTrackSticker::getTranslation() const
{
    return m_engineSticker ? m_engineSticker->GetTranslation() : m_translation;
}

void CJNTrackSticker::translate(const QPointF& offset)
{
    if (!m_engineSticker || !JNCheckFinite("CJNTrackSticker::translate", offset))
        return;
    // The engine adds the offset itself, so the new absolute position has to be fetched
    // afterwards. The shared caption helper does not fit here, as it calls caption methods with
    // other names.
    m_engineSticker->TranslateAnimatedSticker(offset);
    m_translation = m_engineSticker->GetTranslation();
}

void CJNTrackSticker::setHorizontalFlip(bool flip)
{
    if (m_engineSticker && m_engineSticker->SetHorizontalFlip(flip))
        m_horizontalFlip = flip;
}

bool CJNTrackSticker::isHorizontalFlip() const
{
    return m_engineSticker ? m_engineSticker->GetHorizontalFlip() : m_horizontalFlip;
}

void CJNTrackSticker::setVerticalFlip(bool flip)
{
    if (m_engineSticker && m_engineSticker->SetVerticalFlip(flip))
        m_verticalFlip = flip;
}

bool CJNTrackSticker::isVerticalFlip() const
{
    return m_engineSticker ? m_engineSticker->GetVerticalFlip() : m_verticalFlip;
}

void CJNTrackSticker::setOpacity(float opacity)
{
    if (!m_engineSticker || !JNCheckFinite("CJNTrackSticker::setOpacity", opacity))
        return;
    if (m_engineSticker->SetOpacity(opacity))
        m_opacity = opacity;
}

float CJNTrackSticker::getOpacity() const
{
    return m_engineSticker ? m_engineSticker->GetOpacity() : m_opacity;
}

void CJNTrackSticker::setZValue(float z)
{
    if (!m_engineSticker || !JNCheckFinite("CJNTrackSticker::setZValue", z))
        return;
    m_engineSticker->SetZValue(z);
    // The engine receives the full float and the cache the truncated value, so after setting 3.8 a
    // detached getZValue answers 3.0.
    m_zValue = JNTruncatedZValue(z);
}

float CJNTrackSticker::getZValue() const
{
    return m_engineSticker ? m_engineSticker->GetZValue() : float(m_zValue);
}

void CJNTrackSticker::setClipAffinity(bool enabled)
{
    if (!m_engineSticker)
        return;
    m_engineSticker->SetClipAffinityEnabled(enabled);
    m_clipAffinity = enabled;
}

bool CJNTrackSticker::getClipAffinity() const
{
    return m_engineSticker ? m_engineSticker->IsClipAffinityEnabled() : m_clipAffinity;
}

void CJNTrackSticker::setVolume(float volume)
{
    if (!JNCheckFinite("CJNTrackSticker::setVolume", volume))
        return;
    // Stored before the test for an engine object, so a volume set while detached is what
    // getVolume returns. A later attach replaces it with the engine's left gain.
    m_volume = volume;
    if (m_engineSticker)
        m_engineSticker->SetVolumeGain(volume, volume);
}

float CJNTrackSticker::getVolume() const
{
    if (!m_engineSticker)
        return m_volume;
    float left = 0.0f;
    float right = 0.0f;
    m_engineSticker->GetVolumeGain(&left, &right);
    // The left channel stands for both, which matches setVolume writing one gain to each. If the
    // engine holds 0.5 left and 0.8 right, the answer is 0.5.
    return left;
}

bool CJNTrackSticker::hasAudio() const
{
    // There is no cached answer for this one: a detached sticker reports no sound, whatever it
    // reported before.
    return m_engineSticker && m_engineSticker->HasSound();
}

void CJNTrackSticker::getBoundingVertices(QVector<QPointF>& vertices) const
{
    // When detached, the vector keeps whatever the caller passed in, so an empty result can be
    // recognised only if it was empty beforehand.
    if (m_engineSticker)
        m_engineSticker->GetBoundingRectangleVertices(&vertices);
}
