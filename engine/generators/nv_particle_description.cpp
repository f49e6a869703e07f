/*
 * Reads the XML of a particle system into a tree of descriptions and samples that tree for start
 * points, directions and animation tables. Parsing goes from the root element down to emitters and
 * their sub-emitters. Each element parser is entered with the reader on a start tag and, in
 * well-formed XML, leaves it on the matching end tag, also when it rejects the element; otherwise
 * the siblings would be misread. Limits on counts and times are applied while parsing. The
 * samplers take their random numbers from a state held by the caller, and a shape's mask is loaded
 * when it is first sampled.
 */
#include "engine/generators/nv_particle_description.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/images/nv_image_decoding.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kDegToRad = 0.017453292f;

QStringRef Attr(const QXmlStreamAttributes& a, const char* name)
{
    return a.value(QLatin1String(name));
}

bool Has(const QXmlStreamAttributes& a, const char* name)
{
    return a.hasAttribute(QLatin1String(name));
}

// Text that is no number, or a number that is not finite, reads 0.
float ReadFloat(const QXmlStreamAttributes& a, const char* name)
{
    bool ok = false;
    const float v = Attr(a, name).trimmed().toFloat(&ok);
    return ok && std::isfinite(v) ? v : 0.0f;
}

// Only whole decimal numbers that fit an int are taken: "2.5", "0x10" and an absent attribute all
// read 0.
int32_t ReadInt(const QXmlStreamAttributes& a, const char* name)
{
    bool ok = false;
    const int v = Attr(a, name).trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

bool ReadBool(const QXmlStreamAttributes& a, const char* name)
{
    return NvStringRefToBool(Attr(a, name));
}

float NonNegative(float v)
{
    return v < 0 ? 0 : v;
}

// Skips the rest of the current element (the reader stands on its start).
void SkipElement(QXmlStreamReader* r)
{
    r->skipCurrentElement();
}

// Calls `child` for each child start element up to the current element's end; `child` must consume
// the element it is handed (parse it to its end or skip it).
template <typename F>
void ForEachChild(QXmlStreamReader* r, F child)
{
    while (!r->atEnd()) {
        const QXmlStreamReader::TokenType t = r->readNext();
        // An end tag seen here belongs to the parent, because `child` has consumed its own. A
        // child that stopped early would make its end tag pass for the parent's, and the remaining
        // children would be lost to this level.
        if (t == QXmlStreamReader::EndElement)
            return;
        if (t == QXmlStreamReader::StartElement)
            child();
        if (r->hasError())
            return;
    }
}

bool EndsWithNoCase(const CNvString& s, const char* suffix)
{
    return s.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// Both forms share the four numbers of `v`, and SampleDirection reads them back in the order
// stored here: a value, its variation, the second value, its variation. An absent or unknown type
// keeps the one the description already has, and the attributes are then read for that form.
void ParseDirection(QXmlStreamReader* r, CNvParticleDirectionDescription* d)
{
    const QXmlStreamAttributes a = r->attributes();
    const QStringRef type = Attr(a, "type");
    if (type == QLatin1String("angle"))
        d->type = CNvParticleDirectionDescription::Angle;
    else if (type == QLatin1String("point"))
        d->type = CNvParticleDirectionDescription::Point;
    else if (!type.isEmpty())
        NvError() << "Invalid direction type " << type.toString();
    if (d->type == CNvParticleDirectionDescription::Angle) {
        // Degrees become radians here, so 90 is stored as about 1.5708. The angle, x and y keep
        // their sign; the magnitude and the variations are raised to at least 0.
        d->v[0] = ReadFloat(a, "angle") * kDegToRad;
        d->v[1] = NonNegative(ReadFloat(a, "angleVariation")) * kDegToRad;
        d->v[2] = NonNegative(ReadFloat(a, "magnitude"));
        d->v[3] = NonNegative(ReadFloat(a, "magnitudeVariation"));
    } else {
        d->v[0] = ReadFloat(a, "x");
        d->v[1] = NonNegative(ReadFloat(a, "xVariation"));
        d->v[2] = ReadFloat(a, "y");
        d->v[3] = NonNegative(ReadFloat(a, "yVariation"));
    }
    SkipElement(r);
}

void ParseShape(QXmlStreamReader* r, CNvParticleShapeDescription* s)
{
    const QXmlStreamAttributes a = r->attributes();
    const QStringRef type = Attr(a, "type");
    if (type == QLatin1String("rectangle"))
        s->type = CNvParticleShapeDescription::Rectangle;
    else if (type == QLatin1String("line"))
        s->type = CNvParticleShapeDescription::Line;
    else if (type == QLatin1String("ellipse"))
        s->type = CNvParticleShapeDescription::Ellipse;
    else if (type == QLatin1String("mask"))
        s->type = CNvParticleShapeDescription::Mask;
    else if (!type.isEmpty())
        NvError() << "Invalid shape type " << type.toString();
    switch (s->type) {
    case CNvParticleShapeDescription::Rectangle:
    case CNvParticleShapeDescription::Ellipse:
        // `flag` means "filled" for these two shapes and "mirrored" for a line. An absent fill
        // attribute counts as true, which is why it is tested for first.
        s->flag = Has(a, "fill") ? ReadBool(a, "fill") : true;
        break;
    case CNvParticleShapeDescription::Line:
        s->flag = ReadBool(a, "mirrored");
        break;
    default:
        s->maskFile = Attr(a, "mask").toString();
        // The shape stays a mask even when its file name is cleared. LoadMaskGrid then finds no
        // image and leaves the grid empty, and SampleEmissionPoint falls back to the left bottom
        // corner of the rectangle.
        if (!EndsWithNoCase(s->maskFile, ".png")) {
            NvDebug() << "Invalid shape mask file " << s->maskFile;
            s->maskFile.clear();
        }
        break;
    }
    SkipElement(r);
}

void ParseCondition(QXmlStreamReader* r, CNvParticleCondition* c)
{
    const QXmlStreamAttributes a = r->attributes();
    const QStringRef mode = Attr(a, "mode");
    if (mode == QLatin1String("life"))
        c->mode = CNvParticleCondition::Life;
    else if (mode == QLatin1String("rectangle"))
        c->mode = CNvParticleCondition::Rectangle;
    else if (mode == QLatin1String("ellipse"))
        c->mode = CNvParticleCondition::Ellipse;
    else if (!mode.isEmpty())
        NvError() << "Invalid condition mode " << mode.toString();
    if (c->mode == CNvParticleCondition::Life) {
        // The threshold is a percentage: 25 is stored as 0.25. Negative values become 0, and 150
        // becomes 1.5, which ConditionIsValid refuses.
        c->v[0] = NonNegative(float(ReadInt(a, "threshold")) / 100.0f);
    } else {
        c->v[0] = ReadFloat(a, "left");
        c->v[1] = ReadFloat(a, "top");
        c->v[2] = ReadFloat(a, "right");
        c->v[3] = ReadFloat(a, "bottom");
    }
    SkipElement(r);
}

// Areas need left < right and bottom < top, since y grows upwards in particle scenes. Equal edges
// enclose nothing and fail as well.
bool ConditionIsValid(const CNvParticleCondition& c)
{
    if (c.mode == CNvParticleCondition::Life)
        return c.v[0] <= 1.0f;
    return c.v[0] < c.v[2] && c.v[3] < c.v[1];
}

// Null when the animation is rejected (the element is consumed either way).
std::unique_ptr<CNvParticleAnimationDescription> ParseAnimation(QXmlStreamReader* r)
{
    auto anim = std::make_unique<CNvParticleAnimationDescription>();
    anim->name = Attr(r->attributes(), "name").toString();
    if (anim->name.isEmpty()) {
        NvError() << "Animation parameter name is empty!";
        SkipElement(r);
        return nullptr;
    }
    if (anim->name == QLatin1String("color")) {
        // The name alone fixes the value type, so all keys of one animation carry the same kind of
        // payload and the table builders need to test only the animation's type.
        anim->valueType = NV_FX_PARAM_TYPE_COLOR;
    } else if (anim->name == QLatin1String("opacity") || anim->name == QLatin1String("size")) {
        anim->valueType = NV_FX_PARAM_TYPE_FLOAT;
    } else {
        NvError() << "Invalid Animation parameter name: " << anim->name;
        SkipElement(r);
        return nullptr;
    }
    ForEachChild(r, [&] {
        if (r->name() != QLatin1String("key")) {
            SkipElement(r);
            return;
        }
        const QXmlStreamAttributes a = r->attributes();
        if (!Has(a, "time")) {
            NvError() << "time attribute is missing!";
            SkipElement(r);
            return;
        }
        // Key times are whole percentages: 50 is stored as 0.5. WalkKeys relies on the keys being
        // iterated in ascending time, whatever their order in the document.
        const float time = float(ReadInt(a, "time")) / 100.0f;
        SNvFxParamVal value(anim->valueType);
        if (anim->valueType == NV_FX_PARAM_TYPE_FLOAT) {
            value.payload.floatValue = double(ReadFloat(a, "value"));
        } else {
            const SNvColor c = NvStringRefToColor(Attr(a, "value"));
            value.payload.color[0] = c.r;
            value.payload.color[1] = c.g;
            value.payload.color[2] = c.b;
            value.payload.color[3] = c.a;
        }
        anim->keys.emplace(time, value); // the first key of a time stays
        SkipElement(r);
    });
    return anim;
}

// Serves emitters and sub-emitters alike. Attributes guarded by Has keep the description's default
// when absent, while numbers read without that guard become 0.
void ParseEmitterAttributes(const QXmlStreamAttributes& a, CNvParticleEmitterDescription* e)
{
    e->name = Attr(a, "name").toString();
    // 2147483520 is 2^31 - 128, the largest float below 2^31. Clamping to it keeps the conversion
    // to int32_t defined for huge values; a limit of 2147483647 would round up to 2^31 as a float
    // and no longer fit.
    e->width = int32_t(std::max(-2147483520.0f, std::min(2147483520.0f, ReadFloat(a, "width"))));
    e->height = int32_t(std::max(-2147483520.0f, std::min(2147483520.0f, ReadFloat(a, "height"))));
    e->offsetX = ReadFloat(a, "offsetX");
    e->offsetY = ReadFloat(a, "offsetY");
    if (Has(a, "emitRate")) {
        e->emitRate = ReadInt(a, "emitRate");
        // Only the upper limit is applied here. A rate of zero or less is stored as it is and
        // later makes the emitter's parser drop the whole element.
        if (e->emitRate > kNvParticleMaxEmitRate) {
            NvError() << "emitRate " << e->emitRate << " is limited to " << kNvParticleMaxEmitRate;
            e->emitRate = kNvParticleMaxEmitRate;
        }
    }
    if (Has(a, "lifeSpan")) {
        // Milliseconds in the document, seconds in the description: 1500 becomes 1.5. A negative
        // life passes through and stands for an endless one; zero gets the emitter dropped.
        int32_t ms = ReadInt(a, "lifeSpan");
        if (ms > kNvParticleMaxLifeMs) {
            NvError() << "lifeSpan " << ms << " is limited to " << kNvParticleMaxLifeMs;
            ms = kNvParticleMaxLifeMs;
        }
        e->lifeSpan = float(ms) / 1000.0f;
    }
    e->lifeSpanVariation = float(std::min(std::max(ReadInt(a, "lifeSpanVariation"), 0), kNvParticleMaxLifeMs)) / 1000.0f;
    if (Has(a, "maximumEmitted"))
        e->maximumEmitted = ReadInt(a, "maximumEmitted");
    // Has to follow the reading of both values. With a negative maximum there is no limit on the
    // count, and with a negative life no particle would expire, so the life is set to 1000 seconds
    // to let old particles go.
    if (e->maximumEmitted < 0 && e->lifeSpan < 0) {
        NvError() << "We can't accept an emitter with infinite life span and no maximum emitted limitation!";
        e->lifeSpan = 1000.0f;
    }
    // Live particles are bounded either way: by maximumEmitted, else by the cap.
    if (e->maximumEmitted > kNvParticleMaxLiveParticles) {
        NvError() << "maximumEmitted " << e->maximumEmitted << " is limited to " << kNvParticleMaxLiveParticles;
        e->maximumEmitted = kNvParticleMaxLiveParticles;
    }
    if (Has(a, "size"))
        e->size = ReadFloat(a, "size");
    e->sizeVariation = NonNegative(ReadFloat(a, "sizeVariation"));
    if (Has(a, "endSize"))
        e->endSize = ReadFloat(a, "endSize");
    e->velocityFromMovement = ReadFloat(a, "velocityFromMovement");
    // Sources are a comma-separated list kept in document order. Entries with another extension
    // are logged and left out, so the list can end up empty, and the callers decide whether that
    // is acceptable.
    const QVector<QStringRef> parts = Attr(a, "source").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QStringRef& raw : parts) {
        const CNvString part = raw.trimmed().toString();
        if (part.isEmpty())
            continue;
        if (EndsWithNoCase(part, ".png")) {
            e->sources.append(part);
        } else if (EndsWithNoCase(part, ".caf")) {
            e->sources.append(part);
            // One .caf file is enough to count as several frames. A .png counts as a single frame,
            // so for these the flag depends on the length of the list, tested after the loop.
            e->hasMultipleFrames = true;
        } else {
            NvDebug() << "Invalid source image file " << part;
        }
    }
    if (e->sources.size() > 1)
        e->hasMultipleFrames = true;
    e->randomSource = ReadBool(a, "randomSource");
    if (Has(a, "entryEffect")) {
        const QStringRef fx = Attr(a, "entryEffect");
        if (fx == QLatin1String("fade"))
            e->entryEffect = NV_PARTICLE_ENTRY_FADE;
        else if (fx == QLatin1String("scale"))
            e->entryEffect = NV_PARTICLE_ENTRY_SCALE;
        else if (fx == QLatin1String("none"))
            e->entryEffect = NV_PARTICLE_ENTRY_NONE;
        else
            NvError() << "Invalid entryEffect " << fx.toString();
    }
    if (Has(a, "color")) {
        const SNvColor c = NvStringRefToColor(Attr(a, "color"));
        e->color[0] = c.r;
        e->color[1] = c.g;
        e->color[2] = c.b;
        e->color[3] = c.a;
        e->hasColor = true;
    }
    e->colorVariation = NonNegative(ReadFloat(a, "colorVariation"));
    e->redVariation = NonNegative(ReadFloat(a, "redVariation"));
    e->greenVariation = NonNegative(ReadFloat(a, "greenVariation"));
    e->blueVariation = NonNegative(ReadFloat(a, "blueVariation"));
    if (Has(a, "alpha"))
        e->alpha = NonNegative(ReadFloat(a, "alpha"));
    e->alphaVariation = NonNegative(ReadFloat(a, "alphaVariation"));
    // A colour variation switches colour on even without a color attribute; the variation then
    // applies to the description's default colour. The alpha variation does not count here.
    if (e->colorVariation != 0 || e->redVariation != 0 || e->greenVariation != 0 || e->blueVariation != 0)
        e->hasColor = true;
    e->autoRotation = ReadBool(a, "autoRotation");
    e->rotation = ReadFloat(a, "rotation") * kDegToRad;
    e->rotationVariation = NonNegative(ReadFloat(a, "rotationVariation")) * kDegToRad;
    e->rotationVelocity = NonNegative(ReadFloat(a, "rotationVelocity")) * kDegToRad;
    e->rotationVelocityVariation = NonNegative(ReadFloat(a, "rotationVelocityVariation")) * kDegToRad;
    // Derived last, when all the rotation fields are set. The exact comparisons with 0 work
    // because an absent or unreadable attribute reads exactly 0.
    e->hasRotation = e->autoRotation || e->rotation != 0 || e->rotationVariation != 0 || e->rotationVelocity != 0 ||
                     e->rotationVelocityVariation != 0;
}

void StoreAnimation(CNvParticleEmitterDescription* e, std::unique_ptr<CNvParticleAnimationDescription> anim)
{
    if (!anim)
        return;
    // ParseAnimation lets only "color", "opacity" and "size" through, so the last branch can take
    // the name as "size". A new animation name needs changes in both functions.
    std::unique_ptr<CNvParticleAnimationDescription>* slot = nullptr;
    if (anim->name == QLatin1String("color"))
        slot = &e->colorAnimation;
    else if (anim->name == QLatin1String("opacity"))
        slot = &e->opacityAnimation;
    else
        slot = &e->sizeAnimation;
    if (!*slot)
        *slot = std::move(anim); // the first animation of a name wins
}

// The children common to emitters and sub-emitters; false when the element is not one of them.
bool ParseCommonChild(QXmlStreamReader* r, CNvParticleEmitterDescription* e)
{
    // When false is returned the reader has not moved, so the caller can go on testing the same
    // element's name and must then consume it itself.
    const QStringRef n = r->name();
    if (n == QLatin1String("velocity"))
        ParseDirection(r, &e->velocity);
    else if (n == QLatin1String("acceleration"))
        ParseDirection(r, &e->acceleration);
    else if (n == QLatin1String("shape"))
        ParseShape(r, &e->shape);
    else if (n == QLatin1String("animation"))
        StoreAnimation(e, ParseAnimation(r));
    else
        return false;
    return true;
}

std::unique_ptr<CNvParticleSubEmitterDescription> ParseSubEmitter(QXmlStreamReader* r,
                                                                  CNvParticleEmitterDescription* parent)
{
    auto sub = std::make_unique<CNvParticleSubEmitterDescription>();
    // Both are plain back pointers that own nothing. The parent lives on the heap under a
    // unique_ptr, so moving it into the system's list later moves only the owning pointer, and
    // `parent` stays valid.
    sub->system = parent->system;
    sub->parent = parent;
    const QXmlStreamAttributes a = r->attributes();
    ParseEmitterAttributes(a, sub.get());
    sub->burstMode = ReadBool(a, "burstMode");
    // Outside burst mode the attribute is ignored. A negative count becomes 0, and a burst of 0
    // particles makes the sub-emitter be rejected below.
    if (sub->burstMode && Has(a, "burstCount")) {
        sub->burstCount = std::max(ReadInt(a, "burstCount"), 0);
        if (sub->burstCount > kNvParticleMaxBurstCount) {
            NvError() << "burstCount " << sub->burstCount << " is limited to " << kNvParticleMaxBurstCount;
            sub->burstCount = kNvParticleMaxBurstCount;
        }
    }
    ForEachChild(r, [&] {
        if (ParseCommonChild(r, sub.get()))
            return;
        if (r->name() == QLatin1String("condition")) {
            CNvParticleCondition c;
            ParseCondition(r, &c);
            // An invalid condition is dropped by itself; the sub-emitter stays, with its remaining
            // conditions.
            if (ConditionIsValid(c))
                sub->conditions.push_back(c);
            return;
        }
        // A subEmitter element nested in a sub-emitter ends up here as well, so the tree is never
        // deeper than one level of sub-emitters.
        SkipElement(r);
    });
    // Unlike an emitter, a sub-emitter needs an image source of its own. Life and maximum are
    // compared with 0 exactly, because negative values stand for endless and unlimited.
    if (sub->sources.isEmpty() || sub->emitRate <= 0 || sub->lifeSpan == 0 || sub->maximumEmitted == 0 ||
        (sub->burstMode && sub->burstCount == 0))
        return nullptr;
    return sub;
}

std::unique_ptr<CNvParticleEmitterDescription> ParseEmitter(QXmlStreamReader* r, CNvParticleSystemDescription* system)
{
    auto e = std::make_unique<CNvParticleEmitterDescription>();
    e->system = system;
    ParseEmitterAttributes(r->attributes(), e.get());
    bool tooManySubEmitters = false;
    ForEachChild(r, [&] {
        if (ParseCommonChild(r, e.get()))
            return;
        if (r->name() == QLatin1String("subEmitter")) {
            // Only accepted sub-emitters count towards the limit; a rejected one takes no place.
            // Those beyond it are still consumed, so the reader reaches the end of the emitter.
            if (int32_t(e->subEmitters.size()) >= kNvParticleMaxSubEmitters) {
                if (!tooManySubEmitters)
                    NvError() << "Particle emitter has more than " << kNvParticleMaxSubEmitters
                              << " sub-emitters; the rest are left out";
                tooManySubEmitters = true;
                SkipElement(r);
                return;
            }
            if (auto sub = ParseSubEmitter(r, e.get()))
                e->subEmitters.push_back(std::move(sub));
            return;
        }
        SkipElement(r);
    });
    // An emitter without images is kept as long as one sub-emitter was accepted. This can only be
    // decided after the children have been read.
    if (e->emitRate <= 0 || e->lifeSpan == 0 || e->maximumEmitted == 0 ||
        (e->sources.isEmpty() && e->subEmitters.empty()))
        return nullptr;
    return e;
}

uint8_t ClampByte(float v)
{
    if (!(v > 0))
        return 0;
    if (v >= 255)
        return 255;
    return uint8_t(int32_t(v));
}

} // namespace

// The sub-emitter type derives from this one, so it is still incomplete while this class is being
// defined. The destructor is placed where that type is complete and the owned sub-emitters can be
// deleted.
CNvParticleEmitterDescription::~CNvParticleEmitterDescription() = default;

// Expects the reader on the start tag of the system element. The caller owns the result and frees
// it with NvDestroyParticleSystemDescription; `cache` is merely recorded. The result is not null
// even if the XML breaks off midway: it then holds the emitters accepted so far, and the error
// stays in the reader.
CNvParticleSystemDescription* ParseParticleSystemDescription(CNvSharedObjectCache* cache, QXmlStreamReader* reader)
{
    auto* d = new CNvParticleSystemDescription;
    d->owner = cache;
    const QXmlStreamAttributes a = reader->attributes();
    d->sceneWidth = NonNegative(ReadFloat(a, "sceneWidth"));
    d->sceneHeight = NonNegative(ReadFloat(a, "sceneHeight"));
    // The scene is centred on the origin with y upwards: 1920 x 1080 gives left -960, top 540,
    // right 960 and bottom -540.
    d->left = -d->sceneWidth * 0.5f;
    d->top = d->sceneHeight * 0.5f;
    d->right = d->sceneWidth * 0.5f;
    d->bottom = -(d->sceneHeight * 0.5f);
    const float preroll = ReadFloat(a, "preroll");
    if (preroll > float(kNvParticleMaxPrerollMs))
        NvError() << "Particle pre-roll " << preroll << " ms is longer than " << kNvParticleMaxPrerollMs
                  << " ms; it is cut to that";
    // Negative values become 0 and fractions are cut off, so 250.7 is stored as 250.
    d->prerollMs = int32_t(std::clamp(preroll, 0.0f, float(kNvParticleMaxPrerollMs)));
    // A scene without area yields a valid description with no emitters. Its children are skipped
    // unread, which leaves the reader on the end tag as in the normal case.
    if (d->sceneWidth == 0 || d->sceneHeight == 0) {
        reader->skipCurrentElement();
        return d;
    }
    bool tooManyEmitters = false;
    ForEachChild(reader, [&] {
        if (reader->name() == QLatin1String("emitter")) {
            if (int32_t(d->emitters.size()) >= kNvParticleMaxEmitters) {
                if (!tooManyEmitters)
                    NvError() << "Particle description has more than " << kNvParticleMaxEmitters
                              << " emitters; the rest are left out";
                tooManyEmitters = true;
                reader->skipCurrentElement();
                return;
            }
            if (auto e = ParseEmitter(reader, d))
                d->emitters.push_back(std::move(e));
            return;
        }
        reader->skipCurrentElement();
    });
    return d;
}

// Looks for the system only at the top level: an element of another name is skipped together with
// its contents, so a particleSystem nested inside it is not found. Null means that none was met
// before the end or an error.
CNvParticleSystemDescription* NvParseParticleDocument(CNvSharedObjectCache* cache, QXmlStreamReader* reader)
{
    while (!reader->atEnd()) {
        if (reader->readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader->name() == QLatin1String("particleSystem"))
            return ParseParticleSystemDescription(cache, reader);
        reader->skipCurrentElement();
    }
    return nullptr;
}

void NvDestroyParticleSystemDescription(CNvParticleSystemDescription* description)
{
    delete description;
}

namespace {

// Exactly std::sin and std::cos of a float. With the GNU C library in one call: its sincosf gives
// the very values of its sinf and cosf (every finite float was compared) for not much more than
// the cost of one, and a particle's birth spends much of its time here.
void SineAndCosine(float angle, float* sine, float* cosine)
{
#if defined(__GLIBC__)
    ::sincosf(angle, sine, cosine);
#else
    *sine = std::sin(angle);
    *cosine = std::cos(angle);
#endif
}

} // namespace

// Both forms call NvParticleVary twice on the same state, first for the angle or x, then for the
// magnitude or y. Changing that order changes the results that a given state produces.
SNvVec2f SampleDirection(const CNvParticleDirectionDescription& d, uint32_t* state)
{
    SNvVec2f out;
    if (d.type == CNvParticleDirectionDescription::Angle) {
        const float angle = NvParticleVary(state, d.v[0], d.v[1]);
        const float m = NvParticleVary(state, d.v[2], d.v[3]);
        float sine, cosine;
        SineAndCosine(angle, &sine, &cosine);
        // Angle 0 points along +x and a quarter turn along +y: an angle of 1.5708 with a magnitude
        // of 100 gives about (0, 100).
        out.x = cosine * m;
        out.y = sine * m;
    } else {
        out.x = NvParticleVary(state, d.v[0], d.v[1]);
        out.y = NvParticleVary(state, d.v[2], d.v[3]);
    }
    return out;
}

SNvVec2f SampleEmissionPoint(CNvParticleShapeDescription* shape, const SNvParticleRect& r, uint32_t* state,
                             const CNvString& resourcePrefix)
{
    SNvVec2f p;
    switch (shape->type) {
    case CNvParticleShapeDescription::Rectangle:
        if (shape->flag) {
            p.x = r.left + NvParticleRandom(state) * (r.right - r.left);
            p.y = r.bottom + NvParticleRandom(state) * (r.top - r.bottom);
        } else {
            // The returned number is dropped; the call is made to step the state, whose two low
            // bits then pick the edge: 0 bottom, 1 right, 2 top, 3 left. The length of an edge
            // plays no part in the choice.
            NvParticleRandom(state);
            switch (*state & 3u) {
            case 0:
                p.y = r.bottom;
                p.x = r.left + NvParticleRandom(state) * (r.right - r.left);
                break;
            case 1:
                p.x = r.right;
                p.y = r.bottom + NvParticleRandom(state) * (r.top - r.bottom);
                break;
            case 2:
                p.y = r.top;
                p.x = r.left + NvParticleRandom(state) * (r.right - r.left);
                break;
            default:
                p.x = r.left;
                p.y = r.bottom + NvParticleRandom(state) * (r.top - r.bottom);
                break;
            }
        }
        break;
    case CNvParticleShapeDescription::Line: {
        // One number serves both coordinates, which keeps the point on a diagonal. In a rectangle
        // from (0, 0) to (100, 40), u = 0.25 gives (25, 10), or (25, 30) when mirrored.
        const float u = NvParticleRandom(state);
        p.x = r.left + u * (r.right - r.left);
        p.y = shape->flag ? r.top + u * (r.bottom - r.top) : r.bottom + u * (r.top - r.bottom);
        break;
    }
    case CNvParticleShapeDescription::Ellipse: {
        const float u = NvParticleRandom(state);
        const float theta = float(2.0 * (double(u) * M_PI));
        // `rad` scales both half-axes, so 1 puts the point on the outline. A hollow ellipse takes
        // one number less from the state than a filled one.
        const float rad = shape->flag ? NvParticleRandom(state) : 1.0f;
        const float hw = (r.right - r.left) * 0.5f;
        const float hh = (r.top - r.bottom) * 0.5f;
        float sine, cosine;
        SineAndCosine(theta, &sine, &cosine);
        p.x = cosine * (hw * rad) + (r.left + hw);
        p.y = sine * (hh * rad) + (r.bottom + hh);
        break;
    }
    default:
        // Does its work on the first call for a shape and returns at once afterwards; this is why
        // `shape` is not const.
        LoadMaskGrid(shape, r, resourcePrefix);
        if (shape->maskGrid.empty()) {
            p.x = r.left;
            p.y = r.bottom;
            break;
        }
        // Called to step the state, which then serves as the index. The grid is known not to be
        // empty here, so the modulo is defined. A cell holds whole offsets from the left and
        // bottom edges.
        NvParticleRandom(state);
        const auto& cell = shape->maskGrid[*state % uint32_t(shape->maskGrid.size())];
        p.x = r.left + float(cell.first);
        p.y = r.bottom + float(cell.second);
        break;
    }
    return p;
}

namespace {

// A rectangle edge truncated toward zero. Edges are kept within ±2^30 (a non-number is 0), so that
// the truncation is defined and every cell index fits the grid's 32-bit pairs.
int64_t TruncatedEdge(float v)
{
    constexpr float kLimit = 1073741824.0f;
    if (!(v == v))
        return 0;
    return int64_t(std::min(std::max(v, -kLimit), kLimit));
}

} // namespace

void LoadMaskGrid(CNvParticleShapeDescription* shape, const SNvParticleRect& rect, const CNvString& resourcePrefix)
{
    // The grid belongs to the rectangle of the first call. Later calls keep the same offsets even
    // if their rectangle differs.
    if (shape->gridBuilt)
        return;
    shape->gridBuilt = true; // a failure is not retried
    const CNvString path = NvResolveParticleResource(resourcePrefix, shape->maskFile);
    QImage image = path.isEmpty() ? QImage() : NvReadImage(path);
    if (image.isNull()) {
        NvError() << "Failed to load mask image " << shape->maskFile;
        return;
    }
    // The pixel loop knows only one-byte and a few four-byte layouts; other formats are converted
    // to one of these first.
    const bool bytes = image.format() == QImage::Format_Alpha8 || image.format() == QImage::Format_Grayscale8;
    if (!bytes) {
        switch (image.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGBX8888:
        case QImage::Format_RGBA8888:
        case QImage::Format_RGBA8888_Premultiplied:
            break;
        default:
            image = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
            if (image.isNull())
                return;
        }
    }
    // Edges are truncated one by one, so -10.7 and 10.7 become -10 and 10 and give 20 columns.
    const int64_t columns = TruncatedEdge(rect.right) - TruncatedEdge(rect.left);
    const int64_t rows = TruncatedEdge(rect.top) - TruncatedEdge(rect.bottom);
    // Also keeps the two divisions below from dividing by zero.
    if (columns <= 0 || rows <= 0)
        return;
    const int64_t w = image.width(), h = image.height();
    // Steps through the mask in 16.16 fixed point. A mask 100 pixels wide over 200 columns gives
    // 32768, half a pixel per column, and column 199 reads pixel 99. The division rounds down, so
    // the index stays below the mask's size.
    const int64_t sx = (w * 65536) / columns;
    const int64_t sy = (h * 65536) / rows;
    // One cell per scene unit: a huge emission rectangle (width and height come from the XML as
    // they stand) would ask for billions of cells. Past the budget only every stride-th row and
    // column is visited, each cell still sampling the mask where the full grid would.
    const double cells = double(columns) * double(rows);
    // The root gives a first guess, and the loop raises it until the rounded-up counts fit. With a
    // budget of 100 cells, 40 x 25 starts at stride 3, which gives 14 x 9 = 126, and ends at
    // stride 4 with 10 x 7 = 70.
    int64_t stride = std::max<int64_t>(1, int64_t(std::sqrt(cells / double(kNvParticleMaxMaskCells))));
    while (((columns + stride - 1) / stride) * ((rows + stride - 1) / stride) > kNvParticleMaxMaskCells)
        ++stride;
    if (stride > 1)
        NvWarning() << "Mask emission area of " << columns << " x " << rows
                    << " cells is too large; one row and column in " << stride << " is used";
    // Taken after the conversion above, which may have changed the format.
    const bool rgbNoAlpha = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_RGBX8888;
    const bool rgbaOrder = image.format() == QImage::Format_RGBA8888 ||
                           image.format() == QImage::Format_RGBA8888_Premultiplied;
    for (int64_t i = 0; i < rows; i += stride) {
        // Rows count from the bottom of the rectangle, image rows from the top.
        const int64_t y = h - 1 - ((i * sy) >> 16);
        const uchar* line = image.constScanLine(int(y));
        for (int64_t j = 0; j < columns; j += stride) {
            const int64_t x = (j * sx) >> 16;
            bool counts;
            // Formats without alpha have nothing to test, so all their pixels count. Otherwise
            // alpha is the fourth byte in memory for the RGBA8888 layouts, but the top eight bits
            // of the native 32-bit word for the ARGB32 ones, whatever the byte order.
            if (bytes)
                counts = line[x] != 0;
            else if (rgbNoAlpha)
                counts = true;
            else if (rgbaOrder)
                counts = line[x * 4 + 3] != 0;
            else
                counts = (reinterpret_cast<const uint32_t*>(line)[x] >> 24) != 0;
            if (counts)
                shape->maskGrid.emplace_back(int32_t(j), int32_t(i));
        }
    }
}

namespace {

// Walks the keys as the tables sample them: `visit(i, lo, hi, w)` per entry.
template <typename F>
void WalkKeys(const CNvParticleAnimationDescription* a, int32_t count, F visit)
{
    // Needs at least one key and a count of 2 or more, because of the step back from the end here
    // and the division by count - 1 below. Both table builders deal with the other cases before
    // calling.
    const auto first = a->keys.begin();
    const auto last = std::prev(a->keys.end());
    auto hi = first;
    // Starts at the first key later than 0, with `lo` as the key before it. Keys at 0, 0.5 and 1
    // start with `lo` at 0 and `hi` at 0.5.
    while (hi != last && !(hi->first > 0))
        ++hi;
    if (!(hi->first > 0))
        hi = last;
    auto lo = hi == first ? hi : std::prev(hi);
    const float step = 1.0f / float(count - 1);
    float t = 0;
    for (int32_t i = 0; i < count; ++i) {
        // A loop rather than a single step, since several keys can lie between two neighbouring
        // entries.
        while (t >= hi->first && hi != last) {
            lo = hi;
            ++hi;
        }
        // `lo` equals `hi` before a first key that is later than 0, or with a single key; weight 0
        // then holds that key's value and avoids dividing by zero. With 5 entries and keys at 0
        // and 0.5, entry 1 lies at 0.25 and gets weight 0.5.
        const float w = lo == hi ? 0.0f : (t - lo->first) / (hi->first - lo->first);
        visit(i, lo->second, hi->second, w);
        t += step;
    }
}

} // namespace

void BuildFloatTable(const CNvParticleAnimationDescription* animation, float* table, int32_t count, float defaultValue,
                     float minimum, float maximum)
{
    // Returns without touching the table, so the caller must not count on its contents unless it
    // filled them beforehand.
    if (count < 1 || !animation || animation->valueType != NV_FX_PARAM_TYPE_FLOAT)
        return;
    // A single entry is handled here because WalkKeys would divide by zero; it takes the earliest
    // key. The limits apply to the default value too.
    if (animation->keys.empty() || count == 1) {
        const float v = animation->keys.empty() ? defaultValue : float(animation->keys.begin()->second.payload.floatValue);
        std::fill(table, table + count, std::min(std::max(v, minimum), maximum));
        return;
    }
    WalkKeys(animation, count, [&](int32_t i, const SNvFxParamVal& lo, const SNvFxParamVal& hi, float w) {
        const float a = float(lo.payload.floatValue), b = float(hi.payload.floatValue);
        table[i] = std::min(std::max(a + (b - a) * w, minimum), maximum);
    });
}

void BuildColorTable(const CNvParticleAnimationDescription* animation, uint8_t* bytes, int32_t count, uint8_t r,
                     uint8_t g, uint8_t b, uint8_t a)
{
    // As with the float table, an animation that is missing or of the other type leaves the bytes
    // as they were. Otherwise `bytes` must have room for four per entry, in the order red, green,
    // blue, alpha.
    if (count <= 0 || !animation || animation->valueType != NV_FX_PARAM_TYPE_COLOR)
        return;
    if (animation->keys.empty()) {
        for (int32_t i = 0; i < count; ++i) {
            bytes[i * 4] = r;
            bytes[i * 4 + 1] = g;
            bytes[i * 4 + 2] = b;
            bytes[i * 4 + 3] = a;
        }
        return;
    }
    if (count == 1) {
        for (int c = 0; c < 4; ++c)
            bytes[c] = ClampByte(animation->keys.begin()->second.payload.color[c] * 255.0f);
        return;
    }
    WalkKeys(animation, count, [&](int32_t i, const SNvFxParamVal& lo, const SNvFxParamVal& hi, float w) {
        for (int c = 0; c < 4; ++c) {
            const float x = lo.payload.color[c], y = hi.payload.color[c];
            // Keys hold channels where 1 is full strength, whereas the defaults arrive as bytes.
            // Halfway from 0 to 1 gives 127.5, stored as 127.
            bytes[i * 4 + c] = ClampByte(std::trunc((x + (y - x) * w) * 255.0f));
        }
    });
}

// The name is appended to the prefix as it stands, so the prefix has to end with its own slash. An
// empty result means that there is nothing to load.
CNvString NvResolveParticleResource(const CNvString& resourcePrefix, const CNvString& name)
{
    if (name.isEmpty())
        return CNvString();
    if (resourcePrefix.startsWith(QLatin1String(":/"))) {
        const CNvString clean = QDir::cleanPath(resourcePrefix + name);
        if (clean.startsWith(QLatin1String(":/")) && !clean.contains(QLatin1String("/../")) &&
            !clean.startsWith(QLatin1String(":/..")))
            return clean;
        NvError() << "Resource " << name << " lies outside its folder " << resourcePrefix;
        return CNvString();
    }
    // canonicalFilePath follows links and resolves "..", so the comparison is between real
    // locations. It returns an empty string for a path that does not exist, hence the test before
    // comparing.
    const CNvString folder = QFileInfo(resourcePrefix).canonicalFilePath();
    const CNvString file = QFileInfo(resourcePrefix + name).canonicalFilePath();
    if (folder.isEmpty() || file.isEmpty())
        return resourcePrefix + name; // missing: the reader reports it
    // The added slash keeps a neighbour with a longer name out: for the folder /a/b, the file
    // /a/bc/x.png does not match.
    if (file.startsWith(folder + QLatin1Char('/')))
        return file;
    NvError() << "Resource " << name << " lies outside its folder " << resourcePrefix;
    return CNvString();
}
