// Plug-in bundles the plug-in tests load: built as separate shared objects from this one file,
// each with a BUNDLE_* definition choosing what it contains and how it behaves. They use nothing of
// the editor but the binary interface header.

#include "engine/plugins/plux_api.h"

#include <GL/gl.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

// Small plug-ins that speak the host's binary interface. The host takes the PluxPlugin record from
// pluxGetPlugin, passes itself to SetHost and then sends numbered actions to the entry function
// named in the record. Describe declares pins and parameters through the suites; Render borrows
// frames, works on their pixels through OpenGL textures and gives the frames back. Most records
// point at Counted, which tallies an action, applies the misbehaviour compiled into the bundle and
// otherwise falls through to PassEntry. These pointers are shared by all of that code and are null
// until SetHost has run, so no Describe or Render may come before it.
PluxHost* g_host = nullptr;
const PluxPropertySuite* g_props = nullptr;
const PluxParameterSuite* g_params = nullptr;
const PluxEffectSuite* g_effects = nullptr;

// Declared ahead because the entry functions come before the Picture helpers that rendering is
// built on.
int32_t RenderCopy(PluxHandle instance, bool invert);
int32_t RenderMix(PluxHandle instance);

// Fetches the suites once, for all later actions. It is marked maybe_unused because the
// BUNDLE_NULL_SET_HOST record holds a null pointer in its place, which leaves nothing referring to
// it.
[[maybe_unused]] void SetHost(PluxHost* host)
{
    g_host = host;
    g_props = static_cast<const PluxPropertySuite*>(host->fetchSuite(host->properties, PluxSuiteProperty));
    g_params = static_cast<const PluxParameterSuite*>(host->fetchSuite(host->properties, PluxSuiteParameter));
    g_effects = static_cast<const PluxEffectSuite*>(host->fetchSuite(host->properties, PluxSuiteEffect));
}

// The Describe answer shared by the filters. The third argument of definePin is 1 for an input and
// 0 for an output, and RenderCopy later looks the pins up by these same names.
int32_t DescribeFilter(PluxHandle descriptor, const char* label)
{
    PluxPropertySetHandle props = nullptr;
    g_effects->getEffectProperties(descriptor, &props);
    g_props->setString(props, PluxPropLabel, 0, label);
    // Context 1 is the one the tests create instances for; BUNDLE_CONTEXT_2 declares 2 instead and
    // is refused.
    g_props->setInt(props, PluxPropRenderContexts, 0, 1);
    PluxPropertySetHandle pin = nullptr;
    g_effects->definePin(descriptor, "Source", 1, &pin);
    g_effects->definePin(descriptor, "Output", 0, &pin);
    return 0;
}

// A filter with one parameter of each type.
int32_t PassEntry(int32_t action, PluxHandle handle, PluxPropertySetHandle in, PluxPropertySetHandle out)
{
    (void)in;
    switch (action) {
    case PluxActionDescribe: {
        DescribeFilter(handle, "Pass");
        PluxHandle set = nullptr;
        g_effects->getEffectParameterSet(handle, &set);
        PluxPropertySetHandle p = nullptr;
        // Each defineParameter call points p at the new parameter's properties, so one parameter
        // must be finished before the next is defined. The order matters too: the catalogue test
        // expects ids that follow it.
        g_params->defineParameter(set, "Amount", PluxParamDouble, &p);
        g_props->setDouble(p, PluxPropParamDefault, 0, 0.5);
        g_props->setDouble(p, PluxPropParamMin, 0, 0.0);
        g_props->setDouble(p, PluxPropParamMax, 0, 1.0);
        // No range is set for Count; the catalogue test relies on this when it expects INT32_MIN
        // as the minimum.
        g_params->defineParameter(set, "Count", PluxParamInt, &p);
        g_props->setInt(p, PluxPropParamDefault, 0, 3);
        g_params->defineParameter(set, "Mode", PluxParamChoice, &p);
        const char* items[] = {"A", "B"};
        g_props->setStringArray(p, PluxPropParamMenuItems, 2, items);
#if defined(BUNDLE_BAD_MENU)
        // The default is an index into the menu. With two items only 0 and 1 are valid, so 2 is
        // the first value past the end.
        g_props->setInt(p, PluxPropParamDefault, 0, 2);
#else
        g_props->setInt(p, PluxPropParamDefault, 0, 1);
#endif
        return 0;
    }
    // Names Source as the pin the output equals, and returns setString's status as the action's
    // own. This is the one action here that writes to out, so the caller has to supply a property
    // set for it.
    case PluxActionIsIdentity:
        return g_props->setString(out, PluxArgIdentityPin, 0, "Source");
    case PluxActionRender:
        return RenderCopy(handle, false);
    // Actions without a case, such as Load or CreateInstance, count as successful.
    default:
        return 0;
    }
}

// Entry of the transition bundles. Describe returns the status of its last call, the definition of
// Progress, while actions other than Render and Describe succeed without doing anything.
[[maybe_unused]] int32_t MixEntry(int32_t action, PluxHandle handle, PluxPropertySetHandle, PluxPropertySetHandle)
{
    if (action == PluxActionRender)
        return RenderMix(handle);
    if (action != PluxActionDescribe)
        return 0;
    PluxPropertySetHandle props = nullptr;
    g_effects->getEffectProperties(handle, &props);
    // Kind 1 makes this a transition; the filters leave the property alone and the host reports
    // them as kind 0.
    g_props->setInt(props, PluxPropEffectKind, 0, 1);
    g_props->setInt(props, PluxPropRenderContexts, 0, 1);
    PluxPropertySetHandle pin = nullptr;
    g_effects->definePin(handle, "SourceFrom", 1, &pin);
    g_effects->definePin(handle, "SourceTo", 1, &pin);
    g_effects->definePin(handle, "Output", 0, &pin);
    PluxHandle set = nullptr;
    g_effects->getEffectParameterSet(handle, &set);
    PluxPropertySetHandle p = nullptr;
#if defined(BUNDLE_BAD_PROGRESS)
    // The name is right but the type is not: the host asks for a double parameter, so this
    // definition succeeds and the plug-in is still refused.
    return g_params->defineParameter(set, "Progress", PluxParamInt, &p);
#else
    return g_params->defineParameter(set, "Progress", PluxParamDouble, &p);
#endif
}

// The picture of a frame's texture as RGBA bytes, and its size.
struct Picture
{
    int32_t width = 0;
    int32_t height = 0;
    // The GL name read from the frame's properties; a Picture neither creates nor deletes the
    // texture.
    int32_t texture = 0;
    int32_t upsideDown = 0;
    // Rows without padding, four bytes a pixel. Stays empty when Describe is called with read
    // false.
    std::vector<unsigned char> pixels;
};

// Finds the pin by name, then borrows its frame; a failed lookup stops the chain before
// getPinFrame could be given a null pin. After true, the caller owes a releaseFrame for the frame.
bool FrameOf(PluxHandle instance, const char* pinName, PluxPropertySetHandle* frame)
{
    PluxHandle pin = nullptr;
    return g_effects->getPin(instance, pinName, &pin, nullptr) == 0 && g_effects->getPinFrame(pin, frame) == 0;
}

// Fills the picture from the frame's properties and fails only if the bounds or the texture cannot
// be read. With read set it also downloads the pixels, which needs the host's GL context current
// on this thread; outputs pass false because their old content is not wanted.
bool Describe(PluxPropertySetHandle frame, Picture* picture, bool read)
{
    int32_t bounds[4] = {};
    if (g_props->getIntArray(frame, PluxPropFrameBounds, 4, bounds) != 0 ||
        g_props->getInt(frame, PluxPropFrameTexture, 0, &picture->texture) != 0)
        return false;
    g_props->getInt(frame, PluxPropFrameTextureUpsideDown, 0, &picture->upsideDown);
    // The bounds are two opposite corners, so {10, 20, 74, 52} gives 64 by 32.
    picture->width = bounds[2] - bounds[0];
    picture->height = bounds[3] - bounds[1];
    if (!read)
        return true;
    // 64 by 32 needs 8192 bytes. Each side is widened before multiplying, so the product is not
    // computed in 32-bit int.
    picture->pixels.resize(size_t(picture->width) * size_t(picture->height) * 4);
    glBindTexture(GL_TEXTURE_2D, GLuint(picture->texture));
    // GL pads each row to the pack alignment. Were it left at 8, a row of 3 pixels would take 16
    // bytes instead of 12 and the download would run past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture->pixels.data());
    return true;
}

// Uploads the pixels into the texture's existing storage. glTexSubImage2D does not reallocate, so
// the picture must fit the texture, and pixels must already hold width × height × 4 bytes.
void Write(PluxPropertySetHandle frame, const Picture& out, int32_t upsideDown)
{
    glBindTexture(GL_TEXTURE_2D, GLuint(out.texture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, out.width, out.height, GL_RGBA, GL_UNSIGNED_BYTE, out.pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The rows keep the source's order, so the output has the source's orientation.
    g_props->setInt(frame, PluxPropFrameTextureUpsideDown, 0, upsideDown);
}

// The source, or 255 − each colour channel of it (alpha kept).
int32_t RenderCopy(PluxHandle instance, bool invert)
{
    PluxPropertySetHandle source = nullptr;
    PluxPropertySetHandle output = nullptr;
    if (!FrameOf(instance, "Source", &source) || !FrameOf(instance, "Output", &output))
        return 1;
    Picture in;
    Picture out;
    // Becomes 0 only once the output is written; an unreadable frame or a size mismatch skips the
    // work but still reaches the releases at the end.
    int32_t status = 1;
    if (Describe(source, &in, true) && Describe(output, &out, false) && in.width == out.width &&
        in.height == out.height) {
        out.pixels = in.pixels;
        // With invert false the loop ends at once and the copy stays as it is. Otherwise it steps
        // a pixel at a time and leaves the fourth byte alone: 10, 200, 0, 128 becomes 245, 55,
        // 255, 128.
        for (size_t i = 0; invert && i < out.pixels.size(); i += 4)
            for (size_t c = 0; c < 3; ++c)
                out.pixels[i + c] = static_cast<unsigned char>(255 - out.pixels[i + c]);
#if defined(BUNDLE_RESIZE_OUTPUT)
        // Replaces the output's storage with one two columns wider than its frame and uploads
        // nothing, yet the action still reports success.
        glBindTexture(GL_TEXTURE_2D, GLuint(out.texture));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, out.width + 2, out.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
#elif defined(BUNDLE_FLIP_CLAIM)
        // The rows as they came, told to be in the other order: the host must show them flipped.
        Write(output, out, in.upsideDown ? 0 : 1);
#else
        Write(output, out, in.upsideDown);
#endif
        status = 0;
    }
#if !defined(BUNDLE_LEAK_LOAN)
    // The loan is given back whether or not the copy worked. BUNDLE_LEAK_LOAN leaves out just this
    // call, so the output is still released.
    g_effects->releaseFrame(source);
#endif
    g_effects->releaseFrame(output);
    return status;
}

// from × (1 − Progress) + to × Progress.
int32_t RenderMix(PluxHandle instance)
{
    // Progress is read before any frame is borrowed, so a failure here leaves nothing to release.
    PluxHandle set = nullptr;
    PluxHandle progressParameter = nullptr;
    double progress = 0;
    if (g_effects->getEffectParameterSet(instance, &set) != 0 ||
        g_params->getParameter(set, "Progress", &progressParameter, nullptr) != 0 ||
        g_params->getParameterValue(progressParameter, &progress) != 0)
        return 1;
    PluxPropertySetHandle from = nullptr, to = nullptr, output = nullptr;
    if (!FrameOf(instance, "SourceFrom", &from) || !FrameOf(instance, "SourceTo", &to) ||
        !FrameOf(instance, "Output", &output))
        return 1;
    Picture a, b, out;
    int32_t status = 1;
    // Pixels are mixed index by index, so the inputs must agree in length and row order; with
    // opposite orders one picture would be blended with the other upside down.
    if (Describe(from, &a, true) && Describe(to, &b, true) && Describe(output, &out, false) &&
        a.pixels.size() == b.pixels.size() && a.width == out.width && a.height == out.height &&
        a.upsideDown == b.upsideDown) {
        out.pixels.resize(a.pixels.size());
        // Alpha is mixed like the colours. Adding 0.5 makes the truncating cast round: 100 and 203
        // at progress 0.25 give 125.75, which is stored as 126. The result fits a byte as long as
        // progress lies between 0 and 1.
        for (size_t i = 0; i < out.pixels.size(); ++i)
            out.pixels[i] = static_cast<unsigned char>(a.pixels[i] * (1.0 - progress) + b.pixels[i] * progress + 0.5);
        Write(output, out, a.upsideDown);
        status = 0;
    }
    g_effects->releaseFrame(from);
    g_effects->releaseFrame(to);
    g_effects->releaseFrame(output);
    return status;
}

// A filter without parameters. The invert, resize, leak and flip-claim bundles all use it and
// differ only in the conditional parts of RenderCopy.
[[maybe_unused]] int32_t InvertEntry(int32_t action, PluxHandle handle, PluxPropertySetHandle, PluxPropertySetHandle)
{
    switch (action) {
    case PluxActionDescribe: return DescribeFilter(handle, "Invert");
    case PluxActionRender: return RenderCopy(handle, true);
    default: return 0;
    }
}

// Counts of the actions a bundle received, read by the tests through pluxTestActionCount.
std::atomic<int32_t> g_actions[10] = {};
// Ends a hang in Render (pluxTestRelease).
std::atomic<bool> g_released{false};

// Counts before doing anything else, so an action that then fails or hangs is still tallied. Each
// compiled-in block may answer the action itself; what is left goes to PassEntry.
[[maybe_unused]] int32_t Counted(int32_t action, PluxHandle handle, PluxPropertySetHandle in, PluxPropertySetHandle out)
{
    if (action >= 0 && action < 10)
        ++g_actions[action];
#if defined(BUNDLE_FAIL_LOAD)
    if (action == PluxActionLoad)
        return 1;
#endif
#if defined(BUNDLE_FAIL_DESCRIBE) || defined(BUNDLE_VERSION_1_20_FAILING)
    // The host logs this number, and its test looks for errno=5 in the message, so the two must
    // change together.
    if (action == PluxActionDescribe)
        return 5;
#endif
#if defined(BUNDLE_CRASH_DESCRIBE)
    if (action == PluxActionDescribe)
        raise(SIGSEGV);
#endif
#if defined(BUNDLE_HANG_DESCRIBE)
    if (action == PluxActionDescribe)
        for (;;)
            sleep(1);
#endif
#if defined(BUNDLE_BARRIER_DESCRIBE)
    // Leaves its mark in the folder the test names, then waits until every bundle of the barrier has
    // left one: it finishes only when all of them describe at the same time.
    if (action == PluxActionDescribe) {
        const char* folder = getenv("VANTREL_TEST_BARRIER_DIR");
        // Without the variable there is no waiting and Describe goes on to PassEntry.
        if (folder) {
            const std::string mark = std::string(folder) + "/" + BUNDLE_BARRIER_NAME;
            // An existing mark is accepted, since O_EXCL is not used. Marks also stay behind, so a
            // bundle described again after its probe finds the full number and passes at once.
            const int fd = open(mark.c_str(), O_CREAT | O_WRONLY, 0600);
            if (fd >= 0)
                close(fd);
            for (;;) {
                // Counted afresh on each round. Names starting with a dot are left out, as readdir
                // also lists the folder itself and its parent.
                int marks = 0;
                if (DIR* dir = opendir(folder)) {
                    while (const dirent* entry = readdir(dir))
                        marks += entry->d_name[0] != '.';
                    closedir(dir);
                }
                // This wait has no limit of its own; if a partner never arrives, it is the host's
                // probe limit that ends it.
                if (marks >= BUNDLE_BARRIER_COUNT)
                    break;
                usleep(10000);
            }
        }
    }
#endif
#if defined(BUNDLE_EXIT_DESCRIBE)
    // Ends the whole process, successfully as far as its status goes.
    if (action == PluxActionDescribe)
        _exit(0);
#endif
#if defined(BUNDLE_BURN_DESCRIBE)
    // Healthy but slow: 300 ms of processor time, however long the machine makes that take.
    if (action == PluxActionDescribe) {
        timespec start{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        for (;;) {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            // The nanosecond part may be negative and still add up: from 5 s 900 ms to 6 s 200 ms
            // is 1000 − 700 = 300, which ends the loop.
            if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >= 300)
                break;
        }
    }
#endif
#if defined(BUNDLE_CONTEXT_2)
    if (action == PluxActionDescribe) {
        PluxPropertySetHandle props = nullptr;
        g_effects->getEffectProperties(handle, &props);
        g_props->setInt(props, PluxPropRenderContexts, 0, 2);
        // Returning here skips PassEntry, so the plug-in has no pins or parameters.
        return 0;
    }
#endif
#if defined(BUNDLE_SOURCE_AS_OUTPUT)
    if (action == PluxActionDescribe) {
        PluxPropertySetHandle props = nullptr;
        g_effects->getEffectProperties(handle, &props);
        g_props->setInt(props, PluxPropRenderContexts, 0, 1);
        // Declared with 0, Source is an output, so the host finds no input pin of that name and
        // refuses the plug-in. The variable props is merely reused to receive the pins'
        // properties.
        g_effects->definePin(handle, "Source", 0, &props);
        g_effects->definePin(handle, "Output", 0, &props);
        return 0;
    }
#endif
#if defined(BUNDLE_FAIL_CREATE)
    if (action == PluxActionCreateInstance)
        return 1;
#endif
#if defined(BUNDLE_CRASH_RENDER)
    if (action == PluxActionRender)
        raise(SIGSEGV);
#endif
#if defined(BUNDLE_HANG_RENDER)
    if (action == PluxActionRender) {
        // Waits for pluxTestRelease, called from another thread, then succeeds without touching
        // any frame, so the test can render an instance that has none.
        while (!g_released.load())
            usleep(1000);
        return 0;
    }
#endif
    return PassEntry(action, handle, in, out);
}

#if defined(BUNDLE_INVERT)
// Exactly one record is compiled in: the first definition that matches, or test.pass when none
// does. The two numbers after the identifier are the major and minor version.
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.invert", 1, 0, &SetHost, &InvertEntry};
#elif defined(BUNDLE_RESIZE_OUTPUT)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.resize", 1, 0, &SetHost, &InvertEntry};
#elif defined(BUNDLE_LEAK_LOAN)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.leak", 1, 0, &SetHost, &InvertEntry};
#elif defined(BUNDLE_FLIP_CLAIM)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.flipclaim", 1, 0, &SetHost, &InvertEntry};
#elif defined(BUNDLE_MIX)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.mix", 1, 0, &SetHost, &MixEntry};
#elif defined(BUNDLE_BAD_PROGRESS)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.badprogress", 1, 0, &SetHost, &MixEntry};
#elif defined(BUNDLE_VERSION_1_2)
// The versioned bundles share one identifier so that the host has to choose. Minor versions
// compare as numbers, which makes 10 newer than 2.
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.versioned", 1, 2, &SetHost, &Counted};
#elif defined(BUNDLE_VERSION_1_10)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.versioned", 1, 10, &SetHost, &Counted};
#elif defined(BUNDLE_VERSION_1_20_FAILING)
// A newer version whose Describe fails: the working older one must stay.
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.versioned", 1, 20, &SetHost, &Counted};
#elif defined(BUNDLE_API_TYPE_1)
[[maybe_unused]] PluxPlugin g_plugin = {1, 0, "test.apitype", 1, 0, &SetHost, &Counted};
#elif defined(BUNDLE_NULL_SET_HOST)
// With no SetHost the suite pointers would stay null, so the host has to refuse this record before
// it sends Describe.
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.nullsethost", 1, 0, nullptr, &Counted};
#elif defined(BUNDLE_FAIL_LOAD)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.failload", 1, 0, &SetHost, &Counted};
#elif defined(BUNDLE_FAIL_DESCRIBE)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.faildescribe", 1, 0, &SetHost, &Counted};
#elif defined(BUNDLE_CONTEXT_2)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.context2", 1, 0, &SetHost, &Counted};
#elif defined(BUNDLE_SOURCE_AS_OUTPUT)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.sourceoutput", 1, 0, &SetHost, &Counted};
#elif defined(BUNDLE_CRASH_DESCRIBE)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.crash", 1, 0, &SetHost, &Counted};
#elif defined(BUNDLE_HANG_DESCRIBE)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.hang", 1, 0, &SetHost, &Counted};
#elif defined(BUNDLE_EXIT_DESCRIBE)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.exit", 1, 0, &SetHost, &Counted};
#elif defined(BUNDLE_BARRIER_DESCRIBE)
// The literals are joined by the compiler, so BUNDLE_BARRIER_NAME must be a string literal: "a"
// gives test.barrier.a.
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.barrier." BUNDLE_BARRIER_NAME, 1, 0, &SetHost, &Counted};
#elif defined(BUNDLE_BURN_DESCRIBE)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.burn", 1, 0, &SetHost, &Counted};
#elif defined(BUNDLE_BAD_MENU)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.badmenu", 1, 0, &SetHost, &Counted};
#elif defined(BUNDLE_FAIL_CREATE)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.failcreate", 1, 0, &SetHost, &Counted};
#elif defined(BUNDLE_CRASH_RENDER)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.crashrender", 1, 0, &SetHost, &Counted};
#elif defined(BUNDLE_HANG_RENDER)
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.hangrender", 1, 0, &SetHost, &Counted};
#else
[[maybe_unused]] PluxPlugin g_plugin = {0, 0, "test.pass", 1, 0, &SetHost, &Counted};
#endif

} // namespace

extern "C" {

#if !defined(BUNDLE_NO_GET_PLUGIN)
// The record is static storage of the bundle, so the pointer is good only while the bundle stays
// loaded. An index other than 0, negative ones included, gives null.
PLUX_EXPORT PluxPlugin* pluxGetPlugin(int32_t index)
{
    return index == 0 ? &g_plugin : nullptr;
}
#endif

PLUX_EXPORT int32_t pluxGetNumberOfPlugins(void)
{
#if defined(BUNDLE_HUGE_COUNT)
    // Only the count is false; pluxGetPlugin still knows index 0 alone.
    return 1000000000;
#else
    return 1;
#endif
}

// Gives −1 for an action outside the ten counted ones, which cannot be mistaken for a count. Tests
// find it by name with dlsym, hence the C linkage.
PLUX_EXPORT int32_t pluxTestActionCount(int32_t action)
{
    return action >= 0 && action < 10 ? g_actions[action].load() : -1;
}

// The flag is never cleared, so later Render actions of the same loaded bundle no longer hang.
PLUX_EXPORT void pluxTestRelease(void)
{
    g_released.store(true);
}

} // extern "C"
