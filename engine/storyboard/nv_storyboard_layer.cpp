/*
 * Turns a storyboard's tree of tracks and groups into the list of layers to draw at one moment.
 * BuildLayerList evaluates its children top down with one shared SEvaluation, and then runs two
 * passes over the resulting list. FlattenTrackGroups goes first, because it moves the transform
 * and opacity of dissolved groups into their children; PruneLayers then judges visibility on those
 * final values. Layers and group layers are allocated with new and owned by the list that holds
 * them, while effects and text styles stay raw pointers into the description. The wipe functions
 * share only the effect evaluation and return a single layer.
 */
#include "engine/storyboard/nv_storyboard_layer.h"

#include "engine/foundation/nv_panorama_view.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"

#include <QTransform>

#include <cmath>

namespace {

const QString kOpacity = QStringLiteral("opacity");
const QString kSource = QStringLiteral("source");
const QString kAlphaChannelSource = QStringLiteral("alphaChannelSource");

bool EndsWithCaf(const CNvString& text)
{
    return text.endsWith(QLatin1String(".caf"), Qt::CaseInsensitive);
}

// Opacities stay within 0..1 whatever the effects multiply up (NaN, from an overflowing product, is 0).
double ClampOpacity(double opacity)
{
    // The test is written as !(opacity > 0) because NaN fails each comparison; opacity <= 0 would
    // let it through to the last branch.
    return !(opacity > 0) ? 0 : opacity > 1 ? 1 : opacity;
}

// The transform and opacity of one transform effect at `time`; a time-invariant effect is computed
// once and then read from its cache.
void ApplyTransformEffect(CNvStoryboardEffectElement* effect, double time, CNvExpressionVarCtx* variables,
                          CNvTransform* transform, double* opacity)
{
    if (effect->IsTimeInvariant()) {
        CNvStoryboardEffectElement::SEvaluationCache& cache = effect->EvaluationCache();
        // The cache lives in the effect, not in the layer, so it outlasts the layer list.
        // Whichever time asks first fills it, and one flag covers transform and opacity, so both
        // must be stored before it is set.
        if (!cache.valid) {
            cache.transform = EvaluateTransformEffect(effect, time, variables);
            cache.opacity = effect->GetFloatParam(kOpacity, time, variables);
            cache.valid = true;
        }
        *transform *= cache.transform;
        *opacity *= cache.opacity;
        return;
    }
    *transform *= EvaluateTransformEffect(effect, time, variables);
    *opacity *= effect->GetFloatParam(kOpacity, time, variables);
}

// True only when the rectangle has neither width nor height. The negated comparisons also count
// NaN edges as empty.
bool Degenerate(const CNvRectF& r)
{
    return !(r.left < r.right) && !(r.bottom < r.top);
}

// The inputs that stay the same for a whole BuildLayerList call, passed down through nested
// groups. The window is null when no caption window applies, and opacity is the caller's factor
// for the whole storyboard.
struct SEvaluation
{
    double time;
    const SNvStoryboardCaptionWindow* window;
    double opacity;
    double timeScale;
    CNvExpressionVarCtx* variables;
};

// The window leaves out in-effects once the in-animation is over and out-effects before it starts.
bool WindowExcludes(const SNvStoryboardCaptionWindow* window, const CNvStoryboardEffectElement* effect,
                    double t)
{
    if (!window)
        return false;
    // With inDuration 500, an in-effect applies at t = 499 and is left out from t = 500 on.
    if (effect->CaptionRole() == NV_SB_CAPTION_ROLE_IN)
        return t >= window->inDuration;
    // With end 5000 and outDuration 800, an out-effect is left out until t = 4200 and applies from
    // there on.
    if (effect->CaptionRole() == NV_SB_CAPTION_ROLE_OUT)
        return t < window->end - window->outDuration;
    return false;
}

// A template because track layers and group layers are unrelated types that carry the same alpha
// pattern fields. A null pattern leaves the source strings and flags at their defaults.
template <typename Layer>
void TakeAlphaPattern(CNvStoryboardEffectElement* pattern, CNvExpressionVarCtx* variables, Layer* layer)
{
    layer->alphaPatternEffect = pattern;
    if (!pattern)
        return;
    // Both sources are read at time 0, so the pattern's files do not change while the layer plays.
    layer->alphaPatternSource = pattern->GetStringParam(kSource, 0, variables);
    layer->alphaChannelSource = pattern->GetStringParam(kAlphaChannelSource, 0, variables);
    layer->alphaPatternSourceIsFrameSequence = EndsWithCaf(layer->alphaPatternSource);
    layer->alphaChannelSourceIsFrameSequence = EndsWithCaf(layer->alphaChannelSource);
}

// Returns a new layer that the caller owns, or null when the track shows nothing at this time.
// Local time counts from the start of the clip, or of the current repetition, and drives the
// transform effects; the caption window is compared with t on the storyboard's timeline instead.
SNvStoryboardLayer* EvaluateTrackLayer(SNvStoryboardTrack* track, const SEvaluation& e)
{
    if (track->source.isEmpty() || !(track->clipStart < track->clipEnd))
        return nullptr;
    // Input video and text are exempt from the rectangle check, so they may come without one.
    if (track->sourceKind != NV_SB_SOURCE_INPUT_VIDEO && track->sourceKind != NV_SB_SOURCE_TEXT &&
        Degenerate(track->rect))
        return nullptr;
    double t = e.time;
    // An infinite time would make fmod return NaN, which passes the local >= span test below and
    // would yield a layer with a NaN local time.
    if (!std::isfinite(t))
        return nullptr;
    const double start = track->clipStart;
    const double span = double(track->clipEnd) - start;
    double local = 0;
    if (track->repeat) {
        if (t < start)
            return nullptr;
        // One period is the clip plus the gap after it. With clipStart 1000, clipEnd 3000 and
        // repeatInterval 500 the period is 2500: t = 4000 gives local 500 and shows, while t =
        // 3200 gives 2200, which lies in the gap.
        local = std::fmod(t - start, double(track->repeatInterval) + span);
        if (local >= span)
            return nullptr;
    } else {
        // Only tracks that do not repeat are stretched. With timeScale 0.5, time 2000 is looked up
        // as 1000, and that scaled t is also what WindowExcludes sees below.
        if (track->stretch)
            t *= e.timeScale;
        // The range is half open, so of two clips that meet at one time only the later one shows
        // there. Writing !(t >= start) also rejects a NaN from the scaling.
        if (!(t >= start) || t >= double(track->clipEnd))
            return nullptr;
        local = t - start;
    }

    auto* layer = new SNvStoryboardLayer;
    layer->source = track->source;
    layer->sourceGroupName = track->sourceGroupName;
    layer->sourceKind = track->sourceKind;
    layer->externalIndex = track->externalIndex;
    layer->cafLoopMode = track->cafLoopMode;
    layer->rect = track->rect;
    layer->roiPresent = track->roiPresent;
    layer->roiMode = track->roiMode;
    layer->startRoi = track->startRoi;
    layer->endRoi = track->endRoi;
    layer->roiWidth = track->roiWidth;
    layer->roiHeight = track->roiHeight;
    layer->roiDuration = track->roiDuration;
    layer->blendingMode = track->blendingMode;
    layer->disableAntiAliasing = track->disableAntiAliasing;
    layer->textStyle = track->textStyle.get();
    layer->captionConstraint = track->captionConstraint;
    layer->hasGlyphMotion = track->hasGlyphMotion;
    layer->vertAlignToGlyph = track->vertAlignToGlyph;
    layer->horAlignToGlyph = track->horAlignToGlyph;
    layer->glyphMotionMode = track->glyphMotionMode;
    layer->offsetToGlyph = track->offsetToGlyph;
    layer->heightMapToGlyph = track->heightMapToGlyph;
    layer->frameIntervalPerGlyphInCaf = track->frameIntervalPerGlyphInCaf;
    layer->captionRole = track->captionRole;
    layer->localTime = local;
    // The caller's opacity enters here, at the tracks. Groups start from 1, so it is not applied a
    // second time when a group's opacity is multiplied in.
    double opacity = e.opacity;
    for (CNvStoryboardEffectElement* effect : track->transformEffects) {
        if (WindowExcludes(e.window, effect, t))
            continue;
        ApplyTransformEffect(effect, local, e.variables, &layer->transform, &opacity);
    }
    layer->opacity = ClampOpacity(opacity);
    // The first pattern that the window lets through wins and the rest are ignored, so the order
    // of the list decides.
    for (CNvStoryboardEffectElement* pattern : track->alphaPatternEffects) {
        if (WindowExcludes(e.window, pattern, t))
            continue;
        TakeAlphaPattern(pattern, e.variables, layer);
        break;
    }
    layer->filterEffects = track->filterEffects;
    return layer;
}

// Builds the group layer with its children, and nests as deep as the groups do. It returns a layer
// even when no child is visible; the caller deals with an empty one.
SNvStoryboardLayerGroup* EvaluateGroupLayer(SNvStoryboardTrackGroup* group, const SEvaluation& e)
{
    auto* layer = new SNvStoryboardLayerGroup;
    layer->disableAntiAliasing = group->disableAntiAliasing;
    layer->filterEffects = group->filterEffects;
    for (SNvStoryboardChild& child : group->children) {
        if (child.IsGroup()) {
            SNvStoryboardLayerGroup* nested = EvaluateGroupLayer(child.group.get(), e);
            // An empty nested group is dropped here. An empty top-level group still gets into the
            // list and is removed later by flattening or pruning.
            if (nested->children.isEmpty()) {
                delete nested;
                continue;
            }
            SNvStoryboardLayerEntry entry;
            entry.group = nested;
            layer->children.append(entry);
        } else if (SNvStoryboardLayer* track = EvaluateTrackLayer(child.track.get(), e)) {
            SNvStoryboardLayerEntry entry;
            entry.layer = track;
            layer->children.append(entry);
        }
    }
    layer->time = group->stretch ? e.time * e.timeScale : e.time;
    // Holds the group's own factor only; the opacity passed to BuildLayerList is already in the
    // child tracks.
    double opacity = 1;
    for (CNvStoryboardEffectElement* effect : group->transformEffects)
        ApplyTransformEffect(effect, e.time, e.variables, &layer->transform, &opacity);
    layer->opacity = ClampOpacity(opacity);
    TakeAlphaPattern(group->alphaPatternEffect, e.variables, layer);
    return layer;
}

// True when the whole subtree has the group's own anti-aliasing setting, including groups nested
// in it. A group without children counts as uniform.
bool HasUniformAntiAliasing(const SNvStoryboardLayerGroup* group)
{
    for (const SNvStoryboardLayerEntry& entry : group->children) {
        if (entry.IsGroup()) {
            if (entry.group->disableAntiAliasing != group->disableAntiAliasing ||
                !HasUniformAntiAliasing(entry.group))
                return false;
        } else if (entry.layer->disableAntiAliasing != group->disableAntiAliasing) {
            return false;
        }
    }
    return true;
}

// Replaces each group that needs no pass of its own with its children, in place, so the drawing
// order stays as it was.
void FlattenTrackGroups(CNvList<SNvStoryboardLayerEntry>* list)
{
    for (int i = 0; i < list->size();) {
        SNvStoryboardLayerEntry entry = list->at(i);
        if (!entry.IsGroup()) {
            ++i;
            continue;
        }
        SNvStoryboardLayerGroup* group = entry.group;
        // Inner groups go first: what they dissolve into becomes this group's direct children,
        // which then receive this group's transform and opacity as well.
        FlattenTrackGroups(&group->children);
        if (!group->filterEffects.isEmpty() || group->alphaPatternEffect || !HasUniformAntiAliasing(group)) {
            ++i;
            continue;
        }
        // Dissolve: the group's transform and opacity move into what it held. A nested group layer
        // that survived takes them itself, so its tracks draw as track × nested × outer.
        for (SNvStoryboardLayerEntry& child : group->children) {
            if (child.IsGroup()) {
                child.group->transform = child.group->transform * group->transform;
                child.group->opacity *= group->opacity;
            } else {
                child.layer->transform = child.layer->transform * group->transform;
                child.layer->opacity *= group->opacity;
            }
        }
        // The children are copied out and the group's list is cleared before the delete, because
        // the group's destructor frees whatever is still in its list.
        const CNvList<SNvStoryboardLayerEntry> children = group->children;
        group->children.clear();
        delete group;
        list->removeAt(i);
        for (int k = 0; k < children.size(); ++k)
            list->insert(i + k, children.at(k));
        // Steps past the inserted children, which are already flattened. With [A, G(B, C), D] and
        // i = 1 the list becomes [A, B, C, D] and i moves to 3, at D. A group without children
        // just disappears and i stays.
        i += children.size();
    }
}

// Deletes the entries that would draw nothing and closes the gaps. Children are pruned before
// their group, so a group that loses its last child goes too, even if it has a filter or an alpha
// pattern.
void PruneLayers(CNvList<SNvStoryboardLayerEntry>* list, bool captionMode, const CNvRectF& scene)
{
    for (int i = 0; i < list->size();) {
        SNvStoryboardLayerEntry entry = list->at(i);
        bool keep = true;
        if (entry.IsGroup()) {
            PruneLayers(&entry.group->children, captionMode, scene);
            if (entry.group->children.isEmpty()) {
                delete entry.group;
                keep = false;
            }
        } else {
            const SNvStoryboardLayer* layer = entry.layer;
            // Only these blending modes let a layer be dropped for having no opacity; in other
            // modes it is kept even at 0.
            const bool invisibleBlend =
                layer->blendingMode == 0 || (layer->blendingMode >= 2 && layer->blendingMode <= 5);
            const bool text = layer->sourceKind == NV_SB_SOURCE_TEXT;
            // In caption mode a fully transparent text layer stays in the list, provided it has
            // text; the later branches do not run for it once this one has matched.
            if (std::fabs(layer->opacity) <= 0.001 && invisibleBlend && !(text && captionMode)) {
                keep = false;
            } else if (text) {
                keep = !layer->source.isEmpty();
            } else if (!layer->captionConstraint && !layer->rect.isEmpty()) {
                // The scene test needs a fixed, non-empty rectangle. Layers with a caption
                // constraint or an empty rectangle skip it and are kept.
                const CNvRectF box = layer->transform.MapRect(layer->rect);
                // The y axis points up, so bottom is the smaller value. A box that only touches
                // the scene's edge counts as outside, and NaN edges compare false, which keeps the
                // layer.
                keep = !(scene.left >= box.right || box.left >= scene.right || scene.bottom >= box.top ||
                         box.bottom >= scene.top);
            }
            if (!keep)
                delete entry.layer;
        }
        if (keep)
            ++i;
        else
            list->removeAt(i);
    }
}

// Composes the effects of a wipe track into a layer without a source. No clip range is checked, so
// the effects run on the time passed in. The caller owns the result, which is null when the track
// is absent.
SNvStoryboardLayer* EvaluateWipeTrack(bool present, const CNvStoryboardEffectList& effects, double time,
                                      CNvExpressionVarCtx* variables)
{
    if (!present)
        return nullptr;
    auto* layer = new SNvStoryboardLayer;
    layer->sourceKind = -1;
    layer->externalIndex = -1;
    double opacity = 1;
    for (CNvStoryboardEffectElement* effect : effects)
        ApplyTransformEffect(effect, time, variables, &layer->transform, &opacity);
    layer->opacity = ClampOpacity(opacity);
    return layer;
}

} // namespace

// Deleting a group frees its whole subtree, so children that must survive have to be taken out of
// the list first.
SNvStoryboardLayerGroup::~SNvStoryboardLayerGroup()
{
    NvFreeStoryboardLayers(&children);
}

void NvFreeStoryboardLayers(CNvList<SNvStoryboardLayerEntry>* layers)
{
    if (!layers)
        return;
    for (const SNvStoryboardLayerEntry& entry : *layers) {
        if (entry.group) {
            // This empties the group's child list, so the destructor run by the delete below finds
            // nothing left to free.
            NvDestroyStoryboardTrackGroupNode(entry.group);
            delete entry.group;
        }
        if (entry.layer) {
            NvDestroyStoryboardTrackNode(entry.layer);
            delete entry.layer;
        }
    }
    layers->clear();
}

void NvDestroyStoryboardTrackNode(SNvStoryboardLayer* layer)
{
    if (!layer)
        return;
    // Swapping with a temporary frees the list's storage as well as emptying it. The effects
    // themselves are not deleted here.
    CNvStoryboardEffectList().swap(layer->filterEffects);
    layer->alphaPatternEffect = nullptr;
    layer->textStyle = nullptr;
    layer->source = CNvString();
    layer->sourceGroupName = CNvString();
    layer->alphaPatternSource = CNvString();
    layer->alphaChannelSource = CNvString();
}

void NvDestroyStoryboardTrackGroupNode(SNvStoryboardLayerGroup* group)
{
    if (!group)
        return;
    NvFreeStoryboardLayers(&group->children);
    // The children are already freed and the list is empty; the swap gives up its remaining
    // storage.
    CNvList<SNvStoryboardLayerEntry>().swap(group->children);
    CNvStoryboardEffectList().swap(group->filterEffects);
    group->alphaPatternEffect = nullptr;
    group->alphaPatternSource = CNvString();
    group->alphaChannelSource = CNvString();
}

// Composes scale, then rotation about z, then the move, all around the anchor, and adds the x and
// y tilts last. With anchorX 100, scaleX 2 and transX 0, a point at x = 110 lies 10 from the
// anchor and lands at 120, while x = 100 stays put.
CNvTransform EvaluateTransformEffect(CNvStoryboardEffectElement* effect, double time,
                                     CNvExpressionVarCtx* variables)
{
    const double scaleX = effect->GetFloatParam(QStringLiteral("scaleX"), time, variables);
    const double scaleY = effect->GetFloatParam(QStringLiteral("scaleY"), time, variables);
    const double rotationX = effect->GetFloatParam(QStringLiteral("rotationX"), time, variables);
    const double rotationY = effect->GetFloatParam(QStringLiteral("rotationY"), time, variables);
    const double rotationZ = effect->GetFloatParam(QStringLiteral("rotationZ"), time, variables);
    const double transX = effect->GetFloatParam(QStringLiteral("transX"), time, variables);
    const double transY = effect->GetFloatParam(QStringLiteral("transY"), time, variables);
    // Differences up to 0.001 count as none, so a scale of 1.0005 is treated as 1.
    const bool scaled = std::fabs(scaleX - 1) > 0.001 || std::fabs(scaleY - 1) > 0.001;
    const bool tilted = std::fabs(rotationX) > 0.001 || std::fabs(rotationY) > 0.001;
    const bool rotated = std::fabs(rotationZ) > 0.001 || tilted;
    // Without scale or rotation the anchor cancels out, so it is not even read and a plain
    // translation is enough.
    if (!scaled && !rotated)
        return CNvTransform::fromTranslate(float(transX), float(transY));
    const double anchorX = effect->GetFloatParam(QStringLiteral("anchorX"), time, variables);
    const double anchorY = effect->GetFloatParam(QStringLiteral("anchorY"), time, variables);
    CNvTransform t = CNvTransform::fromTranslate(float(anchorX + transX), float(anchorY + transY));
    if (rotated)
        t.rotate(float(rotationZ));
    if (scaled)
        t.scale(float(scaleX), float(scaleY));
    t.translate(float(-anchorX), float(-anchorY));
    if (tilted) {
        // Tilts about x and y foreshorten without perspective.
        CNvMatrix4x4 m;
        // The tilt turns about the point where the anchor has landed, translation included, so
        // that point stays fixed. A rotationX of 60 degrees halves the height around it, as cos
        // 60° = 0.5.
        m.translate(float(anchorX + transX), float(anchorY + transY), 0);
        m.rotate(float(rotationX), 1, 0, 0);
        m.rotate(float(rotationY), 0, 1, 0);
        m.translate(float(-(anchorX + transX)), float(-(anchorY + transY)), 0);
        const QTransform q = m.toTransform();
        // The translation terms come before the projective ones in this constructor call, unlike
        // the row by row order of QTransform.
        const CNvTransform p(float(q.m11()), float(q.m12()), float(q.m21()), float(q.m22()), float(q.m31()),
                             float(q.m32()), float(q.m13()), float(q.m23()), float(q.m33()));
        t = t * p;
    }
    return t;
}

// Appends the visible layers to the caller's list and leaves existing entries in place. An empty
// description adds nothing. The caller owns the new entries and frees them with
// NvFreeStoryboardLayers.
void CNvStoryboardDescription::BuildLayerList(double time, const SNvStoryboardCaptionWindow* window,
                                              float opacity, double timeScale, CNvExpressionVarCtx* variables,
                                              CNvList<SNvStoryboardLayerEntry>* layers)
{
    if (!layers || IsEmpty())
        return;
    const SEvaluation e{time, window, double(opacity), timeScale, variables};
    // A separate list keeps flattening and pruning away from entries that the caller already had
    // in its own.
    CNvList<SNvStoryboardLayerEntry> list;
    for (SNvStoryboardChild& child : children) {
        SNvStoryboardLayerEntry entry;
        if (child.IsGroup())
            entry.group = EvaluateGroupLayer(child.group.get(), e);
        else if (!(entry.layer = EvaluateTrackLayer(child.track.get(), e)))
            continue;
        list.append(entry);
    }
    FlattenTrackGroups(&list);
    // A caption window, whatever its values, is what switches caption mode on.
    PruneLayers(&list, window != nullptr, sceneRect);
    layers->append(list);
}

SNvStoryboardLayer* CNvStoryboardDescription::EvaluateWipeSrcTrack(double time,
                                                                   CNvExpressionVarCtx* variables)
{
    return EvaluateWipeTrack(wipeSrcPresent, wipeSrcEffects, time, variables);
}

SNvStoryboardLayer* CNvStoryboardDescription::EvaluateWipeDstTrack(double time,
                                                                   CNvExpressionVarCtx* variables)
{
    return EvaluateWipeTrack(wipeDstPresent, wipeDstEffects, time, variables);
}
