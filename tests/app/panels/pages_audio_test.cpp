// The sound page: voice tiles, what it shows of audio and video clips (writing nothing), volume,
// fades, voice and speed gestures as one named step each with undo and redo, the resets, the pitch
// switch, apply-to-all, a clip deleted or hidden while shown, an unknown voice, and gain and fade-in
// heard in the exported file.

#include "tests/app/panels/pages_speed_controls.h"

#include "app/panels/jn_audio_edit_panel.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"
#include "engine/streaming/nv_streaming_context_callback.h"
#include "tests/support/compile_recorder.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/media_probe.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <cmath>
#include <vector>

using namespace pagestest;

namespace {

using vantrel::test::kSecond;

// Effect names in the order of the tiles, with kVoiceTexts as the parallel list of captions, so a
// row number is an index into both: row 2 is "Male Voice" and row 8 "Audio Wahwah". Row 0, "none",
// is not an effect; clicking it leaves the clip without one.
const char* const kVoiceNames[] = {"none",          "Audio Echo",         "Male Voice",    "Female Voice",
                                   "Cartoon Voice", "Fast Cartoon Voice", "Monster Voice", "Audio Reverb",
                                   "Audio Wahwah"};
// What the tiles show.
const char* const kVoiceTexts[] = {"None",          "Echo",          "Male voice",
                                   "Female voice",  "Cartoon voice", "Fast cartoon voice",
                                   "Monster voice", "Reverb",        "Wah-wah"};

// The sound page in a real window, with accessors that find its controls by object name. The
// window is declared first because the panel is created as its child, and it deletes the panel
// when it goes.
struct AudioPage
{
    QWidget window;
    CJNAudioEditPanel* panel = new CJNAudioEditPanel(&window);
    // Counts signalAudioChange alone. Speed gestures are reported through signalSpeedChange, which
    // the fixture's Watch connects.
    int audioChanges = 0;
    // The clips handed out by the apply-to-all button, in order, so a test can tell both how often
    // and with which clip it was sent.
    QList<CJNClip*> applyAll;

    AudioPage()
    {
        window.resize(360, 620);
        panel->resize(360, 600);
        panel->initPanel();
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QObject::connect(panel, &CJNAudioEditPanel::signalAudioChange, [this] { ++audioChanges; });
        QObject::connect(panel, &CJNAudioEditPanel::signalApplyAllClip, [this](CJNClip* clip) { applyAll << clip; });
    }
    // Matches on type as well as object name, so a control that has the name but another class
    // also comes back as null.
    template <class T> T* child(const char* name) const { return panel->findChild<T*>(QLatin1String(name)); }
    // Runs around the unchanged level: position v stands for v + 100 percent. So 0 is 100 %, 100
    // is 200 % (a gain of 2.0) and -50 is 50 %.
    CJNSlider* volumeSlider() const { return child<CJNSlider>("slider_volum"); }
    CJNSpinBox* volumeBox() const { return child<CJNSpinBox>("spinBox_volum"); }
    CJNDoubleSlider* fadeIn() const { return child<CJNDoubleSlider>("slider_fadeIn"); }
    CJNDoubleSlider* fadeOut() const { return child<CJNDoubleSlider>("slider_fadeOut"); }
    CJNListWidget* voices() const { return child<CJNListWidget>("listWidget_Voice"); }
    // The positions are not proportional to the speed. The tests rely on 200 for 1x, 400 for 2x,
    // 600 for 5x and 800 for 10x, with even steps between 400 and 600, which puts 3.5x at 500.
    CJNSlider* speedSlider() const { return child<CJNSlider>("slider_multiple"); }
    CJNDoubleSpinBox* speedBox() const { return child<CJNDoubleSpinBox>("spinBox_multiple"); }
    // The clip's length in seconds at the current speed. Typing a length sets the speed that gives
    // it.
    CJNDoubleSpinBox* timeBox() const { return child<CJNDoubleSpinBox>("spinbox_time"); }
    QPushButton* pitch() const { return child<QPushButton>("btn_paraphonia"); }
    CJNIconItem* tile(int row) const
    {
        return qobject_cast<CJNIconItem*>(voices()->itemWidget(voices()->item(row)));
    }
    CJNIconItem* selectedTile() const { return qobject_cast<CJNIconItem*>(voices()->selectedItemWidget()); }
    void openSpeedPage() const { QTest::mouseClick(child<QPushButton>("btn_audioSpeed"), Qt::LeftButton); }
    void openBasePage() const { QTest::mouseClick(child<QPushButton>("btn_audioBase"), Qt::LeftButton); }
    // One button serves both pages and acts for the one that is open: speed and pitch on the speed
    // page, volume, fades and voice on the base page. Open the right page before calling it.
    void reset() const { QTest::mouseClick(child<QPushButton>("btn_reSet"), Qt::LeftButton); }
};

// A steady 440 Hz tone in two channels, 13 seconds at 48 kHz. With an amplitude of 0.5 its RMS is
// about 0.35, and being steady it lets the export test compare levels between any two moments.
QString ToneFile()
{
    return vantrel::test::ExpressionWavFixture(QStringLiteral("pages_tone_13s.wav"),
                                               QStringLiteral("0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)"), 48000,
                                               13);
}

// Holds one audio clip for the sound controls and one video clip to switch to. Tests show a clip
// with setClip, take a ModelState, work the controls and compare; after an undo or redo they must
// call setClip again with a freshly fetched clip.
class AudioPanel : public PagesTest
{
public:
    void SetUp() override
    {
        PagesTest::SetUp();
        // An ASSERT that fails in the base SetUp ends that function alone, so the failure has to
        // be checked for here.
        if (HasFatalFailure() || IsSkipped())
            return;
        tone = ToneFile();
        ASSERT_FALSE(tone.isEmpty());
        CJNAudioTrack* sound = timeline->appendAudioTrack();
        ASSERT_NE(sound, nullptr);
        sound->uiIndex = 0;
        // Trimmed to 12.8 seconds, counted in microseconds, from the 13 second file. The length
        // divides neatly by the speeds used below: 6.4 s at 2x, 3.2 s at 4x and 128 s at 0.1x.
        ASSERT_NE(sound->appendClipWithTrim(tone, 0, 12800000), nullptr);
        ASSERT_NE(AddVideo(MainTrack(), 0, 2 * kSecond), nullptr);
        // Saved as a step of its own, so an undo in a test does not take the clips away.
        Manager().saveCurrentOperation(QStringLiteral("clips added"));
    }

    // Fetched from the timeline on each call, since undo and redo rebuild the model's objects.
    // Null when the track or its clip is gone.
    CJNAudioClip* Sound() const
    {
        CJNAudioTrack* track = timeline->getAudioTrackByIndex(0);
        return track ? qobject_cast<CJNAudioClip*>(track->getClipByIndex(0)) : nullptr;
    }
    // The name of the clip's first effect, or an empty string when it has none or there is no
    // clip, so an empty result alone does not prove that the clip exists.
    QString Voice() const
    {
        CJNAudioClip* clip = Sound();
        CJNAudioClipFilter* fx = clip && clip->getFxCount() > 0 ? clip->getFxByIndex(0) : nullptr;
        return fx ? fx->getName() : QString();
    }
    // The speed signal is connected separately because it is not signalAudioChange. The recorder
    // is given as the context object, so Qt drops the connection when the recorder is destroyed.
    void Watch(AudioPage& page)
    {
        recorder.watch(page.panel);
        QObject::connect(page.panel, &CJNAudioEditPanel::signalSpeedChange, &recorder,
                         [this] { recorder.speedChanged(); });
    }

    QString tone;
    SnapshotRecorder recorder;
};

// The page's captions and buttons read as plain words.
TEST_F(AudioPanel, CaptionsReadPlainWords)
{
    AudioPage page;
    const struct
    {
        const char* name;
        const char* text;
    } labels[] = {{"label_14", "Volume"},
                  {"label_15", "Fade in"},
                  {"label_16", "Fade out"},
                  {"label_voiceText", "Voice effects"},
                  {"label_4", "Change pitch"}};
    for (const auto& l : labels) {
        ASSERT_NE(page.child<QLabel>(l.name), nullptr) << l.name;
        EXPECT_EQ(page.child<QLabel>(l.name)->text(), QLatin1String(l.text)) << l.name;
    }
    EXPECT_EQ(page.child<QPushButton>("btn_apply")->text(), QStringLiteral("Apply to all"));
    EXPECT_EQ(page.speedBox()->suffix(), QStringLiteral("x"));
}

TEST_F(AudioPanel, VoiceTilesInOrderWithTheirNames)
{
    AudioPage page;
    ASSERT_EQ(page.voices()->count(), 9);
    for (int row = 0; row < 9; ++row) {
        ASSERT_NE(page.tile(row), nullptr);
        const SJNAssetItemInfo record = page.tile(row)->assetItemInfo();
        EXPECT_EQ(record.fxName, QLatin1String(kVoiceNames[row]));
        EXPECT_EQ(record.name, QLatin1String(kVoiceTexts[row]));
        EXPECT_EQ(record.type, JNItemType_Plain);
    }
    EXPECT_EQ(page.tile(7)->assetItemInfo().fxName, QStringLiteral("Audio Reverb"));
    // The state before a clip is set: the base page is in front and the tabs are hidden.
    EXPECT_EQ(page.child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(),
              QStringLiteral("page_base"));
    EXPECT_FALSE(page.child<QWidget>("widget_Tab")->isVisible());
}

// Every tile shows a picture of its own: the tile's cover, with a glyph on its ground (not one flat
// colour), and no two voices alike.
TEST_F(AudioPanel, EveryVoiceTileShowsItsOwnPicture)
{
    AudioPage page;
    ASSERT_EQ(page.voices()->count(), 9);
    QList<QImage> pictures;
    for (int row = 0; row < 9; ++row) {
        SCOPED_TRACE(kVoiceNames[row]);
        ASSERT_NE(page.tile(row), nullptr);
        // Brought to one unpremultiplied format, so that the channel differences below and the
        // comparison between tiles work on like values.
        const QImage cover = page.tile(row)->coverPixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(cover.isNull()) << "blank tile";
        EXPECT_GE(cover.width(), 25);
        // The share of the picture that stands off its ground (the corner's colour).
        const QRgb ground = cover.pixel(0, 0);
        int marked = 0;
        for (int y = 0; y < cover.height(); ++y)
            for (int x = 0; x < cover.width(); ++x) {
                const QRgb p = cover.pixel(x, y);
                // Sums the differences of the four channels. A pixel 20 away in red, green and
                // blue gives 60 and still counts as ground; 21 in each gives 63 and counts as
                // marked. This keeps faint shading and soft edges out of the count.
                if (std::abs(qRed(p) - qRed(ground)) + std::abs(qGreen(p) - qGreen(ground)) +
                        std::abs(qBlue(p) - qBlue(ground)) + std::abs(qAlpha(p) - qAlpha(ground)) >
                    60)
                    ++marked;
            }
        const int area = cover.width() * cover.height();
        // Between a tenth and nine tenths of the picture has to differ from the corner. For a
        // cover of 50 by 50 pixels, 2500 in all, that means more than 250 and fewer than 2250
        // marked pixels.
        EXPECT_GT(marked, area / 10) << "no glyph";
        EXPECT_LT(marked, area * 9 / 10) << "no ground";
        // Each cover is compared with the ones before it, so every pair is compared once.
        for (int other = 0; other < pictures.size(); ++other)
            EXPECT_NE(cover, pictures[other]) << "the same picture as " << kVoiceNames[other];
        pictures.append(cover);
    }
    // The page as it shows the tiles, for scripts/screenshots.sh-style looks by hand.
    if (qEnvironmentVariableIsSet("VANTREL_SCREENSHOTS"))
        page.window.grab().save(
            QDir(qEnvironmentVariable("VANTREL_SCREENSHOTS")).filePath("audio_panel_voices.png"));
}

// Every picture the edit panels name by resource path is in the program's resources.
TEST_F(AudioPanel, EveryPanelPictureIsInTheResources)
{
    // A path that is not in the resources and a picture that cannot be decoded both load as a null
    // QImage. Using EXPECT in the loop below lists all the missing ones in a single run.
    const char* const pictures[] = {
        ":/res/images/common/item_none.png",       ":/res/images/clipEdit/Audio Echo.png",
        ":/res/images/clipEdit/Male Voice.png",    ":/res/images/clipEdit/Female Voice.png",
        ":/res/images/clipEdit/Cartoon Voice.png", ":/res/images/clipEdit/Fast Cartoon Voice.png",
        ":/res/images/clipEdit/Monster Voice.png", ":/res/images/clipEdit/Audio Reverb.png",
        ":/res/images/clipEdit/Audio Wahwah.png",  ":/res/images/clipEdit/custom.png",
        ":/res/images/clipEdit/montage.png",       ":/res/images/clipEdit/heroTime.png",
        ":/res/images/clipEdit/bulletTime.png",    ":/res/images/clipEdit/jumperConnect.png",
        ":/res/images/clipEdit/FlashInto.png",     ":/res/images/clipEdit/FlashOut.png",
        ":/res/images/clipEdit/add.png",           ":/res/images/clipEdit/del.png",
        ":/res/images/clipEdit/blur_0.png",        ":/res/images/clipEdit/blur_1.png",
        ":/res/images/clipEdit/blur_2.png",        ":/res/images/clipEdit/blur_3.png",
    };
    for (const char* path : pictures)
        EXPECT_FALSE(QImage(QString::fromUtf8(path)).isNull()) << path;
}

TEST_F(AudioPanel, ShowingAnAudioClipWritesNothingAndReadsBackEveryValue)
{
    // Gives each value the page reads something other than its default, so a control left at its
    // start value would not pass.
    CJNAudioClip* clip = Sound();
    clip->setVolume(0.5f);
    clip->setFadeInDuration(2500000);
    clip->setFadeOutDuration(1000000);
    clip->changeSpeed(2, false);
    ASSERT_NE(clip->appendFx(QStringLiteral("Monster Voice")), nullptr);
    Manager().saveCurrentOperation(QStringLiteral("set up"));
    AudioPage page;
    Watch(page);
    // A different speed shown before must not leak into the clip.
    page.panel->setClip(MainClip());
    // Taken after the video clip was shown, so the comparison covers the change from that clip to
    // the audio clip.
    const ModelState before = ModelState::of(timeline);
    page.panel->setClip(Sound());
    ExpectUnchanged(before, timeline, "showing");
    EXPECT_TRUE(recorder.names.isEmpty());
    EXPECT_EQ(page.audioChanges, 0);

    // Gain 0.5 is 50 %, which the slider shows as 50 - 100 = -50.
    EXPECT_EQ(page.volumeSlider()->value(), -50);
    EXPECT_EQ(page.volumeBox()->value(), 50);
    EXPECT_DOUBLE_EQ(page.fadeIn()->value(), 2.5);
    EXPECT_DOUBLE_EQ(page.fadeOut()->value(), 1);
    // The label gives the length at normal speed, while the time box further down gives it at the
    // clip's speed: 12.8 / 2 = 6.4.
    EXPECT_EQ(page.child<QLabel>("label_clipTime")->text(), QStringLiteral("12.8s"));
    EXPECT_DOUBLE_EQ(page.speedBox()->value(), 2);
    EXPECT_EQ(page.speedSlider()->value(), 400);
    EXPECT_DOUBLE_EQ(page.timeBox()->value(), 6.4);
    // The switch is the reverse of isKeepAudioPitch: on means that the pitch changes with the
    // speed. The clip was sped up with the keep flag false, so the switch shows as on.
    EXPECT_TRUE(page.pitch()->isChecked());
    EXPECT_TRUE(page.pitch()->property("checked").toBool());
    ASSERT_NE(page.selectedTile(), nullptr);
    EXPECT_EQ(page.selectedTile()->assetItemInfo().fxName, QStringLiteral("Monster Voice"));
    EXPECT_TRUE(page.child<QWidget>("widget_Tab")->isVisible());
    EXPECT_TRUE(page.voices()->isVisible());
}

TEST_F(AudioPanel, AVideoClipHidesTheVoiceListAndTheTabs)
{
    AudioPage page;
    page.panel->setClip(Sound());
    // Leaves the speed page open on purpose, so the check at the end shows that a video clip
    // brings the base page back, as its tabs are gone and the user could not switch by hand.
    page.openSpeedPage();
    const ModelState before = ModelState::of(timeline);
    page.panel->setClip(MainClip());
    ExpectUnchanged(before, timeline, "showing a video clip");
    EXPECT_FALSE(page.child<QWidget>("widget_Tab")->isVisible());
    EXPECT_FALSE(page.voices()->isVisible());
    EXPECT_FALSE(page.child<QLabel>("label_voiceText")->isVisible());
    EXPECT_EQ(page.child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(),
              QStringLiteral("page_base"));
    EXPECT_EQ(page.child<QLabel>("label_clipTime")->text(), QStringLiteral("2.0s"));
}

// Each gesture writes the clip, is one step named as the page names it, and undo and redo walk it
// with the page showing the model again.
struct Gesture
{
    const char* what;
    const char* step;
    std::function<void(AudioPage&)> run;
    std::function<void(AudioPanel&)> check;
};

TEST_F(AudioPanel, EachGestureIsOneNamedStepThatUndoAndRedoWalk)
{
    // The order matters. Each round ends with a redo, so every gesture starts from the clip the
    // one before it left. The second voice needs the first to replace, the pitch switch needs the
    // keep flag still false, and the resets come last, with edits to take back.
    const std::vector<Gesture> gestures = {
        {"volume slider to +100", "audio change",
         [](AudioPage& p) { DragSlider(p.volumeSlider(), 100); },
         [](AudioPanel& t) { EXPECT_FLOAT_EQ(t.Sound()->getVolume(), 2.0f); }},
        {"volume typed 50 %", "audio change", [](AudioPage& p) { TypeInto(p.volumeBox(), QStringLiteral("50")); },
         [](AudioPanel& t) { EXPECT_FLOAT_EQ(t.Sound()->getVolume(), 0.5f); }},
        {"fade-in typed 2.5 s", "audio change",
         [](AudioPage& p) { TypeInto(p.fadeIn()->spinBox(), QStringLiteral("2.5")); },
         [](AudioPanel& t) { EXPECT_EQ(t.Sound()->getFadeInDuration(), 2500000); }},
        {"fade-out dragged", "audio change", [](AudioPage& p) { DragSlider(p.fadeOut()->slider(), 3000); },
         [](AudioPanel& t) { EXPECT_NEAR(t.Sound()->getFadeOutDuration(), 3000000, 100000); }},
        {"voice tile", "audio change", [](AudioPage& p) { QTest::mouseClick(p.tile(2), Qt::LeftButton); },
         [](AudioPanel& t) { EXPECT_EQ(t.Voice(), QStringLiteral("Male Voice")); }},
        {"another voice", "audio change", [](AudioPage& p) { QTest::mouseClick(p.tile(8), Qt::LeftButton); },
         [](AudioPanel& t) {
             EXPECT_EQ(t.Voice(), QStringLiteral("Audio Wahwah"));
             EXPECT_EQ(t.Sound()->getFxCount(), 1) << "the voice is replaced";
         }},
        {"speed slider", "speed change",
         [](AudioPage& p) {
             // Brings the controls on screen first. While the base page is in front, the speed
             // slider is hidden and has no place to drag to.
             p.openSpeedPage();
             DragSlider(p.speedSlider(), 600);
         },
         [](AudioPanel& t) { EXPECT_FLOAT_EQ(t.Sound()->getSpeed(), 5); }},
        {"speed typed", "speed change",
         [](AudioPage& p) {
             p.openSpeedPage();
             TypeInto(p.speedBox(), QStringLiteral("3.5"));
             // The slider follows the box: 3.5 is halfway between 2x at 400 and 5x at 600, so it
             // stands at 500.
             EXPECT_EQ(p.speedSlider()->value(), 500);
         },
         [](AudioPanel& t) { EXPECT_FLOAT_EQ(t.Sound()->getSpeed(), 3.5f); }},
        {"length typed", "speed change",
         [](AudioPage& p) {
             p.openSpeedPage();
             // 12.8 seconds at normal speed played in 3.2 seconds makes a speed of 4.
             TypeInto(p.timeBox(), QStringLiteral("3.2"));
         },
         [](AudioPanel& t) { EXPECT_FLOAT_EQ(t.Sound()->getSpeed(), 4); }},
        {"pitch switch", "speed change",
         [](AudioPage& p) {
             p.openSpeedPage();
             // The keep flag has been false since changeSpeed(2, false) in the set-up, so one
             // click turns it to true.
             QTest::mouseClick(p.pitch(), Qt::LeftButton);
         },
         [](AudioPanel& t) { EXPECT_TRUE(t.Sound()->isKeepAudioPitch()); }},
        {"speed page reset", "speed change",
         [](AudioPage& p) {
             p.openSpeedPage();
             p.reset();
         },
         [](AudioPanel& t) {
             // The speed was 4 from the typed length, so this is a real change. The reset also
             // leaves the pitch kept.
             EXPECT_FLOAT_EQ(t.Sound()->getSpeed(), 1);
             EXPECT_TRUE(t.Sound()->isKeepAudioPitch());
         }},
        {"base page reset", "audio reset change",
         [](AudioPage& p) {
             // Earlier gestures opened the speed page, and the reset button acts for whichever
             // page is open.
             p.openBasePage();
             p.reset();
         },
         [](AudioPanel& t) {
             EXPECT_FLOAT_EQ(t.Sound()->getVolume(), 1);
             EXPECT_EQ(t.Sound()->getFadeInDuration(), 0);
             EXPECT_EQ(t.Sound()->getFadeOutDuration(), 0);
             EXPECT_EQ(t.Sound()->getFxCount(), 0);
         }},
    };
    // One page serves the whole table, so values left in its controls by a previous gesture are
    // part of what is tested.
    AudioPage page;
    Watch(page);
    // A clip with something for each reset to take back.
    Sound()->changeSpeed(2, false);
    Manager().saveCurrentOperation(QStringLiteral("speed 2"));
    page.panel->setClip(Sound());
    for (const Gesture& gesture : gestures) {
        SCOPED_TRACE(gesture.what);
        // Taken anew for each gesture, as this is the state that its undo has to restore exactly.
        const ModelState before = ModelState::of(timeline);
        gesture.run(page);
        gesture.check(*this);
        ExpectOneStep(before, QLatin1String(gesture.step), recorder.names);
        const QString after = StableDump(timeline);
        ASSERT_FALSE(Manager().undo().isEmpty());
        EXPECT_EQ(StableDump(timeline), before.dump);
        // The page shows the clip of the restored model.
        page.panel->setClip(Sound());
        const int volumeBefore = page.volumeBox()->value();
        const double speedBefore = page.speedBox()->value();
        // The box shows whole percent, a gain of 0.5 as 50 and 2.0 as 200. Both boxes are compared
        // with the restored model, which shows that setClip replaced what the gesture had left in
        // them.
        EXPECT_EQ(volumeBefore, int(Sound()->getVolume() * 100.0f));
        // The speed box shows one decimal, so the model's float is rounded in the same way before
        // comparing.
        EXPECT_DOUBLE_EQ(speedBefore, std::round(Sound()->getSpeed() * 10) / 10);
        ASSERT_FALSE(Manager().redo().isEmpty());
        EXPECT_EQ(StableDump(timeline), after);
        page.panel->setClip(Sound());
        gesture.check(*this);
        EXPECT_EQ(page.volumeBox()->value(), int(Sound()->getVolume() * 100.0f));
        EXPECT_EQ(ModelState::of(timeline).dump, after) << "showing after redo writes nothing";
    }
}

// Unlike the volume and fade controls' shared step name, speed has a rule of its own here: during
// the drag the box follows the slider, at 800 showing 10x, but the clip is not touched before the
// release.
TEST_F(AudioPanel, DraggingTheSpeedSliderAppliesNothingUntilTheRelease)
{
    AudioPage page;
    Watch(page);
    page.panel->setClip(Sound());
    page.openSpeedPage();
    const ModelState before = ModelState::of(timeline);
    // The last argument keeps the button down, so the checks below run in the middle of the drag.
    DragSlider(page.speedSlider(), 800, false);
    EXPECT_DOUBLE_EQ(page.speedBox()->value(), 10);
    ExpectUnchanged(before, timeline, "mid-drag");
    // Hidden mid-drag: the release never comes, nothing is applied.
    page.window.hide();
    ExpectUnchanged(before, timeline, "hidden mid-drag");
}

// Releases that changed nothing took a step each (and dropped the redo history); slider positions
// below 20 showed a time for a factor the clip never got.
TEST_F(AudioPanel, ReleasesWithoutChangeTakeNoStepAndSlowPositionsShowTheAppliedTime)
{
    AudioPage page;
    Watch(page);
    page.panel->setClip(Sound());
    const ModelState before = ModelState::of(timeline);
    // The two controls have different classes, so the list has to name QWidget* as the type they
    // share.
    for (QWidget* control : std::initializer_list<QWidget*>{page.volumeSlider(), page.volumeBox()}) {
        // The slider is pressed on its handle at 0, the 100 % the clip has, so that the press does
        // not move it. For the box any point inside will do.
        const QPoint at = control == page.volumeSlider()
                              ? QPoint(SliderX(page.volumeSlider(), 0), page.volumeSlider()->height() / 2)
                              : QPoint(5, 5);
        Press(control, at);
        Release(control, at);
    }
    // Both fades are zero on this clip, so the handle is at the start of the slider.
    for (CJNDoubleSlider* fade : {page.fadeIn(), page.fadeOut()}) {
        const QPoint at(SliderX(fade->slider(), 0), fade->slider()->height() / 2);
        Press(fade->slider(), at);
        Release(fade->slider(), at);
    }
    page.openSpeedPage();
    // 200 is the position of speed 1, which the clip still has.
    const QPoint handle(SliderX(page.speedSlider(), 200), page.speedSlider()->height() / 2);
    Press(page.speedSlider(), handle);
    Release(page.speedSlider(), handle);
    Press(page.speedBox(), QPoint(5, 5));
    Release(page.speedBox(), QPoint(5, 5));
    ExpectUnchanged(before, timeline, "releases without change");
    EXPECT_TRUE(recorder.names.isEmpty()) << recorder.names.join(',').toStdString();

    // Position 5 lies below 20, where the speed stops at its lowest value of 0.1. The time has to
    // follow the speed the clip really got: 12.8 / 0.1 = 128 seconds.
    DragSlider(page.speedSlider(), 5);
    ASSERT_LT(page.speedSlider()->value(), 20);
    EXPECT_DOUBLE_EQ(page.speedBox()->value(), 0.1);
    EXPECT_DOUBLE_EQ(page.timeBox()->value(), 128);
    EXPECT_FLOAT_EQ(Sound()->getSpeed(), 0.1f);
    EXPECT_EQ(recorder.names, QStringList{QStringLiteral("speed change")});
}

TEST_F(AudioPanel, TheVoiceTheClipHasAndNoneOnNoVoice)
{
    ASSERT_NE(Sound()->appendFx(QStringLiteral("Female Voice")), nullptr);
    Manager().saveCurrentOperation(QStringLiteral("voice"));
    AudioPage page;
    Watch(page);
    page.panel->setClip(Sound());
    ModelState before = ModelState::of(timeline);
    // Tile 3 is "Female Voice", which the clip already has, so the click writes nothing and sends
    // no signal either.
    QTest::mouseClick(page.tile(3), Qt::LeftButton);
    ExpectUnchanged(before, timeline, "the voice it has");
    EXPECT_EQ(page.audioChanges, 0);

    // Tile 0 is "none": it removes the effect, and this is the first reported change.
    QTest::mouseClick(page.tile(0), Qt::LeftButton);
    EXPECT_EQ(Voice(), QString());
    EXPECT_EQ(recorder.names, QStringList{QStringLiteral("audio change")});

    // "none" on a clip without a voice changes nothing but is still a reported step.
    QTest::mouseClick(page.tile(0), Qt::LeftButton);
    EXPECT_EQ(page.audioChanges, 2);
    EXPECT_EQ(recorder.names.size(), 2);
}

TEST_F(AudioPanel, AnUnknownVoiceLeavesTheClipsVoice)
{
    ASSERT_NE(Sound()->appendFx(QStringLiteral("Audio Echo")), nullptr);
    Manager().saveCurrentOperation(QStringLiteral("voice"));
    AudioPage page;
    Watch(page);
    // A tile of the same kind as the others, but with an effect name that is not in the list of
    // voices.
    SJNAssetItemInfo record;
    record.type = JNItemType_Plain;
    record.fxName = QStringLiteral("Robot Voice");
    CJNBaseItem* unknown = page.voices()->addIconItem(QSize(65, 85), &record, true, false);
    // The string form finds the signal and slot by name at run time, so a wrong name is not caught
    // by the compiler. It returns false instead, hence the ASSERT.
    ASSERT_TRUE(QObject::connect(unknown, SIGNAL(itemClicked()), page.panel, SLOT(onAudioFxitemClicked())));
    page.panel->setClip(Sound());
    const ModelState before = ModelState::of(timeline);
    LogRecorder log;
    QTest::mouseClick(unknown, Qt::LeftButton);
    ExpectUnchanged(before, timeline, "unknown voice");
    // The old voice must survive: an implementation that removed it before looking up the new one
    // would leave the clip silent of any effect here.
    EXPECT_EQ(Voice(), QStringLiteral("Audio Echo"));
    EXPECT_TRUE(log.text().contains(QStringLiteral("unknown voice"))) << log.text().toStdString();
    EXPECT_TRUE(recorder.names.isEmpty());
}

TEST_F(AudioPanel, ApplyHandsTheClipOn)
{
    AudioPage page;
    // Pressed before a clip is set: the signal must not go out with a null clip.
    QTest::mouseClick(page.child<QPushButton>("btn_apply"), Qt::LeftButton);
    EXPECT_TRUE(page.applyAll.isEmpty()) << "no clip";
    page.panel->setClip(Sound());
    QTest::mouseClick(page.child<QPushButton>("btn_apply"), Qt::LeftButton);
    EXPECT_EQ(page.applyAll, QList<CJNClip*>{Sound()});
}

TEST_F(AudioPanel, HidingForgetsAVideoClipButKeepsAnAudioClip)
{
    AudioPage page;
    page.panel->setClip(MainClip());
    // The panel itself is hidden, not its window, and shown again before the second half so that
    // the second hide is a real change of visibility.
    page.panel->hide();
    EXPECT_EQ(page.panel->clip(), nullptr);
    page.panel->show();
    page.panel->setClip(Sound());
    page.panel->hide();
    EXPECT_EQ(page.panel->clip(), Sound());
}

TEST_F(AudioPanel, AClipDeletedWhileShownIsLeftAloneWhileTheControlsStillMove)
{
    AudioPage page;
    Watch(page);
    page.panel->setClip(Sound());
    ASSERT_TRUE(timeline->getAudioTrackByIndex(0)->removeClip(0, false));
    // The page drops a deleted clip without being told by the test. An ASSERT, since a stale
    // pointer here would make each gesture below use freed memory.
    ASSERT_EQ(page.panel->clip(), nullptr);
    const ModelState before = ModelState::of(timeline);
    // From here on the test goes through volume, fade, voice, speed, length, pitch, both resets
    // and apply-to-all, as each has a path of its own to the clip.
    DragSlider(page.volumeSlider(), 60);
    // The slider lands on the first pixel that reaches 60; the box follows it.
    const int reached = page.volumeSlider()->value();
    EXPECT_GE(reached, 60);
    EXPECT_LE(reached, 62);
    // The box still follows the slider with no clip behind it: slider position plus 100, so 60
    // gives 160 %.
    EXPECT_EQ(page.volumeBox()->value(), 100 + reached);
    TypeInto(page.fadeIn()->spinBox(), QStringLiteral("1"));
    QTest::mouseClick(page.tile(4), Qt::LeftButton);
    page.openSpeedPage();
    DragSlider(page.speedSlider(), 700);
    TypeInto(page.timeBox(), QStringLiteral("2"));
    QTest::mouseClick(page.pitch(), Qt::LeftButton);
    page.reset();
    page.openBasePage();
    page.reset();
    QTest::mouseClick(page.child<QPushButton>("btn_apply"), Qt::LeftButton);
    page.panel->setClip(nullptr);
    ExpectUnchanged(before, timeline, "deleted clip");
    EXPECT_TRUE(recorder.names.isEmpty()) << recorder.names.join(',').toStdString();
    EXPECT_TRUE(page.applyAll.isEmpty());
}

// ---------------------------------------------------------------------------------------------------
// Heard in the exported file

using vantrel::test::CompileRecorder;

// The root mean square level between two times in seconds. At 48 kHz, 0.45 to 0.55 covers samples
// 21600 up to 26400. The end is cut to the data there is, and an empty range gives -1, which no
// real level can be, so it is not taken for silence.
double Rms(const std::vector<float>& samples, double from, double to, int rate = 48000)
{
    const size_t begin = size_t(from * rate);
    const size_t end = std::min(samples.size(), size_t(to * rate));
    if (end <= begin)
        return -1;
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(end - begin));
}

TEST_F(AudioPanel, GainAndFadeInSetOnThePageAreHeardInTheExport)
{
    // Only the tone: the video clip would add its own sound.
    ASSERT_TRUE(MainTrack()->removeClip(0, false));
    AudioPage page;
    Watch(page);
    page.panel->setClip(Sound());
    TypeInto(page.volumeBox(), QStringLiteral("50"));
    TypeInto(page.fadeIn()->spinBox(), QStringLiteral("1"));
    ASSERT_FLOAT_EQ(Sound()->getVolume(), 0.5f);
    ASSERT_EQ(Sound()->getFadeInDuration(), kSecond);
    // Volume and fade-in are two gestures and so two steps.
    ASSERT_EQ(recorder.names.size(), 2);

    static CompileRecorder compiled; // the engine keeps the callback after the test
    // The recorder is static and may hold results from an earlier run in the same process. Without
    // clearing, the wait below could end at once on an old result.
    compiled.results.clear();
    ASSERT_EQ(Manager().setStreamingContextCallback(&compiled), 0u);
    const QString output = vantrel::test::MakeTempDir(QStringLiteral("pages-export")) + QStringLiteral("/gain.mp4");
    // Three seconds leave room for the one-second fade and a steady part after it to measure.
    ASSERT_TRUE(Manager().compileTimeline(timeline, 0, 3 * kSecond, output, 360, CNvMap<CNvString, CNvVariant>(), 0));
    // Allows up to three minutes, because the export runs in the background and reports through
    // the callback while events are processed.
    ASSERT_TRUE(PumpUntil([] { return !compiled.results.empty(); }, 180000));
    ASSERT_EQ(compiled.results.front(), 0);
    // The result can arrive while the engine is still finishing, so the test gives it up to ten
    // seconds to reach state 0 before reading the file. The outcome is not checked here.
    PumpUntil([] { return Manager().getStreamingEngineState() == 0; }, 10000);

    const std::vector<float> exported = vantrel::test::DecodeFileFirstAudioChannel(output, 60000);
    const std::vector<float> source = vantrel::test::DecodeFileFirstAudioChannel(tone, 60000);
    // At least 120000 samples, which makes sure that most of the steady part used below is there.
    ASSERT_GT(exported.size(), size_t(2.5 * 48000));
    // The window from 1.2 to 2.8 seconds stays clear of the fade's end at 1 second and the
    // export's end at 3. All levels are given as a share of this one, so the tone's own loudness
    // drops out.
    const double full = Rms(source, 1.2, 2.8);
    // Guards the divisions below: a silent or unread source would make the ratios meaningless.
    ASSERT_GT(full, 0.1);
    // Past the fade: half the source's level.
    EXPECT_NEAR(Rms(exported, 1.2, 2.8) / full, 0.5, 0.05);
    // Within the fade: rising from silence to the gain.
    const double start = Rms(exported, 0.0, 0.1) / full;
    // Halfway through the fade the level must be clearly above the start and still below the final
    // 0.5. The bounds are wide, so the test asks for a rise without fixing the shape of the fade's
    // curve.
    const double middle = Rms(exported, 0.45, 0.55) / full;
    const double late = Rms(exported, 0.85, 0.95) / full;
    EXPECT_LT(start, 0.1);
    EXPECT_GT(middle, start + 0.1);
    EXPECT_LT(middle, 0.45);
    EXPECT_GT(late, middle);
}

} // namespace
