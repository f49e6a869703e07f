/*
 * Builds a storyboard description tree from XML and owns its lifetime. ParseStoryboardDescription
 * creates the description and runs a CDescriptionReader over the document. The reader walks the
 * root's children, turns attributes into tracks and groups, and attaches their effects. Along the
 * way tracks also update values shared by the whole description, such as its duration, image files
 * and poster time. The text track queue is built last, from the finished tree, and holds plain
 * pointers into it. Effects are raw pointers owned by the track, group or description that
 * accepted them.
 */
#include "engine/storyboard/nv_storyboard_description.h"

#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_text_style.h"
#include "engine/storyboard/nv_storyboard_xml_children.h"
#include "engine/storyboard/nv_storyboard_xml_values.h"
#include "engine/text/nv_text_size_limits.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------------------------
// Model lifetimes

SNvStoryboardChild::SNvStoryboardChild() = default;
// The move operations are noexcept because children live in std::vector, which can then move them
// when it grows without risking a half-moved array.
SNvStoryboardChild::SNvStoryboardChild(SNvStoryboardChild&&) noexcept = default;
SNvStoryboardChild& SNvStoryboardChild::operator=(SNvStoryboardChild&&) noexcept = default;
SNvStoryboardChild::~SNvStoryboardChild() = default;

SNvStoryboardTrack::SNvStoryboardTrack() = default;

// The track owns each effect in these three lists; AddTrackEffect hands them over when it returns
// true.
SNvStoryboardTrack::~SNvStoryboardTrack()
{
    qDeleteAll(alphaPatternEffects);
    qDeleteAll(transformEffects);
    qDeleteAll(filterEffects);
}

SNvStoryboardTrackGroup::~SNvStoryboardTrackGroup()
{
    // Nested tracks and groups are destroyed before the group's own effects. Deleting
    // alphaPatternEffect is fine when no pattern was set, since it is then null.
    children.clear();
    delete alphaPatternEffect;
    qDeleteAll(transformEffects);
    qDeleteAll(filterEffects);
}

CNvStoryboardParseContext::CNvStoryboardParseContext()
    : m_catalog(std::make_unique<CNvStoryboardEffectCatalog>(false)),
      m_cache(std::make_unique<CNvSharedObjectCache>([](void* object) {
          // The cast relies on the cache holding nothing but descriptions. The destructor runs
          // Destroy a second time, which does nothing more because the first call leaves each list
          // empty.
          auto* description = static_cast<CNvStoryboardDescription*>(object);
          description->Destroy();
          delete description;
      }))
{
}

CNvStoryboardParseContext::~CNvStoryboardParseContext()
{
    // Cached descriptions point into the catalogue: they go first.
    m_cache.reset();
    m_catalog.reset();
}

CNvStoryboardDescription::~CNvStoryboardDescription()
{
    Destroy();
}

// Can be called repeatedly. textTracks goes first because its pointers refer to tracks owned by
// children, and they would dangle once children is cleared. qDeleteAll frees the effects but
// leaves the pointers in the list, so each call needs the clear after it to prevent a double
// delete.
void CNvStoryboardDescription::Destroy()
{
    textTracks.clear();
    children.clear();
    qDeleteAll(wipeSrcEffects);
    wipeSrcEffects.clear();
    qDeleteAll(wipeDstEffects);
    wipeDstEffects.clear();
    imageFiles.clear();
    externalImageNumbers.clear();
}

bool CNvStoryboardDescription::IsEmpty() const
{
    // Writing the test as a negated "greater than" makes a NaN size count as empty too;
    // "sceneWidth <= 0" would let it through.
    return !(sceneWidth > 0) || !(sceneHeight > 0) || children.empty();
}

namespace {

bool EndsWithCaf(const CNvString& text)
{
    return text.endsWith(QLatin1String(".caf"), Qt::CaseInsensitive);
}

// Walks depth first, so sources come out in document order, and a file used by two tracks is
// listed twice, each time with that track's loop mode.
void CollectCaf(const std::vector<SNvStoryboardChild>& children, CNvList<SNvStoryboardCafSource>* sources)
{
    for (const SNvStoryboardChild& child : children) {
        if (child.IsGroup()) {
            CollectCaf(child.group->children, sources);
        } else if (EndsWithCaf(child.track->source)) {
            SNvStoryboardCafSource source;
            source.path = child.track->source;
            source.loopMode = child.track->cafLoopMode;
            sources->append(source);
        }
    }
}

} // namespace

void CNvStoryboardDescription::CollectCafSources(CNvList<SNvStoryboardCafSource>* sources) const
{
    // Appends to the list without clearing it; a null list is ignored.
    if (sources)
        CollectCaf(children, sources);
}

// ---------------------------------------------------------------------------------------------
// Blend modes and effect filing

int32_t BlendingModeFromName(CNvStoryboardParseContext* context, const CNvString& name)
{
    if (!context)
        return 0;
    // The table is filled on first use and then kept in the context, so later lookups pay only for
    // the search.
    if (!context->m_blendNamesFilled) {
        const char* names[] = {"normal",    "multiply",    "subtract",  "screen",     "add",
                               "exclusion", "darken",      "burn",      "linearBurn", "lighten",
                               "dodge",     "overlay",     "softLight", "hardLight",  "vividLight",
                               "pinLight",  "linearLight", "hardMix",   "difference"};
        // A name's position in the array is its code: "normal" is 0, "add" is 4, "difference" is
        // 18. Reordering the names would change the meaning of the stored codes, and a new name
        // needs the bound of 19 raised.
        for (int32_t i = 0; i < 19; ++i)
            context->m_blendNames.insert(QString::fromLatin1(names[i]), i);
        context->m_blendNamesFilled = true;
    }
    auto it = context->m_blendNames.constFind(name);
    // The match is exact, including case. An unknown name is logged and falls back to 0, which is
    // "normal".
    if (it == context->m_blendNames.constEnd()) {
        NvError() << "Invalid blending mode " << name;
        return 0;
    }
    return it.value();
}

// On true the track owns the effect; on false ownership stays with the caller, who must delete it.
bool AddTrackEffect(SNvStoryboardTrack* track, CNvStoryboardEffectElement* effect)
{
    const CNvStoryboardEffectType* type = effect ? effect->EffectType() : nullptr;
    if (!track || !type)
        return false;
    if (type->Category() == NV_SB_CATEGORY_LAYER) {
        // Alpha patterns get their own list, and every other layer effect lands in
        // transformEffects, whatever its index.
        if (type->Index() == NV_SB_EFFECT_ALPHA_PATTERN)
            track->alphaPatternEffects.append(effect);
        else
            track->transformEffects.append(effect);
        return true;
    }
    if (type->Category() == NV_SB_CATEGORY_FILTER) {
        track->filterEffects.append(effect);
        return true;
    }
    NvError() << "Invalid effect category " << type->Category();
    return false;
}

// Has the same ownership rule as AddTrackEffect but accepts less: of the layer effects, only a
// transform and a single alpha pattern. Other layer effects fall through to the category error at
// the end.
bool AddGroupEffect(SNvStoryboardTrackGroup* group, CNvStoryboardEffectElement* effect)
{
    const CNvStoryboardEffectType* type = effect ? effect->EffectType() : nullptr;
    if (!group || !type)
        return false;
    if (type->Category() == NV_SB_CATEGORY_LAYER && type->Index() == NV_SB_EFFECT_TRANSFORM) {
        group->transformEffects.append(effect);
        return true;
    }
    if (type->Category() == NV_SB_CATEGORY_LAYER && type->Index() == NV_SB_EFFECT_ALPHA_PATTERN) {
        // The first pattern stays; a second is refused, so the caller deletes it.
        if (group->alphaPatternEffect) {
            NvError() << "You can't have more than one effect " << type->Name();
            return false;
        }
        group->alphaPatternEffect = effect;
        return true;
    }
    if (type->Category() == NV_SB_CATEGORY_FILTER) {
        group->filterEffects.append(effect);
        return true;
    }
    NvError() << "Invalid effect category " << type->Category();
    return false;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// Holds borrowed pointers for a single parse. Each Read method for a track, group or wipe track
// starts on that element's start tag, and when it gives up it skips the rest of the element, so
// the calling loop carries on with the next sibling.
class CDescriptionReader
{
public:
    CDescriptionReader(CNvStoryboardParseContext* context, CNvStoryboardDescription* description,
                       QXmlStreamReader* reader, int32_t flags)
        : m_context(context), m_description(description), m_reader(reader), m_flags(flags)
    {
    }

    void ReadRoot();

private:
    std::unique_ptr<SNvStoryboardTrack> ReadTrack(bool isText, int32_t flags);
    std::unique_ptr<SNvStoryboardTrackGroup> ReadGroup(int32_t flags, int32_t depth);
    void ReadWipeTrack(bool source);
    void ReadTrackChildren(SNvStoryboardTrack* track, double referenceDuration);
    // Reads an "effect" element; null when it names no type.
    CNvStoryboardEffectElement* ReadEffect(double referenceDuration);
    bool Wipe() const { return m_flags & NV_SB_PARSE_WIPE; }

    CNvStoryboardParseContext* m_context;
    CNvStoryboardDescription* m_description;
    QXmlStreamReader* m_reader;
    // Flags for the whole document. ReadTrack and ReadGroup take their own flags argument because
    // a stretched group adds to them for its descendants.
    int32_t m_flags;
};

// The caller owns the returned effect and must either file it in a list or delete it.
CNvStoryboardEffectElement* CDescriptionReader::ReadEffect(double referenceDuration)
{
    auto* element = new CNvStoryboardEffectElement(m_context->Catalog());
    element->ParseStoryboardEffectElement(m_reader, referenceDuration);
    if (element->IsUntyped()) {
        delete element;
        return nullptr;
    }
    return element;
}

// "left,right,bottom,top", missing or unreadable parts at their defaults.
CNvRectF ParseRoi(const QStringRef& text)
{
    // Defaults in the order of the text: left -1, right 1, bottom -1, top 1.
    double parts[4] = {-1, 1, -1, 1};
    int32_t index = 0;
    for (const QStringRef& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (index >= 4)
            break;
        float f = 0;
        // An unreadable part keeps its default but still uses up its position, so "0,x,-0.5" gives
        // left 0, right 1, bottom -0.5 and top 1.
        if (NvParseDescriptionFloat(QStringView(part.data(), part.size()), &f))
            parts[index] = f;
        ++index;
    }
    const float left = float(parts[0]);
    float right = float(parts[1]);
    // A reversed horizontal range collapses to zero width at its left edge: "0.5,-0.5" becomes 0.5
    // to 0.5.
    if (left > right)
        right = left;
    // The rectangle takes left, top, right, bottom, while the text gives bottom before top, hence
    // parts[3] ahead of parts[2].
    return CNvRectF(left, float(parts[3]), right, float(parts[2]));
}

// Maps a name to the code at the same index. Without a match *out is untouched, so callers pass a
// field that already holds its default. Sharing N makes arrays of different lengths a compile
// error.
template <size_t N>
bool LookUp(const QStringRef& value, const char* const (&names)[N], const int32_t (&codes)[N], int32_t* out)
{
    for (size_t i = 0; i < N; ++i) {
        if (value == QLatin1String(names[i])) {
            *out = codes[i];
            return true;
        }
    }
    return false;
}

// Returns null when the track is to be dropped, with the reader already past the element. The
// source form is settled first, because it decides which attributes apply and whether a wipe
// storyboard may use the track at all.
std::unique_ptr<SNvStoryboardTrack> CDescriptionReader::ReadTrack(bool isText, int32_t flags)
{
    const QXmlStreamAttributes attrs = m_reader->attributes();
    auto track = std::make_unique<SNvStoryboardTrack>();
    track->description = m_description;
    track->isText = isText ? 1 : 0;
    track->source = NvSbAttr(attrs, "source").toString();
    if (track->source.isEmpty()) {
        if (!isText)
            NvError() << "Source is empty!";
        m_reader->skipCurrentElement();
        return nullptr;
    }
    const CNvString& source = track->source;
    if (isText) {
        if (Wipe()) {
            NvError() << "Text track is not allowed in wipe storyboard!";
            m_reader->skipCurrentElement();
            return nullptr;
        }
        track->sourceKind = NV_SB_SOURCE_TEXT;
        // Must come before the sizing step below, which dereferences track->textStyle.
        ReadTextTrackStyle(track.get(), m_reader);
    } else if (source == QLatin1String(":1")) {
        if (Wipe()) {
            NvError() << "You can't use input video as source in wipe storyboard!";
            m_reader->skipCurrentElement();
            return nullptr;
        }
        track->sourceKind = NV_SB_SOURCE_INPUT_VIDEO;
        track->sourceGroupName = NvSbAttr(attrs, "sourceGroupName").toString();
        m_description->usesInputVideo = true;
    } else if (source.startsWith(QLatin1String(":!1"))) {
        if (Wipe()) {
            NvError() << "You can't use external input video as source in wipe storyboard!";
            m_reader->skipCurrentElement();
            return nullptr;
        }
        track->sourceKind = NV_SB_SOURCE_EXTERNAL_INPUT;
    } else if (source.startsWith(QLatin1String(":$"))) {
        if (Wipe()) {
            NvError() << "You can't external image as source in wipe storyboard!";
            m_reader->skipCurrentElement();
            return nullptr;
        }
        int n = 0;
        // mid(2) drops the ":$" prefix, leaving the number.
        if (!NvParseDescriptionInt(QStringView(source).mid(2), &n)) {
            NvError() << "Invalid external source!";
            m_reader->skipCurrentElement();
            return nullptr;
        }
        track->sourceKind = NV_SB_SOURCE_EXTERNAL_IMAGE;
        // Numbers in the text count from one and the index from zero: ":$3" gives index 2, while
        // externalImageNumbers records 3. The max keeps the index from going negative.
        track->externalIndex = std::max(n - 1, 0);
        m_description->externalImageNumbers.insert(n);
    } else if (EndsWithCaf(source)) {
        track->sourceKind = NV_SB_SOURCE_FRAME_SEQUENCE;
        const char* names[] = {"repeatLastFrame", "repeat", "mirror", "none", "default"};
        const int32_t codes[] = {3, 1, 2, 0, -1};
        // An absent or unknown mode leaves cafLoopMode at its initial value.
        LookUp(NvSbAttr(attrs, "cafLoopMode"), names, codes, &track->cafLoopMode);
    } else {
        track->sourceKind = NV_SB_SOURCE_IMAGE;
        m_description->imageFiles.insert(source);
    }

    // Negative sizes become 0. A NaN does as well, because std::max returns its first argument
    // when the comparison is false.
    const double width = std::max(0.0, NvSbRealOr(attrs, "width", 0));
    const double height = std::max(0.0, NvSbRealOr(attrs, "height", 0));
    const double centerX = NvSbRealOr(attrs, "centerX", 0);
    const double centerY = NvSbRealOr(attrs, "centerY", 0);
    if (isText) {
        // A text is laid out and rasterised at its height: no taller than a few times the scene
        // (nothing larger shows in it), nor than any font is drawn.
        const double longest = std::max(m_description->sceneWidth, m_description->sceneHeight);
        // For a 1920 by 1080 scene the limit is 4 * 1920 = 7680, or kNvMaxFontSize if that is
        // smaller. Without a scene size only the font limit applies.
        const double tallest =
            std::min(double(kNvMaxFontSize), longest > 0 ? 4 * longest : double(kNvMaxFontSize));
        SNvStoryboardTextStyle& style = *track->textStyle;
        // Adding 0.5 before the cast rounds to the nearest whole size, so 24.6 becomes 25. The
        // size has to be final here because the clamps that follow are all relative to it.
        style.size = int32_t(std::min(height, tallest) + 0.5);
        style.outlineWidth = NvClampGlyphEffectSize(style.outlineWidth, float(style.size));
        style.shadowFeather = NvClampGlyphEffectSize(style.shadowFeather, float(style.size));
        style.letterSpacing =
            NvClampLetterSpacing(style.letterSpacing, style.letterSpacingType == 1, float(style.size));
        style.lineSpacing = NvClampLineSpacing(style.lineSpacing, float(style.size));
    } else {
        // Converts centre and size into edges, with y growing upwards. Centre (0, 50) with size
        // 200 by 100 gives left -100, bottom 0, right 100 and top 100.
        const double left = centerX - width / 2;
        const double bottom = centerY - height / 2;
        track->rect = CNvRectF(float(left), float(bottom + height), float(left + width), float(bottom));
    }

    track->clipStart = std::max(0, NvSbIntOr(attrs, "clipStart", 0));
    // A duration of at least 1 puts clipEnd, which is exclusive, after clipStart. The later
    // clipStart < clipEnd test covers a sum that could not grow past its limit.
    const int32_t clipDuration = std::max(1, NvSbIntOr(attrs, "clipDuration", 1));
    track->clipEnd = NvSbSaturatedSum(track->clipStart, clipDuration);
    // The storyboard lasts as long as its latest track end.
    m_description->duration = std::max(m_description->duration, double(track->clipEnd));

    track->repeat = NvSbBool(attrs, "repeat");
    // Repeat takes precedence: a repeating track ignores both its own stretch attribute and a
    // stretch inherited through the flags.
    if (track->repeat)
        track->repeatInterval = std::max(0, NvSbIntOr(attrs, "repeatInterval", 0));
    else
        track->stretch = NvSbBool(attrs, "stretch") || (flags & NV_SB_PARSE_STRETCH_ALL);

    // Regions are read only for a track with a real area, so roiWidth and roiHeight are nonzero
    // whenever roiPresent is set here.
    if (width != 0 && height != 0) {
        const bool hasStart = NvSbHasAttr(attrs, "startROI");
        const bool hasEnd = NvSbHasAttr(attrs, "endROI");
        if (hasStart) {
            track->startRoi = ParseRoi(NvSbAttr(attrs, "startROI"));
            track->roiPresent = true;
        }
        if (hasEnd) {
            track->endRoi = ParseRoi(NvSbAttr(attrs, "endROI"));
            track->roiPresent = true;
        } else if (hasStart) {
            // With only a start region the end copies it, which holds the region still for the
            // whole clip. With only an end region, startRoi keeps its initial value.
            track->endRoi = track->startRoi;
        }
        if (track->roiPresent) {
            track->roiWidth = float(width);
            track->roiHeight = float(height);
            track->roiDuration = float(clipDuration);
        }
    }

    // Zero doubles as "not set yet", so the first text track that yields a nonzero time decides,
    // and later ones leave it alone.
    if (isText && m_description->posterTime == 0) {
        int32_t hint = 0;
        if (NvSbReadInt(attrs, "posterTimeHint", &hint)) {
            // The sum is done in 64 bits so that a large hint cannot overflow, then held inside
            // the clip. Start 100, duration 50 and hint 80 give 180, which is cut to 149, the last
            // unit before clipEnd.
            int64_t poster = int64_t(track->clipStart) + hint;
            poster = std::max<int64_t>(poster, track->clipStart);
            poster = std::min<int64_t>(poster, int64_t(track->clipEnd) - 1);
            m_description->posterTime = int32_t(poster);
        } else {
            m_description->posterTime = track->clipStart;
        }
    }

    // The glyph attributes are read only when this switch is on, and never for text tracks. The
    // description's flag records that at least one track asked for it.
    if (!isText && NvSbBool(attrs, "hasGlyphMotion")) {
        track->hasGlyphMotion = true;
        m_description->hasGlyphMotion = true;
        {
            const char* names[] = {"left", "right", "center"};
            const int32_t codes[] = {0, 2, 1};
            // Here and in the lookups below, a missing or unknown name keeps the field's initial
            // value.
            LookUp(NvSbAttr(attrs, "horAlignToGlyph"), names, codes, &track->horAlignToGlyph);
        }
        {
            const char* names[] = {"bottom", "top", "center"};
            const int32_t codes[] = {4, 3, 5};
            LookUp(NvSbAttr(attrs, "vertAlignToGlyph"), names, codes, &track->vertAlignToGlyph);
        }
        double v = 0;
        // Both distances are limited to the range 0 to 1000, and an attribute that cannot be read
        // leaves its field alone.
        if (NvSbReadReal(attrs, "offsetToGlyph", &v))
            track->offsetToGlyph = float(std::min(std::max(v, 0.0), 1000.0));
        if (NvSbReadReal(attrs, "heightMapToGlyph", &v))
            track->heightMapToGlyph = float(std::min(std::max(v, 0.0), 1000.0));
        {
            const char* names[] = {"none", "liner", "linerUp", "parabolaDown"};
            const int32_t codes[] = {0, 1, 2, 3};
            LookUp(NvSbAttr(attrs, "glyphMotionMode"), names, codes, &track->glyphMotionMode);
        }
        {
            const char* names[] = {"in", "out"};
            const int32_t codes[] = {1, 2};
            LookUp(NvSbAttr(attrs, "captionRole"), names, codes, &track->captionRole);
        }
        NvSbReadInt(attrs, "frameIntervalPerGlyphInCaf", &track->frameIntervalPerGlyphInCaf);
    }

    // The default is "add" (4) in a wipe storyboard and "normal" (0) elsewhere. A blendingMode
    // attribute overrides it even when its name is unknown, and the result is then 0 in both
    // cases.
    track->blendingMode = Wipe() ? 4 : 0;
    if (NvSbHasAttr(attrs, "blendingMode"))
        track->blendingMode = BlendingModeFromName(m_context, NvSbAttr(attrs, "blendingMode").toString());
    if (NvSbHasAttr(attrs, "disableAntiAliasing"))
        track->disableAntiAliasing = NvSbBool(attrs, "disableAntiAliasing");
    // Presence alone turns this on; the attribute's value is not looked at.
    if (NvSbHasAttr(attrs, "captionConstraint"))
        track->captionConstraint = true;

    const CNvRectF& r = track->rect;
    // Degenerate means that neither direction has any extent, so a track with only one zero side
    // is kept.
    const bool degenerate = !(r.left < r.right) && !(r.bottom < r.top);
    // Input video and text are exempt: text never has its rect filled in above, and input video
    // may come without a size.
    const bool needsRect =
        track->sourceKind != NV_SB_SOURCE_INPUT_VIDEO && track->sourceKind != NV_SB_SOURCE_TEXT;
    // Dropping the track before its children are read means no effects are built for it.
    if (!(track->clipStart < track->clipEnd) || (needsRect && degenerate)) {
        m_reader->skipCurrentElement();
        return nullptr;
    }

    // The clip's duration is the reference for the times in its effects and character animation.
    ReadTrackChildren(track.get(), clipDuration);

    if (!track->alphaPatternEffects.isEmpty()) {
        CNvStoryboardEffectElement* pattern = track->alphaPatternEffects.first();
        // Images named by the first alpha pattern join the description's image files. Frame
        // sequences and the input video ":1" are left out, as they are not still images.
        for (const char* name : {"source", "alphaChannelSource"}) {
            const CNvString image = pattern->GetStringParam(QString::fromLatin1(name));
            if (!image.isEmpty() && !EndsWithCaf(image) && image != QLatin1String(":1"))
                m_description->imageFiles.insert(image);
        }
    }
    return track;
}

void CDescriptionReader::ReadTrackChildren(SNvStoryboardTrack* track, double referenceDuration)
{
    while (NvSbNextChildElement(m_reader)) {
        // The name refers to the stream reader's own storage, so it is compared before the child
        // is consumed and not used after.
        const QStringRef name = m_reader->name();
        if (name == QLatin1String("effect")) {
            CNvStoryboardEffectElement* effect = ReadEffect(referenceDuration);
            if (effect && !AddTrackEffect(track, effect))
                delete effect;
        } else if (name == QLatin1String("complexRender")) {
            NvStoryboardComplexRenderReader read = NvGetStoryboardComplexRenderReader();
            // Read only for a text track that has no complexRender yet, and only if a reader
            // function is available. Otherwise the element is skipped, so that the loop stays in
            // step.
            if (track->textStyle && !track->textStyle->complexRender && read)
                track->textStyle->complexRender = CNvComPtr<CNvRefCountedObjBase>::Adopt(read(m_reader));
            else
                m_reader->skipCurrentElement();
        } else if (name == QLatin1String("charAnimationDesc")) {
            ReadCharAnimationDesc(track, m_reader, referenceDuration);
        } else {
            m_reader->skipCurrentElement();
        }
    }
}

std::unique_ptr<SNvStoryboardTrackGroup> CDescriptionReader::ReadGroup(int32_t flags, int32_t depth)
{
    // Top-level groups start at depth 1. The limit bounds the recursion here and also in the tree
    // walks and destructors, which go one call deeper for each nested group.
    if (depth > CNvStoryboardDescription::kMaxGroupNesting) {
        NvError() << "Track groups are nested too deeply!";
        m_reader->skipCurrentElement();
        return nullptr;
    }
    const QXmlStreamAttributes attrs = m_reader->attributes();
    auto group = std::make_unique<SNvStoryboardTrackGroup>();
    group->description = m_description;
    group->duration = NvSbIntOr(attrs, "duration", 0);
    if (NvSbHasAttr(attrs, "disableAntiAliasing"))
        group->disableAntiAliasing = NvSbBool(attrs, "disableAntiAliasing");
    const bool stretch = NvSbBool(attrs, "stretch");
    // A group counts as stretched through its own attribute or an ancestor's.
    group->stretch = stretch || (flags & NV_SB_PARSE_STRETCH_ALL);
    // Flags are passed by value, so a stretched group affects its descendants but not its
    // siblings.
    const int32_t childFlags = stretch ? (flags | NV_SB_PARSE_STRETCH_ALL) : flags;
    while (NvSbNextChildElement(m_reader)) {
        const QStringRef name = m_reader->name();
        if (name == QLatin1String("track") || name == QLatin1String("textTrack")) {
            const bool isText = name == QLatin1String("textTrack");
            std::unique_ptr<SNvStoryboardTrack> track = ReadTrack(isText, childFlags);
            if (track) {
                SNvStoryboardChild child;
                child.track = std::move(track);
                group->children.push_back(std::move(child));
            }
        } else if (name == QLatin1String("trackGroup")) {
            std::unique_ptr<SNvStoryboardTrackGroup> nested = ReadGroup(childFlags, depth + 1);
            // A nested group without surviving children is dropped here, and its effects are freed
            // with it.
            if (nested && !nested->children.empty()) {
                SNvStoryboardChild child;
                child.group = std::move(nested);
                group->children.push_back(std::move(child));
            }
        } else if (name == QLatin1String("effect")) {
            // Group effects are timed against the group's own duration, which is why that
            // attribute is read before the loop.
            CNvStoryboardEffectElement* effect = ReadEffect(group->duration);
            if (effect && !AddGroupEffect(group.get(), effect))
                delete effect;
        } else {
            m_reader->skipCurrentElement();
        }
    }
    return group;
}

void CDescriptionReader::ReadWipeTrack(bool source)
{
    bool& present = source ? m_description->wipeSrcPresent : m_description->wipeDstPresent;
    if (present) {
        NvError() << (source ? "Only one wipe source track is allowed!"
                             : "Only one wipe destination track is allowed!");
        m_reader->skipCurrentElement();
        return;
    }
    // Set before any effect is read, so even a wipe track without effects uses up the single place
    // for its side.
    present = true;
    CNvStoryboardEffectList& effects = source ? m_description->wipeSrcEffects : m_description->wipeDstEffects;
    NvSbReadChildrenNamed(m_reader, "effect", [&] {
        // A wipe track has no clip of its own, so its effects get a reference duration of 0.
        CNvStoryboardEffectElement* effect = ReadEffect(0);
        if (!effect)
            return;
        const CNvStoryboardEffectType* type = effect->EffectType();
        if (type->Category() == NV_SB_CATEGORY_LAYER && type->Index() == NV_SB_EFFECT_TRANSFORM) {
            effects.append(effect);
        } else {
            NvError() << "You can only add transform effect!";
            delete effect;
        }
    });
}

void CDescriptionReader::ReadRoot()
{
    const QXmlStreamAttributes attrs = m_reader->attributes();
    CNvStoryboardDescription* d = m_description;
    d->sceneWidth = std::max(0.0, NvSbRealOr(attrs, "sceneWidth", 0));
    d->sceneHeight = std::max(0.0, NvSbRealOr(attrs, "sceneHeight", 0));
    // The scene is centred on the origin with y upwards: 1920 by 1080 gives left -960, top 540,
    // right 960 and bottom -540.
    d->sceneRect = CNvRectF(float(-d->sceneWidth / 2), float(d->sceneHeight / 2), float(d->sceneWidth / 2),
                            float(-d->sceneHeight / 2));
    // The scene size must be known before the tracks, since text sizing depends on it. A scene
    // without area gets no children, and IsEmpty then reports true.
    if (d->sceneWidth == 0 || d->sceneHeight == 0) {
        m_reader->skipCurrentElement();
        return;
    }
    // stickerCenterX is the key for the whole sticker block: without it the other two attributes
    // are ignored.
    if (NvSbHasAttr(attrs, "stickerCenterX")) {
        d->stickerCenterX = NvSbRealOr(attrs, "stickerCenterX", 0);
        d->stickerCenterY = NvSbRealOr(attrs, "stickerCenterY", 0);
        d->stickerPosterTimeHint = std::max(0, NvSbIntOr(attrs, "stickerPosterTimeHint", 0));
    }
    while (NvSbNextChildElement(m_reader)) {
        const QStringRef name = m_reader->name();
        if (name == QLatin1String("track") || name == QLatin1String("textTrack")) {
            const bool isText = name == QLatin1String("textTrack");
            std::unique_ptr<SNvStoryboardTrack> track = ReadTrack(isText, m_flags);
            if (track) {
                SNvStoryboardChild child;
                child.track = std::move(track);
                d->children.push_back(std::move(child));
            }
        } else if (name == QLatin1String("trackGroup")) {
            std::unique_ptr<SNvStoryboardTrackGroup> group = ReadGroup(m_flags, 1);
            // The same rule as for nested groups: one with nothing left inside is discarded.
            if (group && !group->children.empty()) {
                SNvStoryboardChild child;
                child.group = std::move(group);
                d->children.push_back(std::move(child));
            }
        } else if (Wipe() && name == QLatin1String("wipeSrcTrack")) {
            // Outside wipe parsing these elements fall to the last branch and are skipped without
            // a message.
            ReadWipeTrack(true);
        } else if (Wipe() && name == QLatin1String("wipeDstTrack")) {
            ReadWipeTrack(false);
        } else {
            m_reader->skipCurrentElement();
        }
    }
}

// The retained text tracks in document order; taken once reading is done, so that the text tracks
// of a group dropped for want of children never enter the queue.
void CollectTextTracks(const std::vector<SNvStoryboardChild>& children,
                       std::deque<SNvStoryboardTrack*>* tracks)
{
    // The queued pointers stay valid while the tree lives, because each track is its own heap
    // object and moving a child moves only the pointer to it.
    for (const SNvStoryboardChild& child : children) {
        if (child.IsGroup())
            CollectTextTracks(child.group->children, tracks);
        else if (child.track->isText)
            tracks->push_back(child.track.get());
    }
}

} // namespace

// Always returns a new description, which nothing here deletes, so the caller must arrange for its
// release. A null context or reader gives one with nothing read into it.
CNvStoryboardDescription* ParseStoryboardDescription(CNvStoryboardParseContext* context,
                                                     QXmlStreamReader* reader, int32_t flags)
{
    auto* description = new CNvStoryboardDescription(context);
    if (!context || !reader)
        return description;
    CDescriptionReader(context, description, reader, flags).ReadRoot();
    // Malformed XML is logged but not fatal: the tracks read before the error stay in the
    // description, so callers have to look at its contents rather than for a null result.
    if (reader->hasError())
        NvError() << "Storyboard description is not well-formed XML: " << reader->errorString();
    CollectTextTracks(description->children, &description->textTracks);
    return description;
}
