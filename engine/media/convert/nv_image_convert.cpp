/*
 * Converts images between pixel formats and scales them by chaining simple steps. A table gives
 * each supported format pair up to two in-between formats; NvcDirectConvertImage looks the pair up
 * and runs one step per hop through scratch images, the last one into the destination. For a size
 * change, NvcConvertImage gets an order of convert and scale steps from NvcPlanConvertScale and
 * runs them, with NvcDirectConvertImage doing the converts. The table is shared by all callers,
 * while scratch images belong to the buffers or context passed in, so one context must not serve
 * two conversions at once.
 */
#include "engine/media/convert/nv_image_convert.h"

#include "engine/media/convert/nv_color_convert.h"
#include "engine/media/convert/nv_high_bit_convert.h"
#include "engine/media/convert/nv_image_scale.h"
#include "engine/media/convert/nv_layout_convert.h"

#include <map>
#include <utility>

namespace {

using PathTable = std::map<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>>;

// A local static exists from its first use, so paths can be added during start-up whatever the
// order in which files are initialised.
PathTable& MutablePathTable()
{
    static PathTable table;
    return table;
}

// Built once, on first use or at start-up (whichever comes first), then only read.
const PathTable& ConversionPaths()
{
    // The language runs this initialiser once, even when several threads arrive together.
    // NvcBuildConversionPathTable must therefore reach the table through MutablePathTable; a
    // lookup through ConversionPaths from inside it would re-enter the unfinished initialiser.
    static const bool built = [] {
        NvcBuildConversionPathTable();
        return true;
    }();
    (void)built;
    return MutablePathTable();
}

// Filled before main so that no conversion ever pays for it.
const bool g_pathTableAtStartUp = (ConversionPaths(), true);

} // namespace

void NvcAddConversionPath(int32_t source, int32_t target, int32_t first, int32_t second)
{
    // emplace keeps an existing entry, so the first path added for a pair wins and building twice
    // changes nothing. No lock is taken: add paths only while no other thread looks one up.
    MutablePathTable().emplace(std::make_pair(source, target), std::make_pair(first, second));
}

void NvcBuildConversionPathTable()
{
    // -1 marks an unused slot, and a single in-between format goes first. Every hop needs its own
    // case in NvcConvertImageStep: 1 to 9 through 0 and 10 runs the steps 100, 10 and 1009.
    const int32_t none = -1;
    // YUV420P, NV12 and NV21 reach RGBA directly and ARGB/BGRA through RGBA.
    NvcAddConversionPath(0, 4, none, none);
    NvcAddConversionPath(0, 5, none, none);
    NvcAddConversionPath(0, 7, none, none);
    NvcAddConversionPath(0, 9, 10, none);
    NvcAddConversionPath(0, 10, none, none);
    NvcAddConversionPath(0, 11, 10, none);
    NvcAddConversionPath(4, 0, none, none);
    NvcAddConversionPath(4, 5, none, none);
    NvcAddConversionPath(4, 7, none, none);
    NvcAddConversionPath(4, 9, 10, none);
    NvcAddConversionPath(4, 10, none, none);
    NvcAddConversionPath(4, 11, 10, none);
    NvcAddConversionPath(5, 0, none, none);
    NvcAddConversionPath(5, 4, none, none);
    NvcAddConversionPath(5, 7, none, none);
    NvcAddConversionPath(5, 9, 10, none);
    NvcAddConversionPath(5, 10, none, none);
    NvcAddConversionPath(5, 11, 10, none);
    // YUYV422 reaches the semi-planar formats directly, everything else through YUV420P.
    NvcAddConversionPath(1, 0, none, none);
    NvcAddConversionPath(1, 4, none, none);
    NvcAddConversionPath(1, 5, none, none);
    NvcAddConversionPath(1, 7, 0, none);
    NvcAddConversionPath(1, 9, 0, 10);
    NvcAddConversionPath(1, 10, 0, none);
    NvcAddConversionPath(1, 11, 0, 10);
    // YUV422P, UYVY422 and GRAY8 go through YUV420P.
    for (int32_t source : {2, 3, 6}) {
        NvcAddConversionPath(source, 0, none, none);
        NvcAddConversionPath(source, 4, 0, none);
        NvcAddConversionPath(source, 5, 0, none);
        NvcAddConversionPath(source, 7, 0, none);
        NvcAddConversionPath(source, 9, 0, 10);
        NvcAddConversionPath(source, 10, 0, none);
        NvcAddConversionPath(source, 11, 0, 10);
    }
    NvcAddConversionPath(10, 0, none, none);
    NvcAddConversionPath(10, 4, none, none);
    NvcAddConversionPath(10, 5, none, none);
    NvcAddConversionPath(10, 7, none, none);
    NvcAddConversionPath(10, 9, none, none);
    NvcAddConversionPath(10, 11, none, none);
    NvcAddConversionPath(11, 0, 10, none);
    NvcAddConversionPath(11, 4, 10, none);
    NvcAddConversionPath(11, 10, none, none);
}

bool NvcGetConversionPath(int32_t source, int32_t target, int32_t intermediates[2])
{
    const PathTable& table = ConversionPaths();
    const auto found = table.find(std::make_pair(source, target));
    if (found == table.end())
        return false;
    // A null pointer asks only whether the path exists, as NvcHasConversionPath does. When there
    // is no path the array is left as it was.
    if (intermediates) {
        intermediates[0] = found->second.first;
        intermediates[1] = found->second.second;
    }
    return true;
}

bool NvcHasConversionPath(int32_t source, int32_t target)
{
    return NvcGetConversionPath(source, target, nullptr);
}

uint32_t NvcConversionPathCount()
{
    return uint32_t(ConversionPaths().size());
}

bool NvcConvertImageStep(const SNvImagePlanes* s, int32_t sourceFormat, uint32_t width, uint32_t height,
                         const SNvImagePlanes* d, int32_t destinationFormat, int32_t matrix,
                         int32_t fullRange)
{
    if (!s || !d)
        return false;
    // Unique while codes stay within 0 to 99: 4 to 5 gives 405, 10 to 9 gives 1009, and from
    // format 0 the key is just the target.
    const int32_t key = sourceFormat * 100 + destinationFormat;
    switch (key) {
    case 4:
    case 5:
        NvcYuv420PToNv12(s, d, width, height, destinationFormat == 5);
        return true;
    case 7:
        NvcYuv420PToRgb24(s, d, width, height, matrix, fullRange);
        return true;
    case 10:
        NvcYuv420PToRgba(s, d, width, height, matrix, fullRange);
        return true;
    case 100:
        NvcDeinterleavePackedRows(s, d, width, height);
        return true;
    case 104:
    case 105:
        NvcYuyvToSemiPlanar(s, d, width, height, destinationFormat == 5);
        return true;
    case 200:
        NvcYuv422PToYuv420P(s, d, width, height);
        return true;
    case 300:
        NvcUyvyToYuv420P(s, d, width, height);
        return true;
    case 400:
    case 500:
        NvcNv12ToYuv420P(s, d, width, height, sourceFormat == 5);
        return true;
    case 405:
    case 504:
        // Exchanging the two chroma bytes is its own inverse, so one routine serves both
        // directions.
        NvcSwapNv12Chroma(s, d, width, height);
        return true;
    case 407:
    case 507:
        NvcNv12ToRgb24(s, d, width, height, matrix, fullRange, sourceFormat == 5);
        return true;
    case 410:
    case 510:
        NvcNv12ToRgba(s, d, width, height, matrix, fullRange, sourceFormat == 5);
        return true;
    case 600:
        NvcGray8ToYuv420P(s, d, width, height, fullRange);
        return true;
    case 1000:
        NvcRgbaToYuv420P(s, d, width, height, matrix, fullRange);
        return true;
    case 1004:
    case 1005:
        NvcRgbaToNv12(s, d, width, height, matrix, fullRange, destinationFormat == 5);
        return true;
    case 1007:
        NvcRgbaToRgb24(s, d, width, height);
        return true;
    case 1009:
        NvcRgbaToArgb(s, d, width, height);
        return true;
    case 1011:
    case 1110:
        NvcSwapRedBlue(s, d, width, height);
        return true;
    // Sources 14 and 15 get no entry in NvcBuildConversionPathTable, so its paths do not lead
    // here; these steps serve direct callers of this function.
    case 1400:
        NvcConvertYuv420P10ToYuv420P(s, d, width, height);
        return true;
    case 1416:
        NvcYuv420P10ToP010(s, d, width, height);
        return true;
    case 1500:
        NvcConvert10BitPlanarTo8Bit(s, d, width, height);
        return true;
    default:
        break;
    }
    NvcLog("Direct pixel format conversion from %d to %d is not supported!", sourceFormat, destinationFormat);
    return false;
}

bool NvcDirectConvertImage(SNvImageConvertBuffers* buffers, const SNvImagePlanes* source,
                           int32_t sourceFormat, uint32_t width, uint32_t height,
                           const SNvImagePlanes* destination, int32_t destinationFormat, int32_t matrixCode,
                           int32_t fullRange)
{
    if (!buffers || !source || !destination)
        return false;
    // Handled before the lookup, since the table built above holds no pair of equal formats and
    // would refuse it.
    if (sourceFormat == destinationFormat) {
        NvcCopyImage(source, destination, sourceFormat, width, height);
        return true;
    }
    int32_t intermediates[2];
    if (!NvcGetConversionPath(sourceFormat, destinationFormat, intermediates)) {
        NvcLog("Pixel format conversion from %d to %d is not supported!", sourceFormat, destinationFormat);
        return false;
    }
    if (!NvcHasImagePlanes(source, sourceFormat) || !NvcHasImagePlanes(destination, destinationFormat))
        return false;
    SNvImagePlanes current = *source;
    int32_t currentFormat = sourceFormat;
    // Slot j holds the result of hop j, so the second hop reads slot 0 while it writes slot 1. For
    // 1 to 9 the slots get formats 0 and 10, and the step after the loop writes 9.
    for (int j = 0; j < 2 && intermediates[j] >= 0; ++j) {
        SNvImagePlanes scratch;
        if (!NvcPrepareScratchImage(buffers, j, intermediates[j], width, height, &scratch))
            return false;
        if (!NvcConvertImageStep(&current, currentFormat, width, height, &scratch, intermediates[j],
                                 matrixCode, fullRange))
            return false;
        current = scratch;
        currentFormat = intermediates[j];
    }
    return NvcConvertImageStep(&current, currentFormat, width, height, destination, destinationFormat,
                               matrixCode, fullRange);
}

bool NvcDirectConvertImage(SNvImageConvertContext* context, const SNvImagePlanes* source,
                           int32_t sourceFormat, uint32_t width, uint32_t height,
                           const SNvImagePlanes* destination, int32_t destinationFormat, int32_t matrixCode,
                           int32_t fullRange)
{
    if (!context)
        return false;
    return NvcDirectConvertImage(&context->conversion, source, sourceFormat, width, height, destination,
                                 destinationFormat, matrixCode, fullRange);
}

bool NvcPlanConvertScale(int32_t source, int32_t destination, bool shrink,
                         std::vector<SNvImageConvertStep>* plan)
{
    if (!plan)
        return false;
    // Kind 0 is a scale, which keeps the format, so its target is -1; kind 1 converts to the
    // format given. Steps are appended and a refused plan may leave some behind, so pass an empty
    // vector.
    auto scale = [plan] { plan->push_back({0, -1}); };
    auto convert = [plan](int32_t from, int32_t to) {
        if (!NvcHasConversionPath(from, to))
            return false;
        plan->push_back({1, to});
        return true;
    };
    // The format to scale in when neither end will do: 0 for YUV sources, 10 for the rest. It
    // follows the source alone, whatever the destination.
    const int32_t middle = NvIsYuvPixFmt(source) ? 0 : 10;
    // NvcConvertImage scales a scalable format directly when both ends share it, and never plans
    // it. What is left goes to the middle format, is scaled there and comes back, which needs a
    // table path both ways.
    if (source == destination) {
        if (!convert(source, middle))
            return false;
        scale();
        return convert(middle, destination);
    }
    const bool sourceScalable = NvcIsScalablePixFmt(source);
    const bool destinationScalable = NvcIsScalablePixFmt(destination);
    // Shrinking tries to scale first and enlarging tries to convert first, so the conversion runs
    // on the smaller image. If the end preferred for scaling is not scalable, the other is tried.
    if (shrink) {
        if (sourceScalable) {
            scale();
            return convert(source, destination);
        }
        if (destinationScalable) {
            if (!convert(source, destination))
                return false;
            scale();
            return true;
        }
    } else {
        if (destinationScalable) {
            if (!convert(source, destination))
                return false;
            scale();
            return true;
        }
        if (sourceScalable) {
            scale();
            return convert(source, destination);
        }
    }
    if (!convert(source, middle))
        return false;
    scale();
    // When the middle format is already the target the plan ends with the scale; a convert to
    // itself would be refused.
    if (middle != destination)
        return convert(middle, destination);
    return true;
}

bool NvcConvertImage(SNvImageConvertContext* context, const SNvImagePlanes* source, int32_t sourceFormat,
                     uint32_t sourceWidth, uint32_t sourceHeight, const SNvImagePlanes* destination,
                     int32_t destinationFormat, uint32_t destinationWidth, uint32_t destinationHeight,
                     int32_t matrixCode, int32_t fullRange)
{
    if (!context || !source || !destination)
        return false;
    if (sourceWidth == destinationWidth && sourceHeight == destinationHeight)
        return NvcDirectConvertImage(&context->conversion, source, sourceFormat, sourceWidth, sourceHeight,
                                     destination, destinationFormat, matrixCode, fullRange);
    if (!NvcHasImagePlanes(source, sourceFormat) || !NvcHasImagePlanes(destination, destinationFormat))
        return false;
    if (sourceFormat == destinationFormat && NvcIsScalablePixFmt(sourceFormat))
        return NvcScaleImage(context, source, sourceFormat, sourceWidth, sourceHeight, destination,
                             destinationWidth, destinationHeight);
    // The products are taken in 64 bits because width times height can exceed 32 bits. Equal areas
    // count as enlarging: 640x480 to 480x640 has 307200 pixels on both sides.
    const bool shrink =
        uint64_t(destinationWidth) * destinationHeight < uint64_t(sourceWidth) * uint64_t(sourceHeight);
    std::vector<SNvImageConvertStep> plan;
    if (!NvcPlanConvertScale(sourceFormat, destinationFormat, shrink, &plan)) {
        NvcLog("Scaling image from pixel format %d to %d is not supported!", sourceFormat, destinationFormat);
        return false;
    }
    SNvImagePlanes current = *source;
    int32_t currentFormat = sourceFormat;
    uint32_t currentWidth = sourceWidth, currentHeight = sourceHeight;
    for (size_t k = 0; k < plan.size(); ++k) {
        const SNvImageConvertStep& step = plan[k];
        const int32_t nextFormat = step.kind == 1 ? step.targetFormat : currentFormat;
        const uint32_t nextWidth = step.kind == 1 ? currentWidth : destinationWidth;
        const uint32_t nextHeight = step.kind == 1 ? currentHeight : destinationHeight;
        SNvImagePlanes next;
        // The last step writes straight to the destination. Earlier ones alternate between two
        // scratch slots, so a step never writes the image it reads: three steps use slot 0, slot 1
        // and then the destination.
        if (k + 1 == plan.size())
            next = *destination;
        else if (!NvcPrepareScratchImage(&context->scaling, int(k % 2), nextFormat, nextWidth, nextHeight,
                                         &next))
            return false;
        // A convert step may itself take several hops with scratch images. Those come from
        // context->conversion, while the images between steps live in context->scaling, so the
        // inner hops do not overwrite current.
        const bool done = step.kind == 1 ? NvcDirectConvertImage(&context->conversion, &current,
                                                                 currentFormat, currentWidth, currentHeight,
                                                                 &next, nextFormat, matrixCode, fullRange)
                                         : NvcScaleImage(context, &current, currentFormat, currentWidth,
                                                         currentHeight, &next, nextWidth, nextHeight);
        if (!done)
            return false;
        current = next;
        currentFormat = nextFormat;
        currentWidth = nextWidth;
        currentHeight = nextHeight;
    }
    return true;
}
