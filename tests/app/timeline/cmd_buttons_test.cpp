// Which edit buttons and block-menu entries a selection and the needle enable, where the menus open,
// and the menus' dispatch when a translator renders their texts.

#include "tests/app/timeline/cmd_fixture.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QTranslator>

using namespace cmdtest;

namespace {

// The block the case selects.
enum Target { None, Video, Image, Caption, Audio };

// One row of the table: the test selects the target's block, puts the needle at needleMs and
// compares the buttons with the five flags.
struct SEnablingCase
{
    const char* name;
    Target target;
    // Must be a frame's start cut to whole milliseconds, because the test asserts that the needle
    // reports this very value back. Frames here last 33.33 ms, so frame 2 is 66, frame 4 is 133
    // and frame 116 is 3866.
    int64_t needleMs;
    // clipTools stands for the trim, mirror and rotate buttons together and deleteCopy for delete
    // and copy, so a case cannot expect different states within a group.
    bool split, freeze, upend, clipTools, deleteCopy;
};

// Main row: a 4 s video [0, 4000] ms and an image [4000, 8000]; a caption [1000, 3000] on a video
// row above it; a sound [0, 4000] on an audio row below.
const SEnablingCase kEnablingCases[] = {
    {"video, needle inside", Video, 133, true, true, true, true, true},
    {"video, needle under 100 ms after its start", Video, 66, false, true, true, true, true},
    {"video, needle on its start", Video, 0, false, true, true, true, true},
    {"video, needle on its end", Video, 4000, false, false, true, true, true},
    {"video, needle 134 ms before its end", Video, 3866, true, true, true, true, true},
    {"video, needle 67 ms before its end", Video, 3933, false, true, true, true, true},
    {"image", Image, 6000, true, false, false, true, true},
    {"caption: the main row's block under the needle decides the split", Caption, 2000, true, false, false, false,
     true},
    {"caption, the main row's block too short there", Caption, 4033, false, false, false, false, true},
    {"sound", Audio, 2000, true, false, false, false, true},
    {"sound, needle past it, main row block too short there", Audio, 4033, false, false, false, false, true},
    {"nothing selected", None, 2000, true, false, false, false, false},
    {"nothing selected, nothing under the needle", None, 8500, false, false, false, false, false},
};

// Adds one timeline holding each kind of block and a right-click helper that reports the popup, so
// the button and menu tests share the same row layout.
class CommandButtonsTest : public CommandsTest
{
public:
    // The ASSERT macros leave only this function when they fail, so a caller has to check
    // HasFatalFailure() before it touches the blocks.
    void LoadAllKinds()
    {
        ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
        ASSERT_NE(main->appendClipWithTrim(image, 0, 4 * kSecond), nullptr);
        CJNVideoTrack* upper = AddVideoTrack();
        ASSERT_NE(upper, nullptr);
        ASSERT_NE(AddCaption(upper, kSecond, 2 * kSecond, QStringLiteral("words")), nullptr);
        CJNAudioTrack* sound = timeline->appendAudioTrack();
        ASSERT_NE(sound, nullptr);
        ASSERT_NE(sound->appendClipWithTrim(audio, 0, 4 * kSecond), nullptr);
        // The order from top to bottom is set before LoadRows() builds the rows. BlockOf() relies
        // on it: captions in row 1, the main row in 2, sound in 3.
        upper->uiIndex = 1;
        main->uiIndex = 2;
        sound->uiIndex = 3;
        LoadRows();
        // The three track rows sit at indices 1 to 3, and a null row at either end makes five.
        ASSERT_EQ(List()->count(), 5);
        ASSERT_EQ(MainRow()->clipWidgets().size(), 2);
        ASSERT_EQ(List()->trackRowAt(1)->clipWidgets().size(), 1);
        ASSERT_EQ(List()->trackRowAt(3)->clipWidgets().size(), 1);
    }
    // Looks the block up on each call instead of keeping pointers, as a rebuild of the rows may
    // replace the widgets. The indices fit only the layout of LoadAllKinds(). None gives null,
    // which Select() takes as clearing the selection.
    CJNClipWidget* BlockOf(Target target) const
    {
        switch (target) {
        case Video:
            return MainRow()->clipWidgets().value(0);
        case Image:
            return MainRow()->clipWidgets().value(1);
        case Caption:
            return List()->trackRowAt(1)->clipWidgets().value(0);
        case Audio:
            return List()->trackRowAt(3)->clipWidgets().value(0);
        default:
            return nullptr;
        }
    }

    // Right-clicks as the list reports it: point is the selected block's top-left on the screen, or
    // the cursor without a selection. Answers the menu that opened (null for none) and what its
    // entries said while it was open.
    QMenu* RightClick(const QPoint& point, const QPoint& cursor, QHash<QString, bool>* enabled = nullptr)
    {
        // No hover preview: the cursor crossing the rows would seek the engine on every move.
        Button("btn_hoverLineSwitch")->setChecked(false);
        // The cursor is placed apart from the reported point because the widget decides by the
        // cursor whether the click hit the selected block. That lets a test pass the block's
        // corner and still click beside it.
        QCursor::setPos(cursor);
        QMenu* opened = nullptr;
        // The entries are read while the menu is open and keyed by the id in their data, not by
        // their text, so a translation would not change the keys. Separators carry no id and are
        // skipped.
        auto watch = WatchPopup([&](QMenu* menu) {
            opened = menu;
            if (enabled)
                for (QAction* action : menu->actions())
                    if (!action->isSeparator())
                        enabled->insert(action->data().toString(), action->isEnabled());
        });
        widget->onRightButtonClicked(point);
        // A menu that did not open leaves nothing for the watch.
        Pump(100);
        // Still null when the watch saw no popup, which is how the callers check that a click was
        // refused.
        return opened;
    }
};

} // namespace

// Runs the whole table on one loaded timeline; the cases only move the needle and the selection,
// so they don't depend on each other's edits.
TEST_F(CommandButtonsTest, SelectionAndNeedleEnableTheEditButtons)
{
    LoadAllKinds();
    ASSERT_FALSE(HasFatalFailure());
    for (const SEnablingCase& c : kEnablingCases) {
        SCOPED_TRACE(c.name);
        // The selection is dropped first, so that selecting the block below is a real change in
        // each case that has a target, even when the previous case used the same block.
        Select(nullptr);
        SetNeedle(c.needleMs);
        // Stops a case whose time is not on a frame, since its expectations would then be checked
        // at another time than the table says.
        ASSERT_EQ(widget->needleTimeMs(), c.needleMs) << "the needle's frame";
        Select(BlockOf(c.target));
        // For a video on the main row the split needs some distance to both edges: 133 ms after
        // the start passes, 66 does not; 134 ms before the end passes, 67 does not.
        EXPECT_EQ(Button("btn_splite")->isEnabled(), c.split);
        // Freeze has no such margin at the start: it is allowed at 0 and at 3933 and refused only
        // at the end, 4000.
        EXPECT_EQ(Button("btn_freeze")->isEnabled(), c.freeze);
        EXPECT_EQ(Button("btn_upend")->isEnabled(), c.upend);
        for (const char* name : {"btn_trim", "btn_mirror", "btn_rotate"})
            EXPECT_EQ(Button(name)->isEnabled(), c.clipTools) << name;
        for (const char* name : {"btn_del", "btn_copy"})
            EXPECT_EQ(Button(name)->isEnabled(), c.deleteCopy) << name;
    }
}

// The block is selected once and only the needle moves afterwards, so the buttons have to follow
// the needle without a new selection.
TEST_F(CommandButtonsTest, NeedleMovesReEnableSplitAndFreeze)
{
    LoadAllKinds();
    ASSERT_FALSE(HasFatalFailure());
    Select(BlockOf(Video));
    SetNeedle(2000);
    EXPECT_TRUE(Button("btn_splite")->isEnabled());
    EXPECT_TRUE(Button("btn_freeze")->isEnabled());
    // 4000 is both the video's end and the image's start, so a split there would leave an empty
    // piece, and the selected video has no picture to freeze.
    SetNeedle(4000);
    EXPECT_FALSE(Button("btn_splite")->isEnabled());
    EXPECT_FALSE(Button("btn_freeze")->isEnabled());
    SetNeedle(5000); // the image's time: the main row's block there allows a split
    EXPECT_TRUE(Button("btn_splite")->isEnabled());
    // Freeze goes by the selected video, which ended at 4000, while the split goes by the image
    // [4000, 8000] under the needle.
    EXPECT_FALSE(Button("btn_freeze")->isEnabled());
}

TEST_F(CommandButtonsTest, AFreezeFrameIsNeitherReversedNorFrozenAgain)
{
    ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
    ASSERT_TRUE(main->insertFreezeFrame(0, kSecond));
    LoadRows();
    CJNClipWidget* still = nullptr;
    // The still is found by its freeze flag rather than by its index, so the test does not depend
    // on where the insertion puts it.
    for (CJNClipWidget* block : MainRow()->clipWidgets()) {
        auto* clip = qobject_cast<CJNVideoClip*>(MainRow()->clipOfBlock(block));
        if (clip && clip->isClipFreezeFrameEnabled())
            still = block;
    }
    ASSERT_NE(still, nullptr);
    // Half a second into the still, away from its start, so the refusals below come from the block
    // being a still and not from the needle's place.
    SetNeedle(still->startTime() + 500);
    Select(still);
    EXPECT_FALSE(Button("btn_upend")->isEnabled());
    EXPECT_FALSE(Button("btn_freeze")->isEnabled());
    // Mirroring stays allowed, which shows that the still is refused only certain tools and is not
    // treated as a block without tools.
    EXPECT_TRUE(Button("btn_mirror")->isEnabled());
}

TEST_F(CommandButtonsTest, TheBlockMenuOpensOverTheSelectionOnlyAndOffersItsKindsEntries)
{
    LoadAllKinds();
    ASSERT_FALSE(HasFatalFailure());
    struct SMenuCase
    {
        Target target;
        int64_t needleMs;
        QHash<QString, bool> expected;
    };
    // Entries that each kind of block offers; with() adds them to the six that differ, giving the
    // nine ids a case expects.
    const QHash<QString, bool> common{{"Cut", true}, {"Copy", true}, {"Delete", true}};
    // Takes its argument by value, so the additions go into a copy that belongs to the case.
    auto with = [&](QHash<QString, bool> more) {
        for (auto it = common.begin(); it != common.end(); ++it)
            more.insert(it.key(), it.value());
        return more;
    };
    const SMenuCase cases[] = {
        // A video without sound: no audio separation; Freeze follows the button.
        {Video, 2000,
         with({{"AVSplite", false}, {"Freeze", true}, {"Upend", true}, {"Mirror", true}, {"Rotate", true},
               {"Trim", true}})},
        // An image: the menu still offers Upend, never Freeze.
        {Image, 6000,
         with({{"AVSplite", false}, {"Freeze", false}, {"Upend", true}, {"Mirror", true}, {"Rotate", true},
               {"Trim", true}})},
        {Caption, 2000,
         with({{"AVSplite", false}, {"Freeze", false}, {"Upend", false}, {"Mirror", false}, {"Rotate", false},
               {"Trim", false}})},
    };
    for (const SMenuCase& c : cases) {
        SCOPED_TRACE(int(c.target));
        SetNeedle(c.needleMs);
        CJNClipWidget* block = BlockOf(c.target);
        Select(block);
        // The corner is turned into screen coordinates because both the cursor and the reported
        // click point use them.
        const QPoint topLeft = block->mapToGlobal(QPoint(0, 0));
        QHash<QString, bool> entries;
        ASSERT_NE(RightClick(topLeft, topLeft + QPoint(3, 3), &entries), nullptr);
        // Whole hashes are compared, so a missing or an additional entry fails just as a wrong
        // state does.
        EXPECT_EQ(entries, c.expected);
        // Both far edges belong to the block's rectangle; one pixel beyond them does not.
        EXPECT_NE(RightClick(topLeft, topLeft + QPoint(block->width(), block->height())), nullptr);
        // For a block 100 pixels wide the cursor offset 100 still opens the menu and 101 does not.
        EXPECT_EQ(RightClick(topLeft, topLeft + QPoint(block->width() + 1, 3)), nullptr);
        EXPECT_EQ(RightClick(topLeft, topLeft + QPoint(3, -1)), nullptr);
    }
}

TEST_F(CommandButtonsTest, TheBlockMenuOffersAudioSeparationForAVideoWithSound)
{
    const QString withSound = VideoWithSound();
    // Without a sound file there is nothing to test, so an empty path stops here and not in a less
    // clear failure later.
    ASSERT_FALSE(withSound.isEmpty());
    ASSERT_NE(main->appendClipWithTrim(withSound, 0, 3 * kSecond), nullptr);
    LoadRows();
    CJNClipWidget* block = MainRow()->clipWidgets().value(0);
    ASSERT_NE(block, nullptr);
    Select(block);
    const QPoint topLeft = block->mapToGlobal(QPoint(0, 0));
    QHash<QString, bool> entries;
    ASSERT_NE(RightClick(topLeft, topLeft + QPoint(3, 3), &entries), nullptr);
    // value() answers false for an unknown id, so this also fails if the entry is absent from the
    // menu.
    EXPECT_TRUE(entries.value("AVSplite"));
}

TEST_F(CommandButtonsTest, WithoutSelectionARightClickOpensThePasteMenuAtTheClicksTime)
{
    LoadAllKinds();
    ASSERT_FALSE(HasFatalFailure());
    Select(nullptr);
    // The x comes from the model's own mapping of 2500 ms, so it stays right at any zoom. Without
    // a selection the reported point is the cursor itself, hence the same point twice below.
    const QPoint cursor = widget->mapToGlobal(QPoint(Model()->timeToViewX(2500), 200));
    QMenu* menu = RightClick(cursor, cursor);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().size(), 1);
    // Compares the action itself, not its text, so the menu must hold the same object that
    // findMenuAction() hands out.
    EXPECT_EQ(menu->actions().value(0), widget->findMenuAction(QStringLiteral("Paste")));
}

TEST_F(CommandButtonsTest, MenusKeepTheirOrderShortcutsAndStartStates)
{
    // enabled is the state before any rows are loaded or a menu is opened: cut, copy and delete
    // start enabled, the rest start disabled.
    struct SEntry
    {
        const char* id;
        const char* text;
        const char* shortcut;
        bool enabled;
    };
    // Each action is found by its id and shows plain words.
    const SEntry entries[] = {
        {"Cut", "Cut", "Ctrl+X", true},        {"Copy", "Copy", "Ctrl+C", true},
        {"Delete", "Delete", "Del", true},     {"AVSplite", "Separate audio", "", false},
        {"Freeze", "Freeze frame", "", false}, {"Upend", "Reverse", "", false},
        {"Mirror", "Mirror", "", false},       {"Rotate", "Rotate", "", false},
        {"Trim", "Crop", "", false},           {"Paste", "Paste", "Ctrl+V", false}};
    QMenu* block = nullptr;
    for (const SEntry& e : entries) {
        SCOPED_TRACE(e.id);
        QAction* action = widget->findMenuAction(QString::fromLatin1(e.id));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QString::fromLatin1(e.text));
        // An empty string makes an empty key sequence, which equals that of an action without a
        // shortcut.
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(e.shortcut)));
        EXPECT_EQ(action->isEnabled(), e.enabled);
        // The block menu is reached as the parent of its Cut action.
        if (!block && QString::fromLatin1(e.id) == QLatin1String("Cut"))
            block = qobject_cast<QMenu*>(action->parent());
    }
    ASSERT_NE(block, nullptr);
    const QList<QAction*> actions = block->actions();
    // Nine entries and one separator; Paste belongs to the other menu. The separator at index 3
    // parts Cut, Copy and Delete from the tools, which start with AVSplite at 4.
    ASSERT_EQ(actions.size(), 10);
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->data().toString(), QStringLiteral("AVSplite"));
}

namespace {

// Renders every text of the timeline widget in brackets, as another language would.
class CBracketTranslator : public QTranslator
{
public:
    // A null string for other contexts tells Qt that there is no translation here, so those texts
    // stay as they are.
    QString translate(const char* context, const char* source, const char* = nullptr, int = -1) const override
    {
        if (qstrcmp(context, "CJNTimeLineWidget") != 0 || !source)
            return QString();
        return QStringLiteral("[%1]").arg(QString::fromLatin1(source));
    }
    // No translation file is loaded, so the base class would report empty and installTranslator()
    // would answer false, failing the assert in the test.
    bool isEmpty() const override { return false; }
};

} // namespace

// The texts differ from the ids here, so an entry dispatched by its shown text would do nothing
// and its expected step would be missing.
TEST_F(CommandButtonsTest, TranslatedMenusStillDispatchEveryEntry)
{
    CBracketTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    // The widget is made while the translator is installed, as in a translated editor.
    widget.reset();
    // The order matters: the old widget goes first, then the shared manager, and only then is the
    // new widget made, so it starts without the old one's state.
    CJNTimelineWidgetManager::destroyInstance();
    widget = std::make_unique<CJNTimeLineWidget>(nullptr, &host);
    widget->resize(1144, 600);
    widget->show();
    Pump();
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(main->appendClipWithTrim(image, 0, kSecond), nullptr);
    LoadRows();

    QAction* paste = widget->findMenuAction(QStringLiteral("Paste"));
    ASSERT_NE(paste, nullptr);
    EXPECT_EQ(paste->text(), QStringLiteral("[Paste]"));
    QAction* remove = widget->findMenuAction(QStringLiteral("Delete"));
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), QStringLiteral("[Delete]"));

    // Delete through the translated entry.
    Select(MainRow()->clipWidgets().value(1));
    // Triggers the action itself, so the test covers the path from the entry to the command
    // without opening a menu.
    ExpectStep("deleteClip", [&] { remove->trigger(); });
    EXPECT_EQ(Main()->clipCount(), 2);

    // Copy, then Paste through the translated entries: the paste lands.
    Select(MainRow()->clipWidgets().value(0));
    widget->findMenuAction(QStringLiteral("Copy"))->trigger();
    ASSERT_TRUE(Manager().hasClipboardItem());
    paste->setEnabled(true); // the main window does this while the clipboard holds an item
    // Counted before the paste, because the test asks only that one more clip exists, not on which
    // row it lands.
    const int clips = VideoClipCount();
    ExpectStep("paste clip", [&] { paste->trigger(); });
    EXPECT_EQ(VideoClipCount(), clips + 1);

    // Removed while the local translator still exists. If an ASSERT above returns early,
    // QTranslator's own destructor removes it.
    QCoreApplication::removeTranslator(&translator);
}
