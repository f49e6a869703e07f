#include "engine/captions/nv_compound_caption_layout.h"

#include "engine/captions/nv_caption_description_edit.h"
#include "engine/captions/nv_caption_text_bounds.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_regular_file.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_timeline.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_utils.h"

#include <QFile>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

const CNvByteArray kDescription("Description String");

QTransform ToQTransform(const CNvTransform& t)
{
    return QTransform(t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.dx(), t.dy(), t.m33());
}

void AppendZeroQuad(CNvVector<QPointF>* vertices)
{
    for (int i = 0; i < 4; ++i)
        vertices->append(QPointF());
}

// The length its items are retimed to, in whole milliseconds, as the compound caption gives it.
int32_t ItemDurationMs(const CNvProjTrackCompoundCaption* compound)
{
    return int32_t(std::clamp<int64_t>((compound->GetOutPoint() - compound->GetInPoint() + 500) / 1000, 1, INT32_MAX));
}

} // namespace

CNvCompoundCaptionLayout::CNvCompoundCaptionLayout(CNvProjTrackCompoundCaption* compound,
                                                   const CNvString& frameBounding)
    : m_compound(compound)
{
    // The package's frame is kept only when it reads as the four edges.
    if (!frameBounding.isEmpty() && NvParseConstraintExpressions(frameBounding, 4, m_frameExpressions)) {
        m_frameBounding = frameBounding;
    } else {
        for (auto& expression : m_frameExpressions)
            expression.reset();
    }
}

CNvCompoundCaptionLayout::~CNvCompoundCaptionLayout() = default;

CNvString CNvCompoundCaptionLayout::Description(int32_t index) const
{
    const SNvCompoundCaptionItem* item = m_compound->GetItem(index);
    return item && item->instance ? item->instance->GetParamString(kDescription) : CNvString();
}

void CNvCompoundCaptionLayout::StoreDescription(int32_t index, const CNvString& description)
{
    SNvCompoundCaptionItem* item = m_compound->GetItem(index);
    if (!item || !item->instance || size_t(index) >= m_items.size())
        return;
    item->instance->SetParamString(kDescription, description);
    NvParseCaptionStyleDescription(description, &m_items[size_t(index)].style);
}

bool CNvCompoundCaptionLayout::LoadItem(int32_t index, SNvCompoundCaptionItem* item)
{
    if (!item || index < 0)
        return false;
    CNvByteArray bytes;
    if (!NvReadRegularFile(item->styleFilePath, kNvDescriptionFileLimit, "caption style file: ", &bytes))
        return false;
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    const CNvString text = QString::fromUtf8(bytes);
    if (m_items.size() <= size_t(index))
        m_items.resize(size_t(index) + 1);
    SItem& state = m_items[size_t(index)];

    CNvString description;
    // What the item keeps: a reloaded item is retimed to the caption's length at once, which the
    // caption's retiming after a reload then finds done (its style is parsed once, not twice).
    CNvString stored;
    if (item->instance) {
        // A reload for another aspect: the user's text, font and colour stay.
        const CNvString old = item->instance->GetParamString(kDescription);
        description = NvSetDescriptionTextSource(text, item->text);
        if (item->fontModified)
            description = NvSetDescriptionFontFamily(description, state.style.fontFamily);
        if (item->colorModified)
            description = NvSetDescriptionTextColor(description, NvParseCaptionTextColor(old));
        stored = NvAmendDescriptionDuration(description, ItemDurationMs(m_compound));
    } else {
        description = NvSetDescriptionTextSource(text, item->placeholderText);
        CNvProjContext* context = m_compound->IsDetached() ? nullptr : m_compound->GetProjContext();
        CNvComPtr<CNvAppFxInstance> instance = CNvComPtr<CNvAppFxInstance>::Adopt(
            context ? context->CreateVideoAppFxInstance("Storyboard") : nullptr);
        if (!instance)
            return false;
        item->text = item->placeholderText;
        instance->SetEffectId(item->effectId);
        instance->SetParamBool("Is Caption", true);
        instance->SetParamString("Resource Dir", m_compound->GetPackageFolder());
        // The group's expression variables reach the item.
        if (m_compound->GetInstance())
            m_compound->GetInstance()->AddLinkedInstance(instance.Get());
        item->instance = instance;
        stored = description;
    }
    item->instance->SetParamString(kDescription, stored);
    NvParseCaptionStyleDescription(stored, &state.style);
    bool outline = false;
    float width = 0.0f;
    NvParseCaptionOutline(description, &outline, nullptr, &width);
    state.outlineWidth = outline && std::isfinite(width) ? width : 0.0f;
    CNvExpressionVarCtx* variables = nullptr;
    if (m_compound->GetInstance())
        m_compound->GetInstance()->GetExpressionVarCtx(&variables);
    CNvComPtr<CNvExpressionVarCtx> held = CNvComPtr<CNvExpressionVarCtx>::Adopt(variables);
    state.style.textTransform = NvEvaluateTextTrackTransform(description, 0, 0, 0, held.Get());
    // The item may not be listed yet: measure with the record in hand.
    Measure(item->text, &state);
    return true;
}

void CNvCompoundCaptionLayout::UpdateItemLayout(int32_t index)
{
    const SNvCompoundCaptionItem* item = m_compound->GetItem(index);
    if (!item || size_t(index) >= m_items.size())
        return;
    Measure(item->text, &m_items[size_t(index)]);
}

// Kind 0 the text's bounds, 1 the text frame, 2 the frame, 3 the text's layout rectangle; a caption
// without a frame has its text's bounds for 1 and 2.
void CNvCompoundCaptionLayout::Measure(const CNvString& text, SItem* state)
{
    if (state->style.frameCaption) {
        state->rects[3] = NvMeasureFramedCaptionText(text, state->style, state->style.textFrame,
                                                     state->outlineWidth, &state->rects[0]);
        state->rects[1] = state->style.textFrame;
        state->rects[2] = state->style.frame;
    } else {
        state->rects[3] = NvMeasureCaptionText(text, state->style, state->outlineWidth, &state->rects[0]);
        state->rects[1] = state->rects[0];
        state->rects[2] = state->rects[0];
    }
}

void CNvCompoundCaptionLayout::ItemsLoaded()
{
    UpdateItemFrames();
    UpdateFillFactor();
}

CNvRectF CNvCompoundCaptionLayout::GetCommonFrame(int32_t kind) const
{
    if (kind == 2 && !m_frameBounding.isEmpty()) {
        const CNvRectF u = GetCommonFrame(0);
        return CNvRectF(NvEvaluateCaptionConstraint(m_frameExpressions[0], u, u),
                        NvEvaluateCaptionConstraint(m_frameExpressions[3], u, u),
                        NvEvaluateCaptionConstraint(m_frameExpressions[1], u, u),
                        NvEvaluateCaptionConstraint(m_frameExpressions[2], u, u));
    }
    if (kind < 0 || kind > 3)
        return CNvRectF();
    bool first = true;
    float left = 0.0f, right = 0.0f, bottom = 0.0f, top = 0.0f;
    const int32_t count = std::min<int32_t>(m_compound->GetItemCount(), int32_t(m_items.size()));
    for (int32_t i = 0; i < count; ++i) {
        const SItem& state = m_items[size_t(i)];
        const CNvRectF& r = state.rects[size_t(kind)];
        const QPointF corners[4] = {QPointF(r.left, r.top), QPointF(r.left, r.bottom), QPointF(r.right, r.bottom),
                                    QPointF(r.right, r.top)};
        for (const QPointF& corner : corners) {
            float x = 0.0f;
            float y = 0.0f;
            state.style.textTransform.map(float(corner.x()), float(corner.y()), &x, &y);
            if (first) {
                left = right = x;
                bottom = top = y;
                first = false;
            } else {
                left = std::min(left, x);
                right = std::max(right, x);
                bottom = std::min(bottom, y);
                top = std::max(top, y);
            }
        }
    }
    return CNvRectF(left, top, right, bottom);
}

void CNvCompoundCaptionLayout::UpdateItemFrames()
{
    const int32_t count = std::min<int32_t>(m_compound->GetItemCount(), int32_t(m_items.size()));
    bool constrained = false;
    for (int32_t i = 0; i < count; ++i)
        constrained = constrained || m_items[size_t(i)].style.hasConstraint;
    if (!constrained)
        return;
    const CNvRectF frame = GetCommonFrame(0);
    for (int32_t i = 0; i < count; ++i) {
        const SItem& state = m_items[size_t(i)];
        if (!state.style.hasConstraint)
            continue;
        const CNvRectF& caption = state.style.useTypographicConstraint ? state.rects[3] : state.rects[0];
        StoreDescription(i, NvApplyCaptionConstraints(Description(i), caption, frame));
    }
}

void CNvCompoundCaptionLayout::UpdateFillFactor()
{
    if (m_items.empty() || !m_compound->GetTrack() || !m_compound->GetTrack()->GetTimeline())
        return;
    const SNvCaptionTextStyle& style = m_items.front().style;
    if (style.sceneWidth <= 0 || style.sceneHeight <= 0) {
        // A scene without a size cannot be fitted: the items keep their own size.
        NvError() << "Compound caption scene size " << style.sceneWidth << "x" << style.sceneHeight
                  << " is not usable; the caption keeps its own size";
        m_fillFactor = 1.0f;
        return;
    }
    const SNvVideoResolution& video = m_compound->GetTrack()->GetTimeline()->GetVideoResolution();
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    NvFitSizeByFillMode(style.sceneWidth, style.sceneHeight, NV_FILL_MODE_PAN_AND_SCAN, video.width, video.height,
                        video.pixelAspectNum, video.pixelAspectDen, &scaleX, &scaleY);
    m_fillFactor = std::isfinite(scaleY) && scaleY > 0.0f ? scaleY : 1.0f;
}

void CNvCompoundCaptionLayout::SetDurationMs(int32_t durationMs)
{
    const int32_t count = m_compound->GetItemCount();
    for (int32_t i = 0; i < count; ++i) {
        const CNvString current = Description(i);
        const CNvString amended = NvAmendDescriptionDuration(current, std::max(durationMs, 1));
        // An item already of that length keeps its description and the style parsed from it.
        if (amended != current)
            StoreDescription(i, amended);
    }
}

bool CNvCompoundCaptionLayout::SetText(int32_t index, const CNvString& text)
{
    SNvCompoundCaptionItem* item = m_compound->GetItem(index);
    if (!item || size_t(index) >= m_items.size())
        return false;
    if (item->text == text)
        return true;
    item->text = text;
    UpdateItemLayout(index);
    UpdateItemFrames();
    StoreDescription(index, NvSetDescriptionTextSource(Description(index), text));
    return true;
}

CNvString CNvCompoundCaptionLayout::GetFontFamily(int32_t index) const
{
    const SNvCaptionTextStyle* style = GetItemStyle(index);
    return style ? style->fontFamily : CNvString();
}

bool CNvCompoundCaptionLayout::SetFontFamily(int32_t index, const CNvString& family)
{
    SNvCompoundCaptionItem* item = m_compound->GetItem(index);
    if (!item || size_t(index) >= m_items.size())
        return false;
    SItem& state = m_items[size_t(index)];
    if (state.style.fontFamily == family)
        return true;
    state.style.fontFamily = family;
    item->fontModified = true;
    item->fontFamily = family;
    UpdateItemLayout(index);
    UpdateItemFrames();
    StoreDescription(index, NvSetDescriptionFontFamily(Description(index), family));
    return true;
}

SNvColor CNvCompoundCaptionLayout::GetTextColor(int32_t index) const
{
    return m_compound->GetItem(index) ? NvParseCaptionTextColor(Description(index)) : SNvColor{1, 1, 1, 1};
}

bool CNvCompoundCaptionLayout::SetTextColor(int32_t index, const SNvColor& color)
{
    SNvCompoundCaptionItem* item = m_compound->GetItem(index);
    if (!item || size_t(index) >= m_items.size())
        return false;
    StoreDescription(index, NvSetDescriptionTextColor(Description(index), color));
    item->colorModified = true;
    item->textColor = color;
    return true;
}

const SNvCaptionTextStyle* CNvCompoundCaptionLayout::GetItemStyle(int32_t index) const
{
    return index >= 0 && size_t(index) < m_items.size() && index < m_compound->GetItemCount()
               ? &m_items[size_t(index)].style
               : nullptr;
}

CNvRectF CNvCompoundCaptionLayout::GetItemRect(int32_t index, int32_t kind) const
{
    if (!GetItemStyle(index) || kind < 0 || kind > 3)
        return CNvRectF();
    return m_items[size_t(index)].rects[size_t(kind)];
}

bool CNvCompoundCaptionLayout::GetBoundingVertices(int32_t index, int32_t boundingType, const CNvTransform* transform,
                                                   CNvVector<QPointF>* vertices) const
{
    if (!vertices)
        return false;
    SNvCompoundCaptionItem* first = m_compound->GetItem(0);
    if (!first || !first->instance || boundingType < 0 || boundingType > 3 || (index >= 0 && !GetItemStyle(index))) {
        AppendZeroQuad(vertices);
        return false;
    }
    QTransform shared;
    if (transform) {
        shared = ToQTransform(*transform);
    } else {
        // The items share the first item's placement: scaled and turned about the anchor, then moved.
        const CNvAppFxInstance* fx = first->instance.Get();
        const double ax = fx->GetParamFloat("Caption AnchorX");
        const double ay = fx->GetParamFloat("Caption AnchorY");
        shared.translate(fx->GetParamFloat("Caption TransX") + ax, fx->GetParamFloat("Caption TransY") + ay);
        shared.rotate(fx->GetParamFloat("Caption RotZ"));
        shared.scale(fx->GetParamFloat("Caption ScaleX"), fx->GetParamFloat("Caption ScaleY"));
        shared.translate(-ax, -ay);
    }
    CNvRectF rect;
    QTransform own;
    if (index < 0) {
        rect = GetCommonFrame(boundingType);
    } else {
        rect = m_items[size_t(index)].rects[size_t(boundingType)];
        own = ToQTransform(m_items[size_t(index)].style.textTransform);
    }
    const QTransform m = own * shared; // the item's own transform first
    const QPointF corners[4] = {QPointF(rect.left, rect.top), QPointF(rect.left, rect.bottom),
                                QPointF(rect.right, rect.bottom), QPointF(rect.right, rect.top)};
    for (const QPointF& corner : corners)
        vertices->append(m.map(corner) * double(m_fillFactor));
    return true;
}
