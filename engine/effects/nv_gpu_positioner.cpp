/*
 * Places a picture inside an output frame: it fits, pans, scales, turns, clips and fades it over a
 * solid, blurred or image background, with optional mask, wrap and storyboard animation.
 * RenderEffect() resolves the settings into an SRecord, draws the background, then the picture,
 * then the post storyboards, and composites when the background was kept apart. The plain
 * placement ends in Draw(), which can read a decoded picture straight from its YUV planes, while
 * wrapped pictures go through WrapDraw(). Draw() also leaves the touched rectangle in m_placedRect
 * for its callers, so that state has to be read before the next draw. For simple cases DrawOnUse()
 * hands out a frame that postpones the drawing until its texture is asked for or a compositor
 * draws it directly. GPU objects are made in InitRenderer() and used on the thread with the
 * current context.
 */
#include "engine/effects/nv_gpu_positioner.h"

#include "engine/effects/nv_deferred_upload_frame.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_gpu_resizer.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_shape_mask.h"
#include "engine/effects/nv_storyboard3d_desc.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_transform.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/readers/nv_av_file_info.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>
#include <QVector3D>
#include <QXmlStreamWriter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

namespace {

// Twelve vertices of six floats: position, rim offset and texture coordinate, two floats apiece.
constexpr int32_t kVertexBytes = 12 * 24;
// The matrix takes 64 bytes, the pixel size 8 and two floats 8, which makes 80; the last 16 bytes
// stay zero.
constexpr int32_t kUniformBytes = 96;
// The same 80 leading bytes, then five rows of four floats (another 80) that describe the planes
// and their colour conversion.
constexpr int32_t kYuvUniformBytes = 160;
// Tolerance under which a clip side, a rotation or a scale's distance from 1 counts as no change,
// so that its matrix step or scissor is left out.
constexpr double kSkip = 0.001;

// Process-wide and shared by all positioners, hence atomic. Relaxed order is enough: no other data
// is published through these values.
std::atomic<uint64_t> g_planePlacedPictures{0};
std::atomic<uint64_t> g_placedPicturesDrawnOver{0};
std::atomic<bool> g_halfFloatPlacementAllowed{true};
std::atomic<uint64_t> g_halfFloatPlacements{0};

// Fourteen triangles over twelve vertices. Vertices 0 to 3 are the picture's corners (top left,
// bottom left, top right, bottom right) and the first two triangles fill it. Vertices 4 to 11 are
// the same corners again, two for each corner, pushed outwards along one axis. The next eight
// triangles make the four edge strips, and the last four, such as 0, 4, 5, close the gaps at the
// corners. Draw() and WrapDraw() must list their vertices in this order.
const uint16_t kRingIndices[42] = {0, 1, 2, 1, 2, 3, 2, 0, 8, 0, 8, 4, 1, 0, 6, 0, 6, 5, 1, 3, 7,
                                   3, 7, 11, 2, 9, 3, 9, 3, 10, 0, 4, 5, 1, 6, 7, 2, 8, 9, 3, 10, 11};

// Settings keep NaN and values past the minimum: reads are brought into the declared range.
double ReadFloat(INvEffectSettings* s, int32_t id, double lo, double hi, double fallback)
{
    return NvReadFloatParam(s, id, fallback, lo, hi);
}

// Brings the four components into 0…1. NaN is tested first because a clamp compares, and
// comparisons with NaN are false, so it would pass through unchanged.
void ReadColour(INvEffectSettings* s, int32_t id, float out[4])
{
    s->GetColorParam(id, out);
    for (int i = 0; i < 4; ++i)
        out[i] = std::isnan(out[i]) ? 0.0f : std::clamp(out[i], 0.0f, 1.0f);
}

// A frame's display rectangle (y up, full-resolution square pixels). A zero term of the pixel
// aspect ratio or proxy scale counts as 1:1 rather than dividing by zero.
struct SRect
{
    // The y axis points up, so top is the larger value and Height() is top minus bottom.
    double left = 0, top = 0, right = 0, bottom = 0;
    double Width() const { return right - left; }
    double Height() const { return top - bottom; }
};

// Turns the stored size into full-resolution square pixels around the frame's centre. A 960×540
// frame at a proxy scale of 1/2 gets p = 2 and becomes 1920×1080, from -960 to 960 and from 540 to
// -540.
SRect DisplayRect(INvVideoFrame* frame)
{
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    frame->GetImagePosition(&pos);
    frame->GetPixelAspectRatio(&par);
    frame->GetProxyScale(&proxy);
    SRect r;
    // The halving is an integer division: a width of 5 starts 2 left of the centre and ends 3
    // right of it. Taking the far side from the near one keeps the full width for odd sizes.
    r.left = double(pos.reserved1 - pos.width / 2);
    r.right = r.left + pos.width;
    r.top = double(pos.reserved2 + pos.height / 2);
    r.bottom = r.top - pos.height;
    const bool proxyValid = proxy.num > 0 && proxy.den > 0;
    const double p = proxyValid && proxy.num != proxy.den ? double(proxy.den) / proxy.num : 1.0;
    const bool parValid = par.num > 0 && par.den > 0;
    // The pixel aspect ratio stretches x alone, while the proxy factor applies to both axes; a
    // therefore carries both factors and p just the proxy's.
    const double a = parValid && par.num != par.den ? double(par.num) / par.den * p : p;
    if (a != 1.0) {
        r.left *= a;
        r.right *= a;
    }
    if (p != 1.0) {
        r.top *= p;
        r.bottom *= p;
    }
    return r;
}

// Width over height as shown, after pixel aspect ratio and display rotation. The proxy scale is
// left out because it would cancel. An empty frame gives 0, which Placement() takes as unknown.
double DisplayAspect(INvVideoFrame* frame)
{
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1};
    frame->GetImagePosition(&pos);
    frame->GetPixelAspectRatio(&par);
    if (pos.width <= 0 || pos.height <= 0)
        return 0;
    const double p = par.num > 0 && par.den > 0 ? double(par.num) / par.den : 1.0;
    double a = p * pos.width / pos.height;
    // Rotations 1 and 3 are the quarter turns, which swap width and height: 16:9 is shown as 9:16.
    const int32_t rotation = frame->GetDisplayRotation();
    if (rotation == 1 || rotation == 3)
        a = 1 / a;
    return a;
}

// Compares size, position and pixel aspect ratio. A true result lets the callers skip the fit,
// since the picture already lies where the output does.
bool SameGeometry(INvVideoFrame* a, INvVideoFrame* b)
{
    SNvImagePosition pa = {0, 0, 0, 0}, pb = {0, 0, 0, 0};
    SNvRational ra = {1, 1}, rb = {1, 1};
    a->GetImagePosition(&pa);
    b->GetImagePosition(&pb);
    a->GetPixelAspectRatio(&ra);
    b->GetPixelAspectRatio(&rb);
    // The ratios are compared by cross-multiplying, so 2/2 equals 1/1 without rounding; the
    // products are 64-bit to keep large terms from overflowing.
    return pa.width == pb.width && pa.height == pb.height && pa.reserved1 == pb.reserved1 &&
           pa.reserved2 == pb.reserved2 && int64_t(ra.num) * rb.den == int64_t(rb.num) * ra.den;
}

bool Blank(const CNvString& s)
{
    return s.isEmpty();
}

// An animation slot draws when the effect time is inside its window and it names a description.
bool SlotActive(INvEffectSettings* s, int32_t slot)
{
    int64_t current, start, end;
    const SNvPositionerSlotIds& ids = NvPositionerSlotIds(slot);
    return NvPositionerSlotWindow(s, slot, &current, &start, &end) &&
           (!Blank(s->GetStringParam(ids.file)) || !Blank(s->GetStringParam(ids.text)));
}

// Whether the settings draw the picture by its placement alone: no wrap, no animation slot drawing
// at this time and no mask region (each needs passes of its own).
bool PlacedAlone(INvEffectSettings* s)
{
    if (s->GetMenuParam(NV_POSITIONER_PARAM_WRAP_MODE) != 0)
        return false;
    for (int32_t slot = 1; slot <= 4; ++slot)
        if (SlotActive(s, slot))
            return false;
    CNvComPtr<CNvFxArbitraryData> mask;
    s->GetObjectParam(NV_POSITIONER_PARAM_MASK_REGION_INFO, mask.ReleaseAndGetAddressOf());
    return !(mask && mask->MaskRegions() && !mask->MaskRegions()->isEmpty());
}

// The host picture of a decoded 8-bit 4:2:0 picture (planar or NV12) nothing has drawn yet, made on
// this thread, at full opacity, without a colour transform or a gain: what its upload would draw is
// its planes converted, which a draw can read itself. Null otherwise.
CNvComPtr<INvVideoFrame> UndrawnPlanes(INvVideoFrame* source)
{
    CZebContext* context = CZebContext::GetCurrent();
    CNvDeferredUploadFrame* deferred = NvPendingDeferredFrame(source);
    // The planes are uploaded and drawn in the current context, so the frame must have been made
    // for that same one. Luma needs one-channel textures and paired chroma two-channel ones. An
    // opacity within 0.001 of 1 counts as full.
    if (!deferred || !context || std::fabs(deferred->Level() - 1.0f) > 0.001f ||
        deferred->MakerContext() != context || !context->GetTextureFormatCaps(ZEB_FORMAT_R8) ||
        !context->GetTextureFormatCaps(ZEB_FORMAT_RG8))
        return CNvComPtr<INvVideoFrame>();
    bool transformed = false;
    CNvComPtr<INvVideoFrame> host = deferred->HoldUndrawnPlanes(nullptr, &transformed);
    const int32_t format = host ? host->GetPixelFormat() : -1;
    if (!host || transformed || (format != NV_PIXFMT_YUV420P && format != NV_PIXFMT_NV12))
        return CNvComPtr<INvVideoFrame>();
    // A picture without the property counts as having a gain of 1. Another gain is refused because
    // Draw() converts the planes without applying one.
    const CNvVariant gain = host->GetProperty(NV_FRAME_PROPERTY_SDR_TO_HDR_GAIN);
    if (gain.IsValid() && gain.ToFloat() != 1.0f)
        return CNvComPtr<INvVideoFrame>();
    return host;
}

// Identity when no context is current. Draw() and WrapDraw() multiply it in last, after their own
// geometry has been worked out in plain y-up clip space.
CNvMatrix4x4 DeviceTransform()
{
    CZebContext* context = CZebContext::GetCurrent();
    CNvMatrix4x4 m;
    if (context)
        m = context->GetClipSpaceCorrection();
    return m;
}

// Clears the whole texture, so the colour has to come with its alpha already multiplied in. False
// without a context or a texture.
bool ClearFrame(INvVideoFrame* frame, const float premultiplied[4])
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebTexture* t = frame ? frame->GetTexture() : nullptr;
    if (!context || !t)
        return false;
    SZebClearValue value;
    std::memcpy(value.color, premultiplied, sizeof(value.color));
    return context->ClearTexture(t, value, 0, 0, t->Size().width, t->Size().height, 0, 0);
}

} // namespace

// ---- slots, description, cover scale ----

const SNvPositionerSlotIds& NvPositionerSlotIds(int32_t slot)
{
    // Slots 1 and 2 share one time window (2600, 2700), and 3 and 4 another (3600, 3700). Entry 0
    // repeats slot 1 and catches numbers outside 1…4, so the lookup stays inside the table.
    static const SNvPositionerSlotIds kSlots[5] = {{1900, 2000, 2100, 2600, 2700, false},
                                                   {1900, 2000, 2100, 2600, 2700, false},
                                                   {2300, 2400, 2500, 2600, 2700, true},
                                                   {2900, 3000, 3100, 3600, 3700, false},
                                                   {3300, 3400, 3500, 3600, 3700, true}};
    return kSlots[slot >= 1 && slot <= 4 ? slot : 0];
}

namespace {

// Narrows (start, end) to the window In/Out, microseconds after the start.
void ApplyWindow(double in, double out, int64_t* start, int64_t* end)
{
    // The end is moved first because both bounds are measured from the original start. For an
    // effect from 1000 to 11000 with In 2000 and Out 5000, the end becomes 6000 and then the start
    // 3000. Moving the start first would put the end at 8000. An Out not past In, or beyond the
    // effect, leaves the end alone.
    if (out > in && out <= double(*end) - double(*start))
        *end = *start + int64_t(out);
    if (in > 0 && in < double(*end) - double(*start))
        *start = *start + int64_t(in);
}

// The settings' effect time; settings whose times were never set read as (0, 0, 1).
void EffectTime(INvEffectSettings* s, int64_t* current, int64_t* start, int64_t* end)
{
    constexpr int64_t kUnset = std::numeric_limits<int64_t>::min();
    // The fallback gives a window of one microsecond that contains the current time, so effects
    // without a set time still count as running.
    if (NV_FAILED(s->GetTimes(current, start, end)) || *current == kUnset || *start == kUnset ||
        *end == kUnset) {
        *current = 0;
        *start = 0;
        *end = 1;
    }
}

} // namespace

// Besides telling whether the slot is inside its window, this hands back the narrowed start and
// end. The end is exclusive: at current == end the slot is already over.
bool NvPositionerSlotWindow(INvEffectSettings* s, int32_t slot, int64_t* current, int64_t* start, int64_t* end)
{
    const SNvPositionerSlotIds& ids = NvPositionerSlotIds(slot);
    EffectTime(s, current, start, end);
    ApplyWindow(ReadFloat(s, ids.windowIn, 0, 2147483647.0, 0), ReadFloat(s, ids.windowOut, 0, 2147483647.0, 0),
                start, end);
    return *start <= *current && *current < *end;
}

// Shifts both windows later by leadIn microseconds. With a lead-in of 500000, a window of 1000000
// to 3000000 becomes 1500000 to 3500000. Results are capped at the parameters' maximum. The
// settings are changed in place, so a second call shifts them again.
void NvPositionerAlignWindowsToClip(INvEffectSettings* s, int64_t leadIn)
{
    if (!s || leadIn <= 0)
        return;
    for (const auto& [inId, outId] : {std::pair<int32_t, int32_t>{2600, 2700}, {3600, 3700}}) {
        const double in = ReadFloat(s, inId, 0, 2147483647.0, 0);
        const double out = ReadFloat(s, outId, 0, 2147483647.0, 0);
        // A window from the clip's start keeps starting as the clip appears; an unset one stays unset.
        if (in <= 0 || out <= in)
            continue;
        s->SetFloatParam(inId, std::min(in + double(leadIn), 2147483647.0));
        s->SetFloatParam(outId, std::min(out + double(leadIn), 2147483647.0));
    }
}

// Builds a one-track storyboard showing a still image so that it covers the scene. The image sizes
// are divisors and must be positive; Animate() checks them when it probes the file. The file name
// is relative to the folder handed to the storyboard separately.
CNvString NvPositionerBackgroundImageDescription(const CNvString& fileName, int32_t sceneWidth,
                                                 int32_t sceneHeight, int32_t imageWidth, int32_t imageHeight,
                                                 float pan)
{
    const float w = float(imageWidth), h = float(imageHeight);
    const float W = float(sceneWidth), H = float(sceneHeight);
    // The larger ratio makes the image cover the scene, and pan slides it along the axis that has
    // something to spare. A 1000×1000 image in a 1920×1080 scene gets s = 1.92 and becomes
    // 1920×1920. That leaves 840 spare rows, so pan 1 gives ty = -420 and tx stays 0.
    const float s = std::max(H / h, W / w);
    const float tx = (w * s - W) * 0.5f * -pan;
    const float ty = (h * s - H) * 0.5f * -pan;
    auto number = [](float v) { return QString::number(double(v), 'g', 6); };
    // Written through the XML writer so that any file name (ampersands, quotes, angle brackets,
    // non-ASCII) reaches the storyboard intact.
    QString text;
    QXmlStreamWriter xml(&text);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("storyboard"));
    xml.writeAttribute(QStringLiteral("sceneWidth"), QString::number(sceneWidth));
    xml.writeAttribute(QStringLiteral("sceneHeight"), QString::number(sceneHeight));
    xml.writeStartElement(QStringLiteral("track"));
    xml.writeAttribute(QStringLiteral("source"), fileName);
    xml.writeAttribute(QStringLiteral("width"), QString::number(imageWidth));
    xml.writeAttribute(QStringLiteral("height"), QString::number(imageHeight));
    xml.writeAttribute(QStringLiteral("clipStart"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("clipDuration"), QStringLiteral("1000"));
    xml.writeAttribute(QStringLiteral("repeat"), QStringLiteral("true"));
    xml.writeStartElement(QStringLiteral("effect"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("transform"));
    const std::pair<const char*, float> params[4] = {{"scaleX", s}, {"scaleY", s}, {"transX", tx}, {"transY", ty}};
    for (const auto& p : params) {
        xml.writeStartElement(QStringLiteral("param"));
        xml.writeAttribute(QStringLiteral("name"), QString::fromLatin1(p.first));
        xml.writeAttribute(QStringLiteral("value"), number(p.second));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // The declaration names UTF-8: the text is handed on as a string and stored so.
    text.replace(QStringLiteral("<?xml version=\"1.0\"?>"),
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    return text;
}

// Finds the scale at which a picture turned by angle degrees about its centre still covers the
// whole output. Multiples of 180 need the plain cover scale, and odd multiples of 90 the same with
// the input's sides swapped: 1920×1080 turned by 90 in its own frame needs 1920/1080, about 1.78.
double NvRotatedCoverScale(double inWidth, double inHeight, double outWidth, double outHeight, double angle)
{
    // Written as a negated test so that NaN sizes end up here too.
    if (!(inWidth > 0) || !(inHeight > 0))
        return 1;
    const int64_t k = int64_t(angle);
    if (k % 180 == 0)
        return std::max(outHeight / inHeight, outWidth / inWidth);
    if (k % 90 == 0)
        return std::max(outHeight / inWidth, outWidth / inHeight);
    const double a = angle * M_PI / 180.0, c = std::cos(a), sn = std::sin(a);
    auto turn = [&](double x, double y) { return std::pair<double, double>{x * c - y * sn, x * sn + y * c}; };
    // The input's turned top left, top right and bottom left corners. Two edges starting at p1 and
    // the two upper output corners are enough, because both rectangles are symmetric about the
    // centre and t is used by magnitude.
    const auto p1 = turn(-inWidth / 2, inHeight / 2);
    const auto p2 = turn(inWidth / 2, inHeight / 2);
    const auto p3 = turn(-inWidth / 2, -inHeight / 2);
    const std::pair<double, double> corners[2] = {{-outWidth / 2, outHeight / 2}, {outWidth / 2, outHeight / 2}};
    const std::pair<double, double> edges[2] = {{p3.first - p1.first, p3.second - p1.second},
                                                {p2.first - p1.first, p2.second - p1.second}};
    double scale = 0;
    for (const auto& corner : corners)
        for (const auto& e : edges) {
            // The diagonal t·corner meets the edge line p1 + u·e where t·corner × e = p1 × e.
            const double denom = corner.first * e.second - corner.second * e.first;
            // The tolerance grows with the lengths involved, so the test for parallel lines works
            // the same for small and large frames.
            if (std::abs(denom) < 1e-12 * (std::abs(corner.first) + std::abs(corner.second)) *
                                      (std::abs(e.first) + std::abs(e.second)))
                continue; // an edge parallel to the diagonal never bounds it
            // t is the fraction of the way to the output corner at which the edge is met, so the
            // picture must grow by 1/|t|. For a 100×100 square turned by 45 in a 100×100 output,
            // the edge lies 50 from the centre and the corner 70.7, giving t = 0.707 and a scale
            // of 1.414. The largest need over the corners and edges wins.
            const double t = (p1.first * e.second - p1.second * e.first) / denom;
            if (std::abs(t) < 1e-12)
                continue;
            scale = std::max(scale, 1.0 / std::abs(t));
        }
    return scale > 0 ? scale : 1;
}

// ---- descriptor and context ----

void CNvGpuPositionerDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    if (!names)
        return;
    for (const char* n : {"fast blur", "gpu_resizer", "gpu_compositor", "storyboard", "storyboard3d", "shape mask"})
        names->append(CNvByteArray(n));
}

NvResult CNvGpuPositionerDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvGpuPositionerContext(this);
    return NV_NOERROR;
}

// The ids are the numbers that NvPositionerSlotIds(), Animate() and the NV_POSITIONER_PARAM_*
// constants refer to. The ranges are repeated where the values are read, because reads clamp
// again; a range changed here must be changed there.
void CNvGpuPositionerDesc::DefineParams()
{
    DefineMenuParam(100, 1, 3);            // fill mode: pan and scan, aspect fit, stretch
    DefineFloatParam(110, 0, -1, 1);       // pan
    DefineFloatParam(120, 0, -1, 1);       // scan
    DefineFloatParam(130, 1, -1000, 1000); // scale x
    DefineFloatParam(200, 1, -1000, 1000); // scale y
    DefineFloatParam(300, 0, -3600000, 3600000);
    DefineFloatParam(400, 0, -100000, 100000); // anchor
    DefineFloatParam(500, 0, -100000, 100000);
    DefineFloatParam(600, 0, -100000, 100000); // translation
    DefineFloatParam(700, 0, -100000, 100000);
    DefineFloatParam(800, 1, 0, 1); // opacity
    DefineBoolParam(810, false);    // multisampling
    DefineFloatParam(900, 0, -1, 1);
    DefineFloatParam(1000, 0, -1, 1);
    DefineFloatParam(1100, 0, -1, 1);
    DefineFloatParam(1200, 0, -1, 1);
    DefineMenuParam(1300, 0, 3); // background: colour, blur, image
    DefineColorParam(1400, 0, 0, 0, 0);
    DefineStringParam(1410, 4, CNvString()); // background image
    DefineFloatParam(1420, 0, -1, 1);
    DefineFloatParam(1500, 0, 0, 64); // background blur radius
    DefineBoolParam(1510, false);
    DefineMenuParam(1600, 0, 3); // wrap mode
    DefineStringParam(1700, 2, CNvString());
    // Two packages, each with a main and a post storyboard.
    DefineStringParam(1800, 4, CNvString());
    DefineStringParam(1900, 2, CNvString());
    DefineStringParam(2000, 2, CNvString());
    DefineBoolParam(2100, false);
    DefineStringParam(2200, 4, CNvString());
    DefineStringParam(2300, 2, CNvString());
    DefineStringParam(2400, 2, CNvString());
    DefineBoolParam(2500, false);
    // Window In and Out in microseconds from the effect's start; 0 leaves that side open. The
    // maximum is about 35.8 minutes.
    DefineFloatParam(2600, 0, 0, 2147483647);
    DefineFloatParam(2700, 0, 0, 2147483647);
    DefineStringParam(2800, 4, CNvString());
    DefineStringParam(2900, 2, CNvString());
    DefineStringParam(3000, 2, CNvString());
    DefineBoolParam(3100, false);
    DefineStringParam(3200, 4, CNvString());
    DefineStringParam(3300, 2, CNvString());
    DefineStringParam(3400, 2, CNvString());
    DefineBoolParam(3500, false);
    DefineFloatParam(3600, 0, 0, 2147483647);
    DefineFloatParam(3700, 0, 0, 2147483647);
    // Mask. Without an object (or with an empty region list) the clip is not masked.
    DefineObjectParam(3800, nullptr);
    DefineFloatParam(3900, 0, 0, 1000);
    DefineBoolParam(4000, false);
    DefineStringParam(4100, 0, CNvString("ndc"));
}

// The storyboards run with contexts of their own, one for each slot used so far, and these three
// methods pass the request on to them. The entries stay in the map, as do the cached image path
// and size.
void CNvGpuPositionerContext::ResetState()
{
    for (auto& entry : slotContexts)
        if (entry.second.context)
            entry.second.context->Reset();
}

void CNvGpuPositionerContext::ReleaseResources()
{
    for (auto& entry : slotContexts)
        if (entry.second.context)
            entry.second.context->ReleaseResourcesOnce();
}

void CNvGpuPositionerContext::ClearCachedResources()
{
    for (auto& entry : slotContexts)
        if (entry.second.context)
            entry.second.context->ClearCaches();
}

// ---- the effect ----

struct CNvGpuPositioner::SRecord
{
    uint32_t backgroundMode = 0;
    // Settings of one render, already clamped, so that the background and foreground steps decide
    // from the same values.
    double blurRadius = 0;
    uint32_t wrapMode = 0;
    int32_t fillMode = NV_POSITIONER_FILL_ASPECT_FIT;
    // Indexed by slot number 1…4; element 0 is unused.
    bool active[5] = {};
    // A radius below 1 counts as no blur, and the picture is then drawn over the solid colour
    // instead.
    bool Blurred() const { return backgroundMode == 1 && blurRadius >= 1.0; }
    bool Image() const { return backgroundMode == 2; }
    // Slots 2 and 4 animate the finished picture. The background must not be animated with it, so
    // it is then kept in a frame of its own and composited at the end.
    bool Separate() const { return active[2] || active[4]; }
};

CNvGpuPositioner::CNvGpuPositioner()
{
    std::memcpy(m_indexList, kRingIndices, sizeof(m_indexList));
}

CNvGpuPositioner::~CNvGpuPositioner()
{
    DoCleanupRenderer();
}

// Makes the buffers and samplers that the draws share; the pipelines follow on first use. The base
// class is initialised first, and a failure half way releases what was already made.
NvResult CNvGpuPositioner::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!context || !pipelines)
        return NV_E_FAIL;
    const SNvDrawTexture2DPipeline& shared = pipelines->GetDrawTexture2D(0);
    if (!shared.pipeline || !shared.vertices || !shared.uniforms)
        return NV_E_FAIL;
    m_vertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kVertexBytes);
    m_indices = context->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_DYNAMIC, int32_t(sizeof(m_indexList)));
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    m_yuvUniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kYuvUniformBytes);
    // The quad buffers belong to the shared pipeline. The added references balance the releases in
    // DoCleanupRenderer(), which treats them like the effect's own buffers.
    m_quadVertices = shared.vertices;
    m_quadVertices->AddRef();
    m_quadUniforms = shared.uniforms;
    m_quadUniforms->AddRef();
    // Sampler 0 keeps the default filter and serves the plane reads and the 1:1 copy, sampler 1
    // filters linearly for scaled pictures. Entries 2 and 3 are filled by WrapDraw() when first
    // needed.
    SZebSamplerDesc nearest;
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_samplers[0] = context->GetCachedSampler(0, nearest);
    m_samplers[1] = context->GetCachedSampler(0, linear);
    m_repeatCapable = NvContextHasFeature(context, 14);
    m_multisampleCapable = NvContextHasFeature(context, 5);
    // Some drivers report more samples than are useful here: the count is held to 1…8. Without the
    // feature, Draw() ignores the wish for multisampling.
    if (m_multisampleCapable)
        m_sampleCount = std::clamp(context->GetLimit(2), 1, 8);
    if (!m_vertices || !m_indices || !m_uniforms || !m_yuvUniforms || !m_samplers[0] || !m_samplers[1]) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Called by the destructor and by a failed InitRenderer(), so part of the members may still be
// null. The maps are emptied after their pipelines are released; otherwise Pipeline() would hand
// out released objects after a new initialisation.
void CNvGpuPositioner::DoCleanupRenderer()
{
    for (auto& p : m_pipelines)
        NvReleaseRef(p.second);
    m_pipelines.clear();
    for (auto& p : m_copyPipelines)
        NvReleaseRef(p.second);
    m_copyPipelines.clear();
    NvReleaseRef(m_vertices);
    NvReleaseRef(m_indices);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_yuvUniforms);
    m_planeSets.Release();
    NvReleaseRef(m_quadVertices);
    NvReleaseRef(m_quadUniforms);
    for (auto& s : m_samplers)
        NvReleaseRef(s);
    NvReleaseRef(m_multisampleBuffer);
}

// Gives null when there is no such helper or when it is not a video effect, and the callers test
// for that. The returned pointer holds its own reference.
CNvComPtr<INvVideoEffect> CNvGpuPositioner::SubEffect(const char* name)
{
    CNvComPtr<INvUnknown> object;
    GetNamedObject(CNvByteArray(name), object.ReleaseAndGetAddressOf());
    CNvComPtr<INvVideoEffect> effect;
    if (object)
        object->QueryInterface(IID_INvVideoEffect, reinterpret_cast<void**>(effect.ReleaseAndGetAddressOf()));
    return effect;
}

// Allocates a frame with the geometry of `like` and a pixel format of the caller's choice. Its
// contents are undefined until something draws or clears it. Some callers pass an out pointer that
// already holds `like`; that reference is dropped here, so the caller must keep `like` alive some
// other way, as the effect's output is.
NvResult CNvGpuPositioner::MakeLike(INvVideoFrame* like, int32_t format, CNvComPtr<INvVideoFrame>* out)
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    NvResult r = ResourceManager()->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf());
    if (NV_SUCCEEDED(r) && !allocator)
        r = NV_E_FAIL;
    if (NV_SUCCEEDED(r)) {
        SNvImagePosition pos = {0, 0, 0, 0};
        SNvRational par = {1, 1}, proxy = {1, 1};
        like->GetImagePosition(&pos);
        like->GetPixelAspectRatio(&par);
        like->GetProxyScale(&proxy);
        r = allocator->AllocateVideoFrame(format, &pos, &par, &proxy, like->GetDisplayRotation(),
                                          out->ReleaseAndGetAddressOf());
        // A frame without a texture is of no use to a GPU pass and is reported as a failed
        // allocation.
        if (NV_SUCCEEDED(r) && (!*out || !(*out)->GetTexture()))
            r = NV_E_FAIL;
    }
    if (NV_FAILED(r)) {
        NvError() << "alloc video frame error!";
        out->Reset();
    }
    return r;
}

// Returns the program for a combination of flags: 1 half-float target, 2 blending, 4 scissor, 8
// multisampling, 16 planes as source. A blended, clipped draw into half floats is 1 + 2 + 4 = 7.
// The map owns the program, so callers must not release it.
CZebGraphicsPipelineState* CNvGpuPositioner::Pipeline(uint32_t flags)
{
    auto found = m_pipelines.find(flags);
    if (found != m_pipelines.end())
        return found->second;
    // Position, rim offset and texture coordinate at bytes 0, 8 and 16 of a 24-byte vertex,
    // matching the rows of six floats that Draw() and WrapDraw() write.
    static const SNvProgramAttribute kVertex[3] = {{2, 0}, {2, 8}, {2, 16}};
    SNvProgramDesc desc;
    // Flag 16: the picture is read from its 8-bit 4:2:0 planes.
    const bool planes = (flags & 16) != 0;
    desc.vertexShader = planes ? QStringLiteral(":/shaders/GpuPositionerYuv.vert.kvc")
                               : QStringLiteral(":/shaders/GpuPositioner.vert.kvc");
    desc.fragmentShader = planes ? QStringLiteral(":/shaders/GpuPositionerYuv420P.frag.kvc")
                                 : QStringLiteral(":/shaders/GpuPositioner.frag.kvc");
    desc.stride = 24;
    desc.attributes = kVertex;
    desc.attributeCount = 3;
    desc.topology = 0;
    desc.blend = (flags & 2) != 0; // premultiplied over: one, one minus source alpha
    desc.scissor = (flags & 4) != 0;
    desc.sampleCount = (flags & 8) ? m_sampleCount : 1;
    CZebGraphicsPipelineState* p = NvCreateEffectProgram(CZebContext::GetCurrent(), (flags & 1) != 0, desc,
                                                         "Failed to load the positioner's shaders!", EffectName());
    // A failure is not stored, so the next draw tries to build the program again.
    if (p)
        m_pipelines[flags] = p;
    return p;
}

// The program MultisampleCopy() uses to bring a target's contents into the multisampled buffer.
// Its sample count has to equal the buffer's, and both come from m_sampleCount.
CZebGraphicsPipelineState* CNvGpuPositioner::CopyPipeline(bool halfFloat)
{
    // Keyed by the target's format: a half-float target needs its own multisampled copy.
    const uint32_t key = halfFloat ? 1 : 0;
    auto found = m_copyPipelines.find(key);
    if (found != m_copyPipelines.end())
        return found->second;
    static const SNvProgramAttribute kQuad[2] = {{2, 0}, {2, 8}};
    SNvProgramDesc desc;
    desc.vertexShader = QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc");
    desc.fragmentShader = QStringLiteral(":/shaders/CopyTexture2DCommon.frag.kvc");
    desc.attributes = kQuad;
    desc.attributeCount = 2;
    desc.sampleCount = m_sampleCount;
    CZebGraphicsPipelineState* p = NvCreateEffectProgram(CZebContext::GetCurrent(), halfFloat, desc,
                                                         "Failed to load the positioner's copy shaders!", EffectName());
    if (p)
        m_copyPipelines[key] = p;
    return p;
}

// Uploads luma into a one-channel texture and chroma into a two-channel one. On failure `planes`
// is left untouched, and Draw() falls back to the frame's ordinary texture. The textures stay
// owned by m_planeSets.
bool CNvGpuPositioner::UploadPlanes(INvVideoFrame* host, CZebTexture* planes[2])
{
    CZebContext* context = CZebContext::GetCurrent();
    SNvImagePosition position{};
    host->GetImagePosition(&position);
    SNvVideoFramePlanes source{};
    const int32_t w = position.width, h = position.height;
    const bool nv12 = host->GetPixelFormat() == NV_PIXFMT_NV12;
    if (!context || w <= 0 || h <= 0 || NV_FAILED(host->GetPlanes(&source)) || !source.planes[0] ||
        !source.planes[1] || (!nv12 && !source.planes[2]))
        return false;
    // Chroma is rounded up so that odd sizes keep their last column and row: a width of 1921 has
    // 961 chroma samples.
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    CZebTexture* const* set = m_planeSets.Prepare(ZEB_FORMAT_R8, ZEB_FORMAT_RG8, 1, w, h);
    if (!set)
        return false;
    // U and V side by side (as NV12 holds them): the draw reads both samples of a place at once.
    const uint8_t* chromaRows = source.planes[1];
    int32_t chromaPitch = source.pitches[1];
    if (!nv12) {
        chromaRows = InterleaveChroma(source, cw, ch);
        chromaPitch = cw * 2;
    }
    if (!context->UploadTextureImage(set[0], source.planes[0], source.pitches[0], 0, 0, w, h, 0, 0) ||
        !context->UploadTextureImage(set[1], chromaRows, chromaPitch, 0, 0, cw, ch, 0, 0))
        return false;
    // The set is handed out and advanced after both uploads succeeded, so a half-filled set is not
    // given to the draw.
    planes[0] = set[0];
    planes[1] = set[1];
    m_planeSets.Advance();
    return true;
}

// Packs separate U and V planes into rows of U, V pairs without padding, which is why the caller
// uses a pitch of cw × 2. The pointer leads into m_chromaScratch and holds until the next call.
const uint8_t* CNvGpuPositioner::InterleaveChroma(const SNvVideoFramePlanes& source, int32_t cw, int32_t ch)
{
    const size_t chromaBytes = size_t(cw) * size_t(ch) * 2;
    // The scratch buffer grows but does not shrink, so pictures of one size allocate once. For
    // 1920×1080 it takes 960 × 540 × 2 = 1036800 bytes.
    if (m_chromaScratch.size() < chromaBytes)
        m_chromaScratch.resize(chromaBytes);
    for (int32_t y = 0; y < ch; ++y) {
        // The row offset is computed in 64 bits, as y times the pitch could overflow 32 bits for
        // very large pictures.
        const uint8_t* u = source.planes[1] + int64_t(y) * source.pitches[1];
        const uint8_t* v = source.planes[2] + int64_t(y) * source.pitches[2];
        uint8_t* d = m_chromaScratch.data() + size_t(y) * size_t(cw) * 2;
        for (int32_t x = 0; x < cw; ++x) {
            d[2 * x] = u[x];
            d[2 * x + 1] = v[x];
        }
    }
    return m_chromaScratch.data();
}

// Fills the multisampled buffer with what the target already holds. A blended pass into that
// buffer would otherwise mix with whatever the buffer last contained instead of the background.
bool CNvGpuPositioner::MultisampleCopy(CZebTexture* source, CZebRenderBuffer* buffer, bool halfFloat)
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebGraphicsPipelineState* pipeline = CopyPipeline(halfFloat);
    if (!pipeline || !context)
        return false;
    float quad[4][4];
    for (int c = 0; c < 4; ++c) {
        float xy[2];
        context->GetQuadCorner(c, xy);
        const float v = xy[1] > 0 ? 1.0f : 0.0f;
        quad[c][0] = xy[0];
        quad[c][1] = xy[1];
        quad[c][2] = xy[0] > 0 ? 1.0f : 0.0f;
        // The top of the quad must read the texture's top row, which is at v = 1 when rows are
        // stored bottom first and at v = 0 otherwise.
        quad[c][3] = source->IsBottomUp() ? v : 1.0f - v;
    }
    if (!NvWriteGpuBuffer(m_quadVertices, quad, sizeof(quad)))
        return false;
    const SZebResourceBinding binding = SZebResourceBinding::InitTexture(0, 3, source, m_samplers[0]);
    SNvGpuPassDesc pass;
    // Named as target for its size, yet not written: the pass draws into the render buffer and the
    // resolve is switched off. That is what allows the same texture to be sampled here.
    pass.target = source;
    pass.renderBuffer = buffer;
    pass.resolveIntoTarget = false;
    pass.pipeline = pipeline;
    pass.vertices = m_quadVertices;
    pass.bindings = &binding;
    pass.bindingCount = 1;
    // The quad covers the full area without blending, so loading or clearing first would be
    // wasted.
    pass.loadAction = ZEB_LOAD_DONT_CARE;
    return NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

// Works out the scale and offset that place the source in the target, both in display units. A
// negative fill mode asks for no fit and yields the default SFit. False means that one of the two
// has no extent, so that no scale could be derived.
bool CNvGpuPositioner::Fit(INvVideoFrame* source, INvVideoFrame* target, int32_t fillMode, double pan,
                           double scan, SFit* fit)
{
    *fit = SFit();
    if (fillMode < 0)
        return true;
    const SRect s = DisplayRect(source), d = DisplayRect(target);
    double dispW = s.Width(), dispH = s.Height();
    const double cx = (s.left + s.right) / 2, cy = (s.bottom + s.top) / 2;
    // A quarter-turned picture is measured by its shown sides, so width and height trade places
    // before the ratios are taken.
    const int32_t rotation = source->GetDisplayRotation();
    if (rotation == 1 || rotation == 3)
        std::swap(dispW, dispH);
    const double outW = d.Width(), outH = d.Height();
    if (!(dispW > 0) || !(dispH > 0) || !(outW > 0) || !(outH > 0))
        return false;
    const double sx = outW / dispW, sy = outH / dispH;
    switch (fillMode) {
    case NV_POSITIONER_FILL_ASPECT_FIT:
        fit->scaleX = fit->scaleY = std::min(sx, sy);
        fit->offsetX = -cx;
        fit->offsetY = -cy;
        break;
    case NV_POSITIONER_FILL_STRETCH:
        fit->scaleX = sx;
        fit->scaleY = sy;
        fit->offsetX = -cx;
        fit->offsetY = -cy;
        break;
    default: {
        // lo shows the whole picture and hi covers the output; scan moves between them, 0 giving
        // lo and 1 giving hi. For 1920×1080 in 1080×1080, sx is 0.5625 and sy is 1, so scan 1
        // gives k = 1. The picture is then 840 too wide, and pan 1 shifts it by -420, which shows
        // its right edge.
        const double lo = std::min(sx, sy), hi = std::max(sx, sy), k = lo + (hi - lo) * scan;
        fit->scaleX = fit->scaleY = k;
        // Pan acts along the axis on which the picture is relatively longer than the output; the
        // other axis is centred.
        if (dispW / dispH >= outW / outH) {
            fit->offsetX = (k * dispW - outW) * 0.5 * -pan;
            fit->offsetY = -cy;
        } else {
            fit->offsetX = -cx;
            fit->offsetY = (k * dispH - outH) * 0.5 * -pan;
        }
        break;
    }
    }
    return true;
}

// Fits through the resizer effect where a fitted frame is needed for a later pass: the blurred
// background and the wrapped picture. Without a given colour the surroundings are transparent.
NvResult CNvGpuPositioner::ResizerPass(INvVideoFrame* source, INvVideoFrame* target, int32_t fillMode, double pan,
                                       double scan, bool colourGiven, const float colour[4])
{
    CNvComPtr<INvVideoEffect> resizer = SubEffect("gpu_resizer");
    if (!resizer)
        return NV_E_FAIL;
    CNvComPtr<INvEffectSettings> s;
    if (NV_FAILED(resizer->CreateEffectSettings(s.ReleaseAndGetAddressOf())) || !s)
        return NV_E_FAIL;
    if (colourGiven)
        s->SetColorParam(NV_GPU_RESIZER_PARAM_BACKGROUND_COLOR, colour[0], colour[1], colour[2], colour[3]);
    else
        s->SetColorParam(NV_GPU_RESIZER_PARAM_BACKGROUND_COLOR, 0, 0, 0, 0);
    const bool panAndScan = fillMode == NV_POSITIONER_FILL_PAN_AND_SCAN;
    s->SetFloatParam(NV_GPU_RESIZER_PARAM_PAN, panAndScan ? pan : 0.0);
    s->SetFloatParam(NV_GPU_RESIZER_PARAM_FILL_BLEND, panAndScan ? scan : 0.0);
    // Fit into the output by pan and scan (aspect fit being pan and scan with scan 0), or stretch.
    int32_t flags = 0;
    if (fillMode >= 0)
        flags = fillMode == NV_POSITIONER_FILL_STRETCH ? 0x201 : 0x101;
    INvVideoFrame* inputs[1] = {source};
    return resizer->Render(inputs, 1, target, s.Get(), nullptr, flags);
}

// Draws one placed picture. It picks planes or texture as source, a program by flags and, if
// wished, a multisampled buffer. It then builds the matrix, notes the rectangle it will touch,
// uploads vertices and uniforms and encodes one pass. With colourGiven the target is cleared to
// that colour; with blend alone its contents are kept and drawn over; with neither it is cleared
// to transparent and written without blending.
NvResult CNvGpuPositioner::Draw(INvVideoFrame* source, INvVideoFrame* target, const SFit& fit, const STransform& t,
                                bool colourGiven, const float background[4], bool blend, bool multisampleWish)
{
    CZebContext* context = CZebContext::GetCurrent();
    // A decoded picture nothing has drawn yet is read from its planes: its upload, a whole pass at
    // the picture's size, is not drawn.
    CNvComPtr<INvVideoFrame> host = UndrawnPlanes(source);
    CZebTexture* planes[2] = {nullptr, nullptr};
    // If the planes cannot be uploaded, the draw goes on with the source's ordinary texture, and
    // every later choice that tests `host` follows suit.
    if (host && !UploadPlanes(host.Get(), planes))
        host.Reset();
    CZebTexture* sourceTexture = host ? planes[0] : source->GetTexture();
    CZebTexture* targetTexture = target->GetTexture();
    if (!context || !sourceTexture || !targetTexture)
        return NV_E_FAIL;
    float clear[4] = {0, 0, 0, 0};
    bool blending = blend;
    if (colourGiven) {
        // Programs blend premultiplied colour, so the clear must be premultiplied too: an orange
        // of (1, 0.5, 0) at alpha 0.5 is cleared as (0.5, 0.25, 0, 0.5).
        for (int i = 0; i < 3; ++i)
            clear[i] = background[i] * background[3];
        clear[3] = background[3];
        // A picture with transparent parts or faded edges has to be blended for the colour just
        // cleared to show through.
        blending = true;
    }
    // Four sides at zero mean no clipping, not an empty rectangle. A single side off zero turns
    // the scissor on.
    bool scissor = false;
    for (double c : t.clip)
        scissor = scissor || std::abs(c) > kSkip;
    const bool multisample = multisampleWish && m_multisampleCapable;
    const bool half = IsHalfFloatGpuFrame(target);
    const uint32_t flags = (half ? 1u : 0u) | (blending ? 2u : 0u) | (scissor ? 4u : 0u) | (multisample ? 8u : 0u) |
                           (host ? 16u : 0u);
    CZebGraphicsPipelineState* pipeline = Pipeline(flags);
    if (!pipeline)
        return NV_E_FAIL;

    const SZebSize size = targetTexture->Size();
    const int32_t format = half ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8;
    // What the target holds matters when blending without a colour of its own, as over a blurred
    // background. This picks the load action below and decides what may be said about the touched
    // rectangle.
    const bool load = blending && !colourGiven;
    if (multisample) {
        // With this feature a larger buffer may be kept for smaller targets; without it the size
        // has to match exactly. Format and sample count must agree in both cases, as the program
        // was built for them.
        const bool reuseLarger = NvContextHasFeature(context, 8);
        CZebRenderBuffer* b = m_multisampleBuffer;
        const bool fits = b && b->Format() == format && b->SampleCount() == m_sampleCount &&
                          (reuseLarger ? b->Size().width >= size.width && b->Size().height >= size.height
                                       : b->Size().width == size.width && b->Size().height == size.height);
        if (!fits) {
            NvReleaseRef(m_multisampleBuffer);
            m_multisampleBuffer = context->CreateRenderBuffer(0, format, -1, size, m_sampleCount, 0);
            // An invalid buffer is released, which also nulls the member, so the test below covers
            // both ways of failing and the next draw starts afresh.
            if (m_multisampleBuffer && !m_multisampleBuffer->IsValid())
                NvReleaseRef(m_multisampleBuffer);
            if (!m_multisampleBuffer)
                return NV_E_FAIL;
            ++m_multisampleBuffersMade;
        }
        // The pass loads from the buffer, not from the target, so the contents to blend over are
        // copied first.
        if (load && !MultisampleCopy(targetTexture, m_multisampleBuffer, half))
            return NV_E_FAIL;
    }

    const SRect rs = DisplayRect(source), rd = DisplayRect(target);
    const double halfW = rd.Width() / 2, halfH = rd.Height() / 2;
    if (!(halfW > 0) || !(halfH > 0) || !(rs.Width() > 0) || !(rs.Height() > 0))
        return NV_E_FAIL;
    // The fit in the output's normalised space; the clip's translation and anchor are output
    // pixels, applied before the fit's scale and so divided by it.
    CNvMatrix4x4 mfit;
    // Each matrix call applies to points before the ones already made: a point is scaled first and
    // shifted afterwards. The offsets are therefore output pixels, divided by half the output size
    // to become normalised units.
    mfit.translate(float(fit.offsetX / halfW), float(fit.offsetY / halfH));
    if (std::abs(fit.scaleX - 1) > kSkip || std::abs(fit.scaleY - 1) > kSkip)
        mfit.scale(float(fit.scaleX), float(fit.scaleY));
    // The fit's scale is applied later and would shrink these distances as well. With a fit of
    // 0.5, a translation of 100 becomes 200 here and ends up as 100 output pixels. A zero scale
    // yields 0 instead of dividing by it.
    const double ax = fit.scaleX != 0 ? t.anchorX / fit.scaleX : 0, ay = fit.scaleY != 0 ? t.anchorY / fit.scaleY : 0;
    const double tx = fit.scaleX != 0 ? t.transX / fit.scaleX : 0, ty = fit.scaleY != 0 ? t.transY / fit.scaleY : 0;
    CNvMatrix4x4 muser;
    muser.ortho(float(rd.left), float(rd.right), float(rd.bottom), float(rd.top), -1.0f, 1.0f);
    // Read from the last call back: the anchor is moved to the origin, the picture is scaled and
    // turned there, then moved back together with the translation. Another order would turn it
    // about the wrong point.
    muser.translate(float(ax + tx), float(ay + ty));
    if (std::abs(t.rotation) > kSkip)
        muser.rotate(float(t.rotation), 0, 0, 1);
    if (std::abs(t.scaleX - 1) > kSkip || std::abs(t.scaleY - 1) > kSkip)
        muser.scale(float(t.scaleX), float(t.scaleY));
    muser.translate(float(-ax), float(-ay));
    CNvMatrix4x4 mvp = mfit * muser;
    // Forgotten before the rectangle is measured anew, so that callers do not match an old
    // rectangle with this draw.
    m_placedTarget = nullptr;
    m_drawnTarget = nullptr;
    {
        // The picture's corners in the output, widened by the rim its edge is smoothed over: over a
        // clear, the clear is all the target holds outside; over what the target held, nothing
        // outside is drawn.
        double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
        // All four corners are mapped because a turned picture's extremes can lie at any of them.
        // Clip space runs from -1 to 1 with y up, while the rectangle is in pixels with y from the
        // top, hence the 1 - y. A picture from -0.5 to 0.5 across 1920 pixels spans 480 to 1440,
        // and with the rim 478 to 1442.
        for (const double cx : {rs.left, rs.right})
            for (const double cy : {rs.top, rs.bottom}) {
                const QVector3D p = mvp.map(QVector3D(float(cx), float(cy), 0.0f));
                x0 = std::min(x0, (double(p.x()) + 1) * 0.5 * size.width);
                x1 = std::max(x1, (double(p.x()) + 1) * 0.5 * size.width);
                y0 = std::min(y0, (1 - double(p.y())) * 0.5 * size.height);
                y1 = std::max(y1, (1 - double(p.y())) * 0.5 * size.height);
            }
        constexpr double kRim = 2;
        // Extreme scales can overflow to infinity or NaN, and converting those to an integer is
        // undefined. No rectangle is stated then, and the callers assume nothing.
        if (std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)) {
            // Each far side is clamped to no less than its near side, so a picture wholly outside
            // the target gives an empty rectangle, not a negative one.
            const double l = std::clamp(std::floor(x0 - kRim), 0.0, double(size.width));
            const double r = std::clamp(std::ceil(x1 + kRim), l, double(size.width));
            const double t = std::clamp(std::floor(y0 - kRim), 0.0, double(size.height));
            const double b = std::clamp(std::ceil(y1 + kRim), t, double(size.height));
            m_placedRect[0] = int32_t(l);
            m_placedRect[1] = int32_t(t);
            m_placedRect[2] = int32_t(r - l);
            m_placedRect[3] = int32_t(b - t);
            // m_placedTarget says that the target holds just the clear outside the rectangle,
            // m_drawnTarget that its earlier contents there are untouched. The latter is not
            // claimed with multisampling, where the resolve writes the target as a whole.
            if (!load)
                m_placedTarget = targetTexture;
            else if (!multisample)
                m_drawnTarget = targetTexture;
        }
    }
    // Applied after the rectangle was measured: the measurement relies on y pointing up, which the
    // device's correction may change.
    const CNvMatrix4x4 device = DeviceTransform();
    if (!device.isIdentity())
        mvp = device * mvp;

    const float W = float(size.width), H = float(size.height);
    const float l = float(rs.left), tp = float(rs.top), r = float(rs.right), b = float(rs.bottom);
    // Host row 0 goes up as plane row 0: the picture's top edge samples it.
    const bool upright = host ? false : sourceTexture->IsBottomUp();
    const float vt = upright ? 1.0f : 0.0f, vb = upright ? 0.0f : 1.0f;
    // Corners in display units, since the matrix does the placing. The first four are the picture
    // itself, the other eight carry an outward offset for the smoothed rim in the order
    // kRingIndices expects. An offset of 1/W is half of the 2/W written below as the pixel size.
    const float vertices[12][6] = {
        {l, tp, 0, 0, 0, vt},          {l, b, 0, 0, 0, vb},           {r, tp, 0, 0, 1, vt},
        {r, b, 0, 0, 1, vb},           {l, tp, 0, 1 / H, 0, vt},      {l, tp, -1 / W, 0, 0, vt},
        {l, b, -1 / W, 0, 0, vb},      {l, b, 0, -1 / H, 0, vb},      {r, tp, 0, 1 / H, 1, vt},
        {r, tp, 1 / W, 0, 1, vt},      {r, b, 1 / W, 0, 1, vb},       {r, b, 0, -1 / H, 1, vb},
    };
    // Zeroed first so that the bytes beyond the written values are defined. The order of the
    // writes is the shader's uniform layout and must not change on its own.
    uint8_t block[kYuvUniformBytes] = {};
    SZebUniformWriter writer;
    writer.Init(block, 0);
    writer.WriteMat4(mvp.constData());
    const float pixelSize[2] = {2.0f / W, 2.0f / H};
    writer.WriteVec2(pixelSize);
    writer.WriteFloat(0.5f);
    writer.WriteFloat(float(t.opacity));
    if (host) {
        // The planes' sizes, then the upload's numbers: offsets and matrix of the picture's colour
        // description, and a gain of 1; into half floats, colours outside 0 … 1 are kept.
        const SZebSize luma = planes[0]->Size(), chroma = planes[1]->Size();
        int32_t matrix = 0, full = 0;
        NvGetYuvColorSpace(host.Get(), &matrix, &full);
        const int32_t index = NvHostGpuCopierMatrixIndex(matrix, full);
        double gains[5];
        NvHostGpuCopierYuvToRgb(index, gains);
        const SNvYuvOffsets zero = NvHostGpuCopierYuvOffsets(index, false);
        // The last three rows are what Y, U and V contribute to red, green and blue. U adds
        // nothing to red and V nothing to blue, which is where the two zeros come from; the green
        // shares are subtracted. The fourth values carry the gain and the half-float switch.
        const float rows[5][4] = {
            {float(luma.width), float(luma.height), 1.0f / float(chroma.width), 1.0f / float(chroma.height)},
            {float(zero.luma), float(zero.chroma), float(zero.chroma), 0.0f},
            {float(gains[0]), float(gains[0]), float(gains[0]), 1.0f},
            {0.0f, float(-gains[2]), float(gains[4]), half ? 1.0f : 0.0f},
            {float(gains[1]), float(-gains[3]), 0.0f, 0.0f}};
        std::memcpy(block + 80, rows, sizeof(rows)); // after the rows both programs read
    }
    // The uniform buffer follows the program: the planes' program reads 160 bytes, the other 96.
    // Binding one with the other's data would leave the colour rows undefined.
    if (!NvWriteGpuBuffer(m_vertices, vertices, sizeof(vertices)) ||
        !NvWriteGpuBuffer(m_indices, m_indexList, sizeof(m_indexList)) ||
        !NvWriteGpuBuffer(host ? m_yuvUniforms : m_uniforms, block, host ? kYuvUniformBytes : kUniformBytes))
        return NV_E_FAIL;

    // Planes are read with the unfiltered sampler, ordinary textures with the linear one. The
    // third entry has a null texture unless planes are used, and bindingCount below then leaves it
    // out.
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, host ? m_yuvUniforms : m_uniforms),
        SZebResourceBinding::InitTexture(1, 2, sourceTexture, m_samplers[host ? 0 : 1]),
        SZebResourceBinding::InitTexture(2, 2, planes[1], m_samplers[0])};
    SNvGpuPassDesc pass;
    pass.target = targetTexture;
    pass.renderBuffer = multisample ? m_multisampleBuffer : nullptr;
    pass.pipeline = pipeline;
    pass.vertices = m_vertices;
    pass.indices = m_indices;
    pass.indexCount = 42;
    pass.bindings = entries;
    pass.bindingCount = host ? 3 : 2;
    pass.loadAction = load ? ZEB_LOAD_LOAD : ZEB_LOAD_CLEAR;
    std::memcpy(pass.clearColor, clear, sizeof(clear));
    if (scissor) {
        // The clip rectangle in pixels of the target's image position.
        SNvImagePosition pos = {0, 0, 0, 0};
        target->GetImagePosition(&pos);
        // Clip sides run from -1 to 1 over the target. On a 1920×1080 target centred at 0, a clip
        // of left -0.5, top 0.5, right 0.5, bottom -0.5 gives xl = -480, xr = 480, yt = 270 and yb
        // = -270. That is a 960×540 rectangle at x = 480 and 270 rows from the bottom.
        const double w = pos.width, h = pos.height;
        const double left = pos.reserved1 - std::floor(w / 2), right = left + w;
        const double top = std::floor(h / 2) + pos.reserved2, bottom = top - h;
        auto mapX = [&](double v) { return left + (right - left) * (v + 1) / 2; };
        auto mapY = [&](double v) { return bottom + (top - bottom) * (v + 1) / 2; };
        const double xl = mapX(t.clip[0]), xr = mapX(t.clip[2]), yt = mapY(t.clip[1]), yb = mapY(t.clip[3]);
        int32_t cw = int32_t(xr - xl), ch = int32_t(yt - yb);
        // Sides that meet or are reversed give no usable size, and that axis then takes the
        // target's full extent.
        if (cw <= 0)
            cw = int32_t(w);
        if (ch <= 0)
            ch = int32_t(h);
        cw = std::min(cw, int32_t(w));
        ch = std::min(ch, int32_t(h));
        int32_t ox = int32_t(std::floor(w / 2) + xl), oy = int32_t(std::floor(h / 2) + yb);
        if (ox < 0 || ox >= int32_t(w))
            ox = 0;
        if (oy < 0 || oy >= int32_t(h))
            oy = 0;
        pass.scissor = true;
        pass.scissorRect[0] = ox;
        // The clip was measured from the bottom, the pass wants its distance from the top. In the
        // example above this is 1080 - 270 - 540 = 270.
        pass.scissorRect[1] = size.height - oy - ch; // from the top
        pass.scissorRect[2] = cw;
        pass.scissorRect[3] = ch;
        if (m_placedTarget || m_drawnTarget) {
            // Nothing is drawn outside the clip either.
            const int32_t l = std::max(m_placedRect[0], pass.scissorRect[0]);
            const int32_t t = std::max(m_placedRect[1], pass.scissorRect[1]);
            // The far sides are held at or beyond the near ones, so a picture and a clip that do
            // not meet leave an empty rectangle.
            const int32_t r =
                std::max(l, std::min(m_placedRect[0] + m_placedRect[2], pass.scissorRect[0] + cw));
            const int32_t b =
                std::max(t, std::min(m_placedRect[1] + m_placedRect[3], pass.scissorRect[1] + ch));
            m_placedRect[0] = l;
            m_placedRect[1] = t;
            m_placedRect[2] = r - l;
            m_placedRect[3] = b - t;
        }
    }
    const NvResult drawn = NvEncodeGpuPass(pass);
    if (host && NV_SUCCEEDED(drawn)) {
        ++m_planeDraws;
        g_planePlacedPictures.fetch_add(1, std::memory_order_relaxed);
        // The planes' own colour alone over a clear, at a gain of 1: into half floats that is SDR
        // colour (outside 0 … 1 only where the picture leaves the RGB cube), not HDR.
        if (half && !blending)
            NvMarkSdrHalfFloat(target, true);
    }
    return drawn;
}

// Turns the settings into the fit and transform that Draw() takes, so that immediate and postponed
// drawing place a picture alike. A negative fill mode skips the fit. The two results are written
// on success alone.
bool CNvGpuPositioner::Placement(INvVideoFrame* source, INvVideoFrame* target, INvEffectSettings* s,
                                 int32_t fillMode, SFit* placedFit, STransform* placedTransform)
{
    SFit fit;
    if (fillMode >= 0) {
        double pan = ReadFloat(s, NV_POSITIONER_PARAM_PAN, -1, 1, 0);
        double scan = ReadFloat(s, NV_POSITIONER_PARAM_SCAN, -1, 1, 0);
        int32_t mode = fillMode;
        const double as = DisplayAspect(source), ad = DisplayAspect(target);
        // A 1920×1088 picture has an aspect of 1.765 against 1.778 for a 1920×1080 output. The
        // difference of 0.013 is within 0.05, so the picture covers the output and loses a few
        // rows. A frame of exactly the output's geometry needs no such help.
        if (mode == NV_POSITIONER_FILL_ASPECT_FIT && as > 0 && ad > 0 && std::abs(as - ad) <= 0.05 &&
            !SameGeometry(source, target)) {
            // Nearly the output's shape: fill it rather than leave thin bars.
            mode = NV_POSITIONER_FILL_PAN_AND_SCAN;
            pan = 0;
            scan = 1;
        }
        if (!Fit(source, target, mode, pan, scan, &fit))
            return false;
    }
    STransform t;
    t.transX = ReadFloat(s, NV_POSITIONER_PARAM_TRANS_X, -100000, 100000, 0);
    t.transY = ReadFloat(s, NV_POSITIONER_PARAM_TRANS_Y, -100000, 100000, 0);
    t.scaleX = ReadFloat(s, NV_POSITIONER_PARAM_SCALE_X, -1000, 1000, 1);
    t.scaleY = ReadFloat(s, NV_POSITIONER_PARAM_SCALE_Y, -1000, 1000, 1);
    t.anchorX = ReadFloat(s, NV_POSITIONER_PARAM_ANCHOR_X, -100000, 100000, 0);
    t.anchorY = ReadFloat(s, NV_POSITIONER_PARAM_ANCHOR_Y, -100000, 100000, 0);
    t.rotation = ReadFloat(s, NV_POSITIONER_PARAM_ROTATION, -3600000, 3600000, 0);
    t.opacity = ReadFloat(s, NV_POSITIONER_PARAM_OPACITY, 0, 1, 1);
    t.clip[0] = ReadFloat(s, NV_POSITIONER_PARAM_CLIP_LEFT, -1, 1, 0);
    t.clip[1] = ReadFloat(s, NV_POSITIONER_PARAM_CLIP_TOP, -1, 1, 0);
    t.clip[2] = ReadFloat(s, NV_POSITIONER_PARAM_CLIP_RIGHT, -1, 1, 0);
    t.clip[3] = ReadFloat(s, NV_POSITIONER_PARAM_CLIP_BOTTOM, -1, 1, 0);
    *placedFit = fit;
    *placedTransform = t;
    return true;
}

// Reads the placement and the background colour and passes them to Draw(). colourFlag clears to
// the background colour first; loadFlag draws over what the target already holds.
NvResult CNvGpuPositioner::PlacementDraw(INvVideoFrame* source, INvVideoFrame* target, INvEffectSettings* s,
                                         int32_t fillMode, bool colourFlag, bool loadFlag)
{
    float background[4] = {0, 0, 0, 0};
    if (colourFlag)
        ReadColour(s, NV_POSITIONER_PARAM_BACKGROUND_COLOR, background);
    SFit fit;
    STransform t;
    if (!Placement(source, target, s, fillMode, &fit, &t)) {
        NvError() << "The picture to place has no extent! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    // In half floats the solid colour has to be raised by the same gain as HDR content around it.
    // Alpha is coverage, not light, and stays as it is.
    if (IsHalfFloatGpuFrame(target)) {
        const float gain = s->GetHdrGain();
        for (int i = 0; i < 3; ++i)
            background[i] *= gain;
    }
    return Draw(source, target, fit, t, colourFlag, background, loadFlag,
                s->GetBoolParam(NV_POSITIONER_PARAM_MULTISAMPLE));
}

// Draws the picture over the whole output and moves the texture coordinates instead of the
// geometry, so that places beyond the picture's edge are left to the sampler. It expects a picture
// already fitted to the output, which DrawForeground() sees to.
NvResult CNvGpuPositioner::WrapDraw(INvVideoFrame* source, INvVideoFrame* target, INvEffectSettings* s,
                                    bool colourFlag)
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebTexture* sourceTexture = source->GetTexture();
    CZebTexture* targetTexture = target->GetTexture();
    if (!context || !sourceTexture || !targetTexture)
        return NV_E_FAIL;
    const bool half = IsHalfFloatGpuFrame(target);
    CZebGraphicsPipelineState* pipeline = Pipeline(2u | (half ? 1u : 0u));
    if (!pipeline)
        return NV_E_FAIL;
    float clear[4] = {0, 0, 0, 0};
    if (colourFlag) {
        float k[4];
        ReadColour(s, NV_POSITIONER_PARAM_BACKGROUND_COLOR, k);
        const float gain = half ? s->GetHdrGain() : 1.0f;
        for (int i = 0; i < 3; ++i)
            clear[i] = k[i] * k[3] * gain;
        clear[3] = k[3];
    }
    SNvImagePosition spos = {0, 0, 0, 0};
    SNvRational par = {1, 1};
    source->GetImagePosition(&spos);
    source->GetPixelAspectRatio(&par);
    if (spos.width <= 0 || spos.height <= 0) {
        NvError() << "The picture to place has no extent! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    const double aspect = par.num > 0 && par.den > 0 ? double(par.num) / par.den : 1.0;
    // The transform works in units of the picture's height: y runs from -0.5 to 0.5 and x from
    // -v/2 to v/2. A rotation in these units keeps its shape, which it would not in texture
    // coordinates.
    const float v = float(aspect * spos.width / spos.height);
    const SRect rd = DisplayRect(target);
    const float outW = float(rd.Width()), outH = float(rd.Height());
    if (!(outW > 0) || !(outH > 0))
        return NV_E_FAIL;
    const float ax = float(ReadFloat(s, NV_POSITIONER_PARAM_ANCHOR_X, -100000, 100000, 0));
    const float ay = float(ReadFloat(s, NV_POSITIONER_PARAM_ANCHOR_Y, -100000, 100000, 0));
    const float tx = float(ReadFloat(s, NV_POSITIONER_PARAM_TRANS_X, -100000, 100000, 0));
    const float ty = float(ReadFloat(s, NV_POSITIONER_PARAM_TRANS_Y, -100000, 100000, 0));
    const float rot = float(ReadFloat(s, NV_POSITIONER_PARAM_ROTATION, -3600000, 3600000, 0));
    const float sx = float(ReadFloat(s, NV_POSITIONER_PARAM_SCALE_X, -1000, 1000, 1));
    const float sy = float(ReadFloat(s, NV_POSITIONER_PARAM_SCALE_Y, -1000, 1000, 1));
    CNvTransform m;
    // Output pixels become these units. With v = 1.778 and an output 1920 wide, a translation of
    // 960 gives 960 × 1.778 / 1920 = 0.889, half the picture's width.
    m.translate(tx * v / outW + ax * v / outW, ty / outH + ay / outH);
    if (std::abs(rot) > kSkip)
        m.rotate(rot);
    m.scale(sx, sy);
    m.translate(-ax * v / outW, -ay / outH);
    bool invertible = false;
    // The question asked is which point of the picture shows at each output corner, so the
    // transform is run backwards.
    const CNvTransform inverse = m.inverted(&invertible);
    if (!invertible) {
        // A picture scaled to nothing shows nothing: only the clear.
        return ClearFrame(target, clear) ? NV_NOERROR : NV_E_FAIL;
    }
    const bool upright = sourceTexture->IsBottomUp();
    float tex[4][2];
    // Same corner order as the first four vertices. At scale 2 the inverse halves the corners, so
    // u runs from 0.25 to 0.75 and the middle is magnified. At scale 0.5 it runs from -0.5 to 1.5,
    // and the parts outside 0…1 are up to the sampler.
    const float corners[4][2] = {{-v / 2, 0.5f}, {-v / 2, -0.5f}, {v / 2, 0.5f}, {v / 2, -0.5f}};
    for (int c = 0; c < 4; ++c) {
        float x = 0, y = 0;
        inverse.map(corners[c][0], corners[c][1], &x, &y);
        tex[c][0] = (x + v / 2) / v;
        tex[c][1] = upright ? y + 0.5f : 1.0f - (y + 0.5f);
    }
    const SZebSize size = targetTexture->Size();
    const float W = float(size.width), H = float(size.height);
    const float pos[4][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
    const float offsets[12][2] = {{0, 0},      {0, 0},      {0, 0},     {0, 0},     {0, 1 / H},  {-1 / W, 0},
                                  {-1 / W, 0}, {0, -1 / H}, {0, 1 / H}, {1 / W, 0}, {1 / W, 0},  {0, -1 / H}};
    // Rim vertices repeat the position and texture coordinate of the corner they belong to and
    // differ by their offset alone.
    const int cornerOf[12] = {0, 1, 2, 3, 0, 0, 1, 1, 2, 2, 3, 3};
    float vertices[12][6];
    for (int i = 0; i < 12; ++i) {
        const int c = cornerOf[i];
        vertices[i][0] = pos[c][0];
        vertices[i][1] = pos[c][1];
        vertices[i][2] = offsets[i][0];
        vertices[i][3] = offsets[i][1];
        vertices[i][4] = tex[c][0];
        vertices[i][5] = tex[c][1];
    }
    // The positions are already in clip space, so the matrix holds nothing but the device's
    // correction.
    const CNvMatrix4x4 mvp = DeviceTransform();
    uint8_t block[kUniformBytes] = {};
    SZebUniformWriter writer;
    writer.Init(block, 0);
    writer.WriteMat4(mvp.constData());
    const float pixelSize[2] = {2.0f / W, 2.0f / H};
    writer.WriteVec2(pixelSize);
    writer.WriteFloat(0.5f);
    writer.WriteFloat(float(ReadFloat(s, NV_POSITIONER_PARAM_OPACITY, 0, 1, 1)));
    if (!NvWriteGpuBuffer(m_vertices, vertices, sizeof(vertices)) ||
        !NvWriteGpuBuffer(m_indices, m_indexList, sizeof(m_indexList)) ||
        !NvWriteGpuBuffer(m_uniforms, block, kUniformBytes))
        return NV_E_FAIL;
    const uint32_t wrap = s->GetMenuParam(NV_POSITIONER_PARAM_WRAP_MODE);
    CZebSampler* sampler = m_samplers[1];
    // Drivers without the feature fall back to the plain linear sampler. The reference into
    // m_samplers stores a sampler on first use, and DoCleanupRenderer() releases it with the
    // others.
    if ((wrap == 1 || wrap == 2) && m_repeatCapable) {
        CZebSampler*& wrapped = m_samplers[wrap == 1 ? 2 : 3];
        if (!wrapped) {
            SZebSamplerDesc desc;
            desc.minFilter = desc.magFilter = 2;
            desc.addressU = desc.addressV = wrap == 1 ? 2 : 1;
            wrapped = context->GetCachedSampler(0, desc);
        }
        if (wrapped)
            sampler = wrapped;
    }
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 2, sourceTexture, sampler)};
    SNvGpuPassDesc pass;
    pass.target = targetTexture;
    pass.pipeline = pipeline;
    pass.vertices = m_vertices;
    pass.indices = m_indices;
    pass.indexCount = 42;
    pass.bindings = entries;
    pass.bindingCount = 2;
    pass.loadAction = ZEB_LOAD_CLEAR;
    std::memcpy(pass.clearColor, clear, sizeof(clear));
    return NvEncodeGpuPass(pass);
}

// Replaces *picture with a masked copy of the input when there are mask regions. Every failure
// leaves *picture as the caller set it, so the clip is then shown whole. The mask is applied at
// the input's own size, before animation and fit.
void CNvGpuPositioner::MaskPicture(INvVideoFrame* input, INvEffectSettings* s, CNvComPtr<INvVideoFrame>* picture)
{
    CNvComPtr<CNvFxArbitraryData> object;
    s->GetObjectParam(NV_POSITIONER_PARAM_MASK_REGION_INFO, object.ReleaseAndGetAddressOf());
    const CNvList<SNvMaskRegion>* regions = object ? object->MaskRegions() : nullptr;
    // Only regions mask: an empty region list (the parameter's default object) leaves the clip whole.
    if (!regions || regions->isEmpty())
        return;
    CNvComPtr<INvVideoEffect> mask = SubEffect("shape mask");
    CNvComPtr<INvEffectSettings> ms;
    if (!mask || NV_FAILED(mask->CreateEffectSettings(ms.ReleaseAndGetAddressOf())) || !ms) {
        NvError() << "Shape mask is not available! video effect=" << EffectName();
        return;
    }
    CNvComPtr<INvVideoFrame> masked;
    if (NV_FAILED(MakeLike(input, input->GetPixelFormat(), &masked)))
        return;
    ms->SetObjectParam(NV_SHAPE_MASK_PARAM_REGION_INFO, object.Get());
    ms->SetBoolParam(NV_SHAPE_MASK_PARAM_INVERSE_REGION, s->GetBoolParam(NV_POSITIONER_PARAM_MASK_INVERSE_REGION));
    ms->SetStringParam(NV_SHAPE_MASK_PARAM_COORDINATE_SYSTEM,
                       s->GetStringParam(NV_POSITIONER_PARAM_MASK_COORDINATE_SYSTEM));
    ms->SetFloatParam(NV_SHAPE_MASK_PARAM_FEATHER_WIDTH,
                      ReadFloat(s, NV_POSITIONER_PARAM_MASK_FEATHER_WIDTH, 0, 1000, 0));
    ms->SetBoolParam(NV_SHAPE_MASK_PARAM_KEEP_RGB, true);
    INvVideoFrame* inputs[1] = {input};
    if (NV_FAILED(mask->Render(inputs, 1, masked.Get(), ms.Get(), nullptr, 0))) {
        // A failed mask keeps the picture unmasked rather than whatever the mask frame holds.
        NvError() << "Render shape mask failed! video effect=" << EffectName();
        return;
    }
    *picture = masked;
}

// Renders one storyboard into target: keys 1 to 4 are the animation slots, key 5 is the background
// image. NV_E_OUTSIDE_RANGE means that a slot has nothing to show now, which DrawForeground() does
// not treat as an error. With `colour` the storyboard also draws the background colour behind its
// picture.
NvResult CNvGpuPositioner::Animate(INvVideoFrame* source, INvVideoFrame* target, INvEffectSettings* s,
                                   INvEffectContext* context, bool colour, int32_t key)
{
    CNvString folder = s->GetStringParam(NV_POSITIONER_PARAM_RESOURCE_DIR);
    int64_t current = 0, start = 0, end = 1;
    EffectTime(s, &current, &start, &end);
    const bool second = key == 3 || key == 4;
    // Slots 1 and 2 and the background image use the first window, slots 3 and 4 the second.
    ApplyWindow(ReadFloat(s, second ? 3600 : 2600, 0, 2147483647.0, 0),
                ReadFloat(s, second ? 3700 : 2700, 0, 2147483647.0, 0), &start, &end);
    auto* positionerContext = dynamic_cast<CNvGpuPositionerContext*>(context);
    CNvString file, text;
    bool is3D = false;
    if (key == 5) {
        const CNvString path = s->GetStringParam(NV_POSITIONER_PARAM_BACKGROUND_IMAGE);
        if (path.isEmpty()) {
            NvError() << "RenderStoryBoard input image path is empty!";
            return NV_E_FAIL;
        }
        if (!positionerContext)
            return NV_E_FAIL;
        // Probing opens the file, so its size is remembered in the context and looked up again
        // when the path changes. The path is stored after a successful probe; a bad file is probed
        // again on the next frame.
        if (path != positionerContext->imagePath) {
            SNvAVFileInfo info;
            std::memset(&info, 0, sizeof(info));
            if (!NvGetAVFileInfo(path, &info, 0, 0, nullptr) || info.mediaKind != NV_MEDIA_KIND_IMAGE ||
                info.videoStream.width <= 0 || info.videoStream.height <= 0) {
                NvError() << "NvGetAVFileInfo failed or the file type is not image!";
                return NV_E_FAIL;
            }
            positionerContext->imagePath = path;
            positionerContext->imageWidth = info.videoStream.width;
            positionerContext->imageHeight = info.videoStream.height;
        }
        const SRect rt = DisplayRect(target);
        // The folder goes to the storyboard as its resource directory and the bare name into the
        // description: /a/b.png is split into /a and b.png. A path without a slash is looked for
        // in the current directory.
        const int32_t slash = path.lastIndexOf(QLatin1Char('/'));
        folder = slash >= 0 ? path.left(slash) : QStringLiteral(".");
        text = NvPositionerBackgroundImageDescription(
            slash >= 0 ? path.mid(slash + 1) : path, int32_t(rt.Width()), int32_t(rt.Height()),
            positionerContext->imageWidth, positionerContext->imageHeight,
            float(ReadFloat(s, NV_POSITIONER_PARAM_BACKGROUND_IMAGE_PAN, -1, 1, 0)));
        // The image is a still: it is drawn as at the window's start whatever the effect time is.
        current = start;
        colour = false;
        if (current >= end) {
            // An empty effect window: nothing to draw (the caller shows the background colour).
            return NV_E_FAIL;
        }
    } else {
        const SNvPositionerSlotIds& ids = NvPositionerSlotIds(key);
        file = s->GetStringParam(ids.file);
        text = s->GetStringParam(ids.text);
        is3D = s->GetBoolParam(ids.is3D);
        if (!(start <= current && current < end) || (Blank(file) && Blank(text)))
            return NV_E_OUTSIDE_RANGE;
    }
    CNvComPtr<INvVideoEffect> storyboard = SubEffect(is3D ? "storyboard3d" : "storyboard");
    CNvComPtr<INvEffectSettings> ss;
    if (!storyboard || NV_FAILED(storyboard->CreateEffectSettings(ss.ReleaseAndGetAddressOf())) || !ss)
        return NV_E_FAIL;
    if (Blank(file) && Blank(text))
        return NV_E_FAIL;
    ss->SetStringParam(is3D ? NV_STORYBOARD3D_PARAM_RESOURCE_DIR : NV_STORYBOARD_PARAM_RESOURCE_DIR, folder);
    // A description file takes precedence over a description text. In both cases the storyboard's
    // own background is switched off, so that the area around the picture stays transparent.
    if (!Blank(file)) {
        ss->SetStringParam(
            is3D ? NV_STORYBOARD3D_PARAM_DESCRIPTION_FILE : NV_STORYBOARD_PARAM_DESCRIPTION_FILE, file);
        if (is3D) {
            ss->SetBoolParam(NV_STORYBOARD3D_PARAM_DRAW_BACKGROUND_IMAGE, false);
            ss->SetColorParam(NV_STORYBOARD3D_PARAM_BACKGROUND_COLOR, 0, 0, 0, 0);
        } else {
            ss->SetBoolParam(NV_STORYBOARD_PARAM_NO_BACKGROUND, true);
        }
    } else if (is3D) {
        NvError() << "Stroyboard 3D effect can not support 'description string'!";
        ss->SetBoolParam(NV_STORYBOARD3D_PARAM_DRAW_BACKGROUND_IMAGE, false);
        ss->SetColorParam(NV_STORYBOARD3D_PARAM_BACKGROUND_COLOR, 0, 0, 0, 0);
    } else {
        ss->SetStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_STRING, text);
        ss->SetBoolParam(NV_STORYBOARD_PARAM_NO_BACKGROUND, true);
    }
    // The storyboard receives the narrowed window, so its animation starts at the window's In. For
    // an effect of 0 to 10 s with a window of 2 to 5 s it runs from 2 s to 5 s.
    ss->SetTimes(current, start, end);
    ss->SetStreamingHint(s->GetStreamingHint());
    ss->SetHdrGain(s->GetHdrGain());
    CNvComPtr<INvUnknown> user;
    s->GetUserObject(user.ReleaseAndGetAddressOf());
    if (user)
        ss->SetUserObject(user.Get());
    // Must come after the description was set, because it reverses the switched-off background
    // chosen there.
    if (colour) {
        float k[4];
        ReadColour(s, NV_POSITIONER_PARAM_BACKGROUND_COLOR, k);
        if (is3D) {
            ss->SetColorParam(NV_STORYBOARD3D_PARAM_BACKGROUND_COLOR, k[0], k[1], k[2], k[3]);
        } else {
            ss->SetBoolParam(NV_STORYBOARD_PARAM_NO_BACKGROUND, false);
            ss->SetMenuParam(NV_STORYBOARD_PARAM_BACKGROUND_MODE, 1);
            ss->SetColorParam(NV_STORYBOARD_PARAM_BACKGROUND_COLOR, k[0], k[1], k[2], k[3]);
        }
    }
    if (!positionerContext)
        return NV_E_FAIL;
    // Each key keeps its storyboard context between frames. A 2D context is of no use to the 3D
    // effect and the reverse, so a change of kind releases the old one and a new one is made
    // below.
    auto found = positionerContext->slotContexts.find(key);
    if (found != positionerContext->slotContexts.end() && found->second.is3D != is3D) {
        if (found->second.context)
            found->second.context->ReleaseResourcesOnce();
        positionerContext->slotContexts.erase(found);
        found = positionerContext->slotContexts.end();
    }
    if (found == positionerContext->slotContexts.end()) {
        CNvGpuPositionerContext::SSlot slot;
        slot.is3D = is3D;
        if (NV_FAILED(storyboard->CreateEffectContext(context->GetCreationFlag(),
                                                      slot.context.ReleaseAndGetAddressOf())) ||
            !slot.context)
            return NV_E_FAIL;
        found = positionerContext->slotContexts.emplace(key, slot).first;
    }
    INvVideoFrame* inputs[1] = {source};
    return storyboard->Render(inputs, 1, target, ss.Get(), found->second.context.Get(), 0);
}

// Draws a blurred copy of the clip or an image as the background; for a solid colour it does
// nothing. The result goes straight into the output, unless post storyboards need the picture
// apart. Then it goes into a new frame returned through `separate`, which otherwise stays null.
NvResult CNvGpuPositioner::DrawBackground(const SRecord& r, INvVideoFrame* input, INvVideoFrame* output,
                                          INvEffectSettings* s, INvEffectContext* context,
                                          CNvComPtr<INvVideoFrame>* separate)
{
    const bool separateMode = r.Separate();
    if (r.Blurred()) {
        CNvComPtr<INvVideoFrame> covered;
        // The clip is first made to cover a frame of the output's geometry and blurred from there,
        // as the blur must not read the texture it writes.
        NvResult res = MakeLike(output, input->GetPixelFormat(), &covered);
        if (NV_FAILED(res))
            return res;
        if (s->GetBoolParam(NV_POSITIONER_PARAM_BACKGROUND_ROTATION)) {
            STransform t;
            t.rotation = ReadFloat(s, NV_POSITIONER_PARAM_ROTATION, -3600000, 3600000, 0);
            const SRect ri = DisplayRect(input), rc = DisplayRect(covered.Get());
            // The background turns with the picture, so it needs the larger scale that leaves no
            // empty corners at this angle. The default fit applies none, which makes this the
            // whole scale.
            t.scaleX = t.scaleY = NvRotatedCoverScale(ri.Width(), ri.Height(), rc.Width(), rc.Height(), t.rotation);
            const float none[4] = {0, 0, 0, 0};
            res = Draw(input, covered.Get(), SFit(), t, false, none, false, false);
            if (NV_FAILED(res)) {
                NvError() << "Render transform for resize error!";
                return res;
            }
        } else {
            const float none[4] = {0, 0, 0, 0};
            // Pan 0 and scan 1: centred and covering the output.
            res = ResizerPass(input, covered.Get(), NV_POSITIONER_FILL_PAN_AND_SCAN, 0, 1, false, none);
            if (NV_FAILED(res)) {
                NvError() << "Render Resize error!";
                return res;
            }
        }
        // Holds the output by default; in separate mode MakeLike() swaps it for a new frame.
        CNvComPtr<INvVideoFrame> target(output);
        if (separateMode) {
            res = MakeLike(output, input->GetPixelFormat(), &target);
            if (NV_FAILED(res))
                return res;
        }
        CNvComPtr<INvVideoEffect> blur = SubEffect("fast blur");
        CNvComPtr<INvEffectSettings> bs;
        if (!blur || NV_FAILED(blur->CreateEffectSettings(bs.ReleaseAndGetAddressOf())) || !bs) {
            NvError() << "Render fast blur error!";
            return NV_E_FAIL;
        }
        bs->SetFloatParam(NV_FAST_BLUR_PARAM_RADIUS, r.blurRadius);
        INvVideoFrame* inputs[1] = {covered.Get()};
        res = blur->Render(inputs, 1, target.Get(), bs.Get(), nullptr, 0);
        if (NV_FAILED(res)) {
            NvError() << "Render fast blur error!";
            return res;
        }
        if (separateMode)
            *separate = target;
        return NV_NOERROR;
    }
    if (!r.Image())
        return NV_NOERROR; // a solid colour is drawn with the picture
    CNvComPtr<INvVideoFrame> target(output);
    if (separateMode) {
        const NvResult res = MakeLike(output, input->GetPixelFormat(), &target);
        if (NV_FAILED(res))
            return res;
    }
    // The description draws the image alone; the clip is only handed over as its source so that no
    // pass reads the texture it writes.
    const NvResult res = Animate(input, target.Get(), s, context, false, 5);
    if (NV_FAILED(res)) {
        NvError() << "Render background image failed!";
        // Whatever the frame held is undefined: the background colour stands in for the image.
        float k[4];
        ReadColour(s, NV_POSITIONER_PARAM_BACKGROUND_COLOR, k);
        // ClearFrame() wants the colour premultiplied, and half-float targets want it raised by
        // the HDR gain, as PlacementDraw() and Draw() do between them for a solid colour.
        const float gain = IsHalfFloatGpuFrame(target.Get()) ? s->GetHdrGain() : 1.0f;
        const float premultiplied[4] = {k[0] * k[3] * gain, k[1] * k[3] * gain, k[2] * k[3] * gain, k[3]};
        ClearFrame(target.Get(), premultiplied);
    }
    if (separateMode)
        *separate = target;
    return NV_NOERROR;
}

// Takes the clip through its mask, the main storyboards 1 and 3 and its placement. *picture
// becomes the output itself or, when post storyboards follow, a frame of its own with a
// transparent surround.
NvResult CNvGpuPositioner::DrawForeground(const SRecord& r, INvVideoFrame* input, INvVideoFrame* output,
                                          INvEffectSettings* s, INvEffectContext* context,
                                          CNvComPtr<INvVideoFrame>* picture)
{
    CNvComPtr<INvVideoFrame> current(input);
    MaskPicture(input, s, &current);
    int32_t fill = r.fillMode;
    bool fitNeeded = true;
    // The slots are chained: slot 3 animates what slot 1 produced. Each needs a new frame, since a
    // pass cannot read the texture it writes.
    for (int32_t slot : {1, 3}) {
        if (!r.active[slot])
            continue;
        CNvComPtr<INvVideoFrame> animated;
        NvResult res = MakeLike(output, current->GetPixelFormat(), &animated);
        if (NV_SUCCEEDED(res))
            res = Animate(current.Get(), animated.Get(), s, context, false, slot);
        if (res == NV_NOERROR) {
            current = animated;
        } else if (res != NV_E_OUTSIDE_RANGE) {
            NvError() << "Render storyborad failed!";
            NvError() << "Render in animation error!";
            return res;
        }
    }
    // Animated frames are made with the output's geometry, so the fit has already happened and a
    // second one is skipped. The same holds for a clip that matches the output from the start.
    if (SameGeometry(current.Get(), output)) {
        fill = NV_POSITIONER_FILL_NONE;
        fitNeeded = false;
    }
    const bool separateMode = r.Separate();
    CNvComPtr<INvVideoFrame> target(output);
    if (separateMode) {
        const NvResult res = MakeLike(output, output->GetPixelFormat(), &target);
        if (NV_FAILED(res))
            return res;
    }
    NvResult res = NV_NOERROR;
    if (r.wrapMode != 0) {
        // WrapDraw() stretches its source over the output, so the fill mode has to be applied
        // beforehand in a pass of its own.
        if (fitNeeded) {
            CNvComPtr<INvVideoFrame> fitted;
            res = MakeLike(output, output->GetPixelFormat(), &fitted);
            if (NV_FAILED(res))
                return res;
            const float none[4] = {0, 0, 0, 0};
            res = ResizerPass(current.Get(), fitted.Get(), fill, ReadFloat(s, NV_POSITIONER_PARAM_PAN, -1, 1, 0),
                              ReadFloat(s, NV_POSITIONER_PARAM_SCAN, -1, 1, 0), false, none);
            if (NV_FAILED(res)) {
                NvError() << "Render Resize error!";
                return res;
            }
            current = fitted;
        }
        res = WrapDraw(current.Get(), target.Get(), s, !separateMode);
        if (NV_FAILED(res)) {
            NvError() << "Render transform error!";
            return res;
        }
    } else {
        // Three ways to begin the target: clear it to the background colour, keep the blurred or
        // image background already drawn there, or, in separate mode, clear it to transparent.
        bool colourFlag = !separateMode, loadFlag = false;
        if (r.Blurred() || r.Image()) {
            colourFlag = false;
            loadFlag = !separateMode;
        }
        if ((separateMode || r.backgroundMode == 0) && s->GetBoolParam(NV_POSITIONER_PARAM_MULTISAMPLE)) {
            const float none[4] = {0, 0, 0, 0};
            ClearFrame(target.Get(), none);
        }
        res = PlacementDraw(current.Get(), target.Get(), s, fill, colourFlag, loadFlag);
        if (NV_FAILED(res)) {
            NvError() << "Render transform error!";
            return res;
        }
    }
    *picture = target;
    return NV_NOERROR;
}

// Tells whether rendering would reproduce the input, so that it can be handed on without a pass.
// No output is passed in, so whether the input already has its geometry is for the caller to
// establish. inputIndex is set on success alone.
bool CNvGpuPositioner::IsPassThroughAtOutput(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* s,
                                             int32_t* inputIndex)
{
    INvVideoFrame* input = count > 0 ? inputs[0] : nullptr;
    if (!input || !s)
        return false;
    // As in SRecord, a blur radius below 1 does not count as a blurred background.
    const uint32_t background = std::min<uint32_t>(s->GetMenuParam(NV_POSITIONER_PARAM_BACKGROUND_MODE), 2);
    if (background == 2 || (background == 1 && ReadFloat(s, NV_POSITIONER_PARAM_BACKGROUND_BLUR_RADIUS, 0, 64, 0) >= 1.0))
        return false;
    if (!PlacedAlone(s))
        return false;
    struct SRest
    {
        int32_t id;
        double lo, hi, value;
    };
    // Read as the draw reads them; the anchor moves nothing without a scale or a turn about it.
    static const SRest kRest[] = {
        {NV_POSITIONER_PARAM_TRANS_X, -100000, 100000, 0}, {NV_POSITIONER_PARAM_TRANS_Y, -100000, 100000, 0},
        {NV_POSITIONER_PARAM_SCALE_X, -1000, 1000, 1},     {NV_POSITIONER_PARAM_SCALE_Y, -1000, 1000, 1},
        {NV_POSITIONER_PARAM_ROTATION, -3600000, 3600000, 0}, {NV_POSITIONER_PARAM_OPACITY, 0, 1, 1},
        {NV_POSITIONER_PARAM_CLIP_LEFT, -1, 1, 0},         {NV_POSITIONER_PARAM_CLIP_TOP, -1, 1, 0},
        {NV_POSITIONER_PARAM_CLIP_RIGHT, -1, 1, 0},        {NV_POSITIONER_PARAM_CLIP_BOTTOM, -1, 1, 0},
    };
    // Values are compared exactly: a scale of 1.0001 still means a draw. Clamped reads make an
    // out-of-range setting count as the limit it would be drawn with.
    for (const SRest& rest : kRest)
        if (ReadFloat(s, rest.id, rest.lo, rest.hi, rest.value) != rest.value)
            return false;
    // The picture is drawn over the background colour: it hides it only when opaque, unless the
    // colour is transparent.
    float colour[4];
    ReadColour(s, NV_POSITIONER_PARAM_BACKGROUND_COLOR, colour);
    if (colour[3] != 0.0f && !input->GetProperty(NV_FRAME_PROPERTY_OPAQUE).ToBool())
        return false;
    // A draw would apply the device's correction to the result, which an input passed on unchanged
    // would lack.
    if (!DeviceTransform().isIdentity())
        return false;
    *inputIndex = 0;
    return true;
}

NvResult CNvGpuPositioner::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                        INvEffectSettings* s, INvEffectContext* context, int32_t)
{
    INvVideoFrame* input = inputs[0];
    // A texture from the pool may be the one of an earlier render; without this the content
    // rectangle below could be taken from that draw.
    m_placedTarget = nullptr;
    SRecord r;
    r.backgroundMode = std::min<uint32_t>(s->GetMenuParam(NV_POSITIONER_PARAM_BACKGROUND_MODE), 2);
    r.blurRadius = ReadFloat(s, NV_POSITIONER_PARAM_BACKGROUND_BLUR_RADIUS, 0, 64, 0);
    r.wrapMode = std::min<uint32_t>(s->GetMenuParam(NV_POSITIONER_PARAM_WRAP_MODE), 2);
    r.fillMode = int32_t(std::min<uint32_t>(s->GetMenuParam(NV_POSITIONER_PARAM_FILL_MODE), 2));
    for (int32_t slot = 1; slot <= 4; ++slot)
        r.active[slot] = SlotActive(s, slot);

    CNvComPtr<INvVideoFrame> background;
    // A failed background does not stop the picture from being drawn.
    if (NV_FAILED(DrawBackground(r, input, output, s, context, &background)))
        NvError() << "Draw background failed!";
    CNvComPtr<INvVideoFrame> picture;
    NvResult res = DrawForeground(r, input, output, s, context, &picture);
    if (NV_FAILED(res)) {
        NvError() << "Draw foreground failed!";
        return res;
    }
    // The post storyboards animate the placed picture, slot 2 first and slot 4 on its result.
    for (int32_t slot : {2, 4}) {
        if (!r.active[slot])
            continue;
        CNvComPtr<INvVideoFrame> target(output);
        // The last pass may write the output directly, unless a background still has to be
        // composited. With slots 2 and 4 active and no background, slot 2 renders into its own
        // frame and slot 4 into the output. The test on the target below lets the background
        // colour in at that last step, so that it is not animated.
        if (background || (slot == 2 && r.active[4])) {
            res = MakeLike(output, picture->GetPixelFormat(), &target);
            if (NV_FAILED(res))
                return res;
        }
        res = Animate(picture.Get(), target.Get(), s, context, target.Get() == output && r.wrapMode == 0, slot);
        if (NV_FAILED(res)) {
            NvError() << "Render storyborad failed!";
            return res;
        }
        picture = target;
    }
    // Drawn alone over a transparent clear: nothing lies outside the placed picture, which a
    // compositor can blend alone.
    float colour[4];
    ReadColour(s, NV_POSITIONER_PARAM_BACKGROUND_COLOR, colour);
    // The texture is compared as well, because Draw() may have last worked on another frame. The
    // rectangle is in texture pixels, so it is stated when the texture has exactly the size of the
    // image position.
    if (!background && picture.Get() == output && !r.Blurred() && !r.Image() && r.wrapMode == 0 &&
        !r.active[2] && !r.active[4] && colour[3] == 0.0f && m_placedTarget &&
        m_placedTarget == output->GetTexture()) {
        SNvImagePosition position{};
        output->GetImagePosition(&position);
        const SZebSize size = m_placedTarget->Size();
        if (size.width == position.width && size.height == position.height)
            NvSetFrameContentRect(output, m_placedRect);
    }
    if (background) {
        CNvComPtr<INvVideoEffect> compositor = SubEffect("gpu_compositor");
        if (!compositor) {
            NvError() << "RenderCompositor failed!";
            return NV_E_FAIL;
        }
        // Layers run from back to front. Both were drawn into frames of their own, so neither is
        // the output being written.
        INvVideoFrame* layers[2] = {background.Get(), picture.Get()};
        res = compositor->Render(layers, 2, output, nullptr, nullptr, 0);
        if (NV_FAILED(res)) {
            NvError() << "RenderCompositor failed!";
            return res;
        }
    }
    return NV_NOERROR;
}

namespace {

// A decoded picture nothing has drawn yet with the placement a positioner would draw it at, in the
// place (and pooled texture) of the positioner's output: drawn there when its texture is first
// asked for, or by a compositor straight into its composite (no clear and no pass of its own).
class CNvPlacedPictureFrame : public CNvDrawnOnUseFrame
{
public:
    // Takes over the target's format and geometry, so the frame can be asked about them before
    // anything is drawn. The current context is remembered as the one allowed to draw.
    CNvPlacedPictureFrame(CNvGpuPositioner* positioner, INvVideoFrame* source, INvVideoFrame* target,
                          const CNvGpuPositioner::SFit& fit, const CNvGpuPositioner::STransform& t)
        : m_effect(static_cast<INvVideoEffect*>(positioner)), m_positioner(positioner), m_source(source),
          m_target(target), m_fit(fit), m_transform(t), m_context(CZebContext::GetCurrent())
    {
        m_pixelFormat = target->GetPixelFormat();
        m_memoryLocation = target->GetMemoryLocation();
        target->GetImagePosition(&m_imagePosition);
        target->GetPixelAspectRatio(&m_pixelAspectRatio);
        target->GetProxyScale(&m_proxyScale);
        m_displayRotation = target->GetDisplayRotation();
    }

    // The picture lives in a texture, so there are no planes in memory to offer: the description
    // is zeroed and the call succeeds.
    NvResult GetPlanes(SNvVideoFramePlanes* out) override
    {
        if (!out)
            return NV_E_NULL_POINTER;
        std::memset(out, 0, sizeof(*out));
        return NV_NOERROR;
    }

    // The first call draws the picture, later ones return the same texture. A failure is final:
    // null is returned from then on without another attempt.
    CZebTexture* GetTexture() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_drawn && !m_failed)
            DrawOwn();
        return m_drawn ? m_target->GetTexture() : nullptr;
    }

    bool IsUndrawn() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return !m_drawn && !m_failed;
    }

    // Draws the picture into a compositor's target and leaves this frame undrawn, so its own
    // texture can still be asked for later. On false the caller can go on with GetTexture(). m_fit
    // was worked out for m_target's rectangle and holds for a target with the same one. *stated
    // tells whether rect was filled in.
    bool DrawOver(INvVideoFrame* target, float opacity, int32_t rect[4], bool* stated)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_drawn || m_failed || CZebContext::GetCurrent() != m_context || !m_context)
            return false;
        CNvGpuPositioner::STransform t = m_transform;
        t.opacity *= double(opacity);
        if (NV_FAILED(m_positioner->DrawPlaced(m_source.Get(), target, m_fit, t, true)))
            return false;
        if (stated)
            *stated = rect && m_positioner->DrawnRect(target, rect);
        return true;
    }

private:
    ~CNvPlacedPictureFrame() override = default;

    // Runs with m_lock held by GetTexture() and ends with m_drawn or m_failed set.
    void DrawOwn()
    {
        // The planes and the positioner's GPU objects belong to the context this frame was made
        // in, so drawing from another one is refused.
        if (CZebContext::GetCurrent() != m_context || !m_context) {
            NvError() << "A placed video frame can only be drawn on the thread that made it!";
            m_failed = true;
            return;
        }
        if (NV_FAILED(m_positioner->DrawPlaced(m_source.Get(), m_target.Get(), m_fit, m_transform, false))) {
            NvError() << "Render transform error!";
            m_failed = true;
        } else {
            m_drawn = true;
            // Where the drawing put the picture is said of this frame, which is what readers see.
            int32_t rect[4];
            if (NvFrameContentRect(m_target.Get(), rect))
                NvSetFrameContentRect(this, rect);
        }
        // Drawn (or given up): the picture and the positioner are not needed any more.
        m_source.Reset();
        // May release the last reference to the positioner, hence the raw pointer is cleared too.
        // Later calls stop at m_drawn or m_failed before they could use it.
        m_effect.Reset();
        m_positioner = nullptr;
    }

    // Guards the two state flags and the references that DrawOwn() gives up, as a texture may be
    // asked for from more than one place.
    std::mutex m_lock;
    CNvComPtr<INvVideoEffect> m_effect; // holds m_positioner
    // Borrowed: valid as long as m_effect is held.
    CNvGpuPositioner* m_positioner;
    CNvComPtr<INvVideoFrame> m_source;
    CNvComPtr<INvVideoFrame> m_target;
    const CNvGpuPositioner::SFit m_fit;
    const CNvGpuPositioner::STransform m_transform;
    CZebContext* const m_context;
    bool m_drawn = false;
    bool m_failed = false;
};

} // namespace

// Tells whether the drawing can be postponed: a single unrotated picture read from its planes,
// over a transparent colour, without multisampling, wrap, storyboard or mask. A background mode
// other than solid colour is refused even when its blur radius is 0.
bool CNvGpuPositioner::PlacesUndrawnAlone(INvVideoFrame* input, INvEffectSettings* s)
{
    if (!input || !s || input->GetDisplayRotation() != 0 || !UndrawnPlanes(input))
        return false;
    // What RenderEffect draws as the picture alone over a transparent clear, without a second pass.
    if (s->GetMenuParam(NV_POSITIONER_PARAM_BACKGROUND_MODE) != 0 ||
        s->GetBoolParam(NV_POSITIONER_PARAM_MULTISAMPLE) || !PlacedAlone(s))
        return false;
    float colour[4];
    ReadColour(s, NV_POSITIONER_PARAM_BACKGROUND_COLOR, colour);
    return colour[3] == 0.0f;
}

// Starts from the base class's choice and changes nothing but RGBA8, and that just for pictures
// that gain from it. The costlier look at the picture's colours comes last.
int32_t CNvGpuPositioner::ChooseOutputPixelFormat(INvVideoFrame** inputs, uint32_t count,
                                                  INvEffectSettings* settings)
{
    const int32_t format = CNvBaseGPUVideoEffect::ChooseOutputPixelFormat(inputs, count, settings);
    // A decoded picture placed alone whose colours leave the RGB cube (a saturated red of an
    // untagged clip read as BT.709 goes above 1) is placed into half floats, which keep them: an
    // 8-bit placement would cut them off for good, and whoever converts the result back to YUV
    // gets the picture's own samples again. Only such pictures pay for the wider format.
    INvVideoFrame* input = count == 1 && inputs ? inputs[0] : nullptr;
    CZebContext* context = CZebContext::GetCurrent();
    if (format != NV_PIXFMT_GPU_RGBA8 || !PlacesUndrawnAlone(input, settings) ||
        !context->GetTextureFormatCaps(ZEB_FORMAT_RGBA16F) || !NvContextHasFeature(context, 3))
        return format;
    // A picture at rest in the output's place is handed on as it is (nothing is placed), in its own
    // format: the choice would only stop that.
    int32_t still = -1;
    if (!g_halfFloatPlacementAllowed.load(std::memory_order_relaxed) ||
        IsPassThroughAtOutput(inputs, count, settings, &still))
        return format;
    CNvDeferredUploadFrame* deferred = NvPendingDeferredFrame(input);
    if (!deferred || !deferred->LeavesRgbCube())
        return format;
    g_halfFloatPlacements.fetch_add(1, std::memory_order_relaxed);
    return NV_PIXFMT_GPU_RGBA16F;
}

// Hands out a frame that remembers the placement instead of drawing it. False means that the case
// is not simple enough, and the output is to be rendered as usual. On true the caller owns the
// reference in *out.
bool CNvGpuPositioner::DrawOnUse(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                 INvEffectSettings* s, INvVideoFrame** out)
{
    INvVideoFrame* input = count == 1 && inputs ? inputs[0] : nullptr;
    if (!input || !output || !s || !out ||
        (output->GetPixelFormat() != NV_PIXFMT_GPU_RGBA8 &&
         output->GetPixelFormat() != NV_PIXFMT_GPU_RGBA16F) ||
        output->GetDisplayRotation() != 0 || !PlacesUndrawnAlone(input, s))
        return false;
    const int32_t fill = SameGeometry(input, output)
                             ? NV_POSITIONER_FILL_NONE
                             : int32_t(std::min<uint32_t>(s->GetMenuParam(NV_POSITIONER_PARAM_FILL_MODE), 2));
    SFit fit;
    STransform t;
    const SRect rs = DisplayRect(input), rd = DisplayRect(output);
    // Draw() would refuse empty rectangles, but by then the picture would already have been
    // promised; they are turned down here while a normal render is still possible.
    if (!(rs.Width() > 0) || !(rs.Height() > 0) || !(rd.Width() > 0) || !(rd.Height() > 0) ||
        !Placement(input, output, s, fill, &fit, &t))
        return false;
    *out = new CNvPlacedPictureFrame(this, input, output, fit, t); // construction reference
    // Drawn, it is the planes' own colour (see Draw): SDR in half floats too.
    NvMarkSdrHalfFloat(*out, true);
    return true;
}

// Draws for a CNvPlacedPictureFrame, outside RenderEffect(), so the renderer has to be made ready
// here. With `over` the target's contents are kept and blended over; otherwise the target is
// cleared to transparent and its content rectangle is stated.
NvResult CNvGpuPositioner::DrawPlaced(INvVideoFrame* source, INvVideoFrame* target, const SFit& fit,
                                      const STransform& t, bool over)
{
    NvResult r = NV_NOERROR;
    if (!EnsureRendererReady(&r))
        return r;
    m_placedTarget = nullptr;
    const float none[4] = {0, 0, 0, 0};
    if (over)
        return Draw(source, target, fit, t, false, none, true, false);
    // Withdraws a rectangle stated for earlier contents, so that a failed or unmeasured draw
    // leaves none behind.
    NvSetFrameContentRect(target, nullptr);
    r = Draw(source, target, fit, t, true, none, false, false);
    SNvImagePosition position{};
    target->GetImagePosition(&position);
    if (NV_SUCCEEDED(r) && m_placedTarget && m_placedTarget == target->GetTexture() &&
        m_placedTarget->Size().width == position.width && m_placedTarget->Size().height == position.height)
        NvSetFrameContentRect(target, m_placedRect);
    return r;
}

// The area touched by the last draw over kept contents, in pixels from the top left. It must be
// asked for right after that draw, since the next one replaces it. False when it was not measured,
// when target is another texture or when the texture's size differs from the image position.
bool CNvGpuPositioner::DrawnRect(INvVideoFrame* target, int32_t rect[4]) const
{
    SNvImagePosition position{};
    target->GetImagePosition(&position);
    if (!m_drawnTarget || m_drawnTarget != target->GetTexture() || m_drawnTarget->Size().width != position.width ||
        m_drawnTarget->Size().height != position.height)
        return false;
    std::memcpy(rect, m_placedRect, sizeof(m_placedRect));
    return true;
}

// False for a null frame, for other kinds of frames and once the picture has been drawn or has
// failed.
bool NvIsPendingPlacedPicture(INvVideoFrame* frame)
{
    auto* placed = dynamic_cast<CNvPlacedPictureFrame*>(frame);
    return placed && placed->IsUndrawn();
}

// Lets a compositor draw a postponed picture straight into its composite. On false nothing was
// counted, and the frame is to be composited like any other, through its texture. `stated` may be
// null; rect is to be read when *stated is true.
bool NvDrawPlacedPictureOver(INvVideoFrame* frame, INvVideoFrame* target, float opacity, int32_t rect[4],
                             bool* stated)
{
    if (stated)
        *stated = false;
    auto* placed = dynamic_cast<CNvPlacedPictureFrame*>(frame);
    if (!placed || !target || !placed->DrawOver(target, opacity, rect, stated))
        return false;
    g_placedPicturesDrawnOver.fetch_add(1, std::memory_order_relaxed);
    return true;
}

uint64_t NvPlacedPicturesDrawnOver()
{
    return g_placedPicturesDrawnOver.load(std::memory_order_relaxed);
}

// Applies to formats chosen from now on, in all positioners; frames already allocated keep theirs.
void NvSetHalfFloatPlacementAllowed(bool allowed)
{
    g_halfFloatPlacementAllowed.store(allowed, std::memory_order_relaxed);
}

// Counts the choices of a half-float output in ChooseOutputPixelFormat(), not finished draws.
uint64_t NvHalfFloatPlacementCount()
{
    return g_halfFloatPlacements.load(std::memory_order_relaxed);
}

// Counts successful passes that read the planes, both postponed and immediate ones.
uint64_t NvPlanePlacedPictureCount()
{
    return g_planePlacedPictures.load(std::memory_order_relaxed);
}

NvResult NvCreateGpuPositionerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvGpuPositionerDesc>(name, descriptor);
}

NvResult NvCreateGpuPositioner(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                               uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvGpuPositioner, CNvGpuPositionerDesc>(name, manager, managerFlag, effect);
}
