// The built-in storyboard presets embedded under ":/appfx/storyboard/": every look and wipe document
// (with the wipes' aspect forms) reads cleanly with every picture it names present beside it; on
// GL each wipe mixes a red clip into a blue one as its name promises, each aspect form fits a frame
// of its aspect, and each look changes a grey ramp in the direction of its character.

#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_compositor.h"
#include "engine/effects/nv_host_gpu_copier.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect.h"
#include "engine/storyboard/nv_storyboard_presets.h"
#include "tests/engine/effects/gpu_image_effect_test_support.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/storyboard/storyboard_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/gl_test_environment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <functional>

using namespace vantrel::test;

// Named, so that helpers sharing a name with a neighbour's stay apart in a batched build.
namespace storyboard_presets_test {

// Parses the preset documents listed in the tables below and then renders the same documents on
// GL, comparing pixels with expected colours. The path builders turn table entries into resource
// paths for both halves. Each GL test works inside one render-thread call: the fixture builds a
// rig around a fake resource manager, renders frames at chosen times, reads them back and takes
// the rig down before building the next. The manager's compositor and host copier are shared
// state, remade for each rig, and its GPU allocator is shut down last, once the frames are gone.
const char* const kLooks[] = {"sage", "maid", "mace",  "lace",  "mall",
                              "sap",  "sara", "pinky", "sweet", "fresh"};

struct SWipePreset
{
    const char* folder;
    bool overlay;
};
// The order of the entries matters: the GL tests pick stretchin, diptoblack and pushright by index
// 0, 1 and 5. The flag says whether the folder also holds overlay documents, and the document test
// checks it both ways.
const SWipePreset kWipes[] = {{"stretchin", false}, {"diptoblack", true}, {"diptowhite", true},
                              {"lensflare", true},  {"star", false},      {"pushright", false},
                              {"pushup", false}};

struct SAspect
{
    const char* suffix;
    int width, height; // scene size of the document
};
// The suffix is part of the document's file name, and the empty one stands for the 16:9 form.
// Every side divides evenly by 40, which the aspect test relies on to make small frames of exactly
// the same shape, such as 32 × 18 for 1280 × 720.
const SAspect kAspects[] = {{"", 1280, 720},   {"1v1", 720, 720},   {"9v16", 720, 1280}, {"4v3", 960, 720},
                            {"3v4", 720, 960}, {"18v9", 1440, 720}, {"9v18", 720, 1440}};

// The suffix follows the kind with no separator: "star", "wipemask" and "9v16" give
// ":/appfx/storyboard/transition/star/wipemask9v16.xml".
QString WipeDocument(const char* folder, const char* kind, const char* suffix)
{
    return QString(":/appfx/storyboard/transition/%1/%2%3.xml").arg(folder, kind, suffix);
}

QString LookDocument(const char* look)
{
    return QString(":/appfx/storyboard/filter/%1/fx.xml").arg(look);
}

// A file that cannot be opened and a file with nothing in it both come back as an empty string, so
// the emptiness check in ExpectSoundDocument catches either.
QString ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Reads a preset document as its effect will (wipe masks in wipe mode) and checks what every
// preset must hold: a scene of the expected size, tracks, no message while reading, and every
// picture present in the document's own folder (sources never leave it).
void ExpectSoundDocument(const QString& path, int32_t flags, int width, int height, double duration)
{
    SCOPED_TRACE(path.toStdString());
    const QString text = ReadAll(path);
    // A fatal check leaves only this helper. The calling test carries on with its next document,
    // so one missing file does not hide the state of the others.
    ASSERT_FALSE(text.isEmpty()) << "missing from the embedded presets";
    CNvStoryboardParseContext parse;
    // The capture has to exist before the parse so that it sees the parser's messages. They are
    // compared before the null check on the result, so a document that fails to parse still has
    // its messages in the test's report.
    CapturedStderr err;
    DescriptionPtr description = ParseDescriptionText(&parse, text, flags);
    EXPECT_EQ(QString::fromUtf8(err.Take()), QString());
    ASSERT_TRUE(description);
    EXPECT_FALSE(description->IsEmpty());
    EXPECT_EQ(description->sceneWidth, width);
    EXPECT_EQ(description->sceneHeight, height);
    EXPECT_EQ(description->duration, duration);
    // The folder is the document's path without its last part, so the look "sage" gives
    // ":/appfx/storyboard/filter/sage", and each picture name is looked up relative to that.
    const QString folder = QFileInfo(path).path();
    for (const CNvString& image : description->imageFiles)
        EXPECT_TRUE(QFile::exists(folder + "/" + image)) << image.toStdString();
}

TEST(StoryboardPresets, EveryDocumentReadsWithItsPictures)
{
    NvRegisterStoryboardPresets();
    for (const char* look : kLooks) {
        // Looks are read with flags 0, while the wipe masks further down pass 1. The duration is
        // compared exactly, which is sound for whole numbers such as these: 4000 for maid and 1
        // for the other looks.
        ExpectSoundDocument(LookDocument(look), 0, 1280, 720, QLatin1String(look) == "maid" ? 4000 : 1);
        // A look draws the clip through its two colour filters.
        CNvStoryboardParseContext parse;
        DescriptionPtr d = ParseDescriptionText(&parse, ReadAll(LookDocument(look)));
        // ExpectSoundDocument may have failed without stopping this loop, so the second parse
        // needs a null check of its own.
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->usesInputVideo) << look;
        // These two checks are fatal because the lines after them take the front child and follow
        // its track pointer, which needs a list that is not empty and a child that is not a group.
        ASSERT_EQ(d->children.size(), 1u) << look;
        ASSERT_FALSE(d->children.front().IsGroup());
        const SNvStoryboardTrack* track = d->children.front().track.get();
        EXPECT_TRUE(track->repeat) << look;
        EXPECT_EQ(track->filterEffects.size(), 2) << look;
    }
    int documents = 0;
    for (const SWipePreset& wipe : kWipes)
        for (const SAspect& aspect : kAspects) {
            ExpectSoundDocument(WipeDocument(wipe.folder, "wipemask", aspect.suffix), 1, aspect.width,
                                aspect.height, 1000);
            ++documents;
            const QString overlay = WipeDocument(wipe.folder, "wipeoverlay", aspect.suffix);
            // An overlay document that exists for a wipe marked as having none fails here too, so
            // the table's flag cannot drift from the embedded files in either direction.
            EXPECT_EQ(QFile::exists(overlay), wipe.overlay) << overlay.toStdString();
            if (wipe.overlay) {
                ExpectSoundDocument(overlay, 0, aspect.width, aspect.height, 1000);
                ++documents;
            }
        }
    // The sum is 49 masks, seven wipes in seven aspects, plus 21 overlays for the three wipes that
    // have them, 70 in all. It counts documents visited, not documents that passed, and must be
    // changed along with the tables.
    EXPECT_EQ(documents, 7 * 7 + 3 * 7);
}

// --- wipes on GL ----------------------------------------------------------------------------------

const SRgba kRed{1, 0, 0, 1};
const SRgba kBlue{0, 0, 1, 1};
const SRgba kGreen{0, 1, 0, 1};
const SRgba kBlack{0, 0, 0, 1};
const SRgba kWhite{1, 1, 1, 1};

// Compares all four channels, alpha included. The test is written as "not within tolerance" so
// that a NaN channel, for which every comparison is false, counts as a mismatch instead of
// slipping through.
bool Near(const SRgba& p, const SRgba& want, double tolerance)
{
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(p[i] - want[i]) <= tolerance))
            return false;
    return true;
}

// Returns how many pixels lie outside the tolerance, so an expected result of 0 means that the
// whole frame has the wanted colour. A picture without pixels also gives 0.
int CountOff(const SPicture& p, const SRgba& want, double tolerance)
{
    int off = 0;
    for (const SRgba& px : p.px)
        off += Near(px, want, tolerance) ? 0 : 1;
    return off;
}

class StoryboardPresetsGl : public ::testing::Test
{
protected:
    // Runs before each test of the fixture, so the registration has to bear being repeated within
    // one process.
    void SetUp() override { NvRegisterStoryboardEffects(); }

    // Holds one effect under test with everything it needs for a render. A look fills basicCC and
    // colorRemap and leaves storyboard null; a wipe does the reverse. A null context marks a rig
    // whose effects could not all be made.
    struct SRig
    {
        CNvComPtr<INvVideoEffect> effect;
        CNvComPtr<INvVideoEffect> storyboard;
        CNvComPtr<INvVideoEffect> basicCC;
        CNvComPtr<INvVideoEffect> colorRemap;
        CNvComPtr<INvEffectContext> context;
        CNvComPtr<INvEffectSettings> settings;
    };

    // Finish drops both helpers from the manager, so they are created anew for every rig.
    // ReleaseAndGetAddressOf lets go of any earlier object before the new one is stored.
    static void MakeHelpers(CFakeResourceManager* manager)
    {
        EXPECT_EQ(
            NvCreateGpuCompositor("gpu_compositor", manager, 1, manager->compositor.ReleaseAndGetAddressOf()),
            NV_NOERROR);
        EXPECT_EQ(NvCreateHostGPUCopier("host_gpu_copier", manager, 1,
                                        manager->hostGpuCopier.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
    }

    // The "storyboard" effect with the two colour effects the looks' filters render through.
    static SRig MakeLook(CFakeResourceManager* manager, const char* look)
    {
        MakeHelpers(manager);
        SRig rig;
        EXPECT_EQ(NvCreateVideoEffect("storyboard", manager, true, rig.effect.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateVideoEffect("basic cc", manager, true, rig.basicCC.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateVideoEffect("color remap", manager, true, rig.colorRemap.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // Fatal assertions need a function returning void, so this one returns the half-built rig
        // instead. Its context is still null, which the callers' check of effect and context then
        // catches before anything is rendered.
        if (!rig.effect || !rig.basicCC || !rig.colorRemap)
            return rig;
        rig.effect->SetNamedObject("basic cc", rig.basicCC.Get());
        rig.effect->SetNamedObject("color remap", rig.colorRemap.Get());
        rig.effect->CreateEffectContext(1, rig.context.ReleaseAndGetAddressOf());
        rig.effect->CreateEffectSettings(rig.settings.ReleaseAndGetAddressOf());
        // As the catalogue's look presets fix them.
        rig.settings->SetStringParam(100, LookDocument(look));
        rig.settings->SetBoolParam(300, true);
        // The times are in microseconds: the current time, then the start and end of the span.
        // Looks are therefore rendered at the very start of a one-second span.
        rig.settings->SetTimes(0, 0, 1000000);
        return rig;
    }

    static SRig MakeWipe(CFakeResourceManager* manager, const SWipePreset& wipe, const char* suffix)
    {
        MakeHelpers(manager);
        SRig rig;
        EXPECT_EQ(NvCreateVideoEffect("storyboard wipe", manager, true, rig.effect.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvCreateVideoEffect("storyboard", manager, true, rig.storyboard.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        if (!rig.effect || !rig.storyboard)
            return rig;
        rig.effect->SetNamedObject("storyboard", rig.storyboard.Get());
        rig.effect->CreateEffectContext(1, rig.context.ReleaseAndGetAddressOf());
        rig.effect->CreateEffectSettings(rig.settings.ReleaseAndGetAddressOf());
        rig.settings->SetStringParam(100, WipeDocument(wipe.folder, "wipemask", suffix));
        // The overlay path is set only for wipes that have such a document; for the others the
        // parameter is left untouched.
        if (wipe.overlay)
            rig.settings->SetStringParam(200, WipeDocument(wipe.folder, "wipeoverlay", suffix));
        rig.effect->PrepareRenderer();
        return rig;
    }

    // Releases what the rig used and leaves it empty. It follows the context pointer without a
    // check, so callers first assert that the context exists. It has to run on the render thread
    // and before the allocator's shutdown, because the context's resources and the renderers are
    // released here.
    static void Finish(CFakeResourceManager* manager, SRig* rig)
    {
        manager->compositor.Reset();
        manager->hostGpuCopier.Reset();
        rig->context->ReleaseResourcesOnce();
        rig->effect->CleanupRenderer();
        if (rig->storyboard)
            rig->storyboard->CleanupRenderer();
        *rig = SRig();
    }

    // The wipe's output at `ms` of a one-second transition from `from` to `to`.
    static SPicture WipeFrame(CZebContext* c, CFakeResourceManager* manager, SRig* rig, INvVideoFrame* from,
                              INvVideoFrame* to, int width, int height, double ms)
    {
        // Turns milliseconds into the microseconds the settings take: 230 becomes 230000, and 999,
        // used for the final frame, becomes 999000, one millisecond short of the span's end.
        rig->settings->SetTimes(int64_t(ms * 1000), 0, 1000000);
        auto output = GpuFrame(manager, NV_PIXFMT_GPU_RGBA8, SizedGeometry(width, height));
        // The output is filled before the render so that pixels the wipe fails to write do not
        // show leftovers that could pass for a result.
        FillSentinel(c, output.Get());
        // The order carries the meaning: the first input is the source the wipe leaves, the second
        // the destination it arrives at.
        INvVideoFrame* inputs[2] = {from, to};
        EXPECT_EQ(rig->effect->Render(inputs, 2, output.Get(), rig->settings.Get(), rig->context.Get(), 0),
                  NV_NOERROR);
        return ReadBack(c, output.Get());
    }
};

// Left half blue, right half green: shows which part of the destination a stretch shows.
SPicture BlueGreen(int w, int h)
{
    SPicture p = Solid(w, h, kBlue);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
            p.at(x, y) = kGreen;
    return p;
}

TEST_F(StoryboardPresetsGl, EachWipeMixesAsItsNameSays)
{
    VANTREL_REQUIRE_GL();
    // The frame is 16:9 like the documents with the empty suffix, so one pixel stands for 20 × 20
    // scene units (1280 / 64 and 720 / 36).
    constexpr int w = 64, h = 36;
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        {
            auto red = UploadedGpuFrame(manager.Get(), c, Solid(w, h, kRed), NV_PIXFMT_GPU_RGBA8, false);
            auto blue = UploadedGpuFrame(manager.Get(), c, Solid(w, h, kBlue), NV_PIXFMT_GPU_RGBA8, false);
            auto blueGreen = UploadedGpuFrame(manager.Get(), c, BlueGreen(w, h), NV_PIXFMT_GPU_RGBA8, false);
            struct SCase
            {
                const char* folder;
                // A check receives a function that renders the frame at a given time in
                // milliseconds, so each case asks only for the moments it needs. The times need
                // not rise: the dip to black asks for 500 and then 230.
                std::function<void(const std::function<SPicture(double)>&)> check;
            };
            const SCase cases[] = {
                {"diptoblack",
                 [&](const auto& at) {
                     EXPECT_EQ(CountOff(at(0), kRed, 0.02), 0);
                     EXPECT_EQ(CountOff(at(500), kBlack, 0.02), 0);
                     // Half-way up the card (230 ms) the source shows half dark.
                     EXPECT_NEAR(at(230).at(10, 10).r, 0.5, 0.03);
                     // Past the cut the destination comes back under the fading card.
                     const SPicture later = at(770);
                     // 770 ms mirrors 230 ms about the middle of the second, so the card is again
                     // half there. Blue at half with almost no red shows that the destination, not
                     // the source, lies under it.
                     EXPECT_NEAR(later.at(10, 10).b, 0.5, 0.03);
                     EXPECT_LE(later.at(10, 10).r, 0.02);
                     EXPECT_EQ(CountOff(at(999), kBlue, 0.02), 0);
                 }},
                {"diptowhite",
                 [&](const auto& at) {
                     EXPECT_EQ(CountOff(at(0), kRed, 0.02), 0);
                     EXPECT_EQ(CountOff(at(500), kWhite, 0.02), 0);
                     // Half white over pure red gives (1, 0.5, 0.5): red is already full and
                     // stays, while green climbs from 0 to a half. That is why the two channels
                     // have different expected values.
                     const SPicture rising = at(230);
                     EXPECT_NEAR(rising.at(10, 10).r, 1.0, 0.02);
                     EXPECT_NEAR(rising.at(10, 10).g, 0.5, 0.03);
                     EXPECT_EQ(CountOff(at(999), kBlue, 0.02), 0);
                 }},
                {"lensflare",
                 [&](const auto& at) {
                     EXPECT_EQ(CountOff(at(0), kRed, 0.02), 0);
                     // Before the cut the source shows under the flare, after it the destination;
                     // the flare only adds light.
                     const SPicture before = at(500);
                     const SPicture after = at(502);
                     int lit = 0;
                     // Added light cannot lower a full channel, so red must stay full before the
                     // cut and blue after it. Pure red has no green of its own, so green above 0.2
                     // can only come from the flare. More than 230 of the 2304 pixels must show
                     // it.
                     for (int i = 0; i < w * h; ++i) {
                         EXPECT_GE(before.px[i].r, 0.98);
                         EXPECT_GE(after.px[i].b, 0.98);
                         lit += before.px[i].g > 0.2 ? 1 : 0;
                     }
                     EXPECT_GT(lit, w * h / 10);
                     EXPECT_EQ(CountOff(at(999), kBlue, 0.02), 0);
                 }},
                {"star",
                 [&](const auto& at) {
                     EXPECT_EQ(CountOff(at(0), kRed, 0.02), 0);
                     // A growing star: the centre already shows the destination, the corners not yet.
                     const SPicture half = at(500);
                     EXPECT_TRUE(Near(half.at(w / 2, h / 2), kBlue, 0.02));
                     EXPECT_TRUE(Near(half.at(0, 0), kRed, 0.02));
                     EXPECT_TRUE(Near(half.at(w - 1, h - 1), kRed, 0.02));
                     EXPECT_EQ(CountOff(at(990), kBlue, 0.02), 0);
                 }},
                {"pushright",
                 [&](const auto& at) {
                     // With the bounce the destination covers 68 % from the left at 300 ms.
                     const SPicture p = at(300);
                     // 68 % of 64 columns puts the edge at about 43.5. Columns 40 and 47 lie on
                     // either side, with a few pixels of room for a smoothed edge.
                     for (int x : {2, 30, 40})
                         EXPECT_TRUE(Near(p.at(x, h / 2), kBlue, 0.02)) << x;
                     for (int x : {47, 62})
                         EXPECT_TRUE(Near(p.at(x, h / 2), kRed, 0.02)) << x;
                     EXPECT_EQ(CountOff(at(999), kBlue, 0.02), 0);
                 }},
                {"pushup",
                 [&](const auto& at) {
                     const SPicture p = at(300);
                     // Rows count from the top and the destination rises from the bottom. 68 % of
                     // 36 rows is about 24.5, which puts the edge near row 11.5, so row 14 is
                     // already blue and row 9 still red.
                     for (int y : {34, 20, 14})
                         EXPECT_TRUE(Near(p.at(w / 2, y), kBlue, 0.02)) << y;
                     for (int y : {9, 1})
                         EXPECT_TRUE(Near(p.at(w / 2, y), kRed, 0.02)) << y;
                     EXPECT_EQ(CountOff(at(999), kBlue, 0.02), 0);
                 }},
            };
            for (const SCase& k : cases) {
                SCOPED_TRACE(k.folder);
                SWipePreset preset{k.folder, false};
                // The cases name only the folder, so the overlay flag is taken from kWipes.
                // Without this lookup the dips and the flare would be rendered without their
                // overlay documents.
                for (const SWipePreset& p : kWipes)
                    if (QLatin1String(p.folder) == k.folder)
                        preset = p;
                SRig rig = MakeWipe(manager.Get(), preset, "");
                ASSERT_TRUE(rig.effect && rig.context);
                // The rig is captured by reference. This is sound because the check runs to its
                // end here, before Finish empties the rig.
                k.check([&](double ms) {
                    return WipeFrame(c, manager.Get(), &rig, red.Get(), blue.Get(), w, h, ms);
                });
                Finish(manager.Get(), &rig);
            }
            {
                // Stretch In: the destination grows out from a line down the middle, squeezed
                // whole into the band its mask uncovers (a fifth of the width at 0.3 s), the source
                // still at both sides; at the end it stands whole.
                SCOPED_TRACE("stretchin");
                // This wipe stands apart from the table because its destination needs two colours
                // to show which part of it is visible.
                SRig rig = MakeWipe(manager.Get(), kWipes[0], "");
                ASSERT_TRUE(rig.effect && rig.context);
                const SPicture early =
                    WipeFrame(c, manager.Get(), &rig, red.Get(), blueGreen.Get(), w, h, 300);
                for (int x : {2, 61})
                    EXPECT_TRUE(Near(early.at(x, h / 2), kRed, 0.02)) << x;
                // The band is about 12.8 columns wide, from 25.6 to 38.4, so each output column
                // covers five of the destination. Columns 30 and 34 thus show destination columns
                // near 24 and 44, one in each half. The tolerance is looser here, this close to
                // the seam between the colours.
                EXPECT_TRUE(Near(early.at(w / 2 - 2, h / 2), kBlue, 0.05));
                EXPECT_TRUE(Near(early.at(w / 2 + 2, h / 2), kGreen, 0.05));
                const SPicture done =
                    WipeFrame(c, manager.Get(), &rig, red.Get(), blueGreen.Get(), w, h, 999);
                EXPECT_TRUE(Near(done.at(5, h / 2), kBlue, 0.02));
                EXPECT_TRUE(Near(done.at(58, h / 2), kGreen, 0.02));
                Finish(manager.Get(), &rig);
            }
        }
        // The shutdown waits until the inner block has closed, because the uploaded frames held
        // there must give back their GPU memory first. The other GL tests follow the same order.
        manager->gpuAllocator->Shutdown();
    });
}

TEST_F(StoryboardPresetsGl, EachAspectFormFitsAFrameOfItsAspect)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        {
            for (const SAspect& aspect : kAspects) {
                SCOPED_TRACE(aspect.suffix);
                // A small frame of the document's own aspect.
                const int w = aspect.width / 40, h = aspect.height / 40;
                auto red = UploadedGpuFrame(manager.Get(), c, Solid(w, h, kRed), NV_PIXFMT_GPU_RGBA8, false);
                auto blue =
                    UploadedGpuFrame(manager.Get(), c, Solid(w, h, kBlue), NV_PIXFMT_GPU_RGBA8, false);
                // The dip's card covers the whole frame at the middle.
                SRig dip = MakeWipe(manager.Get(), kWipes[1], aspect.suffix);
                ASSERT_TRUE(dip.effect && dip.context);
                EXPECT_EQ(CountOff(WipeFrame(c, manager.Get(), &dip, red.Get(), blue.Get(), w, h, 500),
                                   kBlack, 0.02),
                          0);
                Finish(manager.Get(), &dip);
                // The push's edge stands at 68 % of the width, whatever the aspect.
                SRig push = MakeWipe(manager.Get(), kWipes[5], aspect.suffix);
                ASSERT_TRUE(push.effect && push.context);
                const SPicture p = WipeFrame(c, manager.Get(), &push, red.Get(), blue.Get(), w, h, 300);
                // The samples stand 8 % of the width to either side of the edge. On the narrowest
                // frame, 18 columns, the edge is at 12.24 and the samples are columns 10 and 13.
                // The top, middle and bottom rows show that the edge runs the full height.
                for (int y : {0, h / 2, h - 1}) {
                    EXPECT_TRUE(Near(p.at(int(w * 0.6), y), kBlue, 0.02)) << y;
                    EXPECT_TRUE(Near(p.at(int(w * 0.76), y), kRed, 0.02)) << y;
                }
                Finish(manager.Get(), &push);
                // Every wipe starts on the source and ends on the destination over the whole frame.
                for (const SWipePreset& wipe : kWipes) {
                    SCOPED_TRACE(wipe.folder);
                    SRig rig = MakeWipe(manager.Get(), wipe, aspect.suffix);
                    ASSERT_TRUE(rig.effect && rig.context);
                    EXPECT_EQ(CountOff(WipeFrame(c, manager.Get(), &rig, red.Get(), blue.Get(), w, h, 0),
                                       kRed, 0.02),
                              0);
                    EXPECT_EQ(CountOff(WipeFrame(c, manager.Get(), &rig, red.Get(), blue.Get(), w, h, 999),
                                       kBlue, 0.02),
                              0);
                    Finish(manager.Get(), &rig);
                }
            }
        }
        manager->gpuAllocator->Shutdown();
    });
}

// --- looks on GL ----------------------------------------------------------------------------------

// Bands of grey 0, 0.25, 0.5, 0.75 and 1, and one of an orange, eight pixels each.
constexpr int kBand = 8;
const double kGreys[5] = {0, 0.25, 0.5, 0.75, 1};

// Makes a 48 × 4 picture in which the column divided by 8 gives the band: column 39 is still white
// (band 4) and column 40 starts the orange (band 5). The quantised result serves both as the
// uploaded clip and as the reference for measuring change.
SPicture Ramp()
{
    SPicture p = Solid(6 * kBand, 4, {});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6 * kBand; ++x) {
            const int band = x / kBand;
            p.at(x, y) =
                band < 5 ? SRgba{kGreys[band], kGreys[band], kGreys[band], 1} : SRgba{0.8, 0.4, 0.2, 1};
        }
    return Quantised(p);
}

// Keeps one sampled colour per band, in the order of the ramp. The orange at index 5 has no
// accessor and counts only towards the measured change and the alpha check.
struct SBands
{
    SRgba band[6];
    const SRgba& black() const { return band[0]; }
    const SRgba& quarter() const { return band[1]; }
    const SRgba& mid() const { return band[2]; }
    const SRgba& threeQuarters() const { return band[3]; }
    const SRgba& white() const { return band[4]; }
};

// Uses the Rec. 709 weights, which add up to 1, so a grey of 0.5 has a luma of 0.5. Thresholds in
// the look cases can therefore be read directly against the ramp's grey values.
double Luma(const SRgba& p)
{
    return 0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b;
}

// Alpha is left out. An upper limit on this value holds for all three colour channels at once, as
// in "whites lowered".
double MaxChannel(const SRgba& p)
{
    return std::max({p.r, p.g, p.b});
}

// The counterpart for lower limits: black counts as lifted only if its weakest colour channel is
// lifted.
double MinChannel(const SRgba& p)
{
    return std::min({p.r, p.g, p.b});
}

TEST_F(StoryboardPresetsGl, EachLookChangesTheClipInItsOwnWay)
{
    VANTREL_REQUIRE_GL();
    struct SLookCase
    {
        const char* look;
        const char* character;
        std::function<bool(const SBands&)> holds;
    };
    // The ramp's greys have equal channels, so a difference between the channels of the middle
    // band is the look's own cast. Contrast is judged by the outer greys moving apart: for mall,
    // 0.25 must fall below 0.22 and 0.75 rise above 0.78.
    const SLookCase cases[] = {
        {"sage", "green cast",
         [](const SBands& b) { return b.mid().g > b.mid().r + 0.03 && b.mid().g > b.mid().b + 0.03; }},
        {"maid", "warm and bright",
         [](const SBands& b) { return b.mid().r > b.mid().b + 0.08 && Luma(b.mid()) > 0.53; }},
        {"mace", "cool", [](const SBands& b) { return b.mid().b > b.mid().r + 0.08; }},
        {"lace", "faded: blacks lifted, whites lowered",
         [](const SBands& b) { return MinChannel(b.black()) > 0.08 && MaxChannel(b.white()) < 0.95; }},
        {"mall", "more contrast",
         [](const SBands& b) { return Luma(b.quarter()) < 0.22 && Luma(b.threeQuarters()) > 0.78; }},
        {"sap", "yellow-green, whites short of full",
         [](const SBands& b) {
             // Red and green both above blue make the yellow-green. On the 8-bit output the white
             // limit means at most 253 of 255, as 254 / 255 is already 0.996.
             return b.mid().g > b.mid().b + 0.08 && b.mid().r > b.mid().b + 0.08 &&
                    MaxChannel(b.white()) < 0.995;
         }},
        {"sara", "violet cast",
         [](const SBands& b) { return b.mid().r > b.mid().g + 0.06 && b.mid().b > b.mid().g + 0.06; }},
        {"pinky", "pink cast",
         [](const SBands& b) { return b.mid().r > b.mid().g + 0.08 && b.mid().b > b.mid().g; }},
        {"sweet", "soft and bright",
         [](const SBands& b) { return Luma(b.mid()) > 0.55 && MinChannel(b.black()) > 0.03; }},
        {"fresh", "bright and cool",
         [](const SBands& b) {
             return b.mid().b > b.mid().r + 0.08 && b.mid().g > b.mid().r + 0.04 && Luma(b.mid()) > 0.52;
         }},
    };
    OnRenderThread([&](CZebContext* c) {
        auto manager = GpuEffectManager();
        {
            const SPicture ramp = Ramp();
            // Each look runs on an 8-bit and on a half-float clip, with the output in the same
            // format as the input, and has to keep its character in both.
            for (int32_t format : {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F}) {
                SCOPED_TRACE(format);
                auto input = UploadedGpuFrame(manager.Get(), c, ramp, format, false);
                for (const SLookCase& k : cases) {
                    SCOPED_TRACE(k.look);
                    SRig rig = MakeLook(manager.Get(), k.look);
                    ASSERT_TRUE(rig.effect && rig.context);
                    auto output = GpuFrame(manager.Get(), format, SizedGeometry(ramp.width, ramp.height));
                    FillSentinel(c, output.Get());
                    INvVideoFrame* inputs[1] = {input.Get()};
                    // The capture starts after the rig is built, so the check below covers only
                    // messages written during the render.
                    CapturedStderr err;
                    ASSERT_EQ(
                        rig.effect->Render(inputs, 1, output.Get(), rig.settings.Get(), rig.context.Get(), 0),
                        NV_NOERROR);
                    EXPECT_EQ(QString::fromUtf8(err.Take()), QString());
                    const SPicture got = ReadBack(c, output.Get());
                    SBands bands;
                    double change = 0;
                    for (int band = 0; band < 6; ++band) {
                        // Samples the middle of the band, column 20 for band 2, so that any
                        // blending with the neighbouring bands stays out of the value.
                        bands.band[band] = got.at(band * kBand + kBand / 2, 2);
                        // Keeps the largest change of any colour channel over all six bands. The
                        // reference column differs from the sampled one, but each band of the ramp
                        // is a single colour, so any column of it serves.
                        for (int ch = 0; ch < 3; ++ch)
                            change = std::max(
                                change, std::fabs(bands.band[band][ch] - ramp.at(band * kBand + 1, 2)[ch]));
                        EXPECT_NEAR(bands.band[band].a, 1, 0.01);
                    }
                    // Guards against a look that passes its clip through untouched. 0.03 is nearly
                    // 8 steps of 255, well above what rounding to 8 bits can cause.
                    EXPECT_GT(change, 0.03) << "the look changed nothing";
                    const SRgba& m = bands.mid();
                    EXPECT_TRUE(k.holds(bands))
                        << k.character << ": mid " << m.r << " " << m.g << " " << m.b << ", black "
                        << bands.black().r << " " << bands.black().g << " " << bands.black().b << ", white "
                        << bands.white().r << " " << bands.white().g << " " << bands.white().b << ", quarter "
                        << Luma(bands.quarter()) << ", three quarters " << Luma(bands.threeQuarters());
                    Finish(manager.Get(), &rig);
                }
            }
        }
        manager->gpuAllocator->Shutdown();
    });
}

} // namespace storyboard_presets_test
