/*
 * Lays out the items of a compound caption as one group. Each item has its description, stored as
 * a parameter of its effect instance, and a record in m_items with the style parsed from it, the
 * sizes the package asked for and four measured rectangles. Items are loaded one by one with
 * LoadItem; ItemsLoaded then computes the fill factor, fits the group into the visible frame and
 * applies the constraints. Text and font edits repeat the last two steps. Layout works in scene
 * units with the origin in the middle and y upwards, and GetBoundingVertices maps the result
 * outwards.
 */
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

// The share of the visible frame's shorter side kept clear at each edge when an item is fitted in.
constexpr float kFrameMarginShare = 0.02f;
// Rounds of scaling a group too large for the frame: font sizes are whole numbers, so a round can
// leave the group a little too large for the next to take in.
constexpr int kFitRounds = 4;

QTransform ToQTransform(const CNvTransform& t)
{
    // QTransform takes its nine values row by row, so the translation fills the third row, before
    // m33.
    return QTransform(t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.dx(), t.dy(), t.m33());
}

void AppendZeroQuad(CNvVector<QPointF>* vertices)
{
    // A query that fails still adds four points, so a caller collecting several quads in one
    // vector keeps them aligned.
    for (int i = 0; i < 4; ++i)
        vertices->append(QPointF());
}

// The length its items are retimed to, in whole milliseconds, as the compound caption gives it.
int32_t ItemDurationMs(const CNvProjTrackCompoundCaption* compound)
{
    // Adding 500 rounds to the nearest millisecond: 1234567 gives 1235. A length of 400 would give
    // 0 and is raised to 1, and the upper limit is applied before the cast so that a long caption
    // cannot overflow it.
    return int32_t(std::clamp<int64_t>((compound->GetOutPoint() - compound->GetInPoint() + 500) / 1000, 1, INT32_MAX));
}

} // namespace

CNvCompoundCaptionLayout::CNvCompoundCaptionLayout(CNvProjTrackCompoundCaption* compound,
                                                   const CNvString& frameBounding)
    : m_compound(compound)
{
    // The package's frame is kept only when it reads as the four edges.
    if (!frameBounding.isEmpty() && NvParseConstraintExpressions(frameBounding, 4, m_frameExpressions)) {
        // GetCommonFrame takes a non-empty string as the sign that all four expressions can be
        // evaluated, so it is set only after they parsed.
        m_frameBounding = frameBounding;
    } else {
        // Drops whatever a failed parse may have left in part of the array.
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
    // A negative index becomes a huge size_t and fails this test too. The record has to exist
    // already, as LoadItem makes it.
    if (!item || !item->instance || size_t(index) >= m_items.size())
        return;
    // The parameter and the style parsed from it are written together so that they cannot drift
    // apart. The parser keeps the item's text transform, but the rectangles are not measured again
    // here; a caller that changes the layout has to do that.
    item->instance->SetParamString(kDescription, description);
    NvParseCaptionStyleDescription(description, &m_items[size_t(index)].style);
}

bool CNvCompoundCaptionLayout::LoadItem(int32_t index, SNvCompoundCaptionItem* item)
{
    if (!item || index < 0)
        return false;
    CNvByteArray bytes;
    // A file that cannot be read ends the load before anything is touched, so a failed reload
    // leaves the item as it was.
    if (!NvReadRegularFile(item->styleFilePath, kNvDescriptionFileLimit, "caption style file: ", &bytes))
        return false;
    // The text ends at the first zero byte, so nothing after it reaches the XML functions.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    const CNvString text = QString::fromUtf8(bytes);
    if (m_items.size() <= size_t(index))
        m_items.resize(size_t(index) + 1);
    // Taken after the resize, because growing the list can move the records.
    SItem& state = m_items[size_t(index)];

    CNvString description;
    // What the item keeps: a reloaded item is retimed to the caption's length at once, which the
    // caption's retiming after a reload then finds done (its style is parsed once, not twice).
    CNvString stored;
    // An existing instance marks a reload. What is to be kept is read before the new description
    // replaces it: the font family from the style of the previous parse, the colour from the old
    // description, as the style has no colour.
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
        // A detached caption is not asked for its project; without a context there is no instance
        // to make, and the load fails.
        CNvProjContext* context = m_compound->IsDetached() ? nullptr : m_compound->GetProjContext();
        CNvComPtr<CNvAppFxInstance> instance = CNvComPtr<CNvAppFxInstance>::Adopt(
            context ? context->CreateVideoAppFxInstance("Storyboard") : nullptr);
        if (!instance)
            return false;
        // Set only once the instance exists, so a failed creation leaves the item's text alone.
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
    // An outline that is not drawn, or has an unusable width, counts as 0, so measuring needs no
    // separate flag.
    state.outlineWidth = outline && std::isfinite(width) ? width : 0.0f;
    // These four are the layout the package asked for. Fitting changes only the copies in the
    // style and starts from these each time, so an item of size 60 reduced to 48 for a long text
    // returns to 60 once the text is short again.
    state.fontSize = state.style.fontSize;
    state.posX = state.style.posX;
    state.posY = state.style.posY;
    state.wrapWidth = state.style.wrapWidth;
    state.background = NvGetCaptionBackgroundColor(description).a > 0.0f;
    float shadowX = 0.0f, shadowY = 0.0f, feather = 0.0f;
    NvParseCaptionShadow(description, &state.shadow, nullptr, &shadowX, &shadowY, &feather);
    // One unusable number drops the whole shadow; a NaN here would otherwise spread into the
    // group's box and from there into the fit.
    const bool usableShadow = std::isfinite(shadowX) && std::isfinite(shadowY) && std::isfinite(feather);
    state.shadow = state.shadow && usableShadow;
    state.shadowX = usableShadow ? shadowX : 0.0f;
    state.shadowY = usableShadow ? shadowY : 0.0f;
    state.shadowFeather = usableShadow ? std::max(feather, 0.0f) : 0.0f;
    CNvExpressionVarCtx* variables = nullptr;
    if (m_compound->GetInstance())
        m_compound->GetInstance()->GetExpressionVarCtx(&variables);
    // Takes over the reference that GetExpressionVarCtx hands out, so it is released when the
    // function ends.
    CNvComPtr<CNvExpressionVarCtx> held = CNvComPtr<CNvExpressionVarCtx>::Adopt(variables);
    // Set after the parse, which does not fill it. Later parses carry it over, so it stays as
    // evaluated here until the item is loaded again.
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
    // Measures with the record's current style and stores nothing, so a changed style field has to
    // be in the record before the call.
    Measure(item->text, &m_items[size_t(index)]);
}

// Kind 0 the text's bounds, 1 the text frame, 2 the frame, 3 the text's layout rectangle; a caption
// without a frame has its text's bounds for 1 and 2.
void CNvCompoundCaptionLayout::Measure(const CNvString& text, SItem* state)
{
    // The result depends on the text, the style and the outline width, so it goes stale when one
    // of them changes. The measuring functions return the layout rectangle and write the text's
    // bounds through the pointer.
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
    // Meant for when all items are listed, since the fit looks at the group as a whole. The
    // constraints come last because they use the rectangles that the fit may have changed.
    UpdateFillFactor();
    FitItemsInFrame();
    UpdateItemFrames();
}

CNvRectF CNvCompoundCaptionLayout::VisibleFrame() const
{
    if (m_items.empty() || !m_compound->GetTrack() || !m_compound->GetTrack()->GetTimeline())
        return CNvRectF();
    // The first item's scene size stands for the whole group. An empty rectangle means that the
    // frame is not known, and the fit then leaves the group at its own size.
    const SNvCaptionTextStyle& style = m_items.front().style;
    const SNvVideoResolution& video = m_compound->GetTrack()->GetTimeline()->GetVideoResolution();
    if (style.sceneWidth <= 0 || style.sceneHeight <= 0 || video.width <= 0 || video.height <= 0 ||
        video.pixelAspectNum <= 0 || video.pixelAspectDen <= 0)
        return CNvRectF();
    // The scene is scaled to cover the timeline's frame (pan and scan): the frame shows its middle.
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    NvFitSizeByFillMode(style.sceneWidth, style.sceneHeight, NV_FILL_MODE_PAN_AND_SCAN, video.width,
                        video.height, video.pixelAspectNum, video.pixelAspectDen, &scaleX, &scaleY);
    // Written as a negated comparison so that NaN is refused as well; both scales are divisors
    // below.
    if (!(scaleX > 0.0f) || !(scaleY > 0.0f) || !std::isfinite(scaleX) || !std::isfinite(scaleY))
        return CNvRectF();
    // The timeline's size is brought back to scene units and limited to the scene. A 1280x720
    // scene on a 1080x1920 frame with square pixels is scaled by 2.667, so 405 of its 1280 units
    // show across and all 720 in height: half sizes 202.5 and 360.
    const float halfWidth =
        std::min(float(style.sceneWidth),
                 float(video.width) * float(video.pixelAspectNum) / float(video.pixelAspectDen) / scaleX) /
        2.0f;
    const float halfHeight = std::min(float(style.sceneHeight), float(video.height) / scaleY) / 2.0f;
    return CNvRectF(-halfWidth, halfHeight, halfWidth, -halfHeight);
}

CNvRectF CNvCompoundCaptionLayout::DrawnBox(const SItem& state) const
{
    CNvRectF box = state.rects[0];
    if (box.isEmpty())
        return CNvRectF();
    if (state.background) {
        // Uses the current font size, so the padding shrinks with the text when the group is
        // scaled down: 60 at a ratio of 0.15 pads by 9.
        const float pad = state.style.fontSize * state.style.paddingFontSizeRatio;
        if (std::isfinite(pad) && pad > 0.0f)
            box = box.adjusted(-pad, -pad, pad, pad);
    }
    if (state.shadow) {
        // The shadow is cast by the padded box, so it comes after the background. A box from -100
        // to 100 across and -20 to 20 in height, with offset (10, -10) and feather 5, grows to
        // -100..115 and -35..20.
        const float f = state.shadowFeather;
        box = box.united(
            box.adjusted(state.shadowX - f, state.shadowY - f, state.shadowX + f, state.shadowY + f));
    }
    // Through the item's own transform, as the common frame maps it.
    return state.style.textTransform.MapRect(box);
}

void CNvCompoundCaptionLayout::FitItemsInFrame()
{
    const int32_t count = std::min<int32_t>(m_compound->GetItemCount(), int32_t(m_items.size()));
    if (count <= 0)
        return;
    // Items laid out in frames of their own, or without a usable size, keep their layout.
    for (int32_t i = 0; i < count; ++i) {
        const SItem& state = m_items[size_t(i)];
        // One such item leaves the whole group unfitted, because scaling the others alone would
        // break the arrangement between them.
        if (state.style.frameCaption || !(state.fontSize > 0.0f) || !m_compound->GetItem(i))
            return;
    }
    // Lays the group out at `scale` about `centre`, moved by (dx, dy); returns the box it draws.
    auto layOut = [&](float scale, const QPointF& centre, float dx, float dy) {
        // Each call works from the package's sizes and not from the previous call's result, so
        // scale is the total scale and calls can follow one another without adding up.
        CNvRectF group;
        for (int32_t i = 0; i < count; ++i) {
            SItem& state = m_items[size_t(i)];
            // Font sizes are whole numbers (as the description is read).
            const float size =
                scale < 1.0f ? std::max(1.0f, std::round(state.fontSize * scale)) : state.fontSize;
            // The line width follows the rounded size (65/72) and not the requested scale, so that
            // lines tend to break where they did before. A width of 0, meaning no wrapping, stays
            // 0.
            const float k = size / state.fontSize;
            // Positions move towards the centre along with the scale: with the centre at 100, a
            // posX of 300 at scale 0.5 and a dx of 10 becomes 210.
            const float posX = float(centre.x()) + (state.posX - float(centre.x())) * scale + dx;
            const float posY = float(centre.y()) + (state.posY - float(centre.y())) * scale + dy;
            const float wrapWidth = state.wrapWidth * k;
            // The rectangles already hold this layout unless it moved (most texts need no fit).
            if (size != state.style.fontSize || posX != state.style.posX || posY != state.style.posY ||
                wrapWidth != state.style.wrapWidth) {
                state.style.fontSize = size;
                state.style.posX = posX;
                state.style.posY = posY;
                state.style.wrapWidth = wrapWidth;
                Measure(m_compound->GetItem(i)->text, &state);
            }
            group = group.united(DrawnBox(state));
        }
        return group;
    };
    // What each description says now: it is rewritten only where the fit changes it.
    std::vector<std::array<float, 4>> written(static_cast<size_t>(count));
    // Has to be recorded before the first layOut, which overwrites the styles.
    for (int32_t i = 0; i < count; ++i) {
        const SNvCaptionTextStyle& style = m_items[size_t(i)].style;
        written[size_t(i)] = {style.fontSize, style.posX, style.posY, style.wrapWidth};
    }

    // At scale 1 this undoes an earlier fit and gives the group as the package wants it with the
    // current texts. The centre has no effect at this scale.
    const CNvRectF own = layOut(1.0f, QPointF(), 0.0f, 0.0f);
    const CNvRectF visible = VisibleFrame();
    float scale = 1.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    QPointF centre;
    if (!own.isEmpty() && !visible.isEmpty()) {
        // In a visible frame of 405 by 720 the margin is 8.1 on each side, leaving 388.8 by 703.8.
        const float margin =
            kFrameMarginShare * std::min(visible.right - visible.left, visible.top - visible.bottom);
        const CNvRectF inner = visible.adjusted(margin, margin, -margin, -margin);
        centre = QPointF((own.left + own.right) / 2.0f, (own.top + own.bottom) / 2.0f);
        CNvRectF group = own;
        for (int round = 0; round < kFitRounds; ++round) {
            const float w = group.right - group.left;
            const float h = group.top - group.bottom;
            // The tighter axis decides: a group of 800 by 100 in a room of 388.8 by 703.8 gives
            // 0.486.
            const float fit = std::min((inner.right - inner.left) / w, (inner.top - inner.bottom) / h);
            // Ends the rounds once the group fits, and also when the ratio is NaN or infinite.
            if (!(fit < 1.0f) || !std::isfinite(fit))
                break;
            // Multiplied up, as layOut expects the total: 0.486 followed by 0.99 gives about
            // 0.481.
            scale *= fit;
            group = layOut(scale, centre, 0.0f, 0.0f);
            if (group.isEmpty())
                break;
        }
        // Moved in on each axis; a group still wider or taller than the room is centred in it.
        auto shift = [](float low, float high, float roomLow, float roomHigh) {
            // With a room of -194.4..194.4, a span of -250..-50 moves by 55.6. A span of -100..400
            // is wider than the room and moves by -150, so that it sticks out equally on both
            // sides.
            if (high - low > roomHigh - roomLow)
                return (roomLow + roomHigh) / 2.0f - (low + high) / 2.0f;
            return low < roomLow ? roomLow - low : high > roomHigh ? roomHigh - high : 0.0f;
        };
        if (!group.isEmpty()) {
            dx = shift(group.left, group.right, inner.left, inner.right);
            dy = shift(group.bottom, group.top, inner.bottom, inner.top);
        }
        // When nothing has to change, the first layOut has already left the records in their final
        // state.
        if (scale != 1.0f || dx != 0.0f || dy != 0.0f) {
            NvDebug() << "Compound caption fitted into the frame: scale " << scale << ", moved " << dx << ","
                      << dy;
            layOut(scale, centre, dx, dy);
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        SItem& state = m_items[size_t(i)];
        const std::array<float, 4> now = {state.style.fontSize, state.style.posX, state.style.posY,
                                          state.style.wrapWidth};
        // Compared with a tolerance of a thousandth of the value, and at least 0.001, because the
        // numbers have been through text; exact equality could rewrite descriptions that already
        // say the same.
        bool same = true;
        for (size_t k = 0; k < 4; ++k)
            same = same &&
                   std::fabs(now[k] - written[size_t(i)][k]) <= 1e-3f * std::max(1.0f, std::fabs(now[k]));
        if (same)
            continue;
        NvAttributeMap attributes;
        attributes.insert(QStringLiteral("height"), NvDescriptionNumber(now[0]));
        attributes.insert(QStringLiteral("posX"), NvDescriptionNumber(now[1]));
        attributes.insert(QStringLiteral("posY"), NvDescriptionNumber(now[2]));
        // Written only for an item whose package set a line width, so the others do not gain the
        // attribute.
        if (state.wrapWidth > 0.0f)
            attributes.insert(QStringLiteral("wrapWidth"), NvDescriptionNumber(now[3]));
        // Storing parses the style again from the written text, whose numbers may differ slightly
        // from those just measured; hence the second measuring.
        StoreDescription(i, NvSetTextTrackAttributes(Description(i), attributes));
        // Measured as the description now reads.
        Measure(m_compound->GetItem(i)->text, &state);
    }
}

CNvRectF CNvCompoundCaptionLayout::GetCommonFrame(int32_t kind) const
{
    if (kind == 2 && !m_frameBounding.isEmpty()) {
        // The package's frame is computed from the united text bounds. The expressions are held as
        // left, right, bottom, top, while the rectangle takes left, top, right, bottom, which
        // explains the indices 0, 3, 1, 2.
        const CNvRectF u = GetCommonFrame(0);
        return CNvRectF(NvEvaluateCaptionConstraint(m_frameExpressions[0], u, u),
                        NvEvaluateCaptionConstraint(m_frameExpressions[3], u, u),
                        NvEvaluateCaptionConstraint(m_frameExpressions[1], u, u),
                        NvEvaluateCaptionConstraint(m_frameExpressions[2], u, u));
    }
    if (kind < 0 || kind > 3)
        return CNvRectF();
    // The first corner sets all four edges; starting from zeros would pull the origin into the
    // box. With no items the result is a zero rectangle.
    bool first = true;
    float left = 0.0f, right = 0.0f, bottom = 0.0f, top = 0.0f;
    const int32_t count = std::min<int32_t>(m_compound->GetItemCount(), int32_t(m_items.size()));
    for (int32_t i = 0; i < count; ++i) {
        const SItem& state = m_items[size_t(i)];
        const CNvRectF& r = state.rects[size_t(kind)];
        const QPointF corners[4] = {QPointF(r.left, r.top), QPointF(r.left, r.bottom), QPointF(r.right, r.bottom),
                                    QPointF(r.right, r.top)};
        // All four corners are mapped because a transform can turn the item: after a quarter turn,
        // a box of 200 by 40 covers 40 by 200.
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
    // Computed once, so each constrained item is set against the same group box. Storing a
    // description in the loop leaves the rectangles alone.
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
    // Without a timeline there is no size to fit to, and the factor keeps its present value.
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
    // The covering scale from scene to timeline, 1.5 for a 1280x720 scene on 1920x1080 with square
    // pixels. GetBoundingVertices applies it to both axes.
    m_fillFactor = std::isfinite(scaleY) && scaleY > 0.0f ? scaleY : 1.0f;
}

void CNvCompoundCaptionLayout::SetDurationMs(int32_t durationMs)
{
    const int32_t count = m_compound->GetItemCount();
    for (int32_t i = 0; i < count; ++i) {
        const CNvString current = Description(i);
        // Raised to at least 1, the same minimum that LoadItem's duration has, so both agree on
        // what an unchanged description is.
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
    // Has to come before the fit: layOut measures an item again only when its size, position or
    // line width changes, so it would otherwise work with the old text's rectangles.
    UpdateItemLayout(index);
    StoreDescription(index, NvSetDescriptionTextSource(Description(index), text));
    // The whole group is fitted again, not just this item, since a longer or shorter text changes
    // the scale they share.
    FitItemsInFrame();
    UpdateItemFrames();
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
    // Put into the record first because the measuring below reads the family from it.
    state.style.fontFamily = family;
    // Tells a later LoadItem to carry the family over into the new description.
    item->fontModified = true;
    item->fontFamily = family;
    UpdateItemLayout(index);
    StoreDescription(index, NvSetDescriptionFontFamily(Description(index), family));
    FitItemsInFrame();
    UpdateItemFrames();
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
    // Colour does not enter into measuring, so no new layout follows. The flag set next lets the
    // colour survive a reload.
    StoreDescription(index, NvSetDescriptionTextColor(Description(index), color));
    item->colorModified = true;
    item->textColor = color;
    return true;
}

const SNvCaptionTextStyle* CNvCompoundCaptionLayout::GetItemStyle(int32_t index) const
{
    // The pointer leads into m_items, so it should not be kept across a load, which can move the
    // records; a later parse changes the style in place.
    return index >= 0 && size_t(index) < m_items.size() && index < m_compound->GetItemCount()
               ? &m_items[size_t(index)].style
               : nullptr;
}

CNvRectF CNvCompoundCaptionLayout::GetItemRect(int32_t index, int32_t kind) const
{
    if (!GetItemStyle(index) || kind < 0 || kind > 3)
        return CNvRectF();
    // In the item's own space, before its text transform; GetCommonFrame and GetBoundingVertices
    // apply that transform.
    return m_items[size_t(index)].rects[size_t(kind)];
}

bool CNvCompoundCaptionLayout::GetBoundingVertices(int32_t index, int32_t boundingType, const CNvTransform* transform,
                                                   CNvVector<QPointF>* vertices) const
{
    if (!vertices)
        return false;
    SNvCompoundCaptionItem* first = m_compound->GetItem(0);
    // A negative index is valid and asks for the whole group. The first item is needed in any
    // case, as it holds the shared placement.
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
        // QTransform applies the last call first, so the point is moved to the anchor, scaled,
        // turned and moved back. With the anchor at x 100, a scale of 2 and no translation, x 150
        // ends at 200 while the anchor stays put.
        shared.translate(fx->GetParamFloat("Caption TransX") + ax, fx->GetParamFloat("Caption TransY") + ay);
        shared.rotate(fx->GetParamFloat("Caption RotZ"));
        shared.scale(fx->GetParamFloat("Caption ScaleX"), fx->GetParamFloat("Caption ScaleY"));
        shared.translate(-ax, -ay);
    }
    CNvRectF rect;
    QTransform own;
    if (index < 0) {
        // The own transform stays identity here because the common frame has already been through
        // each item's transform.
        rect = GetCommonFrame(boundingType);
    } else {
        rect = m_items[size_t(index)].rects[size_t(boundingType)];
        own = ToQTransform(m_items[size_t(index)].style.textTransform);
    }
    const QTransform m = own * shared; // the item's own transform first
    const QPointF corners[4] = {QPointF(rect.left, rect.top), QPointF(rect.left, rect.bottom),
                                QPointF(rect.right, rect.bottom), QPointF(rect.right, rect.top)};
    // Appended as top left, bottom left, bottom right, top right, after whatever the vector held.
    // The fill factor comes last and takes scene units to the timeline's scale.
    for (const QPointF& corner : corners)
        vertices->append(m.map(corner) * double(m_fillFactor));
    return true;
}
