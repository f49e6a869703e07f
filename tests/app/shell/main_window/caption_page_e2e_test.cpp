// The caption page in the main edit window: a caption over a clip on the main timeline is chosen,
// and text typed into the page, a colour picked from the palette and a zoom typed into the zoom box
// each change the engine's picture of the frame inside the caption's bounding quad, in one undo step
// each; undo gives back the earlier picture and the page shows the earlier values. A compound
// caption's text typed into its page changes its picture too. A modular caption given a caption style
// in the Word art list is from then on a styled caption for the timeline too: its block, its copies,
// undo and the saved draft.

#include "tests/app/shell/main_window/event_loop_waits.h"

#include "app/browser/jn_effect_list_widget.h"
#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_engine_manager.h"
#include "app/model/jn_timeline.h"
#include "app/model/jn_track.h"
#include "app/model/jn_track_caption.h"
#include "app/model/jn_track_compound_caption.h"
#include "app/panels/jn_caption_edit_panel.h"
#include "app/panels/jn_compound_caption_edit_panel.h"
#include "app/panels/jn_edit_panel.h"
#include "app/persistence/jn_draft_store.h"
#include "app/persistence/jn_project_xml.h"
#include "app/shell/jn_main_edit_window.h"
#include "app/timeline/jn_clip_widget.h"
#include "app/timeline/jn_timeline_types.h"
#include "app/timeline/jn_timeline_widget.h"
#include "app/timeline/jn_timeline_widget_manager.h"
#include "app/timeline/jn_track_list_widget.h"
#include "app/timeline/jn_track_widget.h"
#include "app/model/jn_app_settings.h"
#include "app/widgets/color/jn_color_tool_button.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/jn_spin_box.h"
#include "tests/support/asset_package_maker.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTextCursor>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QPolygonF>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using mainwindowtest::Pump;
using mainwindowtest::PumpUntil;

namespace {

constexpr int64_t kSecond = 1000000;

QString BlueClip()
{
    return vantrel::test::RequiredMediaFixture({"-f", "lavfi", "-i", "color=c=0x2060A0:s=320x240:r=25:d=3", "-c:v",
                                                "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                               QStringLiteral("caption_page_blue.mp4"));
}

int Distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The pixels that differ between two pictures by more than a little, and how many of them lie
// outside `inside` (picture coordinates).
struct SDifference
{
    int changed = 0;
    int outside = 0;
};

// Timeline corners (origin at the picture's centre, y up) as picture coordinates.
QPolygonF PictureQuad(const QVector<QPointF>& corners, const QImage& frame)
{
    QPolygonF quad;
    for (const QPointF& c : corners)
        quad << QPointF(c.x() + frame.width() / 2.0, frame.height() / 2.0 - c.y());
    return quad;
}

SDifference Compare(const QImage& a, const QImage& b, const QRectF& inside)
{
    SDifference d;
    if (a.size() != b.size())
        return {-1, -1};
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (Distance(a.pixel(x, y), b.pixel(x, y)) > 24) {
                ++d.changed;
                if (!inside.contains(QPointF(x, y)))
                    ++d.outside;
            }
    return d;
}

class CaptionPageWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        JNRegisterProjectXml();
        JNRegisterDraftStore();
    }
    void SetUp() override
    {
        setSettingsValue(QStringLiteral("autoSaveInterval"), 600000);
        window = new CJNMainEditWindow();
        Pump(250);
        manager = CJNEngineManager::getInstance();
        main = manager->getMainTimeline(true);
        ASSERT_NE(main, nullptr);
        const QString clip = BlueClip();
        ASSERT_FALSE(clip.isEmpty());
        CJNVideoTrack* track = main->getVideoTrackByIndex(1) ? main->getVideoTrackByIndex(1) : main->appendVideoTrack();
        ASSERT_NE(track->addClip(clip, 0, 0, 3 * kSecond), nullptr);
        CJNVideoTrack* captions = main->appendVideoTrack();
        ASSERT_NE(captions, nullptr);
        auto* carrier = qobject_cast<CJNVideoClip*>(captions->addClip(manager->transparentImagePath(), 0, 0, 3 * kSecond));
        ASSERT_NE(carrier, nullptr);
        carrier->setClipType(2);
        ASSERT_NE(captions->addCaption(QStringLiteral("Hi"), 0, 3 * kSecond, QString(), false), nullptr);
        window->attachTimeline(main);
        window->resize(1600, 1000);
        window->show();
        manager->saveCurrentOperation(QStringLiteral("start"));
        Pump(100);
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        Pump(50);
        setSettingsValue(QStringLiteral("autoSaveInterval"), 15000);
    }

    CJNTrackCaption* Caption() const
    {
        CJNVideoTrack* track = main->getVideoTrackByIndex(2);
        return track && !track->getCaptions().isEmpty() ? track->getCaptions().first().data() : nullptr;
    }
    QImage Frame() const { return manager->grabImageFromTimeline(main, kSecond); }
    // The caption's bounding quad in picture coordinates (the canvas has its origin in the middle,
    // y upwards), widened a little for the outline.
    QRectF Quad(const QImage& frame) const
    {
        QVector<QPointF> corners;
        Caption()->getBoundingVertices(corners);
        QRectF box;
        for (const QPointF& c : corners)
            box = box.united(QRectF(QPointF(c.x() + frame.width() / 2.0, frame.height() / 2.0 - c.y()), QSizeF(1, 1)));
        return box.adjusted(-8, -8, 8, 8);
    }
    void Show()
    {
        window->editPanel()->on_editCaption(Caption());
        page = window->editPanel()->captionPage();
        Pump(50);
    }
    template <class T> T* Child(const char* name) const { return page->findChild<T*>(QLatin1String(name)); }

    // One gesture changes the picture inside the quad only, in one step; undo gives the picture back.
    void ExpectEditInsideQuad(const char* what, const std::function<void()>& gesture,
                              const std::function<void()>& pageShowsBefore)
    {
        SCOPED_TRACE(what);
        const QImage before = Frame();
        ASSERT_FALSE(before.isNull());
        const QRectF quadBefore = Quad(before);
        const int32_t steps = manager->undoCount();
        gesture();
        Pump(50);
        const QImage after = Frame();
        const SDifference d = Compare(before, after, quadBefore.united(Quad(after)));
        EXPECT_GT(d.changed, 20) << "the caption's picture changed";
        EXPECT_EQ(d.outside, 0) << "and nothing outside its quad";
        EXPECT_EQ(manager->undoCount(), steps + 1);
        EXPECT_FALSE(manager->undo().isEmpty());
        Pump(50);
        EXPECT_EQ(Compare(before, Frame(), QRectF()).changed, 0) << "undo gives the picture back";
        Show();
        pageShowsBefore();
        EXPECT_FALSE(manager->redo().isEmpty());
        Pump(50);
        Show();
    }

    // The Edit menu's command, as the menu runs it (the window enables it at a press first).
    void Command(const char* name)
    {
        window->updateEditActions();
        QAction* action = window->findAction(QLatin1String(name));
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
        Pump(50);
    }
    // The block of the timeline's rows that shows `bound`, or null.
    CJNClipWidget* BlockOf(const QObject* bound) const
    {
        CJNTrackListWidget* list = window->timelineWidget()->trackListWidget();
        for (int i = 1; bound && i < list->count() - 1; ++i)
            if (CJNTrackWidget* row = list->trackRowAt(i))
                for (CJNClipWidget* block : row->clipWidgets())
                    if (block->boundObject() == bound)
                        return block;
        return nullptr;
    }
    // The captions of the main timeline with this text, on any track.
    QList<CJNTrackCaption*> CaptionsWithText(const QString& text) const
    {
        QList<CJNTrackCaption*> found;
        CJNTimeline* timeline = manager->getMainTimeline(true);
        for (uint32_t i = 0; i < uint32_t(timeline->videoTrackCount()); ++i)
            if (CJNVideoTrack* track = timeline->getVideoTrackByIndex(i))
                for (CJNTrackCaption* c = track->firstCaption(); c; c = track->nextCaption(c))
                    if (c->getText() == text)
                        found << c;
        return found;
    }
    // The clip type of the carrier clip under a caption of the main timeline; -1 when there is none.
    int CarrierTypeOf(const CJNTrackCaption* caption) const
    {
        CJNTimeline* timeline = manager->getMainTimeline(true);
        for (uint32_t i = 0; i < uint32_t(timeline->videoTrackCount()); ++i) {
            CJNVideoTrack* track = timeline->getVideoTrackByIndex(i);
            for (CJNTrackCaption* c = track ? track->firstCaption() : nullptr; c; c = track->nextCaption(c))
                if (c == caption) {
                    auto* carrier = qobject_cast<CJNVideoClip*>(track->getClipByTime(caption->getInPoint()));
                    return carrier ? carrier->getClipType() : -1;
                }
        }
        return -1;
    }
    // The caption chosen as a click on it in the player chooses it (its track and carrier clip);
    // true once its block is the selected one.
    bool ChooseCaption(const CJNTrackCaption* caption)
    {
        CJNTimeline* timeline = manager->getMainTimeline(true);
        for (uint32_t i = 0; caption && i < uint32_t(timeline->videoTrackCount()); ++i) {
            CJNVideoTrack* track = timeline->getVideoTrackByIndex(i);
            for (CJNTrackCaption* c = track ? track->firstCaption() : nullptr; c; c = track->nextCaption(c)) {
                CJNClip* carrier = c == caption ? track->getClipByTime(caption->getInPoint()) : nullptr;
                if (!carrier)
                    continue;
                window->timelineWidget()->onClickedClipByout(int(i), carrier->getIndex());
                CJNClipWidget* block = BlockOf(caption);
                return block && PumpUntil([block] {
                           return CJNTimelineWidgetManager::instance()->selectedClipWidget() == block;
                       });
            }
        }
        return false;
    }

    QPointer<CJNMainEditWindow> window;
    CJNEngineManager* manager = nullptr;
    CJNTimeline* main = nullptr;
    CJNCaptionEditPanel* page = nullptr;
};

TEST_F(CaptionPageWindowTest, TextColourAndZoomChangeTheCaptionsPictureInOneStepEach)
{
    ASSERT_NE(Caption(), nullptr);
    Show();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isVisible());
    const QByteArray handed = qgetenv("VANTREL_SCREENSHOTS");
    const QString shots = handed.isEmpty() ? vantrel::test::TestHome() + QStringLiteral("/screenshots")
                                           : QFile::decodeName(handed);
    QDir().mkpath(shots);
    page->grab().save(shots + QStringLiteral("/caption_page.png"));

    ExpectEditInsideQuad("text", [&] {
        auto* edit = Child<QTextEdit>("textEdit");
        edit->setFocus();
        edit->moveCursor(QTextCursor::End);
        QTest::keyClick(edit, Qt::Key_W);
    }, [&] { EXPECT_EQ(Child<QTextEdit>("textEdit")->toPlainText(), QStringLiteral("Hi")); });
    EXPECT_EQ(Child<QTextEdit>("textEdit")->toPlainText(), QStringLiteral("Hiw"));

    ExpectEditInsideQuad("colour", [&] {
        auto* button = Child<CJNColorToolButton>("btn_TextColor");
        // The press builds the palette and opens it in its own loop: a swatch is clicked in it, as
        // a user would, and the pop-up closes.
        QTimer::singleShot(200, button, [button] {
            const QList<QToolButton*> swatches = button->swatchButtons();
            if (swatches.size() > 10)
                QTest::mouseClick(swatches[9], Qt::LeftButton); // a strong red of the palette's first row
            if (button->popupMenu())
                button->popupMenu()->close();
        });
        emit button->pressed();
        EXPECT_GT(button->swatchButtons().size(), 10);
    }, [&] { EXPECT_EQ(Child<CJNColorToolButton>("btn_TextColor")->color().rgb(), QColor(255, 255, 255).rgb()); });

    ExpectEditInsideQuad("zoom", [&] {
        CJNSpinBox* box = Child<CJNIntSlider>("slider_zoom")->spinBox();
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QStringLiteral("180"));
        QTest::keyClick(box, Qt::Key_Return);
    }, [&] { EXPECT_EQ(Child<CJNIntSlider>("slider_zoom")->spinBox()->value(), 100); });
    EXPECT_EQ(Child<CJNIntSlider>("slider_zoom")->spinBox()->value(), 180);
    page->grab().save(shots + QStringLiteral("/caption_page_after.png"));
}

// A two-item compound caption over the clip: the second item, clicked on the canvas, gets a typed
// character. Its text and its frame change (a wider quad, the picture changing inside it only) in
// one step; undo gives back the text, the page's text and the picture.
TEST_F(CaptionPageWindowTest, CompoundCaptionTextTypedChangesItsFrameInOneStep)
{
    const QString files = vantrel::test::MakeTempDir(QStringLiteral("compounde2e"));
    const QString id = vantrel::test::NewPackageId();
    QJsonArray items;
    for (int i = 0; i < 2; ++i)
        items.append(QJsonObject{{QStringLiteral("captionStyleFileBaseName"), QStringLiteral("caption%1").arg(i)}});
    vantrel::test::ArchiveEntries entries;
    entries.insert(QStringLiteral("info.json"),
                   vantrel::test::MakeInfoJson(id, 1, QJsonObject{{QStringLiteral("captions"), items}}));
    for (int i = 0; i < 2; ++i)
        entries.insert(QStringLiteral("caption%1.xml").arg(i),
                       QStringLiteral("<storyboard sceneWidth=\"1280\" sceneHeight=\"720\"><textTrack "
                                      "source=\"x\" height=\"80\" bold=\"1\" posY=\"%1\" color=\"1,1,0,1\" "
                                      "clipStart=\"0\" clipDuration=\"1000\"/></storyboard>")
                           .arg(60 - 120 * i)
                           .toUtf8());
    const QString package =
        vantrel::test::WritePackageFile(files, id, 7, entries, 2, QStringLiteral(".compoundcaption"));
    ASSERT_EQ(manager->installAssetPackage(package, 7), id);
    CJNVideoTrack* track = main->appendVideoTrack();
    ASSERT_NE(track, nullptr);
    auto* carrier = qobject_cast<CJNVideoClip*>(track->addClip(manager->transparentImagePath(), 0, 0, 3 * kSecond));
    ASSERT_NE(carrier, nullptr);
    carrier->setClipType(2);
    const int trackIndex = int(main->videoTrackCount()) - 1;
    CJNTrackCompoundCaption* added = track->addCompoundCaption(0, 3 * kSecond, id);
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(added->getCaptionItemCount(), 2);
    added->setText(0, QStringLiteral("AB"));
    added->setText(1, QStringLiteral("CD"));
    manager->saveCurrentOperation(QStringLiteral("compound caption"));
    Pump(50);
    // Undo rebuilds the tracks: always ask the timeline.
    const auto compound = [&]() -> CJNTrackCompoundCaption* {
        CJNVideoTrack* t = main->getVideoTrackByIndex(trackIndex);
        return t && !t->getCompoundCaptions().isEmpty() ? t->getCompoundCaptions().first().data() : nullptr;
    };
    const auto quad = [&](const QImage& frame) {
        QVector<QPointF> corners;
        compound()->getBoundingVertices(2, nullptr, corners);
        return PictureQuad(corners, frame);
    };
    CJNEditPanel* host = window->editPanel();
    host->on_editCompoundCaption(compound());
    CJNCompoundCaptionEditPanel* compoundPage = host->compoundCaptionPage();
    ASSERT_TRUE(compoundPage->isVisible());
    host->onCompoundCaptionTextRectClicked(1);
    auto* edit = compoundPage->findChild<QTextEdit*>(QStringLiteral("textEdit"));
    ASSERT_NE(edit, nullptr);
    ASSERT_EQ(edit->toPlainText(), QStringLiteral("CD"));

    const QImage before = Frame();
    ASSERT_FALSE(before.isNull());
    const QPolygonF quadBefore = quad(before);
    ASSERT_EQ(quadBefore.size(), 4);
    const int32_t steps = manager->undoCount();
    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit, Qt::Key_W);
    Pump(50);
    EXPECT_EQ(compound()->getText(1), QStringLiteral("CDw"));
    EXPECT_EQ(compound()->getText(0), QStringLiteral("AB")) << "only the clicked item";
    EXPECT_EQ(manager->undoCount(), steps + 1);
    const QImage after = Frame();
    const QPolygonF quadAfter = quad(after);
    EXPECT_GT(quadAfter.boundingRect().width(), quadBefore.boundingRect().width() + 5) << "the frame widens";
    const SDifference d =
        Compare(before, after, quadBefore.boundingRect().united(quadAfter.boundingRect()).adjusted(-4, -4, 4, 4));
    EXPECT_GT(d.changed, 20) << "the compound caption's picture changed";
    EXPECT_EQ(d.outside, 0) << "and nothing outside its frame";

    EXPECT_FALSE(manager->undo().isEmpty());
    Pump(50);
    ASSERT_NE(compound(), nullptr);
    EXPECT_EQ(compound()->getText(1), QStringLiteral("CD"));
    EXPECT_EQ(Compare(before, Frame(), QRectF()).changed, 0) << "undo gives the picture back";
    EXPECT_EQ(quad(before), quadBefore);
    host->on_editCompoundCaption(compound());
    host->onCompoundCaptionTextRectClicked(1);
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("CD")) << "the page shows the text undone";
}

// A modular caption given a caption style in the Word art list gives way to a styled caption, and
// from then on it is one for the timeline as well, as if made styled: its block is a styled caption's
// block, a copy pasted through the Edit menu has the style (it came back a plain modular caption),
// undo gives back the plain caption with a plain caption's block and redo the styled ones, and the
// draft saved and opened again holds both styled, whose copies keep the style too.
TEST_F(CaptionPageWindowTest, ARestyledCaptionCopiesAndReopensWithItsStyle)
{
    const QString files = vantrel::test::MakeTempDir(QStringLiteral("restyle"));
    const QString id = vantrel::test::NewPackageId();
    SJNAssetItemInfo style;
    style.id = id;
    style.type = JNItemType(6);
    style.filePath = vantrel::test::WriteRedCaptionStylePackage(files, id);
    ASSERT_FALSE(style.filePath.isEmpty());

    const QString text = QStringLiteral("Mod");
    CJNVideoTrack* track = main->appendVideoTrack();
    ASSERT_NE(track, nullptr);
    auto* carrier = qobject_cast<CJNVideoClip*>(track->addClip(manager->transparentImagePath(), 0, 0, 3 * kSecond));
    ASSERT_NE(carrier, nullptr);
    carrier->setClipType(2);
    CJNTrackCaption* caption = track->addModularCaption(text, 0, 3 * kSecond);
    ASSERT_NE(caption, nullptr);
    caption->setTranslation(QPointF(40, -30));
    window->attachTimeline(main);
    manager->saveCurrentOperation(QStringLiteral("modular caption"));
    Pump(100);
    CJNClipWidget* block = BlockOf(caption);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->clipType(), JNBlockKind_Caption);
    ASSERT_TRUE(ChooseCaption(caption));
    page = window->editPanel()->captionPage();
    ASSERT_TRUE(PumpUntil([&] { return page->isVisible(); }));

    // The style chosen in the Word art list, as its tile hands it out.
    const int32_t steps = manager->undoCount();
    emit page->wordArtList()->signalAddCancelEffect(style);
    Pump(50);
    ASSERT_FALSE(caption->isModular());
    EXPECT_EQ(caption->getStyleId(), id);
    EXPECT_EQ(manager->undoCount(), steps + 1);
    EXPECT_EQ(CarrierTypeOf(caption), 4) << "a styled caption's carrier";
    EXPECT_EQ(BlockOf(caption), block) << "the same block";
    EXPECT_EQ(CJNTimelineWidgetManager::instance()->selectedClipWidget(), block) << "still selected";
    EXPECT_EQ(block->clipType(), JNBlockKind_StyledCaption);

    const auto expectStyled = [&](int count, const char* when) {
        SCOPED_TRACE(when);
        const QList<CJNTrackCaption*> all = CaptionsWithText(text);
        ASSERT_EQ(all.size(), count);
        for (CJNTrackCaption* c : all) {
            EXPECT_FALSE(c->isModular());
            EXPECT_EQ(c->getStyleId(), id);
            EXPECT_FLOAT_EQ(c->getTextColor().r, 1.0f);
            EXPECT_FLOAT_EQ(c->getTextColor().g, 0.0f);
            EXPECT_TRUE(c->isDrawOutline());
            EXPECT_EQ(CarrierTypeOf(c), 4);
            const CJNClipWidget* shown = BlockOf(c);
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->clipType(), JNBlockKind_StyledCaption);
        }
    };

    Command("Copy");
    Command("Paste");
    expectStyled(2, "pasted");
    EXPECT_NEAR(CaptionsWithText(text).last()->getTranslation().x(), 40, 0.5) << "the copy's place is the source's";

    // Undo takes back the paste, then the style: the plain caption with a plain caption's block.
    Command("Undo");
    Command("Undo");
    {
        const QList<CJNTrackCaption*> all = CaptionsWithText(text);
        ASSERT_EQ(all.size(), 1);
        EXPECT_TRUE(all.first()->isModular());
        EXPECT_TRUE(all.first()->getStyleId().isEmpty());
        EXPECT_EQ(CarrierTypeOf(all.first()), 2);
        const CJNClipWidget* shown = BlockOf(all.first());
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->clipType(), JNBlockKind_Caption);
    }
    Command("Redo");
    Command("Redo");
    expectStyled(2, "redone");

    // Saved and opened again in a new window.
    const QPoint inside = window->timelineWidget()->mapToGlobal(QPoint(5, 5));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(inside), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    window->on_globalMousePressed(&press);
    window->autoSaveDraft();
    const QString draft = manager->projectId;
    ASSERT_FALSE(draft.isEmpty());
    delete window.data();
    Pump(50);
    window = new CJNMainEditWindow();
    window->resize(1600, 1000);
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return window->delayedSetUpDone(); }, 60000));
    // The new window has its own engine manager.
    manager = CJNEngineManager::getInstance();
    ASSERT_TRUE(window->openDraft(QStringLiteral("restyled"), draft));
    Pump(100);
    expectStyled(2, "reopened");

    // A copy of the restyled caption made in the reopened draft has the style as well.
    ASSERT_TRUE(ChooseCaption(CaptionsWithText(text).first()));
    Command("Copy");
    Command("Paste");
    expectStyled(3, "pasted after reopening");
}

} // namespace
