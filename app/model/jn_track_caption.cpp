/*
 * Keeps a model-side caption in step with an engine caption that may come and go. Attaching copies
 * the engine's state into member caches. After that, setters pass through to the engine and update
 * the matching cache, while getters ask the engine first and fall back to the cache when there is
 * none. Two operations build on those setters: one swaps a modular caption for a newly made styled
 * one, and the other turns a style record into colours, outline, shadow and background. Since
 * getters never write the cache, a detached caption answers with the values stored at the last
 * attach or by the last successful change made through this handle.
 */
#include "app/model/jn_track_caption.h"

#include "app/model/jn_track_item_values.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"

#include <QColor>
#include <QDebug>

#include <algorithm>

namespace {

// A percentage 0..100 as an 8-bit alpha, cut toward zero; outside values are clamped (in 64 bits, so
// that no percentage overflows).
int AlphaOfPercent(int32_t percent)
{
    // Widened before the multiplication, so the clamp sees the true product. For example 50 gives
    // 12750 / 100 = 127, 100 gives 255, and 150 gives 382, which is clamped to 255.
    return int(std::clamp<int64_t>(int64_t(percent) * 255 / 100, 0, 255));
}

// Maps QColor's 8-bit channels to floats from 0 to 1, alpha included: 255 becomes 1.0 and 51
// becomes 0.2. Any alpha must therefore be set on the QColor before this call.
SNvColor ColorOf(const QColor& c)
{
    return SNvColor{float(c.red()) / 255.0f, float(c.green()) / 255.0f, float(c.blue()) / 255.0f,
                    float(c.alpha()) / 255.0f};
}

// The colour a style record names; false (logged) for a name QColor does not know, whose colour is
// then left as it is rather than turned into black.
bool NamedColor(const QString& name, const char* field, QColor* color)
{
    // Parsed into a local first, so a failure leaves the caller's colour whole. Success replaces
    // the entire colour, alpha included, which is why callers set their own alpha only after this
    // call.
    const QColor parsed(name);
    if (!parsed.isValid()) {
        qWarning().noquote()
            << QString("CJNTrackCaption::applyStyleInfo: %1 \"%2\" is not a colour").arg(field, name);
        return false;
    }
    *color = parsed;
    return true;
}

} // namespace

// Starts detached: the text and times given here are only cached answers. Attaching an engine
// caption replaces the times, and also the text if that caption has a caption part.
CJNTrackCaption::CJNTrackCaption(const QString& text, int64_t inPoint, int64_t duration)
    : m_text(text), m_inPoint(inPoint), m_duration(duration)
{
}

// Gives back the one reference this handle holds. It does not remove the caption from its track;
// that takes an explicit RemoveCaption.
CJNTrackCaption::~CJNTrackCaption()
{
    if (m_engineCaption)
        m_engineCaption->Release();
}

// The pointer is borrowed: no reference is added, so callers must not release it. Fetch it again
// after setEngineObject, because it belongs to whichever engine caption was held at the time of
// the call.
CNvProjCaption* CJNTrackCaption::part() const
{
    return m_engineCaption ? m_engineCaption->GetCaption() : nullptr;
}

// The only place where m_engineCaption changes after construction, so the reference count is
// balanced here and in the destructor alone.
void CJNTrackCaption::setEngineObject(CNvProjTrackCaption* caption)
{
    // The new reference first: attaching the object already held must not free it.
    if (caption)
        caption->AddRef();
    if (m_engineCaption)
        m_engineCaption->Release();
    m_engineCaption = caption;
    // Detaching stops here and leaves the caches as they are; they are what the getters answer
    // with from now on.
    if (!caption)
        return;
    m_inPoint = caption->GetInPoint();
    // The engine keeps an in and an out point while this class caches a length: in 1000000 and out
    // 3500000 give a duration of 2500000.
    m_duration = caption->GetOutPoint() - caption->GetInPoint();
    // The cache is an integer, so it can't restore a fractional z value; code that needs the exact
    // one must ask the engine.
    m_zValue = JNTruncatedZValue(caption->GetZValue());
    m_clipAffinity = caption->IsClipAffinityEnabled();
    const CNvProjCaption* p = caption->GetCaption();
    // Without a caption part only the timing, z value and clip affinity are refreshed. The caches
    // below keep their earlier values, and the getters that go through part() answer with them.
    if (!p)
        return;
    m_modular = p->IsModular();
    m_text = p->GetText();
    m_anchor = p->GetAnchorPoint();
    m_scaleX = p->GetScaleX();
    m_scaleY = p->GetScaleY();
    m_rotation = p->GetRotationZ();
    m_translation = p->GetCaptionTranslation();
    m_fontFilePath = p->GetFontFilePath();
    m_fontSize = p->GetFontSize();
    m_textColor = p->GetTextColorValue();
    m_bold = p->GetBold();
    m_italic = p->GetItalic();
    m_underline = p->GetUnderline();
    m_verticalLayout = p->GetVerticalLayout();
    m_textAlignment = p->GetTextAlignment();
    m_verticalAlignment = p->GetTextVerticalAlignment();
    m_drawShadow = p->GetDrawShadow();
    m_shadowColor = p->GetShadowColor();
    m_shadowOffset = p->GetShadowOffset();
    m_shadowFeather = p->GetShadowFeather();
    m_drawOutline = p->GetDrawOutline();
    m_outlineColor = p->GetOutlineColor();
    m_outlineWidth = p->GetOutlineWidth();
    m_letterSpacingType = p->GetLetterSpacingType();
    m_letterSpacing = p->GetLetterSpacing();
    m_lineSpacing = p->GetLineSpacing();
    m_styleId = p->GetCaptionStyleId();
    m_contextId = p->GetCaptionContextId();
    m_rendererId = p->GetCaptionRendererId();
    m_animationId = p->GetCaptionAnimationId();
    m_inAnimationId = p->GetCaptionInAnimationId();
    m_outAnimationId = p->GetCaptionOutAnimationId();
    m_animationPeriod = p->GetCaptionAnimationPeriod();
    m_inAnimationDuration = p->GetCaptionInAnimationDuration();
    m_outAnimationDuration = p->GetCaptionOutAnimationDuration();
    m_opacity = p->GetOpacity();
    m_backgroundColor = p->GetBackgroundColor();
    m_backgroundRadius = p->GetBackgroundRadius();
}

// The caller owns the added reference and must release it. Because *caption is not written when
// detached, the caller should set it to null beforehand to be able to tell the two cases apart.
void CJNTrackCaption::getEngineObject(CNvProjTrackCaption** caption) const
{
    if (!caption || !m_engineCaption)
        return;
    m_engineCaption->AddRef();
    *caption = m_engineCaption;
}

// Packages.

bool CJNTrackCaption::applyCaptionStyle(const QString& packageId)
{
    CNvProjCaption* p = part();
    if (!p || !p->ApplyCaptionStyle(packageId, false))
        return false;
    // The id is read back rather than copied from packageId, so the cache holds what the engine
    // reports as its current style.
    m_styleId = p->GetCaptionStyleId();
    return true;
}

// For a modular caption the replacement is made and checked before the old caption is touched, so
// each refusal leaves this handle on its original caption. Only then are the handle switched, the
// old caption removed and the saved properties set again.
bool CJNTrackCaption::applyStylePackage(const QString& packageId)
{
    CNvProjCaption* p = part();
    if (!p || packageId.isEmpty())
        return false;
    if (!p->IsModular())
        return applyCaptionStyle(packageId);
    // One non-empty id among these four is enough to refuse. The renderer is not tested because it
    // can be carried over to the new caption further down.
    if (!p->GetCaptionContextId().isEmpty() || !p->GetCaptionAnimationId().isEmpty() ||
        !p->GetCaptionInAnimationId().isEmpty() || !p->GetCaptionOutAnimationId().isEmpty()) {
        qDebug().noquote() << "caption style not applied: the caption has a bubble or an animation";
        return false;
    }
    // The new caption has to be added to the same track, and AddCaption is called on the video
    // track type, so a caption whose track is missing or of another type is refused.
    auto* track = dynamic_cast<CNvProjVideoTrack*>(m_engineCaption->GetTrack());
    if (!track)
        return false;
    const int64_t in = m_engineCaption->GetInPoint();
    const int64_t out = m_engineCaption->GetOutPoint();
    CNvProjTrackCaption* made = nullptr;
    // Takes the length, not the out point, hence out - in. For a moment both captions are on the
    // track over the same time span.
    const bool ok = track->AddCaption(p->GetText(), in, out - in, false, packageId, &made);
    // Adopt takes over the reference that AddCaption handed out, so every return below gives it
    // back without an explicit Release.
    const CNvComPtr<CNvProjTrackCaption> styled = CNvComPtr<CNvProjTrackCaption>::Adopt(made);
    if (!ok || !styled)
        return false;
    // The track makes the caption even when the style is not usable: then it goes again.
    if (!styled->GetCaption() || styled->GetCaption()->GetCaptionStyleId() != packageId) {
        track->RemoveCaption(styled.Get());
        qDebug().noquote() << "caption style not usable:" << packageId;
        return false;
    }
    // Everything to be carried over is read before the switch. Afterwards the getters would answer
    // for the new caption, while p would still point into the old one.
    const QString renderer = p->GetCaptionRendererId();
    const QPointF anchor = getAnchor();
    const QPointF translation = getTranslation();
    const float scaleX = getScaleX(), scaleY = getScaleY(), rotation = getRotation(), opacity = getOpacity();
    // Taken from the engine as a float, since m_zValue holds just the truncated integer.
    const float z = m_engineCaption->GetZValue();
    const bool affinity = m_engineCaption->IsClipAffinityEnabled();
    // setEngineObject drops this handle's reference to the old caption, so a local one keeps the
    // object alive until RemoveCaption has been called with it.
    CNvComPtr<CNvProjTrackCaption> modular(m_engineCaption);
    // Attaching also refills the caches from the new caption, so the saved values have to be set
    // after this line or they would be overwritten.
    setEngineObject(styled.Get());
    track->RemoveCaption(modular.Get());
    // From here on the member setters reach the new caption, because part() looks it up afresh. An
    // empty id means there was no renderer to carry over. A refused renderer does not undo the
    // swap: the method still returns true.
    if (!renderer.isEmpty())
        applyCaptionRenderer(renderer);
    setAnchor(anchor);
    setScaleX(scaleX);
    setScaleY(scaleY);
    setRotation(rotation);
    setTranslation(translation);
    setOpacity(opacity);
    setZValue(z);
    setClipAffinity(affinity);
    return true;
}

bool CJNTrackCaption::applyCaptionRenderer(const QString& packageId)
{
    CNvProjCaption* p = part();
    if (!p || !p->ApplyCaptionRenderer(packageId))
        return false;
    m_rendererId = p->GetCaptionRendererId();
    return true;
}

bool CJNTrackCaption::applyCaptionContext(const QString& packageId)
{
    CNvProjCaption* p = part();
    if (!p || !p->ApplyCaptionContext(packageId))
        return false;
    m_contextId = p->GetCaptionContextId();
    return true;
}

bool CJNTrackCaption::applyCaptionAnimation(const QString& packageId)
{
    CNvProjCaption* p = part();
    if (!p || !p->ApplyCaptionAnimation(packageId))
        return false;
    m_animationId = p->GetCaptionAnimationId();
    return true;
}

bool CJNTrackCaption::applyCaptionInAnimation(const QString& packageId)
{
    CNvProjCaption* p = part();
    if (!p || !p->ApplyCaptionInAnimation(packageId))
        return false;
    m_inAnimationId = p->GetCaptionInAnimationId();
    return true;
}

bool CJNTrackCaption::applyCaptionOutAnimation(const QString& packageId)
{
    CNvProjCaption* p = part();
    if (!p || !p->ApplyCaptionOutAnimation(packageId))
        return false;
    m_outAnimationId = p->GetCaptionOutAnimationId();
    return true;
}

QString CJNTrackCaption::getStyleId() const
{
    // The engine's answer wins whenever there is a caption part, even if the cache differs. The
    // same pattern serves the other getters.
    return part() ? part()->GetCaptionStyleId() : m_styleId;
}

QString CJNTrackCaption::getRendererId() const
{
    return part() ? part()->GetCaptionRendererId() : m_rendererId;
}

QString CJNTrackCaption::getContextId() const
{
    return part() ? part()->GetCaptionContextId() : m_contextId;
}

QString CJNTrackCaption::getAnimationId() const
{
    return part() ? part()->GetCaptionAnimationId() : m_animationId;
}

QString CJNTrackCaption::getInAnimationId() const
{
    return part() ? part()->GetCaptionInAnimationId() : m_inAnimationId;
}

QString CJNTrackCaption::getOutAnimationId() const
{
    return part() ? part()->GetCaptionOutAnimationId() : m_outAnimationId;
}

bool CJNTrackCaption::isModular() const
{
    return part() ? part()->IsModular() : m_modular;
}

// Timing.

int64_t CJNTrackCaption::getInPoint() const
{
    return m_engineCaption ? m_engineCaption->GetInPoint() : m_inPoint;
}

int64_t CJNTrackCaption::getDuration() const
{
    return m_engineCaption ? m_engineCaption->GetOutPoint() - m_engineCaption->GetInPoint() : m_duration;
}

int64_t CJNTrackCaption::changeInPoint(int64_t inPoint)
{
    // Both caches are handed over because moving one end of the caption changes its length as
    // well: with the out point at 5000000, moving the in point from 1000000 to 2000000 cuts the
    // duration from 4000000 to 3000000.
    return JNChangeItemInPoint(m_engineCaption, inPoint, &m_inPoint, &m_duration);
}

int64_t CJNTrackCaption::changeOutPoint(int64_t outPoint)
{
    return JNChangeItemOutPoint(m_engineCaption, outPoint, &m_inPoint, &m_duration);
}

void CJNTrackCaption::movePosition(int64_t offset)
{
    // A shift moves both ends by the same amount, so the duration cache needs no update and is not
    // passed.
    JNMoveItem(m_engineCaption, offset, &m_inPoint);
}

void CJNTrackCaption::setAnimationPeriod(int32_t periodMs)
{
    if (CNvProjCaption* p = part()) {
        p->SetCaptionAnimationPeriod(periodMs);
        // Read back because the engine may bound the period; caching periodMs itself could leave a
        // value that was never in force. The in and out durations below follow the same rule.
        m_animationPeriod = p->GetCaptionAnimationPeriod();
    }
}

void CJNTrackCaption::setInAnimationDuration(int32_t durationMs)
{
    if (CNvProjCaption* p = part()) {
        p->SetCaptionInAnimationDuration(durationMs);
        m_inAnimationDuration = p->GetCaptionInAnimationDuration();
    }
}

void CJNTrackCaption::setOutAnimationDuration(int32_t durationMs)
{
    if (CNvProjCaption* p = part()) {
        p->SetCaptionOutAnimationDuration(durationMs);
        m_outAnimationDuration = p->GetCaptionOutAnimationDuration();
    }
}

int32_t CJNTrackCaption::getAnimationPeriod() const
{
    return part() ? part()->GetCaptionAnimationPeriod() : m_animationPeriod;
}

int32_t CJNTrackCaption::getInAnimationDuration() const
{
    return part() ? part()->GetCaptionInAnimationDuration() : m_inAnimationDuration;
}

int32_t CJNTrackCaption::getOutAnimationDuration() const
{
    return part() ? part()->GetCaptionOutAnimationDuration() : m_outAnimationDuration;
}

// Properties.

QString CJNTrackCaption::getText() const
{
    return part() ? part()->GetText() : m_text;
}

void CJNTrackCaption::setText(const QString& text)
{
    // When detached nothing happens, not even to m_text, so a text set now is not remembered for a
    // later attach.
    if (CNvProjCaption* p = part()) {
        p->SetText(text);
        m_text = p->GetText();
    }
}

QString CJNTrackCaption::getFontFilePath() const
{
    return part() ? part()->GetFontFilePath() : m_fontFilePath;
}

void CJNTrackCaption::setFontByFilePath(const QString& path)
{
    CNvProjCaption* p = part();
    // SetFontFilePath reports success, so the path is cached only when it was accepted; a refusal
    // leaves the earlier path in place.
    if (p && p->SetFontFilePath(path))
        m_fontFilePath = path;
}

SNvColor CJNTrackCaption::getTextColor() const
{
    return part() ? part()->GetTextColorValue() : m_textColor;
}

void CJNTrackCaption::setTextColor(const SNvColor& color)
{
    if (CNvProjCaption* p = part()) {
        p->SetTextColorValue(color);
        m_textColor = p->GetTextColorValue();
    }
}

bool CJNTrackCaption::isBold() const
{
    return part() ? part()->GetBold() : m_bold;
}

void CJNTrackCaption::setBold(bool bold)
{
    if (CNvProjCaption* p = part()) {
        p->SetBold(bold);
        // Cached as given, without reading back, as are italic, underline, letter spacing type and
        // outline colour.
        m_bold = bold;
    }
}

bool CJNTrackCaption::isItalic() const
{
    return part() ? part()->GetItalic() : m_italic;
}

void CJNTrackCaption::setItalic(bool italic)
{
    if (CNvProjCaption* p = part()) {
        p->SetItalic(italic);
        m_italic = italic;
    }
}

bool CJNTrackCaption::isUnderline() const
{
    return part() ? part()->GetUnderline() : m_underline;
}

void CJNTrackCaption::setUnderline(bool underline)
{
    if (CNvProjCaption* p = part()) {
        p->SetUnderline(underline);
        m_underline = underline;
    }
}

bool CJNTrackCaption::isVerticalLayout() const
{
    return part() ? part()->GetVerticalLayout() : m_verticalLayout;
}

void CJNTrackCaption::setVerticalLayout(bool vertical)
{
    if (CNvProjCaption* p = part()) {
        p->SetVerticalLayout(vertical);
        m_verticalLayout = p->GetVerticalLayout();
    }
}

int32_t CJNTrackCaption::getTextAlignment() const
{
    return part() ? part()->GetTextAlignment() : m_textAlignment;
}

void CJNTrackCaption::setTextAlignment(int32_t alignment)
{
    if (CNvProjCaption* p = part()) {
        p->SetTextAlignment(alignment);
        m_textAlignment = p->GetTextAlignment();
    }
}

int32_t CJNTrackCaption::getLetterSpacingType() const
{
    return part() ? part()->GetLetterSpacingType() : m_letterSpacingType;
}

void CJNTrackCaption::setLetterSpacingType(int32_t type)
{
    if (CNvProjCaption* p = part()) {
        p->SetLetterSpacingType(type);
        m_letterSpacingType = type;
    }
}

float CJNTrackCaption::getLetterSpacing() const
{
    return part() ? part()->GetLetterSpacing() : m_letterSpacing;
}

void CJNTrackCaption::setLetterSpacing(float spacing)
{
    CNvProjCaption* p = part();
    // The order of the tests matters: p must be non-null before it is used, and a value that fails
    // the finite check must not reach the engine. The cache changes only if the engine accepts the
    // value too, so it never records a refused spacing.
    if (p && JNCheckFinite("CJNTrackCaption::setLetterSpacing", spacing) && p->SetLetterSpacing(spacing))
        m_letterSpacing = spacing;
}

float CJNTrackCaption::getLineSpacing() const
{
    return part() ? part()->GetLineSpacing() : m_lineSpacing;
}

void CJNTrackCaption::setLineSpacing(float spacing)
{
    CNvProjCaption* p = part();
    if (p && JNCheckFinite("CJNTrackCaption::setLineSpacing", spacing) && p->SetLineSpacing(spacing))
        m_lineSpacing = spacing;
}

bool CJNTrackCaption::isDrawOutline() const
{
    return part() ? part()->GetDrawOutline() : m_drawOutline;
}

void CJNTrackCaption::setDrawOutline(bool draw)
{
    if (CNvProjCaption* p = part()) {
        p->SetDrawOutline(draw);
        m_drawOutline = p->GetDrawOutline();
    }
}

SNvColor CJNTrackCaption::getOutlineColor() const
{
    return part() ? part()->GetOutlineColor() : m_outlineColor;
}

void CJNTrackCaption::setOutlineColor(const SNvColor& color)
{
    if (CNvProjCaption* p = part()) {
        p->SetOutlineColor(color);
        m_outlineColor = color;
    }
}

float CJNTrackCaption::getOutlineWidth() const
{
    return part() ? part()->GetOutlineWidth() : m_outlineWidth;
}

void CJNTrackCaption::setOutlineWidth(float width)
{
    CNvProjCaption* p = part();
    if (p && JNCheckFinite("CJNTrackCaption::setOutlineWidth", width)) {
        p->SetOutlineWidth(width);
        // SetOutlineWidth gives no result to test, so the cache takes the width the engine now
        // reports, which may differ from the one passed in.
        m_outlineWidth = p->GetOutlineWidth();
    }
}

void CJNTrackCaption::setDrawShadow(bool draw)
{
    if (CNvProjCaption* p = part()) {
        p->SetDrawShadow(draw);
        m_drawShadow = p->GetDrawShadow();
    }
}

void CJNTrackCaption::setShadowColor(const SNvColor& color)
{
    if (CNvProjCaption* p = part()) {
        p->SetShadowColor(color);
        m_shadowColor = p->GetShadowColor();
    }
}

void CJNTrackCaption::setShadowOffset(const QPointF& offset)
{
    CNvProjCaption* p = part();
    // The point goes through the same three gates as the single floats: attached, finite, accepted
    // by the engine.
    if (p && JNCheckFinite("CJNTrackCaption::setShadowOffset", offset) && p->SetShadowOffset(offset))
        m_shadowOffset = offset;
}

void CJNTrackCaption::setShadowFeather(float feather)
{
    CNvProjCaption* p = part();
    if (p && JNCheckFinite("CJNTrackCaption::setShadowFeather", feather)) {
        p->SetShadowFeather(feather);
        m_shadowFeather = p->GetShadowFeather();
    }
}

SNvColor CJNTrackCaption::getBackgroundColor() const
{
    return part() ? part()->GetBackgroundColor() : m_backgroundColor;
}

void CJNTrackCaption::setBackgroundColor(const SNvColor& color)
{
    if (CNvProjCaption* p = part()) {
        p->SetBackgroundColor(color);
        m_backgroundColor = p->GetBackgroundColor();
    }
}

float CJNTrackCaption::getBackgroundRadius() const
{
    return part() ? part()->GetBackgroundRadius() : m_backgroundRadius;
}

void CJNTrackCaption::setBackgroundRadius(float radius)
{
    CNvProjCaption* p = part();
    if (p && JNCheckFinite("CJNTrackCaption::setBackgroundRadius", radius)) {
        p->SetBackgroundRadius(radius);
        m_backgroundRadius = p->GetBackgroundRadius();
    }
}

float CJNTrackCaption::getOpacity() const
{
    return part() ? part()->GetOpacity() : m_opacity;
}

void CJNTrackCaption::setOpacity(float opacity)
{
    CNvProjCaption* p = part();
    if (p && JNCheckFinite("CJNTrackCaption::setOpacity", opacity) && p->SetOpacity(opacity))
        m_opacity = opacity;
}

QPointF CJNTrackCaption::getAnchor() const
{
    return part() ? part()->GetAnchorPoint() : m_anchor;
}

void CJNTrackCaption::setAnchor(const QPointF& anchor)
{
    CNvProjCaption* p = part();
    if (p && JNCheckFinite("CJNTrackCaption::setAnchor", anchor) && p->SetAnchorPoint(anchor))
        m_anchor = anchor;
}

float CJNTrackCaption::getScaleX() const
{
    return part() ? part()->GetScaleX() : m_scaleX;
}

void CJNTrackCaption::setScaleX(float scale)
{
    CNvProjCaption* p = part();
    if (p && JNCheckFinite("CJNTrackCaption::setScaleX", scale) && p->SetScaleX(scale))
        m_scaleX = scale;
}

float CJNTrackCaption::getScaleY() const
{
    return part() ? part()->GetScaleY() : m_scaleY;
}

void CJNTrackCaption::setScaleY(float scale)
{
    CNvProjCaption* p = part();
    if (p && JNCheckFinite("CJNTrackCaption::setScaleY", scale) && p->SetScaleY(scale))
        m_scaleY = scale;
}

float CJNTrackCaption::getRotation() const
{
    return part() ? part()->GetRotationZ() : m_rotation;
}

void CJNTrackCaption::setRotation(float degrees)
{
    CNvProjCaption* p = part();
    if (p && JNCheckFinite("CJNTrackCaption::setRotation", degrees) && p->SetRotationZ(degrees))
        m_rotation = degrees;
}

QPointF CJNTrackCaption::getTranslation() const
{
    return part() ? part()->GetCaptionTranslation() : m_translation;
}

void CJNTrackCaption::setTranslation(const QPointF& translation)
{
    CNvProjCaption* p = part();
    if (p && JNCheckFinite("CJNTrackCaption::setTranslation", translation)) {
        p->SetCaptionTranslation(translation);
        // Read back rather than stored as given, unlike the anchor, scale and rotation, whose
        // engine setters report success.
        m_translation = p->GetCaptionTranslation();
    }
}

void CJNTrackCaption::setZValue(float z)
{
    // Tests the track caption, not part(): z value and clip affinity belong to the track caption
    // and can be set even if it has no caption part.
    if (!m_engineCaption || !JNCheckFinite("CJNTrackCaption::setZValue", z))
        return;
    m_engineCaption->SetZValue(z);
    m_zValue = JNTruncatedZValue(z);
}

void CJNTrackCaption::setClipAffinity(bool enabled)
{
    if (!m_engineCaption)
        return;
    m_engineCaption->SetClipAffinityEnabled(enabled);
    m_clipAffinity = enabled;
}

void CJNTrackCaption::translate(const QPointF& offset)
{
    // part() may be null here and is passed on as such. The cache goes along by address so that
    // the helper can update it together with the engine value.
    JNTranslateCaption(part(), "CJNTrackCaption::translate", offset, &m_translation);
}

void CJNTrackCaption::rotate(float degrees, const QPointF& centre)
{
    // Turning about a centre other than the caption's own anchor also shifts it, so the
    // translation cache is passed next to the rotation.
    JNRotateCaption(part(), "CJNTrackCaption::rotate", degrees, centre, &m_rotation, &m_translation);
}

void CJNTrackCaption::scale(float factor, const QPointF& centre)
{
    // One factor serves both axes, and scaling about a centre can move the caption as well, hence
    // three caches.
    JNScaleCaption(part(), "CJNTrackCaption::scale", factor, centre, &m_scaleX, &m_scaleY, &m_translation);
}

void CJNTrackCaption::getBoundingVertices(QVector<QPointF>& vertices) const
{
    if (m_engineCaption)
        m_engineCaption->GetBoundingRectangleVertices(&vertices);
}

CNvRectF CJNTrackCaption::getTextBoundingRect() const
{
    return m_engineCaption ? m_engineCaption->GetTextBoundingRect() : CNvRectF();
}

void CJNTrackCaption::setAttachment(const QString& key, const QString& value)
{
    if (m_engineCaption)
        m_engineCaption->Attributes().insert(key, value);
}

bool CJNTrackCaption::isVoiceIdentified() const
{
    // Kept in this handle alone, so it can be read and set while detached and does not change when
    // the engine caption is replaced.
    return m_voiceIdentified;
}

void CJNTrackCaption::setVoiceIdentified(bool identified)
{
    m_voiceIdentified = identified;
}

// Applies the record through the public setters, so the engine and the caches change together.
// Text, outline, shadow and background are handled independently: a colour name that can't be
// parsed skips that one colour and the rest still applies.
void CJNTrackCaption::applyStyleInfo(SJNCaptionStyleInfo info)
{
    // Stored before the attachment test, so getLastStyleInfo returns this record even when nothing
    // could be applied. Attaching later does not apply it by itself.
    m_lastStyleInfo = info;
    if (!part())
        return;

    QColor color;
    if (NamedColor(info.color, "color", &color)) {
        // The opacity field replaces whatever alpha the name carried: 80 percent gives 204, which
        // ColorOf turns into 0.8.
        color.setAlpha(AlphaOfPercent(info.opacity));
        setTextColor(ColorOf(color));
    }

    setDrawOutline(info.strokeSwitch != 0);
    // With the switch off, width and colour are not sent, so the outline is turned off but keeps
    // its earlier settings.
    if (info.strokeSwitch != 0) {
        // The division is done in the field's own type before the cast, so for an integer field 12
        // / 5 gives 2.0, not 2.4.
        setOutlineWidth(float(info.strokeThickness / 5));
        // No opacity is applied to the stroke: its alpha is the one in the name, which is fully
        // opaque for a plain #RRGGBB.
        if (NamedColor(info.strokeColor, "strokeColor", &color))
            setOutlineColor(ColorOf(color));
    }

    setDrawShadow(info.shadowSwitch != 0);
    if (info.shadowSwitch != 0) {
        // The record's feather acts as an on/off choice here: any non-zero amount gives 2.0, so 1
        // and 50 look the same.
        setShadowFeather(info.shadowFeather != 0 ? 2.0f : 0.0f);
        if (NamedColor(info.shadowColor, "shadowColor", &color)) {
            color.setAlpha(AlphaOfPercent(info.shadowOpacity));
            setShadowColor(ColorOf(color));
        }
    }

    // The background is switched off by giving it a fully transparent colour, not by a draw flag
    // as for outline and shadow. This overwrites the earlier colour, while the corner radius is
    // left alone.
    if (info.bgSwitch == 0) {
        setBackgroundColor(SNvColor{0.0f, 0.0f, 0.0f, 0.0f});
    } else if (NamedColor(info.bgColor, "bgColor", &color)) {
        color.setAlpha(AlphaOfPercent(info.bgOpacity));
        setBackgroundColor(ColorOf(color));
    }
}

SJNCaptionStyleInfo CJNTrackCaption::getLastStyleInfo() const
{
    // Returns the record last passed to applyStyleInfo, not the caption's present look: later
    // calls to single setters are not reflected in it.
    return m_lastStyleInfo;
}
