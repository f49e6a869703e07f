// Copy and paste placement: which row takes each kind of item (or which new row is made), the five
// video row limit, adjustment group numbers, pasted captions and stickers equal to their sources and
// independent of them, refused items that leave nothing behind, and a paste that reports (and so
// records) only what it placed, always ending with the rows rebuilt from the model.

#include "tests/app/timeline/list_fixture.h"

#include "app/model/jn_filter.h"
#include "app/model/jn_material_path.h"
#include "app/model/jn_project_xml_service.h"
#include "app/model/jn_xml_fragment.h"
#include "engine/project/nv_proj_track.h"
#include "engine/project/nv_proj_track_sticker.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace listtest {
namespace {

// The attributes of an item's project element, without its place in time.
template <typename Write> QMap<QString, QString> ElementAttributes(Write&& write, const QString& name)
{
    // Two items are compared through what the project writer emits for them, so a property the
    // writer covers needs no getter check of its own here, and one it leaves out is not compared.
    const QByteArray bytes = JNWriteXmlFragment(write);
    QXmlStreamReader reader(bytes);
    QMap<QString, QString> values;
    while (!reader.atEnd()) {
        reader.readNext();
        // Only the element's own attributes are read, and only from the first start tag of that
        // name; child elements do not take part. A fragment without such an element, or one that
        // stops parsing before it, gives an empty map.
        if (reader.isStartElement() && reader.name() == name) {
            // toString() makes copies, because the reader owns the text behind its attributes and
            // is gone when the map is returned.
            for (const QXmlStreamAttribute& a : reader.attributes())
                values.insert(a.name().toString(), a.value().toString());
            break;
        }
    }
    // A paste lands at another time than its source by design, for example 3 s against 0 s, so
    // these two would make every comparison fail. The tests check place and length themselves.
    values.remove(QStringLiteral("inPoint"));
    values.remove(QStringLiteral("duration"));
    return values;
}

// Takes the engine caption behind the wrapper and writes it as the project file would. The lambda
// may capture the smart pointer by reference, because the fragment is written before
// ElementAttributes returns.
QMap<QString, QString> CaptionAttributes(CJNTrackCaption* caption)
{
    CNvProjTrackCaption* made = nullptr;
    caption->getEngineObject(&made);
    const CNvComPtr<CNvProjTrackCaption> engine = CNvComPtr<CNvProjTrackCaption>::Adopt(made);
    return ElementAttributes(
        [&](QXmlStreamWriter& w) { JNProjectXmlService()->writeCaption(w, engine.Get(), false, false); },
        QStringLiteral("caption"));
}

QMap<QString, QString> StickerAttributes(CJNTrackSticker* sticker)
{
    CNvProjTrackAnimatedSticker* made = nullptr;
    sticker->getEngineObject(&made);
    const CNvComPtr<CNvProjTrackAnimatedSticker> engine = CNvComPtr<CNvProjTrackAnimatedSticker>::Adopt(made);
    return ElementAttributes(
        [&](QXmlStreamWriter& w) { JNProjectXmlService()->writeSticker(w, engine.Get()); },
        QStringLiteral("sticker"));
}

// The free row search goes from the top audio row down, and the value Paste returns is the
// position of the row that took the clip. Times given to Paste are milliseconds, while the model
// counts microseconds.
TEST_F(ListTest, AudioGoesToTheFirstFreeAudioRowElseANewOne)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 4 * kSecond));
    AudioTrackWithClipsAt({0, 2});
    AudioTrackWithClipsAt({2});
    // Saves the hand-made setup as an undo state of its own, so that the step checked later holds
    // the paste and nothing of the setup.
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    // Tracks added straight to the model get their rows only when the rows are laid out again, and
    // the paste needs those rows to choose from.
    list->rebuildRows(timeline);
    ASSERT_TRUE(Consistent());
    const SJNClipboardItem item = MediaItem(1, audio, 500);

    // Busy on the first audio row at 0.5 s, free on the second.
    SStep s = Begin();
    int r = Paste(item, 500);
    // The item covers 0.5 to 1 s. The clip at 0 s on the first audio row is in its way, while the
    // second row has nothing before 2 s. That row stands two below the main row.
    EXPECT_EQ(r, Pos(MainRow()) + 2);
    EXPECT_EQ(timeline->getAudioTrackByIndex(1)->clipCount(), 2);
    ExpectListStep(s, true, "free audio row");

    // Both taken at 2 s: a new row at the bottom, or right below the main row.
    for (const bool belowMain : {false, true}) {
        // The step check undoes and redoes the paste, so rows are laid out and looked up again
        // before the next one. In the second pass the row made by the first also holds a clip at 2
        // s, so again no audio row is free.
        list->rebuildRows(timeline);
        s = Begin();
        const int audioRows = RowsOfKind(AudioRow).size();
        r = Paste(item, 2000, 0, belowMain);
        ASSERT_EQ(RowsOfKind(AudioRow).size(), audioRows + 1) << belowMain;
        CJNTrackWidget* made = list->trackRowAt(r);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->rowKind(), AudioRow);
        // The last position belongs to the empty bottom row, so the last real row is at count() -
        // 2. With the top empty row at 0, main at 1 and audio at 2 and 3, the first new row gets
        // position 4 of 6 rows; the one below main gets position 2.
        EXPECT_EQ(r, belowMain ? Pos(MainRow()) + 1 : list->count() - 2) << belowMain;
        ASSERT_EQ(made->clipWidgets().size(), 1);
        EXPECT_EQ(made->clipWidgets().first()->startTime(), 2000);
        ExpectListStep(s, true, belowMain ? "below main" : "at the bottom");
    }

    // A video clip answers -1 (only audio rows are reported).
    list->rebuildRows(timeline);
    EXPECT_EQ(Paste(MediaItem(0, indexed, 500), 0), -1);
}

TEST_F(ListTest, VideoFromTheMainRowIsAppendedToTheMainTrack)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 2 * kSecond));
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);
    // Free on the main row after its end: the clip follows the last one, not at t.
    const SStep s = Begin();
    Paste(MediaItem(0, indexed, 1000), 6000);
    ASSERT_EQ(main->clipCount(), 3);
    // The two clips of 2 s end at 4 s, so the third starts there and the asked 6 s leaves no gap
    // on the main track.
    EXPECT_EQ(main->getClipByIndex(2)->getInPoint(), 4 * kSecond) << "at the end of the main track, not at t";
    EXPECT_EQ(main->getClipByIndex(2)->getAttachment(QStringLiteral("oriPath")), indexed);
    EXPECT_TRUE(RowsOfKind(VideoRow).isEmpty());
    ExpectListStep(s, true, "main row paste");
}

TEST_F(ListTest, CaptionsNeverGoToTheMainRow)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 4 * kSecond));
    // The third argument is the saved row position. It gives the timeline one effect row, so the
    // test can tell "below the effect rows" from "at the very top".
    AddFilter(0, kSecond, 1);
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);
    SJNClipboardItem caption = EffectItem(JNBlockKind_Caption, 1000);
    caption.text = QStringLiteral("hello");

    // No video row: a new one right below the effect rows.
    SStep s = Begin();
    Paste(caption, 0);
    ASSERT_EQ(RowsOfKind(VideoRow).size(), 1);
    CJNTrackWidget* row = RowsOfKind(VideoRow).first();
    // Position 0 is the empty top row and the effect rows follow it. With one effect row the new
    // video row must be at position 2.
    EXPECT_EQ(Pos(row), list->effectRowCount() + 1);
    ASSERT_EQ(row->clipWidgets().size(), 1);
    EXPECT_EQ(row->clipWidgets().first()->clipType(), JNBlockKind_Caption);
    // A caption is placed on a transparent carrier clip. A second clip here would mean the carrier
    // had gone to the main track.
    EXPECT_TRUE(main->clipCount() == 1);
    ExpectListStep(s, true, "caption in a new row");

    // Free time on that row: it takes the next one.
    list->rebuildRows(timeline);
    s = Begin();
    // The first caption lasts from 0 to 1 s, so 2 s is free on its row and no second video row may
    // appear.
    Paste(caption, 2000);
    ASSERT_EQ(RowsOfKind(VideoRow).size(), 1);
    EXPECT_EQ(RowsOfKind(VideoRow).first()->clipWidgets().size(), 2);
    ExpectListStep(s, true, "caption in the free row");
}

TEST_F(ListTest, DuplicateInTheTopVideoRowMakesARowAboveOrStopsAtFive)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 4 * kSecond));
    VideoTrackWithClipsAt({0});
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);
    CJNTrackWidget* top = RowsOfKind(VideoRow).first();
    Select(top->clipWidgets().first());
    list->copySelectedClip();
    ASSERT_TRUE(undotest::Manager().hasClipboardItem());
    // Keeps the items themselves, because the pastes below rebuild the rows and the block they
    // were copied from does not last.
    QList<SJNClipboardItem> items = undotest::Manager().clipboardItems();

    SStep s = Begin();
    // The signal makes the top row the current one, as a click on it would, before the duplicate
    // is placed.
    emit top->selectTrack();
    Paste(items.first(), 0, 2);
    ASSERT_EQ(RowsOfKind(VideoRow).size(), 2);
    // The count includes the background track 0 and the main track 1. The row from the setup shows
    // track 2 and the duplicate track 3, and the highest track has the uppermost row.
    EXPECT_EQ(timeline->videoTrackCount(), 4);
    EXPECT_EQ(RowsOfKind(VideoRow).first()->track(), timeline->getVideoTrackByIndex(3))
        << "the new row on top";
    ExpectListStep(s, true, "duplicate");

    // Five video rows: the dialog, nothing placed, nothing recorded, the rows still the model's.
    for (int i = 0; i < 3; ++i)
        VideoTrackWithClipsAt({0});
    undotest::Manager().saveCurrentOperation(QStringLiteral("five"));
    list->rebuildRows(timeline);
    // The two rows from above and three more make five. The background and main tracks do not
    // count towards the limit, so the model holds seven video tracks here.
    ASSERT_EQ(model->videoRowCount(), 5);
    emit RowsOfKind(VideoRow).first()->selectTrack();
    // A block placed by hand and not in the model: the paste's rebuild must take it away.
    auto* stray = new CJNVideoClipWidget(0);
    RowsOfKind(VideoRow).first()->addClipWidget(stray, true);
    // A QPointer turns null when its object is destroyed, so the test can ask whether the block is
    // gone without touching a dangling pointer.
    QPointer<CJNVideoClipWidget> strayGuard(stray);
    s = Begin();
    // Must exist before the paste, since the limit dialog comes up inside that call and has to be
    // closed for it to return.
    CModalCloser closer;
    EXPECT_EQ(Paste(items.first(), 0, 2), -1);
    EXPECT_TRUE(closer.sawTitle(kFiveRows));
    // The returned -1 cannot show a refusal alone, because a placed video clip answers -1 too. The
    // placed count tells the two apart.
    EXPECT_EQ(list->lastPastePlacedCount(), 0);
    EXPECT_TRUE(strayGuard.isNull()) << "rows rebuilt at the limit";
    ExpectListStep(s, false, "sixth row refused");
}

TEST_F(ListTest, AdjustmentGroupTakesTheFirstFreeNumber)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 4 * kSecond));
    EXPECT_EQ(list->nextAdjustNumber(), 0);
    AddFilter(0, kSecond, 1, 0, QStringLiteral("filter0"));
    AddFilter(0, kSecond, 1, 0, QStringLiteral("filter0"));
    AddFilter(2 * kSecond, kSecond, 1, 0, QStringLiteral("filter1"));
    AddFilter(2 * kSecond, kSecond, 1, 0, QStringLiteral("filter3"));
    // Numbers 0, 1 and 3 are in use, and filter0 counts once although two filters carry it. The
    // answer is the first gap, 2, not one more than the highest.
    EXPECT_EQ(list->nextAdjustNumber(), 2);
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);

    SJNClipboardItem group = EffectItem(JNBlockKind_Adjust, 1000);
    // Each name in the list becomes a timeline filter of its own, and all of them share one group
    // number.
    group.pathList = QStringList{QStringLiteral("Sharpen"), QStringLiteral("Tint")};
    const SStep s = Begin();
    Paste(group, 0);
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    QList<CJNTimelineFilter*> made;
    for (CJNTimelineFilter* f : filters)
        if (f->getAttachment(QStringLiteral("Adjust")) == QLatin1String("filter2"))
            made << f;
    // Picking by the new number leaves out the four filters of the setup, so exactly the two
    // pasted ones remain, in the order of the path list.
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(made[0]->getName(), QStringLiteral("Sharpen"));
    EXPECT_EQ(made[1]->getName(), QStringLiteral("Tint"));
    // The members of a group must share one row position, or the group would be spread over
    // several effect rows.
    EXPECT_EQ(made[0]->uiIndex, made[1]->uiIndex);
    EXPECT_EQ(list->trackRowAt(made[0]->uiIndex)->rowKind(), EffectRow);
    EXPECT_EQ(made[0]->getInPoint(), 0);
    EXPECT_EQ(made[0]->getDuration(), kSecond);
    ExpectListStep(s, true, "adjustment group");
}

TEST_F(ListTest, PastedStyledCaptionEqualsItsSourceAndStaysIndependent)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 6 * kSecond));
    CJNVideoTrack* track = timeline->appendVideoTrack();
    // Captions and stickers stand on a clip of the same time on their track, so the carrier is
    // made first.
    ASSERT_TRUE(AddCarrier(track, 0, kSecond, 4));
    CJNTrackCaption* source = track->addModularCaption(QStringLiteral("styled"), 0, kSecond);
    ASSERT_NE(source, nullptr);
    // The values differ from one another, so swapped channels would show, and each is exact in
    // binary, so no rounding can disturb the comparison of the written attributes.
    source->setTextColor(SNvColor{0.25f, 0.5f, 0.75f, 1.0f});
    source->setBold(true);
    source->setItalic(true);
    source->setLetterSpacing(3.0f);
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);
    CJNTrackWidget* row = RowsOfKind(VideoRow).first();
    CJNClipWidget* block = BlockBoundTo(row, source);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->clipType(), JNBlockKind_StyledCaption);
    Select(block);
    list->copySelectedClip();
    SJNClipboardItem item = undotest::Manager().clipboardItems().first();
    EXPECT_EQ(item.text, QStringLiteral("styled"));

    const SStep s = Begin();
    Paste(item, 3000);
    ASSERT_EQ(track->getCaptions().size(), 2);
    CJNTrackCaption* pasted = track->getCaptions().last().data();
    ASSERT_NE(pasted, source);
    EXPECT_EQ(pasted->getInPoint(), 3 * kSecond);
    EXPECT_EQ(pasted->getDuration(), kSecond);
    EXPECT_EQ(pasted->getText(), QStringLiteral("styled"));
    EXPECT_EQ(CaptionAttributes(pasted), CaptionAttributes(source));
    CNvProjTrackCaption* a = nullptr;
    CNvProjTrackCaption* b = nullptr;
    source->getEngineObject(&a);
    pasted->getEngineObject(&b);
    const auto ea = CNvComPtr<CNvProjTrackCaption>::Adopt(a);
    const auto eb = CNvComPtr<CNvProjTrackCaption>::Adopt(b);
    // Two wrappers could still stand for one engine caption, so the engine objects are compared as
    // well. Both are held at once, so their addresses cannot be the same by reuse.
    EXPECT_NE(ea.Get(), eb.Get()) << "its own engine caption";
    ExpectListStep(s, true, "styled caption paste");

    // Changing the source leaves the paste alone (undo and redo made new wrappers).
    track = timeline->getVideoTrackByIndex(2);
    CJNTrackCaption* now = track->getCaptions().last().data();
    // Taken before the source changes. If the two shared any written state, the lost bold or the
    // red colour would appear in the second reading.
    const QMap<QString, QString> kept = CaptionAttributes(now);
    track->getCaptions().first()->setBold(false);
    track->getCaptions().first()->setTextColor(SNvColor{1, 0, 0, 1});
    EXPECT_EQ(CaptionAttributes(now), kept);
}

// A styled caption (made from a caption style, not from modular parts) pastes as a styled caption:
// a modular copy could not take its style.
TEST_F(ListTest, APastedStyledCaptionKeepsItsKind)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 6 * kSecond));
    CJNVideoTrack* track = timeline->appendVideoTrack();
    ASSERT_TRUE(AddCarrier(track, 0, kSecond, 4));
    CJNTrackCaption* source = track->addCaption(QStringLiteral("styled"), 0, kSecond, QString(), false);
    ASSERT_NE(source, nullptr);
    ASSERT_FALSE(source->isModular());
    source->setTextColor(SNvColor{0.25f, 0.5f, 0.75f, 1.0f});
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);
    CJNClipWidget* block = BlockBoundTo(RowsOfKind(VideoRow).first(), source);
    ASSERT_NE(block, nullptr);
    // The modular caption in the test above gives a block of this same kind, so the block kind
    // alone cannot decide how to paste. isModular() is what separates the two.
    ASSERT_EQ(block->clipType(), JNBlockKind_StyledCaption);
    Select(block);
    list->copySelectedClip();
    const SJNClipboardItem item = undotest::Manager().clipboardItems().first();

    const SStep s = Begin();
    Paste(item, 3000);
    track = timeline->getVideoTrackByIndex(2);
    ASSERT_EQ(track->getCaptions().size(), 2);
    CJNTrackCaption* pasted = track->getCaptions().last().data();
    EXPECT_FALSE(pasted->isModular()) << "a styled caption pastes as one";
    EXPECT_EQ(CaptionAttributes(pasted), CaptionAttributes(track->getCaptions().first().data()));
    ExpectListStep(s, true, "styled caption paste");
}

TEST_F(ListTest, CopiedStickersPasteWithTheirPackageOrPicture)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 6 * kSecond));
    CJNVideoTrack* track = timeline->appendVideoTrack();
    ASSERT_TRUE(AddCarrier(track, 0, kSecond, 1));
    CJNTrackSticker* packaged = track->addAnimatedSticker(
        0, kSecond, vantrel::test::projectxml::kStickerPackage, false, QString(), false);
    ASSERT_NE(packaged, nullptr);
    packaged->setScale(1.5f);
    packaged->setRotation(30.0f);
    // The second sticker gets its own carrier at 2 s, which leaves the track free from 3 s on for
    // both pastes.
    ASSERT_TRUE(AddCarrier(track, 2 * kSecond, kSecond, 1));
    CJNTrackSticker* custom = track->addAnimatedSticker(
        2 * kSecond, kSecond, vantrel::test::projectxml::kCustomStickerPackage, true, image, false);
    ASSERT_NE(custom, nullptr);
    ASSERT_EQ(custom->getCustomImage(), image);
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));

    // The package sticker, then the custom one (looked up afresh: undo and redo make new wrappers).
    for (const int k : {0, 1}) {
        // The pastes go to 4 s and 5 s, so the second starts where the first ends and both fit on
        // the same row.
        const int64_t at = 4000 + 1000 * k;
        list->rebuildRows(timeline);
        track = timeline->getVideoTrackByIndex(2);
        // The first paste at 4 s comes after both sources, so index 1 is still the custom sticker
        // in the second pass.
        CJNTrackSticker* source = track->getStickers().at(k).data();
        CJNClipWidget* block = BlockBoundTo(RowsOfKind(VideoRow).first(), source);
        ASSERT_NE(block, nullptr);
        Select(block);
        list->copySelectedClip();
        const SJNClipboardItem item = undotest::Manager().clipboardItems().first();
        const SStep s = Begin();
        const int before = track->getStickers().size();
        Paste(item, at);
        ASSERT_EQ(track->getStickers().size(), before + 1) << k;
        CJNTrackSticker* pasted = track->getStickers().last().data();
        EXPECT_EQ(pasted->getInPoint(), at * 1000);
        EXPECT_EQ(pasted->getPackageId(), source->getPackageId()) << k;
        EXPECT_EQ(pasted->getCustomImage(), source->getCustomImage()) << k;
        EXPECT_EQ(StickerAttributes(pasted), StickerAttributes(source)) << k;
        ExpectListStep(s, true, "sticker paste");
    }
}

// A copied built-in timeline effect pastes with its settings: a catalogue material's (a Vortex turned
// 120 degrees) and one the user changed later (its radius). Pasted by its bare name, the copy came
// back at the effect's defaults.
TEST_F(ListTest, CopiedBuiltinTimelineEffectPastesWithItsSettings)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 6 * kSecond));
    CJNTimelineFilter* source =
        timeline->addPackagedTimelineVideoFx(0, kSecond, JNBuiltinMaterialPath("Vortex", {{"Angle", "120"}}));
    ASSERT_NE(source, nullptr);
    // Angle comes from the material path and Radius is set on the finished effect, so a paste that
    // only made the material again would lose the radius.
    ASSERT_TRUE(source->setFloatParam("Radius", 0.3));
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);
    ASSERT_EQ(RowsOfKind(EffectRow).size(), 1);
    CJNClipWidget* block = BlockBoundTo(RowsOfKind(EffectRow).first(), source);
    ASSERT_NE(block, nullptr);
    Select(block);
    list->copySelectedClip();
    const SJNClipboardItem item = undotest::Manager().clipboardItems().first();
    EXPECT_EQ(JNBuiltinMaterialName(item.packageId), "Vortex");

    const SStep s = Begin();
    Paste(item, 3000);
    QVector<CJNTimelineFilter*> filters;
    timeline->getTimelineFilters(filters);
    ASSERT_EQ(filters.size(), 2);
    // The order in which the timeline lists its filters is not relied on; the paste is whichever
    // of the two is not the source.
    CJNTimelineFilter* pasted = filters[0] == source ? filters[1] : filters[0];
    EXPECT_EQ(pasted->getName(), "Vortex");
    EXPECT_DOUBLE_EQ(pasted->getFloatParam("Angle"), 120);
    // Unlike 120, the number 0.3 has no exact binary form, and as a float it is about 0.300000012.
    // The tolerance accepts such a difference but not a default radius.
    EXPECT_NEAR(pasted->getFloatParam("Radius"), 0.3, 1e-6);
    ExpectListStep(s, true, "timeline effect paste");
}

TEST_F(ListTest, CaptionOfSubKindFourCopiesAsAPlainCaption)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 4 * kSecond));
    CJNVideoTrack* track = timeline->appendVideoTrack();
    CJNTrackCaption* caption = AddCaption(track, 0, kSecond, QStringLiteral("four"), 2);
    ASSERT_NE(caption, nullptr);
    list->rebuildRows(timeline);
    // The model makes no such block: one is placed by hand over the caption's carrier.
    CJNTrackWidget* row = RowsOfKind(VideoRow).first();
    auto* block = new CJNEffectClipWidget(2, JNBlockKind_Caption2);
    // The copy takes the caption's text from the bound object, so the hand-made block has to be
    // bound before it is selected.
    block->setBoundObject(caption);
    block->setTimes(0, 1000, 1000);
    block->setClipIndex(0);
    row->addClipWidget(block, true);
    Select(block);
    list->copySelectedClip();
    const SJNClipboardItem item = undotest::Manager().clipboardItems().first();
    EXPECT_EQ(item.kind, 2);
    // The copy turns this block kind into the plain caption kind, so the paste places it as it
    // would any other caption.
    EXPECT_EQ(item.subKind, JNBlockKind_Caption);
    EXPECT_EQ(item.text, QStringLiteral("four"));
    // The item names the transparent picture as its media, which is what the carrier clip of a
    // pasted caption shows.
    EXPECT_EQ(item.mediaPath, undotest::Manager().transparentImagePath());
}

// An item the engine refuses leaves nothing: no carrier clip, no track made for it, no step.
TEST_F(ListTest, RefusedItemsLeaveNothingAndRecordNothing)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, 4 * kSecond));
    // One clip at 3 s makes the row free for the paste at 0 s and busy for the one at 3 s, so both
    // ways of finding a place are tried with each item.
    CJNVideoTrack* track = VideoTrackWithClipsAt({3});
    undotest::Manager().saveCurrentOperation(QStringLiteral("start"));
    list->rebuildRows(timeline);

    SJNClipboardItem compound = EffectItem(JNBlockKind_CompoundCaption, 1000);
    compound.packageId = QStringLiteral("no-such-package");
    SJNClipboardItem sticker = EffectItem(JNBlockKind_Sticker, 1000);
    sticker.packageId = QStringLiteral("no-such-sticker");
    sticker.secondText = QStringLiteral("/nowhere/no-such-sticker.animatedsticker");
    SJNClipboardItem video = MediaItem(0, QStringLiteral("/nowhere/missing.mp4"), 1000);
    SJNClipboardItem effect = EffectItem(JNBlockKind_TimelineEffect, 1000);
    effect.packageId = QStringLiteral("no-such-effect");
    for (const SJNClipboardItem& item : {compound, sticker, video, effect}) {
        // Into the free video row, and into a new row (the video row is busy at 3 s).
        for (const int64_t t : {int64_t(0), int64_t(3000)}) {
            const SStep s = Begin();
            // Counted before each paste, because a track made for an item must be gone again once
            // that item is refused.
            const int videoTracks = int(timeline->videoTrackCount());
            Paste(item, t, 1);
            EXPECT_EQ(list->lastPastePlacedCount(), 0) << item.subKind << " at " << t;
            // The one clip is the setup's at 3 s. A carrier goes in before its caption or sticker,
            // so a refusal has to take it out again.
            EXPECT_EQ(track->clipCount(), 1) << "carrier left, kind " << item.subKind;
            EXPECT_EQ(timeline->videoTrackCount(), videoTracks) << "track left, kind " << item.subKind;
            ExpectListStep(s, false, "refused item");
        }
    }
}

TEST_F(ListTest, PasteWithoutAMainTimelineOrItemsChangesNothing)
{
    ASSERT_TRUE(main->appendClipWithTrim(indexed, 0, kSecond));
    list->rebuildRows(timeline);
    const SStep s = Begin();
    // Calls the list directly with no items at all. The answer is -1, and the placed count must
    // read 0 rather than keep a value from an earlier paste.
    EXPECT_EQ(list->pasteClipboardItems(0, {}, 0, false, false), -1);
    EXPECT_EQ(list->lastPastePlacedCount(), 0);
    // Whatever the variable's name says, this is a speech caption item, a kind the paste does not
    // place.
    SJNClipboardItem transition = EffectItem(JNBlockKind_SpeechCaption, 1000);
    EXPECT_EQ(Paste(transition, 0), -1);
    EXPECT_EQ(list->lastPastePlacedCount(), 0);
    ExpectListStep(s, false, "nothing to paste");
    // Copy without a selection keeps the clipboard.
    SJNClipboardItem kept = MediaItem(0, indexed, 1000);
    // Puts a known item on the clipboard first, so that a copy which cleared or replaced it would
    // be noticed below.
    ASSERT_TRUE(undotest::Manager().copyClip(kept, main, 0, true));
    model->setSelectedClipWidget(nullptr);
    list->copySelectedClip();
    EXPECT_EQ(undotest::Manager().clipboardItems().size(), 1);
    EXPECT_EQ(undotest::Manager().clipboardItems().first().mediaPath, indexed);
}

} // namespace
} // namespace listtest
