/*
 * Keeps an engine compound caption and a local copy of its values together. Attaching fills the
 * copy from the engine; from then on getters of engine-held values ask the engine, and fall back
 * to the copy once it is detached. Setters work the other way round: the engine is changed first,
 * and where it reports a refusal the copy keeps its old value. Timing changes and relative
 * transforms pass through shared helpers that read the engine back into the copy. The display name
 * and the constructor's package id live here alone and are not taken from the engine.
 */
#include "app/model/jn_track_compound_caption.h"

#include "app/model/jn_track_item_values.h"
#include "engine/project/nv_proj_track_sticker.h"

// The package id given here stays for the wrapper's life. Attaching an engine object replaces the
// in-point and duration, but the engine's own package id is stored separately, as the style id.
CJNTrackCompoundCaption::CJNTrackCompoundCaption(int64_t inPoint, int64_t duration, const QString& packageId)
    : m_inPoint(inPoint), m_duration(duration), m_packageId(packageId)
{
}

CJNTrackCompoundCaption::~CJNTrackCompoundCaption()
{
    // Gives back the one reference taken in setEngineObject; other holders of the engine object
    // keep theirs.
    if (m_engineCaption)
        m_engineCaption->Release();
}

void CJNTrackCompoundCaption::setEngineObject(CNvProjTrackCompoundCaption* compoundCaption)
{
    // The new reference first: attaching the object already held must not free it.
    if (compoundCaption)
        compoundCaption->AddRef();
    if (m_engineCaption)
        m_engineCaption->Release();
    m_engineCaption = compoundCaption;
    // Passing null is how a wrapper is detached: the old reference is already gone, and the cached
    // values stay as they were for the getters to answer from.
    if (!compoundCaption)
        return;
    const int32_t count = compoundCaption->GetCaptionCount();
    for (int32_t i = 0; i < count; ++i) {
        // A second attach adds only indices not seen before: with 0 and 1 cached and a count of 3,
        // only item 2 is read. Existing entries change through the item setters instead.
        if (m_items.contains(i))
            continue;
        SItem item;
        item.text = compoundCaption->GetText(i);
        item.textColor = compoundCaption->GetTextColor(i);
        item.fontFamily = compoundCaption->GetFontFamily(i);
        m_items.insert(i, item);
    }
    m_inPoint = compoundCaption->GetInPoint();
    // The engine offers two end points where the wrapper keeps a length: 1000000 and 3500000 give
    // 2500000.
    m_duration = compoundCaption->GetOutPoint() - compoundCaption->GetInPoint();
    m_anchor = compoundCaption->GetAnchorPoint();
    m_scaleX = compoundCaption->GetScaleX();
    m_scaleY = compoundCaption->GetScaleY();
    m_rotation = compoundCaption->GetRotationZ();
    m_translation = compoundCaption->GetCaptionTranslation();
    m_zValue = JNTruncatedZValue(compoundCaption->GetZValue());
    m_styleId = compoundCaption->GetPackageId();
    m_opacity = compoundCaption->GetOpacity();
    m_clipAffinity = compoundCaption->IsClipAffinityEnabled();
}

void CJNTrackCompoundCaption::getEngineObject(CNvProjTrackCompoundCaption** compoundCaption) const
{
    // The caller should set its pointer to null beforehand, since that is the only sign that
    // nothing was handed out, and must Release what it receives.
    if (!compoundCaption || !m_engineCaption)
        return;
    m_engineCaption->AddRef();
    *compoundCaption = m_engineCaption;
}

QString CJNTrackCompoundCaption::getDisplayName() const
{
    return m_displayName;
}

void CJNTrackCompoundCaption::setDisplayName(const QString& name)
{
    m_displayName = name;
}

QString CJNTrackCompoundCaption::getPackageId() const
{
    return m_packageId;
}

// Text items.

int32_t CJNTrackCompoundCaption::getCaptionItemCount() const
{
    // Detached, the count is the number of cached entries, so a wrapper that was never attached
    // reports 0.
    return m_engineCaption ? m_engineCaption->GetCaptionCount() : int32_t(m_items.size());
}

QString CJNTrackCompoundCaption::getText(int32_t index) const
{
    // The index goes to the engine unchecked; only the cached path deals with an unknown index
    // itself, by returning an empty string.
    if (m_engineCaption)
        return m_engineCaption->GetText(index);
    return m_items.contains(index) ? m_items.value(index).text : QString();
}

bool CJNTrackCompoundCaption::setText(int32_t index, const QString& text)
{
    // Evaluation stops at a missing engine object, and a refused text returns before the cache is
    // touched.
    if (!m_engineCaption || !m_engineCaption->SetText(index, text))
        return false;
    // Only an existing entry is updated. An index the cache does not hold is not added, yet the
    // call still returns true because the engine took the text.
    auto it = m_items.find(index);
    if (it != m_items.end())
        it->text = text;
    return true;
}

QString CJNTrackCompoundCaption::getFontFamily(int32_t index) const
{
    if (m_engineCaption)
        return m_engineCaption->GetFontFamily(index);
    return m_items.contains(index) ? m_items.value(index).fontFamily : QString();
}

bool CJNTrackCompoundCaption::setFontFamily(int32_t index, const QString& family)
{
    if (!m_engineCaption || !m_engineCaption->SetFontFamily(index, family))
        return false;
    auto it = m_items.find(index);
    if (it != m_items.end())
        it->fontFamily = family;
    return true;
}

SNvColor CJNTrackCompoundCaption::getTextColor(int32_t index) const
{
    if (m_engineCaption)
        return m_engineCaption->GetTextColor(index);
    return m_items.contains(index) ? m_items.value(index).textColor : SNvColor();
}

bool CJNTrackCompoundCaption::setTextColor(int32_t index, const SNvColor& color)
{
    if (!m_engineCaption || !m_engineCaption->SetTextColor(index, color))
        return false;
    auto it = m_items.find(index);
    // Read back from the engine, so the cache holds the colour as the engine reports it; text and
    // font family are cached as passed.
    if (it != m_items.end())
        it->textColor = m_engineCaption->GetTextColor(index);
    return true;
}

// Transform and look.

QPointF CJNTrackCompoundCaption::getAnchor() const
{
    return m_engineCaption ? m_engineCaption->GetAnchorPoint() : m_anchor;
}

void CJNTrackCompoundCaption::setAnchor(const QPointF& anchor)
{
    // The order of the conditions matters: the null test guards the engine call, a point that is
    // not finite is stopped before it reaches the engine, and the cache is written only after the
    // engine accepts. Rotation, both scales and opacity follow the same pattern.
    if (m_engineCaption && JNCheckFinite("CJNTrackCompoundCaption::setAnchor", anchor) &&
        m_engineCaption->SetAnchorPoint(anchor))
        m_anchor = anchor;
}

QPointF CJNTrackCompoundCaption::getTranslation() const
{
    return m_engineCaption ? m_engineCaption->GetCaptionTranslation() : m_translation;
}

void CJNTrackCompoundCaption::setTranslation(const QPointF& translation)
{
    if (m_engineCaption && JNCheckFinite("CJNTrackCompoundCaption::setTranslation", translation)) {
        m_engineCaption->SetCaptionTranslation(translation);
        // No result is tested here, so the cache takes whatever translation the engine now holds,
        // even if it differs from the requested one.
        m_translation = m_engineCaption->GetCaptionTranslation();
    }
}

float CJNTrackCompoundCaption::getRotation() const
{
    return m_engineCaption ? m_engineCaption->GetRotationZ() : m_rotation;
}

void CJNTrackCompoundCaption::setRotation(float degrees)
{
    if (m_engineCaption && JNCheckFinite("CJNTrackCompoundCaption::setRotation", degrees) &&
        m_engineCaption->SetRotationZ(degrees))
        m_rotation = degrees;
}

float CJNTrackCompoundCaption::getScaleX() const
{
    return m_engineCaption ? m_engineCaption->GetScaleX() : m_scaleX;
}

void CJNTrackCompoundCaption::setScaleX(float scale)
{
    if (m_engineCaption && JNCheckFinite("CJNTrackCompoundCaption::setScaleX", scale) &&
        m_engineCaption->SetScaleX(scale))
        m_scaleX = scale;
}

float CJNTrackCompoundCaption::getScaleY() const
{
    return m_engineCaption ? m_engineCaption->GetScaleY() : m_scaleY;
}

void CJNTrackCompoundCaption::setScaleY(float scale)
{
    if (m_engineCaption && JNCheckFinite("CJNTrackCompoundCaption::setScaleY", scale) &&
        m_engineCaption->SetScaleY(scale))
        m_scaleY = scale;
}

float CJNTrackCompoundCaption::getZValue() const
{
    // The cache is an integer, so a z-value of 2.7 reads as 2.7 while attached and as 2.0 once
    // detached.
    return m_engineCaption ? m_engineCaption->GetZValue() : float(m_zValue);
}

void CJNTrackCompoundCaption::setZValue(float z)
{
    if (!m_engineCaption || !JNCheckFinite("CJNTrackCompoundCaption::setZValue", z))
        return;
    m_engineCaption->SetZValue(z);
    m_zValue = JNTruncatedZValue(z);
}

float CJNTrackCompoundCaption::getOpacity() const
{
    return m_engineCaption ? m_engineCaption->GetOpacity() : m_opacity;
}

void CJNTrackCompoundCaption::setOpacity(float opacity)
{
    if (m_engineCaption && JNCheckFinite("CJNTrackCompoundCaption::setOpacity", opacity) &&
        m_engineCaption->SetOpacity(opacity))
        m_opacity = opacity;
}

bool CJNTrackCompoundCaption::getClipAffinity() const
{
    return m_engineCaption ? m_engineCaption->IsClipAffinityEnabled() : m_clipAffinity;
}

void CJNTrackCompoundCaption::setClipAffinity(bool enabled)
{
    if (!m_engineCaption)
        return;
    m_engineCaption->SetClipAffinityEnabled(enabled);
    m_clipAffinity = enabled;
}

QString CJNTrackCompoundCaption::getStyleId() const
{
    // This id comes from the engine object and is independent of the one getPackageId returns.
    return m_engineCaption ? m_engineCaption->GetPackageId() : m_styleId;
}

void CJNTrackCompoundCaption::translate(const QPointF& offset)
{
    // The helper tests for null and for finite values itself, so a detached wrapper can simply
    // pass its null pointer.
    JNTranslateCaption(m_engineCaption, "CJNTrackCompoundCaption::translate", offset, &m_translation);
}

void CJNTrackCompoundCaption::rotate(float degrees, const QPointF& centre)
{
    // Turning about an arbitrary centre can also shift the caption, so the cached translation is
    // refreshed along with the rotation.
    JNRotateCaption(m_engineCaption, "CJNTrackCompoundCaption::rotate", degrees, centre, &m_rotation,
                    &m_translation);
}

void CJNTrackCompoundCaption::scale(float factor, const QPointF& centre)
{
    // One factor serves both axes, but the two scales are read back separately because they can
    // differ.
    JNScaleCaption(m_engineCaption, "CJNTrackCompoundCaption::scale", factor, centre, &m_scaleX, &m_scaleY,
                   &m_translation);
}

// Timing.

int64_t CJNTrackCompoundCaption::getInPoint() const
{
    return m_engineCaption ? m_engineCaption->GetInPoint() : m_inPoint;
}

int64_t CJNTrackCompoundCaption::getDuration() const
{
    return m_engineCaption ? m_engineCaption->GetOutPoint() - m_engineCaption->GetInPoint() : m_duration;
}

int64_t CJNTrackCompoundCaption::changeInPoint(int64_t inPoint)
{
    // Moving one edge can change the length as well, so the helper refreshes both cached values.
    return JNChangeItemInPoint(m_engineCaption, inPoint, &m_inPoint, &m_duration);
}

int64_t CJNTrackCompoundCaption::changeOutPoint(int64_t outPoint)
{
    return JNChangeItemOutPoint(m_engineCaption, outPoint, &m_inPoint, &m_duration);
}

void CJNTrackCompoundCaption::movePosition(int64_t offset)
{
    // The cached duration is left alone, since a move is treated as shifting the item without
    // changing its length.
    JNMoveItem(m_engineCaption, offset, &m_inPoint);
}

// Geometry.

void CJNTrackCompoundCaption::getBoundingVertices(int32_t boundingType, const CNvTransform* transform,
                                                  QVector<QPointF>& vertices) const
{
    if (m_engineCaption)
        m_engineCaption->GetCompoundBoundingVertices(boundingType, transform, &vertices);
}

void CJNTrackCompoundCaption::getItemBoundingVertices(int32_t index, int32_t boundingType,
                                                      const CNvTransform* transform,
                                                      QVector<QPointF>& vertices) const
{
    if (m_engineCaption)
        m_engineCaption->GetCaptionBoundingVertices(index, boundingType, transform, &vertices);
}
