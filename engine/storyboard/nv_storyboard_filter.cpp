/*
 * Turns a storyboard's list of filter elements into a chain of rendered frames, each filter
 * reading the frame made by the one before it. A fixed table names the filters and the effects
 * they draw with; the manager looks these names up in a catalogue, makes one filter object per
 * type and keeps it by name. Elements of the same type therefore share one filter, and what
 * differs between them comes from their instance context. Layer images go through rotation and
 * motion before they enter the chain, and finished layers are blended by the compositor. Frames
 * and effects are reference counted, and whatever is handed back through an out pointer belongs to
 * the caller.
 */
#include "engine/storyboard/nv_storyboard_filter.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_transform2d.h"
#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/effects/nv_zeb_texture_video_frame_wrapper.h"
#include "engine/foundation/nv_centered_rect.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_pixel_helpers.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_filters.h"
#include "engine/storyboard/nv_storyboard_instance_context.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

struct SFilterRow
{
    const char* filterName;
    const char* internalName; // null for the filters that draw on their own
};

// Each name here is looked up in the catalogue when a manager is created, so a row without a
// matching filter type logs an error every time. A row with a null second name still counts as a
// filter but asks for no effect.
const SFilterRow kStoryboardFilterEffectNames[] = {
    {"lut", "lut"},
    {"colorRemap", "color remap"},
    {"distortion", "distortion"},
    {"basicCC", "basic cc"},
    {"fastBlur", "fast blur"},
    {"gaussianBlur", "gaussian blur"},
    {"dirBlur", "dir blur"},
    {"zoomBlur", "zoom blur"},
    {"spiralBlur", "spiral blur"},
    {"sharpen", "sharpen"},
    {"shape", "shape"},
    {"vignette", "vignette"},
    {"cameraDistortion", "camera distortion"},
    {"opticalCompensation", "optical compensation"},
    {"signalGenerator", "signal generator"},
    {"textureStyle", "texture style"},
    {"textureWarp", "texture warp"},
    {"noise", "noise"},
    {"staticFrame", "static frame"},
    {"fillColor", "fill color"},
    {"colorOffset", "color offset"},
    {"grid", "grid"},
    {"waterRipple", "water ripple"},
    {"noiseWave", "noise wave"},
    {"glitter", "glitter"},
    {"chromaticAberration", "chromatic aberration"},
    {"videoEcho", "video echo"},
    {"maskGenerator", "shape mask"},
    {"horror", "horror"},
    {"line", "line"},
    {"multiShots", "multi shots"},
    {"hueColorCorrection", nullptr},
    {"edge", "edge"},
    {"midtones", "midtones"},
    {"liquefaction", "liquefaction"},
    {"outerGlow", "outer glow"},
    {"alphaGlow", "alpha glow"},
    {"pixelGapFill", "pixel gap fill"},
    {"hdr", "hdr"},
    {"lineRefiner", "line refiner"},
    {"lineColor", "line color"},
    {"vortex", "vortex"},
    {"pageCurl", "page curl"},
    {"wrapping", nullptr},
    {"mosaic", "mosaic"},
    {"pointNet", "point net"},
    {"segmentationEdge", "segmentation edge"},
    {"particleBlur", "particle blur"},
    {"emptiness", "emptiness"},
};

const char kPluginEffectName[] = "plugin video fx";
// Besides marking plugin filters, the bare prefix is the key under which one factory can be
// registered for all of them; see CreateFilter.
const CNvString kPluginPrefix = QStringLiteral("plugin:");

// A null internal name is stored as an empty byte array, the same value a lookup of an unknown
// filter gives. Callers cannot tell the two apart from the result.
const QHash<CNvString, CNvByteArray>& FilterNameMap()
{
    // A function-local static is initialised once even when first calls race.
    static const QHash<CNvString, CNvByteArray> map = [] {
        QHash<CNvString, CNvByteArray> m;
        for (const SFilterRow& row : kStoryboardFilterEffectNames)
            m.insert(CNvString::fromLatin1(row.filterName),
                     row.internalName ? CNvByteArray(row.internalName) : CNvByteArray());
        return m;
    }();
    return map;
}

// Being local to the function, the mutex is built on first use, so a class can be registered from
// another file's static initialiser whatever the initialisation order.
std::mutex& FilterClassMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hands out the bare map, so hold FilterClassMutex for as long as the reference or an iterator
// into it is in use.
std::map<CNvString, NvStoryboardFilterFactory>& FilterClasses()
{
    static std::map<CNvString, NvStoryboardFilterFactory> classes;
    return classes;
}

// Gives the frame's rectangle with pixel aspect and proxy scale applied. Negative sizes are raised
// to 0 before the cast, since -1 would otherwise become 4294967295 as an unsigned width.
CNvRectF FrameRect(INvVideoFrame* frame)
{
    SNvImagePosition position{0, 0, 0, 0};
    SNvRational aspect{1, 1};
    SNvRational proxy{1, 1};
    frame->GetImagePosition(&position);
    frame->GetPixelAspectRatio(&aspect);
    frame->GetProxyScale(&proxy);
    CNvCenteredRect centred{uint32_t(std::max(0, position.width)), uint32_t(std::max(0, position.height)),
                            position.reserved1, position.reserved2};
    return centred.ToRectF(aspect, proxy);
}

// The four values are packed as left, top, right, bottom; code that reads the property has to
// unpack them in that order.
void SetSceneBounding(INvVideoFrame* frame, const CNvRectF& r)
{
    frame->SetProperty(NV_FRAME_PROPERTY_SCENE_BOUNDING, CNvVariant(r.left, r.top, r.right, r.bottom));
}

} // namespace

// Any name that starts with the prefix gives the one shared plugin effect, so "plugin:abc" becomes
// "plugin video fx". The result is empty for an unknown name and for a filter that draws on its
// own.
CNvByteArray StoryboardFilterInternalEffectName(const CNvString& filterName)
{
    if (filterName.startsWith(kPluginPrefix))
        return CNvByteArray(kPluginEffectName);
    return FilterNameMap().value(filterName);
}

namespace {

// Only effects that render can serve a chain: one that cannot be made would make the storyboard
// itself impossible to create. A filter whose effect is missing passes its input
// through, as an unknown one does.
bool Renderable(const char* name)
{
    return NvBuiltinVideoEffectRenders(name);
}

} // namespace

// Appends without clearing the list. Rows with no internal effect or with one that does not render
// are left out, and the plugin effect is added once, however many plugins exist.
void AppendStoryboardFilterEffectNames(CNvList<CNvByteArray>* names)
{
    if (!names)
        return;
    for (const SFilterRow& row : kStoryboardFilterEffectNames)
        if (row.internalName && Renderable(row.internalName))
            names->append(CNvByteArray(row.internalName));
    if (Renderable(kPluginEffectName))
        names->append(CNvByteArray(kPluginEffectName));
}

// Lists every row of the table, including those AppendStoryboardFilterEffectNames leaves out.
// Plugin filters are not in the table and so do not appear.
void AppendStoryboardFilterNames(CNvList<CNvString>* names)
{
    if (!names)
        return;
    for (const SFilterRow& row : kStoryboardFilterEffectNames)
        names->append(CNvString::fromLatin1(row.filterName));
}

// A rectangle counts as empty only when both sides are 0; one with a single zero side still takes
// part. Negative sizes are allowed, because both edges of each rectangle are compared: {10, 0, -4,
// 2} and {0, 1, 3, 3} give left 0, right 10, top 0, bottom 4, so {0, 0, 10, 4}. When one input is
// empty the other is returned as it is, negative sizes included.
SNvRectXYWH NvUniteRectF(const SNvRectXYWH& a, const SNvRectXYWH& b)
{
    if (a.width == 0 && a.height == 0)
        return b;
    if (b.width == 0 && b.height == 0)
        return a;
    const float left = std::min({a.x, a.x + a.width, b.x, b.x + b.width});
    const float right = std::max({a.x, a.x + a.width, b.x, b.x + b.width});
    const float top = std::min({a.y, a.y + a.height, b.y, b.y + b.height});
    const float bottom = std::max({a.y, a.y + a.height, b.y, b.y + b.height});
    return {left, top, right - left, bottom - top};
}

// A second registration under the same name replaces the first. Managers look factories up while
// they are being created, so a change affects only managers made afterwards.
void NvRegisterStoryboardFilterClass(const CNvString& elementName, NvStoryboardFilterFactory factory)
{
    std::lock_guard<std::mutex> lock(FilterClassMutex());
    FilterClasses()[elementName] = std::move(factory);
}

// Erasing a name that was never registered does nothing, and filters already made stay in their
// managers.
void NvUnregisterStoryboardFilterClass(const CNvString& elementName)
{
    std::lock_guard<std::mutex> lock(FilterClassMutex());
    FilterClasses().erase(elementName);
}

// --- filter base -------------------------------------------------------------------------------

CNvStoryboardBaseFilter::CNvStoryboardBaseFilter(const CNvStoryboardEffectType* type,
                                                 INvVideoEffectResourceManager* renderHost)
    : m_type(type), m_renderHost(renderHost)
{
    // The filter keeps its own reference to the host and one to the allocator; the destructor
    // gives both back.
    if (m_renderHost) {
        m_renderHost->AddRef();
        m_renderHost->GetGpuVideoFrameAllocator(&m_allocator);
    }
}

CNvStoryboardBaseFilter::~CNvStoryboardBaseFilter()
{
    if (m_allocator)
        m_allocator->Release();
    if (m_renderHost)
        m_renderHost->Release();
}

// On success the caller owns a reference and must release it; otherwise the pointer is null. The
// exchange runs only when no effect was found, so a missing effect is logged once per filter
// object and not on every frame. Without an owner the method returns null silently.
void CNvStoryboardBaseFilter::GetInternalEffect(const CNvByteArray& name, INvVideoEffect** effect) const
{
    if (!effect)
        return;
    *effect = nullptr;
    if (!m_owner)
        return;
    INvUnknown* object = nullptr;
    m_owner->GetNamedObject(name, &object);
    if (object) {
        // QueryInterface adds the reference that goes to the caller, so the one from
        // GetNamedObject is released whether or not the object is a video effect.
        object->QueryInterface(IID_INvVideoEffect, reinterpret_cast<void**>(effect));
        object->Release();
    }
    if (!*effect && !m_missingEffectReported.exchange(true))
        NvError() << "Storyboard filter " << (m_type ? m_type->Name() : CNvString()) << ": its effect "
                  << name << " is missing; the filter passes its input unchanged";
}

// The HDR gain is written before ApplyParams runs, so if a filter's parameters set the same value,
// theirs wins.
void CNvStoryboardBaseFilter::FillEffectSettings(CNvStoryboardEffectInstanceContext* context,
                                                 const SNvStoryboardFilterRenderInfo& info,
                                                 INvEffectSettings* settings)
{
    if (!settings)
        return;
    settings->SetHdrGain(info.hdrGain);
    ApplyParams(context, info.time, settings);
}

// Only the time is filled in; the gain, image position and pixel aspect keep their defaults. An
// IsIdentity implementation must decide from the context, the time and the input frame alone.
bool CNvStoryboardBaseFilter::IsIdentityAt(CNvStoryboardEffectInstanceContext* context, double time,
                                           INvVideoFrame* input)
{
    if (!context)
        return false;
    SNvStoryboardFilterRenderInfo info;
    info.time = time;
    return IsIdentity(context, info, input);
}

// Refuses to draw unless both frames agree in image position and pixel aspect ratio. That is why
// the render info can carry a single position and aspect, read from the input, that Render may use
// for the output too.
bool CNvStoryboardBaseFilter::RenderChecked(CNvStoryboardEffectInstanceContext* context, double time, float hdrGain,
                                            INvVideoFrame* input, INvVideoFrame* output)
{
    if (!context || !input || !output)
        return false;
    SNvImagePosition inPosition{0, 0, 0, 0};
    SNvImagePosition outPosition{0, 0, 0, 0};
    input->GetImagePosition(&inPosition);
    output->GetImagePosition(&outPosition);
    if (inPosition != outPosition) {
        NvError() << "Input/Output image position mismatch!";
        return false;
    }
    SNvRational inAspect{0, 0};
    SNvRational outAspect{0, 0};
    input->GetPixelAspectRatio(&inAspect);
    output->GetPixelAspectRatio(&outAspect);
    if (!NvIsRationalEqual(inAspect, outAspect)) {
        NvError() << "Input/Output image pixel aspect ratio mismatch!";
        return false;
    }
    SNvStoryboardFilterRenderInfo info;
    info.time = time;
    info.hdrGain = hdrGain;
    info.imagePosition = inPosition;
    info.pixelAspectRatio = inAspect;
    return Render(context, input, info, output);
}

// --- manager -----------------------------------------------------------------------------------

CNvStoryboardFilterManager::CNvStoryboardFilterManager(INvVideoEffectResourceManager* renderHost)
    : m_renderHost(renderHost)
{
    if (m_renderHost) {
        m_renderHost->AddRef();
        m_renderHost->GetGpuVideoFrameAllocator(&m_allocator);
    }
}

// Destroy clears the pointers it releases, so it may already have been called by hand before this
// runs.
CNvStoryboardFilterManager::~CNvStoryboardFilterManager()
{
    Destroy();
}

// Gathers the types in table order, then the plugins. Names the catalogue lacks, or holds under
// another category, are logged and skipped. The result is never null: without a catalogue it is a
// manager with no filters. The caller owns it.
CNvStoryboardFilterManager* CNvStoryboardFilterManager::Create(INvVideoEffect* owner,
                                                               CNvStoryboardEffectCatalog* catalog,
                                                               INvVideoEffectResourceManager* renderHost)
{
    CNvList<const CNvStoryboardEffectType*> types;
    if (catalog) {
        for (const SFilterRow& row : kStoryboardFilterEffectNames) {
            const CNvString name = CNvString::fromLatin1(row.filterName);
            const CNvStoryboardEffectType* type = catalog->FindType(name);
            if (!type)
                NvError() << "Invalid effect name " << name;
            else if (type->Category() == NV_SB_CATEGORY_FILTER)
                types.append(type);
            else
                NvError() << "Effect " << name << " is not a filter!";
        }
        if (INvPluginHost* host = GetPluxHost()) {
            const int32_t count = host->GetPluginCount();
            for (int32_t i = 0; i < count; ++i) {
                // Only plugins of effect kind 0 are offered as filters; the others are passed over
                // without a message.
                if (host->GetPluginEffectKind(i) != 0)
                    continue;
                const CNvString name = kPluginPrefix + CNvString::fromLatin1(host->GetPluginIdentifier(i));
                if (const CNvStoryboardEffectType* type = catalog->FindType(name))
                    types.append(type);
                else
                    NvError() << "Invalid effect name " << name;
            }
        }
    }
    auto* manager = new CNvStoryboardFilterManager(renderHost);
    manager->AddFilters(types, owner);
    return manager;
}

CNvStoryboardBaseFilter* CNvStoryboardFilterManager::CreateFilter(const CNvStoryboardEffectType* type)
{
    if (!type)
        return nullptr;
    // All plugin filters share one factory key: "plugin:abc" is looked up as "plugin:", while any
    // other type is looked up under its full name.
    const CNvString key = type->Name().startsWith(kPluginPrefix) ? kPluginPrefix : type->Name();
    NvStoryboardFilterFactory factory;
    {
        // The factory is copied under the lock and called after it is released, so a factory may
        // itself register or unregister classes without deadlocking on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(FilterClassMutex());
        const auto it = FilterClasses().find(key);
        if (it != FilterClasses().end())
            factory = it->second;
    }
    // A class registered under the name stands in for the member (tests put doubles there);
    // otherwise the member table makes the filter.
    return factory ? factory(type, m_renderHost) : NvCreateStoryboardFilter(type, m_renderHost);
}

void CNvStoryboardFilterManager::AddFilters(const CNvList<const CNvStoryboardEffectType*>& types,
                                            INvVideoEffect* owner)
{
    for (const CNvStoryboardEffectType* type : types) {
        std::unique_ptr<CNvStoryboardBaseFilter> filter(CreateFilter(type));
        // A null type also ends up here, because CreateFilter returns null for it; past this check
        // the type can be used freely.
        if (!filter) {
            NvError() << "Failed to create effect " << (type ? type->Name() : CNvString());
            continue;
        }
        // The owner has to be set before InitRenderer, since GetInternalEffect finds a filter's
        // effect through it. A filter that fails to initialise is dropped, and its elements later
        // pass their input through unchanged.
        filter->SetOwner(owner);
        if (!filter->InitRenderer(owner)) {
            NvError() << "Failed to init effect " << type->Name();
            continue;
        }
        m_filters[type->Name()] = std::move(filter);
    }
}

// Every filter cleans up its renderer while the manager still holds the render host and allocator;
// only then are the filters deleted and those references released. Afterwards no filter can be
// found, so ApplyFilters hands its input back.
void CNvStoryboardFilterManager::Destroy()
{
    for (auto& entry : m_filters)
        entry.second->CleanupRenderer();
    m_filters.clear();
    m_blendMap.clear();
    m_blendMapReady = false;
    if (m_allocator) {
        m_allocator->Release();
        m_allocator = nullptr;
    }
    if (m_renderHost) {
        m_renderHost->Release();
        m_renderHost = nullptr;
    }
}

void CNvStoryboardFilterManager::PrepareFilters()
{
    for (auto& entry : m_filters)
        entry.second->PrecompilePrograms();
}

void CNvStoryboardFilterManager::TrimFilterResources()
{
    for (auto& entry : m_filters)
        entry.second->TrimResources();
}

// The pointer is borrowed: the manager keeps ownership and it goes stale once Destroy has run.
CNvStoryboardBaseFilter* CNvStoryboardFilterManager::FindFilter(const CNvString& name) const
{
    const auto it = m_filters.find(name);
    return it == m_filters.end() ? nullptr : it->second.get();
}

// Runs the elements in list order and returns the last frame that was rendered successfully. If
// the second of three filters fails, the result is the output of the first and the third never
// runs. When nothing was drawn the result is the input frame itself, so a caller must not take it
// for a new frame it can write to.
void CNvStoryboardFilterManager::ApplyFilters(const CNvList<CNvStoryboardEffectElement*>& elements,
                                              CNvStoryboardInstanceContextCache* cache, double time, float hdrGain,
                                              const CNvString& resourceFolder, INvVideoFrame* input,
                                              const CNvRectF& sceneBounding, INvVideoFrame** out)
{
    if (!out)
        return;
    *out = nullptr;
    if (!input)
        return;
    CNvComPtr<INvVideoFrame> current(input);
    if (elements.isEmpty() || !cache) {
        *out = current.Detach();
        return;
    }
    SNvImagePosition position{0, 0, 0, 0};
    SNvRational aspect{1, 1};
    SNvRational proxy{1, 1};
    // Read once and used for every output of the chain: RenderChecked rejects a frame whose
    // position or aspect differs from its input.
    input->GetImagePosition(&position);
    input->GetPixelAspectRatio(&aspect);
    input->GetProxyScale(&proxy);
    // The input may be a frame others hold (a cached image, the clip's frame): the bounding goes
    // only on the frames this chain makes.
    for (CNvStoryboardEffectElement* element : elements) {
        CNvStoryboardEffectInstanceContext* context = cache->GetInstanceContext(element);
        if (!context) {
            NvError() << "Missing storyboard effect instance context!";
            continue;
        }
        const CNvString name = element->GetEffectName();
        CNvStoryboardBaseFilter* filter = FindFilter(name);
        if (!filter) {
            // Elements without a filter class pass through; said once per name, not per frame.
            if (m_reportedMissing.insert(name).second)
                NvWarning() << "Failed to find filter effect " << name;
            continue;
        }
        // The folder is state on a filter shared by all elements of its name, so it is set just
        // before use and cleared on every way out. For the same reason one manager should run one
        // chain at a time.
        filter->SetResourceFolder(resourceFolder);
        // A filter that would change nothing at this time costs neither a frame nor a render; the
        // chain carries on with the current frame.
        if (filter->IsIdentityAt(context, time, input)) {
            filter->SetResourceFolder(CNvString());
            continue;
        }
        INvVideoFrame* made = nullptr;
        // The pixel format follows the current frame, so a high-precision input stays high
        // precision through the whole chain.
        if (m_allocator)
            m_allocator->AllocateVideoFrame(current->GetPixelFormat(), &position, &aspect, &proxy, 0, &made);
        if (!made) {
            filter->SetResourceFolder(CNvString());
            break;
        }
        CNvComPtr<INvVideoFrame> output = CNvComPtr<INvVideoFrame>::Adopt(made);
        // Set before rendering, so the filter can already read the bounding from its output frame.
        SetSceneBounding(output.Get(), sceneBounding);
        const bool rendered = filter->RenderChecked(context, time, hdrGain, current.Get(), output.Get());
        filter->SetResourceFolder(CNvString());
        // The failed output is released here and the current frame stays the last good one.
        if (!rendered)
            break;
        current = std::move(output);
    }
    *out = current.Detach();
}

// With no rotation the same frame comes back with an extra reference; otherwise a new upright
// frame is made. In both cases the caller releases the result. It stays null when the allocation,
// the resizer or the render fails.
void CNvStoryboardFilterManager::ApplyDisplayRotation(INvVideoFrame* frame, INvVideoFrame** out)
{
    if (!out)
        return;
    *out = nullptr;
    if (!frame)
        return;
    const int32_t rotation = frame->GetDisplayRotation();
    if (rotation == 0) {
        frame->AddRef();
        *out = frame;
        return;
    }
    SNvImagePosition position{0, 0, 0, 0};
    SNvRational aspect{1, 1};
    SNvRational proxy{1, 1};
    frame->GetImagePosition(&position);
    frame->GetPixelAspectRatio(&aspect);
    frame->GetProxyScale(&proxy);
    // Rotation 2 keeps the frame size; the others swap the sides as they are displayed, while the
    // pixel aspect stays. With 720x480 and an aspect of 8:9 the width becomes 480 / (8/9) = 540
    // and the height 720 * 8/9 = 640. An aspect that is not positive counts as 1.
    if (rotation != 2) {
        const double p = aspect.num > 0 && aspect.den > 0 ? double(aspect.num) / aspect.den : 1.0;
        const int32_t oldWidth = position.width;
        const int32_t oldHeight = position.height;
        position.width = std::max(1, int32_t(std::floor(oldHeight / p + 0.5)));
        position.height = std::max(1, int32_t(std::floor(oldWidth * p + 0.5)));
    }
    const int32_t format =
        NvIsHighPrecisionTexturePixFmt(frame->GetPixelFormat()) ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8;
    INvVideoFrame* made = nullptr;
    if (m_allocator)
        m_allocator->AllocateVideoFrame(format, &position, &aspect, &proxy, 0, &made);
    if (!made)
        return;
    CNvComPtr<INvVideoFrame> rotated = CNvComPtr<INvVideoFrame>::Adopt(made);
    INvVideoEffect* resizer = nullptr;
    if (m_renderHost)
        m_renderHost->GetGpuResizer(&resizer);
    if (!resizer)
        return;
    INvVideoFrame* inputs[1] = {frame};
    // The resizer gets no settings, so it can learn of the rotation only from the input frame
    // itself.
    const NvResult result = resizer->Render(inputs, 1, rotated.Get(), nullptr, nullptr, 0);
    resizer->Release();
    if (NV_FAILED(result))
        return;
    *out = rotated.Detach();
}

// Wraps the texture as a frame, applies rotation and motion when enabled, works out where the new
// frame lies in the scene and runs the filters. A step of the preparation that fails is left out
// and the picture goes on without it; the result is null only when the texture cannot be wrapped.
void CNvStoryboardFilterManager::ApplyFiltersToLayerImage(const CNvList<CNvStoryboardEffectElement*>& elements,
                                                          CNvStoryboardInstanceContextCache* cache, double time,
                                                          float hdrGain, const CNvString& resourceFolder,
                                                          CZebTexture* texture, const CNvRectF& layerRect,
                                                          const SNvStoryboardImageMotion* motion,
                                                          INvVideoFrame** out)
{
    if (!out)
        return;
    *out = nullptr;
    INvVideoFrame* wrapped = nullptr;
    NvWrapTextureAsVideoFrame(texture, SNvRational{1, 1}, &wrapped);
    if (!wrapped)
        return;
    CNvComPtr<INvVideoFrame> original = CNvComPtr<INvVideoFrame>::Adopt(wrapped);
    // The wrapped frame is kept beside the working one, because its rectangle is needed below to
    // place a replaced frame.
    CNvComPtr<INvVideoFrame> frame = original;
    const bool highPrecision = NvIsHighPrecisionTexturePixFmt(frame->GetPixelFormat());
    bool replaced = false;

    if (motion && motion->enabled) {
        if (motion->displayRotation != 0) {
            // ApplyDisplayRotation reads the rotation from the frame, so it has to be stored there
            // first.
            frame->SetDisplayRotation(motion->displayRotation);
            INvVideoFrame* rotated = nullptr;
            ApplyDisplayRotation(frame.Get(), &rotated);
            if (rotated) {
                frame = CNvComPtr<INvVideoFrame>::Adopt(rotated);
                replaced = frame.Get() != original.Get();
            }
        }
        // The target height comes first and the width follows from it, which keeps the proportions
        // after truncation: 400x200 at scale 1.5 gives h = 300 and w = 2 * 300 = 600. Both are
        // held within 1..65536. A non-finite value gives 1, and so does the width when the
        // motion's height is 0.
        const double scaled = double(motion->height) * motion->scale;
        const int32_t h = std::max(1, std::isfinite(scaled) ? int32_t(std::clamp(scaled, 0.0, 65536.0)) : 1);
        const double ratio = motion->height != 0 ? double(motion->width) / motion->height * h : 1.0;
        const int32_t w = std::max(1, std::isfinite(ratio) ? int32_t(std::clamp(ratio, 0.0, 65536.0)) : 1);
        const CNvRectF R = FrameRect(frame.Get());
        CNvCenteredRect target{uint32_t(w), uint32_t(h), 0, 0};
        const CNvRectF T = target.ToRectF(SNvRational{1, 1}, SNvRational{1, 1});
        // Progress through the motion: 0 at the start, 1 when the time equals the duration. A zero
        // duration holds the start position.
        const float m = motion->duration != 0 ? float(time / motion->duration) : 0.0f;
        float scaleX = 1, scaleY = 1, centreX = 0, centreY = 0, offsetX = 0, offsetY = 0;
        if (motion->mode == 0 || motion->mode == 1) {
            // The smaller ratio fits the whole picture into the target: 400x200 into 300x300 gives
            // min(0.75, 1.5) = 0.75. Mode 0 grows from there to 0.825 and mode 1 shrinks from
            // 0.825 back to 0.75; both pass 0.7875 halfway.
            const float s = std::min((T.right - T.left) / (R.right - R.left), (T.top - T.bottom) / (R.top - R.bottom));
            const float start = motion->mode == 0 ? s : 1.1f * s;
            const float end = motion->mode == 0 ? 1.1f * s : s;
            scaleX = scaleY = start + (end - start) * m;
            centreX = (R.left + R.right) / 2;
            centreY = (R.bottom + R.top) / 2;
            // Moving the picture by the negative of its own centre brings that centre to the
            // origin, which is also the middle of the target rectangle.
            offsetX = -centreX;
            offsetY = -centreY;
        } else {
            // The other modes move from one region to another. Both regions are given relative to
            // the frame and are converted to its coordinates here, as the mapping works in the
            // same units as R and T.
            const CNvRectF S(NvNdcToX(motion->startRegion.left, R), NvNdcToY(motion->startRegion.top, R),
                             NvNdcToX(motion->startRegion.right, R), NvNdcToY(motion->startRegion.bottom, R));
            const CNvRectF E(NvNdcToX(motion->endRegion.left, R), NvNdcToY(motion->endRegion.top, R),
                             NvNdcToX(motion->endRegion.right, R), NvNdcToY(motion->endRegion.bottom, R));
            bool clipped = false;
            NvComputeRectMapping(R, S, T, E, m, &scaleX, &scaleY, &centreX, &centreY, &offsetX, &offsetY, &clipped);
        }
        INvVideoEffect* transform = nullptr;
        if (m_renderHost)
            m_renderHost->GetGpuTransform2D(&transform);
        if (transform) {
            INvEffectSettings* settings = nullptr;
            transform->CreateEffectSettings(&settings);
            INvVideoFrame* made = nullptr;
            // Same size and zero offsets as the target rectangle above, so the computed mapping
            // fits the frame it is drawn into.
            const SNvImagePosition position{w, h, 0, 0};
            const SNvRational one{1, 1};
            if (settings && m_allocator)
                m_allocator->AllocateVideoFrame(highPrecision ? NV_PIXFMT_GPU_RGBA16F : NV_PIXFMT_GPU_RGBA8, &position,
                                                &one, &one, 0, &made);
            if (settings && made) {
                settings->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_SCALE_X, scaleX);
                settings->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_SCALE_Y, scaleY);
                settings->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_ANCHOR_X, centreX);
                settings->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_ANCHOR_Y, centreY);
                settings->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_TRANS_X, offsetX);
                settings->SetFloatParam(NV_GPU_TRANSFORM2D_PARAM_TRANS_Y, offsetY);
                INvVideoFrame* inputs[1] = {frame.Get()};
                if (NV_SUCCEEDED(transform->Render(inputs, 1, made, settings, nullptr, 0))) {
                    frame = CNvComPtr<INvVideoFrame>::Adopt(made);
                    // The smart pointer owns the frame now; clearing the raw pointer keeps the
                    // release below for the failure path only.
                    made = nullptr;
                    replaced = true;
                }
            }
            if (made)
                made->Release();
            if (settings)
                settings->Release();
            transform->Release();
        }
    }

    CNvRectF bounding = layerRect;
    // A replaced frame may cover more or less than the original, so the layer rectangle is
    // stretched by the same proportion. If the original spans -200..200, the new one -300..300 and
    // the layer -1..1, then left is -1 + (-100 / 400) * 2 = -1.5 and right is 1.5. An original
    // with a zero side keeps the layer rectangle, which avoids dividing by zero.
    if (replaced) {
        const CNvRectF O = FrameRect(original.Get());
        const CNvRectF N = FrameRect(frame.Get());
        const float ow = O.right - O.left;
        const float oh = O.top - O.bottom;
        if (ow != 0 && oh != 0) {
            const float lw = layerRect.right - layerRect.left;
            const float lh = layerRect.top - layerRect.bottom;
            bounding.left = layerRect.left + (N.left - O.left) / ow * lw;
            bounding.right = layerRect.left + (N.right - O.left) / ow * lw;
            bounding.bottom = layerRect.bottom + (N.bottom - O.bottom) / oh * lh;
            bounding.top = layerRect.bottom + (N.top - O.bottom) / oh * lh;
        }
    }
    // The prepared frame is ours: it carries the bounding even when no filter runs on it.
    SetSceneBounding(frame.Get(), bounding);
    ApplyFilters(elements, cache, time, hdrGain, resourceFolder, frame.Get(), bounding, out);
}

// Blends the layers into the output in one compositor pass. Returns false when the compositor or
// its settings cannot be had, or when the render fails.
bool CNvStoryboardFilterManager::CompositeLayers(INvVideoFrame** inputs, int32_t count, double time,
                                                 const CNvList<int32_t>& blendingModes, INvVideoFrame* output)
{
    INvVideoEffect* compositor = nullptr;
    if (m_renderHost)
        m_renderHost->GetGpuCompositor(&compositor);
    if (!compositor)
        return false;
    INvEffectSettings* settings = nullptr;
    compositor->CreateEffectSettings(&settings);
    if (!settings) {
        compositor->Release();
        return false;
    }
    std::vector<int32_t> ids;
    std::vector<float> opacities;
    // The two arrays run in parallel, one entry per blending mode in the same order, with full
    // opacity for each.
    for (int32_t mode : blendingModes) {
        ids.push_back(BlendModeId(mode));
        opacities.push_back(1.0f);
    }
    // Converting a double outside the int64_t range is undefined in C++, so the time is held just
    // inside it (the limit is about 9.22e18), and NaN or infinity becomes 0.
    const double clamped = std::isfinite(time) ? std::clamp(time, -9.2e18, 9.2e18) : 0.0;
    settings->SetTimes(int64_t(clamped), 0, std::numeric_limits<int64_t>::max());
    settings->SetIntArray(-100, ids.data(), int32_t(ids.size()));
    settings->SetFloatArray(-200, opacities.data(), int32_t(opacities.size()));
    // The arrays live until the function returns, so they are still valid during the render. A
    // negative count is passed as 0, not as a huge unsigned number.
    const NvResult result = compositor->Render(inputs, uint32_t(std::max(0, count)), output, settings, nullptr, 0);
    settings->Release();
    compositor->Release();
    return NV_SUCCEEDED(result);
}

// Modes 0 to 18 map to themselves. Any other value is logged and drawn as mode 0, so 19 gives 0
// and the layer still appears. The map is filled on first use, and again if needed after Destroy.
int32_t CNvStoryboardFilterManager::BlendModeId(int32_t blendingMode)
{
    if (!m_blendMapReady) {
        for (int32_t i = 0; i <= 18; ++i)
            m_blendMap[i] = i;
        m_blendMapReady = true;
    }
    const auto it = m_blendMap.find(blendingMode);
    if (it != m_blendMap.end())
        return it->second;
    NvError() << "Invalid storyboard blending mode " << blendingMode;
    return 0;
}
