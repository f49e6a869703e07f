// The speed panel on the real engine through the panel host: the preset file and its loader (the
// embedded file rebuilt from its key points, broken files), choosing presets, opening the curve tab
// (which writes nothing), a curve the clip refuses, the time line both ways, one undo step per
// gesture with undo, and a page whose clip died.

#include "tests/app/panels/pages_test_support.h"
#include "tests/app/panels/panel_host_fixture.h"
#include "tests/support/media_fixtures.h"

#include "app/panels/jn_base_speed_panel.h"
#include "app/panels/jn_curve_speed_widget.h"
#include "app/panels/jn_speed_curve_text.h"
#include "app/panels/jn_speed_edit_panel.h"
#include "app/widgets/common/jn_shell_resources.h"
#include "app/widgets/lists/jn_icon_item.h"
#include "app/widgets/lists/jn_list_widget.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>

#include <cmath>
#include <vector>

using paneltest::Manager;

namespace {

using KeyPoints = std::vector<std::pair<double, double>>;

// The presets as x:speed key points, by id.
const std::vector<std::pair<int, KeyPoints>>& PresetTable()
{
    // Ordered by id from 1, so PresetTable()[n] holds id n + 1: the montage tests use index 1 for
    // preset 2. Id 1 has no key points and therefore an empty text. The table is built at the
    // first call and shared by reference afterwards.
    static const std::vector<std::pair<int, KeyPoints>> table = {
        {1, {}},
        {2, {{0.0, 0.9}, {0.1, 0.9}, {0.5, 7.0}, {0.7, 0.4}, {0.8, 1.0}, {1.0, 1.0}}},
        {3,
         {{0.0, 1.0},
          {0.05, 1.0},
          {0.35, 5.5},
          {0.45, 0.5},
          {0.55, 0.5},
          {0.65, 5.5},
          {0.95, 1.0},
          {1.0, 1.0}}},
        {4, {{0.0, 5.3}, {0.4, 5.3}, {0.45, 0.5}, {0.55, 0.5}, {0.6, 5.3}, {1.0, 5.3}}},
        {5, {{0.0, 0.63}, {0.45, 0.63}, {0.5, 5.9}, {0.55, 0.63}, {1.0, 0.63}}},
        {6, {{0.0, 5.2}, {0.4, 5.2}, {0.6, 1.0}, {1.0, 1.0}}},
        {7, {{0.0, 1.0}, {0.4, 1.0}, {0.6, 5.2}, {1.0, 5.2}}},
    };
    return table;
}

// A number as the preset file writes it: rounded to two decimals, a final zero dropped.
QString PresetNumber(double value)
{
    // One zero at most is dropped, so a decimal always remains: 7 gives "7.00" and then "7.0", 0.1
    // gives "0.1", and 0.63 stays as it is.
    QString text = QString::number(value, 'f', 2);
    if (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text;
}

// Each key point followed by its handles, a third of the way to the neighbouring key point.
QString PresetText(const KeyPoints& points)
{
    // Stays empty when there are no key points, which is the text expected for id 1.
    QString text;
    const size_t count = points.size();
    for (size_t i = 0; i < count; ++i) {
        const double x = points[i].first;
        // The last point has no next neighbour and the first has no previous one. The 0 stands in
        // for the missing distance and keeps the index inside the vector.
        const double toNext = i + 1 < count ? points[i + 1].first - x : 0;
        const double fromPrev = i > 0 ? x - points[i - 1].first : 0;
        // An end point mirrors the handle of its inner side. With key points at 0 and 0.1 the
        // first handle distance is 0.0333, so the first point gets handles at -0.03 and 0.03. The
        // point at 0.1, with its next neighbour at 0.5, gets 0.07 and 0.23.
        const double left = i == 0 ? x - toNext / 3 : x - fromPrev / 3;
        const double right = i == count - 1 ? x + fromPrev / 3 : x + toNext / 3;
        // The order key point, left handle, right handle is what KeyPointsOf() relies on when it
        // steps by three. Handles take the speed of their key point, so the curve is level where
        // it passes through one.
        for (const double at : {x, left, right})
            text += QStringLiteral("(%1,%2)").arg(PresetNumber(at), PresetNumber(points[i].second));
    }
    return text;
}

// The key points (every third group) of a curve text, as numbers.
KeyPoints KeyPointsOf(const QString& text)
{
    KeyPoints points;
    // Splitting at the closing bracket leaves an empty last part, which SkipEmptyParts drops. Each
    // group then still has its opening bracket, which mid(1) removes.
    const QStringList groups = text.split(QLatin1Char(')'), Qt::SkipEmptyParts);
    for (int i = 0; i < groups.size(); i += 3) {
        const QStringList numbers = groups.at(i).mid(1).split(QLatin1Char(','));
        // value() gives an empty string for a missing number, which reads as 0, so a malformed
        // text shows up as a wrong key point and not as a crash.
        points.emplace_back(numbers.value(0).toDouble(), numbers.value(1).toDouble());
    }
    return points;
}

// The key points with x laid over [0, 1] (the engine writes x in its own units).
KeyPoints Normalised(KeyPoints points)
{
    // Without two points there is no range to divide by, so the copy is returned as it came.
    if (points.size() < 2)
        return points;
    // First x and range are copied before the loop, because the loop overwrites the front point
    // they come from.
    const double first = points.front().first;
    const double range = points.back().first - first;
    for (auto& point : points)
        point.first = (point.first - first) / range;
    return points;
}

void ExpectKeyPointsNear(const KeyPoints& actual, const KeyPoints& expected, double xTolerance,
                         double yTolerance)
{
    // Guards the indexing below. A fatal assertion leaves this helper but not the test that called
    // it, so the caller carries on after a size mismatch.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, xTolerance) << "key point " << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, yTolerance) << "key point " << i;
    }
}

// ---------------------------------------------------------------------------------------------------
// The preset file

TEST(SpeedPresetFile, EachTextIsRebuiltFromItsKeyPoints)
{
    QFile file(QStringLiteral(":/res/speed.json"));
    // A resource path is looked up at open(), not when the QFile is constructed, which is why this
    // call can stand between the two.
    ensureShellResources();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n")) << "CRLF line ends";
    // Keeps the comparison above from passing on a file without line ends, where both counts would
    // be 0.
    EXPECT_GT(bytes.count("\r\n"), 10);

    CJNSpeedEditPanel panel;
    ASSERT_TRUE(panel.loadSpeedPresets(QStringLiteral(":/res/speed.json")));
    // Together with the contains() check for each of the seven table ids, this size means that the
    // loader produced no other id.
    ASSERT_EQ(panel.presets().size(), 7);
    for (const auto& [id, points] : PresetTable()) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(panel.presets().contains(id));
        EXPECT_EQ(panel.presets().value(id), PresetText(points));
    }
    // The entry exists, as the loop has checked with contains(). value() alone could not tell an
    // empty text from a missing one.
    EXPECT_TRUE(panel.presets().value(1).isEmpty());
    // Written out by hand so that the number form and the handle order are also checked without
    // going through PresetText().
    EXPECT_TRUE(panel.presets().value(2).startsWith(
        QStringLiteral("(0.0,0.9)(-0.03,0.9)(0.03,0.9)(0.1,0.9)(0.07,0.9)(0.23,0.9)(0.5,7.0)")));
    const QString names = QString::fromUtf8(bytes);
    // The names have to appear as plain UTF-8 with one space after the colon. JSON escapes or
    // other spacing would fail here even though a parser would read the same name.
    for (const char* name : {"自定义", "蒙太奇", "英雄时刻", "子弹时间", "跳接", "闪进", "闪出"})
        EXPECT_TRUE(names.contains(QStringLiteral("\"name\": \"%1\"").arg(QString::fromUtf8(name)))) << name;
}

// The presets write "0.0", the editor "0.00": both read to the same curve.
TEST(SpeedPresetFile, TheEditorReadsBothNumberForms)
{
    for (const auto& [id, points] : PresetTable()) {
        if (points.empty())
            continue;
        SCOPED_TRACE(id);
        const QString preset = PresetText(points);
        const QVector<QPointF> read = JNReadSpeedCurveText(preset, 400);
        // The 1/400 undoes the 400 given to the reader, so x is written as 0 to 1 again and can be
        // compared with the table directly.
        const QString rewritten = JNWriteSpeedCurveText(read, 1.0 / 400);
        // Makes the next checks meaningful: the two texts must differ as strings and still read to
        // the same points.
        EXPECT_NE(rewritten, preset);
        EXPECT_TRUE(rewritten.startsWith(QStringLiteral("(0.00,")));
        EXPECT_EQ(JNReadSpeedCurveText(rewritten, 400), read);
        // Two decimals can be off by half a hundredth, hence 0.005 in both directions.
        ExpectKeyPointsNear(KeyPointsOf(rewritten), points, 0.005, 0.005);
    }
}

// One broken file and its full outcome. The field loads is the loader's return value and says
// nothing about how many presets came out: a file can load and give none.
struct SBrokenFile
{
    const char* what;
    const char* content; // nullptr: no file
    bool loads;
    std::vector<std::pair<int, const char*>> presets;
};

TEST(SpeedPresetFile, BrokenFiles)
{
    // A readable file with a JSON object at its root counts as loaded. An element without all
    // three keys as strings is skipped and the ones after it are still read. An empty
    // speedOriginal is a valid string and is kept. The enumType text is read as an integer: "two"
    // gives 0 and is filed under id 0, " 7 " gives 7.
    const SBrokenFile rows[] = {
        {"no file", nullptr, false, {}},
        {"empty file", "", false, {}},
        {"not JSON", "{\"BezierCurve\": [", false, {}},
        {"root is an array", "[{\"name\":\"a\",\"speedOriginal\":\"x\",\"enumType\":\"2\"}]", false, {}},
        {"no BezierCurve", "{\"Curves\": []}", true, {}},
        {"BezierCurve not an array", "{\"BezierCurve\": {\"name\":\"a\"}}", true, {}},
        {"elements that are no object",
         "{\"BezierCurve\": [1, \"a\", null, [], "
         "{\"name\":\"a\",\"speedOriginal\":\"(1,1)\",\"enumType\":\"3\"}]}",
         true,
         {{3, "(1,1)"}}},
        {"a key missing",
         "{\"BezierCurve\": [{\"name\":\"a\",\"speedOriginal\":\"(1,1)\"},"
         "{\"speedOriginal\":\"(2,2)\",\"enumType\":\"2\"},"
         "{\"name\":\"c\",\"enumType\":\"4\"},"
         "{\"name\":\"d\",\"speedOriginal\":\"(5,5)\",\"enumType\":\"5\"}]}",
         true,
         {{5, "(5,5)"}}},
        {"values that are no string",
         "{\"BezierCurve\": [{\"name\":1,\"speedOriginal\":\"(1,1)\",\"enumType\":\"2\"},"
         "{\"name\":\"b\",\"speedOriginal\":null,\"enumType\":\"3\"},"
         "{\"name\":\"c\",\"speedOriginal\":\"(4,4)\",\"enumType\":4},"
         "{\"name\":\"d\",\"speedOriginal\":\"\",\"enumType\":\"6\"}]}",
         true,
         {{6, ""}}},
        {"enumType not an integer",
         "{\"BezierCurve\": [{\"name\":\"a\",\"speedOriginal\":\"(9,9)\",\"enumType\":\"two\"},"
         "{\"name\":\"b\",\"speedOriginal\":\"(7,7)\",\"enumType\":\" 7 \"}]}",
         true,
         {{0, "(9,9)"}, {7, "(7,7)"}}},
        {"the later of one id wins",
         "{\"BezierCurve\": [{\"name\":\"a\",\"speedOriginal\":\"(1,1)\",\"enumType\":\"2\"},"
         "{\"name\":\"b\",\"speedOriginal\":\"(2,2)\",\"enumType\":\"2\"}]}",
         true,
         {{2, "(2,2)"}}},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const SBrokenFile& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = dir.filePath(QStringLiteral("speed.json"));
        // The rows share one path, so the previous file has to go or the row without a file would
        // depend on its place in the table.
        QFile::remove(path);
        if (row.content) {
            // The inner scope closes the file, which flushes it, before the panel reads the path.
            // Opening for writing also creates the file, so the "" row tests an existing empty
            // file and nullptr a missing one.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.content);
        }
        // Recorder and panel are new for each row, so neither messages nor presets from an earlier
        // row can satisfy this one.
        pagestest::LogRecorder log;
        CJNSpeedEditPanel panel;
        EXPECT_EQ(panel.loadSpeedPresets(path), row.loads);
        ASSERT_EQ(panel.presets().size(), int(row.presets.size()));
        // The "absent" default keeps a missing id apart from one stored with an empty text, as the
        // row with id 6 expects.
        for (const auto& [id, text] : row.presets)
            EXPECT_EQ(panel.presets().value(id, QStringLiteral("absent")), QLatin1String(text)) << id;
        // The message belongs to a file that cannot be opened. Broken JSON makes the loader return
        // false as well, but without this message.
        EXPECT_EQ(log.text().contains(QStringLiteral("speed json file failed!")), row.content == nullptr);
    }
}

// ---------------------------------------------------------------------------------------------------
// The panel on clips, through the host

// Shown translations, so that a stored name shows which form was written.
class ShownNames : public QTranslator
{
public:
    // A QTranslator that has loaded no file counts as empty, and installTranslator() then returns
    // false and sends no language change event.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // A null string tells Qt to look further and finally use the source text, so other
        // contexts keep their normal words. In the panel's own context "Montage" becomes
        // «Montage».
        if (qstrcmp(context, "CJNSpeedEditPanel") != 0)
            return QString();
        return QStringLiteral("«%1»").arg(QLatin1String(source));
    }
};

// Puts the speed panel of the clip page under test. ShowClip() comes first in most tests because
// it sets speed, which the small accessors dereference. After an undo or redo, Reselect() gives
// the page the rebuilt clip.
class SpeedPanel : public paneltest::PanelHostTest
{
public:
    void SetUp() override
    {
        PanelHostTest::SetUp();
        // A fatal failure in the base SetUp() returns from that function alone, so it has to be
        // asked for here before host is used.
        if (HasFatalFailure())
            return;
        host->resize(445, 700);
        // The tests ask isVisible() on the curve widget, which is false for every child of a
        // window that is not shown.
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    void TearDown() override
    {
        // Removed before the base tears down and while the object still exists, so the marked
        // names reach neither the teardown nor the next test.
        if (translator)
            QCoreApplication::removeTranslator(translator.get());
        PanelHostTest::TearDown();
    }

    // A clip on the main row, shown, its speed tab open (init and setClip as the clip page does).
    CJNClip* ShowClip(int64_t trimIn = 0, int64_t trimOut = 3 * undotest::kSecond, const QString& file = {})
    {
        CJNClip* clip = main->appendClipWithTrim(file.isEmpty() ? video : file, trimIn, trimOut);
        // A function that returns a value cannot use ASSERT. The null is therefore handled below
        // and returned, and the callers assert on it.
        EXPECT_NE(clip, nullptr);
        Baseline();
        Show(main, clip ? clip->getIndex() : 0);
        page->tabButton(2)->click();
        speed = page->speedPanel();
        return clip;
    }

    // Looked up in the timeline at each call, because undo and redo rebuild the clip wrappers and
    // a kept pointer would be stale.
    CJNClip* MainClip() const { return timeline->getVideoTrackByIndex(1)->getClipByIndex(0); }
    QPushButton* Tab(const char* name) const { return speed->findChild<QPushButton*>(QLatin1String(name)); }
    void OpenCurveTab() { Tab("btn_CurveSpeed")->click(); }
    // Selects the first clip again as the timeline does after undo and redo rebuilt the rows.
    void Reselect()
    {
        // The track is fetched again for the same reason as the clip: main could still point to a
        // track from before the rebuild.
        main = timeline->getVideoTrackByIndex(1);
        Show(main, 0);
        page->tabButton(2)->click();
    }
    CJNCurveSpeedWidget* Curve() const { return speed->curveWidget(); }
    // An index outside the tiles gives null and not an assertion.
    CJNIconItem* Tile(int index) const { return speed->presetTiles().value(index); }
    void ClickTile(int index) { QTest::mouseClick(Tile(index), Qt::LeftButton); }
    CJNBaseItem* SelectedTile() const { return speed->presetList()->selectedItemWidget(); }

    pagestest::ModelState StateNow() const { return pagestest::ModelState::of(timeline); }

    // Borrowed from the page, not owned. It is null until ShowClip() or the test itself sets it.
    CJNSpeedEditPanel* speed = nullptr;
    std::unique_ptr<ShownNames> translator;
};

TEST_F(SpeedPanel, OpensOnTheBaseTabShowingTheClip)
{
    CJNClip* clip = ShowClip(0, 3 * undotest::kSecond);
    ASSERT_NE(clip, nullptr);
    EXPECT_TRUE(Tab("btn_BaseSpeed")->isChecked());
    EXPECT_EQ(speed->findChild<QPushButton*>(QStringLiteral("btn_reSet")), nullptr)
        << "renamed for the style";
    EXPECT_NE(speed->findChild<QPushButton*>(QStringLiteral("btn_reset")), nullptr);
    EXPECT_EQ(speed->baseSpeedPanel()->sourceSeconds(), 3.0);
    // Tile 0 is None and tiles 1 to 7 are the presets, so from 1 on a tile's index equals its
    // preset id. The other tests rely on this when they click Tile(2) and expect preset 2.
    EXPECT_EQ(speed->presetTiles().size(), 8);
    // The tiles show plain words; clips keep storing the names they always stored.
    const char* const shown[] = {"None",        "Custom",   "Montage",  "Hero time",
                                 "Bullet time", "Jump cut", "Flash in", "Flash out"};
    const char* const stored[] = {"none",       "custom",        "montage",   "heroTime",
                                  "bulletTime", "jumperConnect", "FlashInto", "FlashOut"};
    // The size is also a loop bound because the EXPECT above does not stop the test when tiles are
    // missing.
    for (int i = 0; i < 8 && i < speed->presetTiles().size(); ++i) {
        EXPECT_EQ(Tile(i)->itemName(), QLatin1String(shown[i])) << i;
        EXPECT_EQ(Tile(i)->assetItemInfo().fxName, QLatin1String(stored[i])) << i;
    }
    EXPECT_EQ(Tab("btn_BaseSpeed")->text(), QStringLiteral("Normal"));
    EXPECT_EQ(Tab("btn_CurveSpeed")->text(), QStringLiteral("Curve"));
    EXPECT_EQ(speed->presets().size(), 7) << "loaded at the first clip";
    EXPECT_EQ(speed->clip(), clip);
}

// "montage" gives the clip preset 2's key points in the editor's two-decimal form with the pitch
// kept, stores the untranslated name, and is one "speed change"; undo gives the clip back.
TEST_F(SpeedPanel, MontageGivesPresetTwoAsOneSpeedChange)
{
    translator = std::make_unique<ShownNames>();
    QCoreApplication::installTranslator(translator.get());
    CJNClip* clip = ShowClip(0, 3 * undotest::kSecond);
    ASSERT_NE(clip, nullptr);
    // Turns the pitch setting off first, so that isKeepAudioPitch() being true later can come from
    // the preset alone. Saving this as a step makes it the state that undo has to return to.
    clip->changeSpeed(1.0, false);
    Manager().saveCurrentOperation(QStringLiteral("pitch follows"));
    snapshots = 0;
    OpenCurveTab();
    EXPECT_EQ(Tile(2)->itemName(), QStringLiteral("«Montage»"));
    const pagestest::ModelState before = StateNow();

    QSignalSpy changes(speed, &CJNSpeedEditPanel::signalSpeedChange);
    QStringList applied;
    // Collects the text the widget sends out, to be compared both with the preset and with what
    // the clip ends up holding.
    QObject::connect(Curve(), &CJNCurveSpeedWidget::signalCurveSpeedChange, Curve(),
                     [&](const QString& text) { applied << text; });
    ClickTile(2);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("speed change"));
    // Fetched again so that the checks below read the clip the timeline holds now.
    clip = MainClip();
    ASSERT_EQ(applied.size(), 1);
    // The preset file has "(0.0,0.9)" here. The two-decimal form shows that the text went through
    // the editor before it was applied.
    EXPECT_TRUE(applied.at(0).startsWith(QStringLiteral("(0.00,0.90)")));
    ExpectKeyPointsNear(KeyPointsOf(applied.at(0)), PresetTable()[1].second, 0.005, 0.005);
    EXPECT_TRUE(clip->isCurveSpeed());
    EXPECT_TRUE(clip->isKeepAudioPitch());
    // Compared with the applied text and not with the table, because the clip was given the
    // rounded numbers. That allows 1e-6 here instead of 0.005. Normalised() first brings the
    // engine's x to 0 to 1.
    ExpectKeyPointsNear(Normalised(KeyPointsOf(clip->getCurvesSpeedString())), KeyPointsOf(applied.at(0)),
                        1e-6, 1e-6);
    // The installed translator would put a translated name in «», so the bare word proves that the
    // stored one did not pass through it.
    EXPECT_EQ(clip->getAttachment(QStringLiteral("curve")), QStringLiteral("montage"));
    EXPECT_TRUE(Curve()->isVisible());
    EXPECT_EQ(SelectedTile(), Tile(2));
    EXPECT_EQ(speed->currentPreset(), 2);
    // The source length stays 3 s although the curve changes how long the clip plays.
    EXPECT_EQ(Curve()->duration(), 3.0 * undotest::kSecond);
    EXPECT_NEAR(Curve()->speed(), clip->getSpeed(), 1e-6);

    // Taken before undo, as the state that redo has to bring back exactly.
    const QString after = pagestest::StableDump(timeline);
    ASSERT_FALSE(Manager().undo().isEmpty());
    EXPECT_EQ(pagestest::StableDump(timeline), before.dump);
    ASSERT_FALSE(Manager().redo().isEmpty());
    EXPECT_EQ(pagestest::StableDump(timeline), after);
}

// A stored name is read in both forms: the untranslated one written now and the shown one older
// projects hold.
TEST_F(SpeedPanel, TheStoredNameSelectsItsTileInBothForms)
{
    translator = std::make_unique<ShownNames>();
    QCoreApplication::installTranslator(translator.get());
    CJNClip* clip = ShowClip();
    ASSERT_NE(clip, nullptr);
    // The clip keeps preset 3's curve for all rows, so tile 4 for «Bullet time» and tile 0 for
    // "none" must come from the stored name and not from the shape of the curve.
    ASSERT_TRUE(clip->changeCurvesVariableSpeed(PresetText(PresetTable()[2].second), true));
    const struct
    {
        const char* stored;
        int tile;
        bool curveShown;
    } rows[] = {{"heroTime", 3, true}, {"«Bullet time»", 4, true}, {"none", 0, false}, {"«None»", 0, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        clip->setAttachment(QStringLiteral("curve"), QString::fromUtf8(row.stored));
        Manager().saveCurrentOperation(QStringLiteral("stored"));
        // Taken after the name is stored and saved, so the comparison covers nothing but the
        // opening of the tab.
        const pagestest::ModelState before = StateNow();
        // The previous row left the curve tab open. Going to the base tab first makes the next
        // click a real switch.
        Tab("btn_BaseSpeed")->click();
        OpenCurveTab();
        EXPECT_EQ(SelectedTile(), Tile(row.tile));
        EXPECT_EQ(Curve()->isVisible(), row.curveShown);
        pagestest::ExpectUnchanged(before, timeline, "opening the curve tab");
    }
}

// Opening the curve tab re-applied the editor's rewrite of the curve with the pitch kept: the clip
// was re-timed (and its pitch switched) outside the undo history.
TEST_F(SpeedPanel, OpeningTheCurveTabChangesNothing)
{
    CJNClip* clip = ShowClip(0, 3 * undotest::kSecond);
    ASSERT_NE(clip, nullptr);
    // A curve the editor would write differently (x and speeds off its two decimals), pitch free.
    ASSERT_TRUE(clip->changeCurvesVariableSpeed(
        QStringLiteral("(0,1.234)(-0.1,1.234)(0.1,1.234)(0.3333333,3.456)(0.2,3.456)(0.5,3.456)"
                       "(1,0.777)(0.8,0.777)(1.2,0.777)"),
        false));
    clip->setAttachment(QStringLiteral("curve"), QStringLiteral("custom"));
    Manager().saveCurrentOperation(QStringLiteral("curve set"));
    snapshots = 0;
    const pagestest::ModelState before = StateNow();
    QSignalSpy changes(speed, &CJNSpeedEditPanel::signalSpeedChange);

    OpenCurveTab();
    pagestest::ExpectUnchanged(before, timeline, "opening the curve tab");
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(snapshots, 0);
    EXPECT_FALSE(MainClip()->isKeepAudioPitch());
    EXPECT_TRUE(Curve()->isVisible());
    EXPECT_EQ(SelectedTile(), Tile(1));
    // The editor shows rounded values: 3.456 may read 3.46 and 0.3333333 may read 0.33, both
    // within the tolerances, while the clip keeps its exact numbers as checked above.
    ExpectKeyPointsNear(KeyPointsOf(Curve()->editor()->curveText()),
                        {{0, 1.234}, {0.3333333, 3.456}, {1, 0.777}}, 0.005, 0.006);
    EXPECT_EQ(Curve()->duration(), 3.0 * undotest::kSecond);

    // Again, and through a new selection of the clip.
    Tab("btn_BaseSpeed")->click();
    OpenCurveTab();
    Reselect();
    OpenCurveTab();
    pagestest::ExpectUnchanged(before, timeline, "opening the curve tab again");
    EXPECT_EQ(changes.size(), 0);
}

TEST_F(SpeedPanel, AConstantSpeedClipOpensOnNone)
{
    CJNClip* clip = ShowClip();
    ASSERT_NE(clip, nullptr);
    // A constant speed and no stored name: the test sets no "curve" attachment, so None has to
    // follow from the clip having no curve.
    clip->changeSpeed(2.0, false);
    Manager().saveCurrentOperation(QStringLiteral("twice"));
    const pagestest::ModelState before = StateNow();
    OpenCurveTab();
    EXPECT_EQ(SelectedTile(), Tile(0));
    EXPECT_FALSE(Curve()->isVisible());
    pagestest::ExpectUnchanged(before, timeline, "opening the curve tab");
}

TEST_F(SpeedPanel, NoneGivesTheFlatCurveAndStaysChosen)
{
    CJNClip* clip = ShowClip();
    ASSERT_NE(clip, nullptr);
    OpenCurveTab();
    // Puts a real curve on the clip first, so that None has something to replace and its step can
    // be counted.
    ClickTile(4);
    ASSERT_TRUE(MainClip()->isCurveSpeed());
    snapshots = 0;
    ClickTile(0);
    EXPECT_EQ(snapshots, 1);
    clip = MainClip();
    EXPECT_FALSE(Curve()->isVisible());
    EXPECT_EQ(speed->currentPreset(), 0);
    EXPECT_EQ(clip->getAttachment(QStringLiteral("curve")), QStringLiteral("none"));
    // None does not take the curve off the clip. It gives it a curve of five key points, all at
    // speed 1.
    const KeyPoints flat = KeyPointsOf(clip->getCurvesSpeedString());
    // Without a fixed count the loop below would pass on an empty curve.
    ASSERT_EQ(flat.size(), 5u);
    for (const auto& point : flat)
        EXPECT_NEAR(point.second, 1.0, 1e-9);
    EXPECT_NEAR(clip->getSpeed(), 1.0, 1e-6);

    const pagestest::ModelState before = StateNow();
    Tab("btn_BaseSpeed")->click();
    OpenCurveTab();
    // The clip still holds a curve, the flat one, and yet opens on None with the editor hidden, in
    // line with the name "none" stored on it.
    EXPECT_EQ(SelectedTile(), Tile(0));
    EXPECT_FALSE(Curve()->isVisible());
    pagestest::ExpectUnchanged(before, timeline, "opening the curve tab");
}

// A curve the clip refused was still reported (a step for nothing) and the editor kept showing a
// curve the clip does not have.
TEST_F(SpeedPanel, ARefusedCurveShowsTheClipsCurveWithoutAStep)
{
    CJNClip* clip = ShowClip();
    ASSERT_NE(clip, nullptr);
    OpenCurveTab();
    ClickTile(2);
    // Both forms are kept: the clip's own text to prove it was not touched, and the editor's key
    // points to prove that it goes back to them.
    const QString clipCurve = MainClip()->getCurvesSpeedString();
    const KeyPoints shown = KeyPointsOf(Curve()->editor()->curveText());
    // The user moves on in the editor; then a curve arrives that the clip cannot take.
    Curve()->editor()->setCurTimeLinePos(0.3);
    {
        // With the widget's signals blocked the added point does not reach the panel, so the
        // editor holds a curve the clip does not have. The block ends with this scope, before the
        // refused curve arrives.
        QSignalBlocker quiet(Curve());
        Curve()->editor()->addKeyPointAtLine();
    }
    // Montage has six key points and one was added. The check at the end needs this difference, or
    // it could not tell whether the editor was put back.
    ASSERT_EQ(Curve()->editor()->keyPoints().size(), 7);
    snapshots = 0;
    const pagestest::ModelState before = StateNow();
    QSignalSpy changes(speed, &CJNSpeedEditPanel::signalSpeedChange);
    pagestest::LogRecorder log;
    // Called directly with a speed of 50 from end to end, which the clip does not accept. The
    // numbers are in the editor's form, so the speed is what sets this text apart from an ordinary
    // one.
    speed->on_curveSpeedChange(
        QStringLiteral("(0.00,50.00)(-0.33,50.00)(0.33,50.00)(1.00,50.00)(0.67,50.00)(1.33,50.00)"));
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(snapshots, 0);
    pagestest::ExpectUnchanged(before, timeline, "a refused curve");
    EXPECT_EQ(MainClip()->getCurvesSpeedString(), clipCurve);
    ExpectKeyPointsNear(KeyPointsOf(Curve()->editor()->curveText()), shown, 1e-9, 1e-9);
    EXPECT_EQ(SelectedTile(), Tile(2));
    EXPECT_TRUE(log.text().contains(QStringLiteral("refused")));
}

// Each gesture on the curve page is one "speed change" step, and undo restores the clip.
TEST_F(SpeedPanel, EachCurveGestureIsOneStep)
{
    CJNClip* clip = ShowClip();
    ASSERT_NE(clip, nullptr);
    OpenCurveTab();
    pagestest::Pump();
    // Kept for the whole test: undo, redo and the new selection replace the clip, while this page
    // and its editor stay.
    CJNBezierCurveEditor* editor = Curve()->editor();
    QPushButton* addDel = Curve()->findChild<QPushButton*>(QStringLiteral("btnAddDel"));
    QPushButton* reset = Curve()->findChild<QPushButton*>(QStringLiteral("m_btnReset"));
    // Reads the point when the gesture runs, not when the table is built. After a point is added
    // at 0.3 to montage, whose key points start at 0, 0.1 and 0.5, index 2 is that new point.
    const auto inner = [&] { return editor->keyPoints().at(2).toPoint(); };
    struct SGesture
    {
        const char* name;
        std::function<void()> prepare; // not part of the gesture
        std::function<void()> run;
    };
    const auto nothing = [] {};
    // The gestures build on each other: six key points after montage, seven after adding, six
    // after deleting, six for bullet time. Reordering them would change which point index 2 means
    // and whether the time line stands on a free place.
    const std::vector<SGesture> gestures = {
        {"choose montage", nothing, [&] { ClickTile(2); }},
        {"add a key point", [&] { editor->setCurTimeLinePos(0.3); },
         [&] { QTest::mouseClick(addDel, Qt::LeftButton); }},
        {"drag a key point", nothing, [&] { pagestest::Drag(editor, inner(), inner() + QPoint(0, 25)); }},
        {"delete the key point",
         [&] { editor->setCurTimeLinePos(editor->keyPoints().at(2).x() / editor->layoutWidth()); },
         [&] { QTest::mouseClick(addDel, Qt::LeftButton); }},
        {"choose bullet time", nothing, [&] { ClickTile(4); }},
        {"reset after an added point",
         [&] {
             // Bullet time has key points at 0.6 and 1.0 and none between, so 0.7 is free and the
             // button adds. That makes a step of its own, which is why it belongs to prepare.
             editor->setCurTimeLinePos(0.7);
             QTest::mouseClick(addDel, Qt::LeftButton);
             ASSERT_EQ(editor->keyPoints().size(), 7);
         },
         [&] { QTest::mouseClick(reset, Qt::LeftButton); }},
    };
    for (const SGesture& gesture : gestures) {
        SCOPED_TRACE(gesture.name);
        // Runs before the counter is cleared, the state is taken and the spy exists, so steps made
        // while preparing are not counted for the gesture.
        gesture.prepare();
        snapshots = 0;
        const pagestest::ModelState before = StateNow();
        QSignalSpy changes(speed, &CJNSpeedEditPanel::signalSpeedChange);
        gesture.run();
        EXPECT_EQ(changes.size(), 1);
        EXPECT_EQ(snapshots, 1);
        EXPECT_EQ(Manager().undoCount(), before.undoCount + 1);
        EXPECT_EQ(NewestSnapshotName(), QStringLiteral("speed change"));
        const QString after = pagestest::StableDump(timeline);
        // Rules out a gesture that records a step without changing the clip, for which the undo
        // and redo comparisons would pass as well.
        EXPECT_NE(after, before.dump);
        ASSERT_FALSE(Manager().undo().isEmpty());
        EXPECT_EQ(pagestest::StableDump(timeline), before.dump) << "undo";
        ASSERT_FALSE(Manager().redo().isEmpty());
        EXPECT_EQ(pagestest::StableDump(timeline), after) << "redo";
        // Undo and redo rebuilt the clip: the host hands the page the new one.
        Reselect();
        // Selecting the clip again leads to the speed tab, so the curve page has to be opened for
        // the next gesture.
        OpenCurveTab();
    }
    EXPECT_EQ(editor->keyPoints().size(), 6) << "bullet time again after the reset";
    // The count of six would also fit montage, so the preset id is what shows that bullet time is
    // the one in place.
    EXPECT_EQ(speed->currentPreset(), 4);
}

TEST_F(SpeedPanel, BaseGesturesAndTheBaseResetAreOneStepEach)
{
    CJNClip* clip = ShowClip();
    ASSERT_NE(clip, nullptr);
    snapshots = 0;
    QSignalSpy undoNames(speed, &CJNSpeedEditPanel::signalSaveCurrentOperator);
    // Read and not assumed, so the check below is that the click flips the setting, whatever it
    // was.
    const bool keep = MainClip()->isKeepAudioPitch();
    speed->baseSpeedPanel()->findChild<QPushButton*>(QStringLiteral("btn_paraphonia"))->click();
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(MainClip()->isKeepAudioPitch(), !keep);
    // Changed on the clip behind the panel's back and saved, then selected again so that the panel
    // shows speed 3. Pitch is off here, so the reset has both values to restore.
    MainClip()->changeSpeed(3.0, false);
    Manager().saveCurrentOperation(QStringLiteral("three"));
    Reselect();
    snapshots = 0;
    speed->findChild<QPushButton*>(QStringLiteral("btn_reset"))->click();
    EXPECT_EQ(snapshots, 1) << "the host records the reset once";
    EXPECT_EQ(NewestSnapshotName(), QStringLiteral("speed change"));
    // The reset sends its own undo name, yet the host records a single step under "speed change".
    // The spy was there before the pitch click, so a size of 1 also shows that the pitch click
    // sent no name.
    ASSERT_EQ(undoNames.size(), 1);
    EXPECT_EQ(undoNames.at(0).at(0).toString(), QStringLiteral("speed reset change"));
    EXPECT_NEAR(MainClip()->getSpeed(), 1.0, 1e-6);
    EXPECT_TRUE(MainClip()->isKeepAudioPitch());
    EXPECT_EQ(speed->baseSpeedPanel()->speed(), 1.0);
}

// The editor's time line follows the timeline position and moving it seeks the timeline: a clip
// whose source span is 10 s from 2 s seeks, from the middle of the editor, to where source 7 s is.
TEST_F(SpeedPanel, TheTimeLineFollowsAndSeeks)
{
    // 13 s of generated video, long enough for the trim from 2 s to 12 s to lie inside the source.
    const QString longVideo = vantrel::test::RequiredMediaFixture(
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-t", "13", "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p"},
        QStringLiteral("speed_panel_160x120_13s.mp4"));
    ASSERT_FALSE(longVideo.isEmpty());
    // A one-second clip goes in front, so the tested clip does not start at timeline 0 and a seek
    // that forgot its place on the timeline would be noticed.
    main->appendClipWithTrim(video, 0, undotest::kSecond);
    CJNClip* clip = ShowClip(2 * undotest::kSecond, 12 * undotest::kSecond, longVideo);
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->getIndex(), 1);
    // Montage runs at changing speed, so a source offset and a timeline offset differ and a plain
    // linear conversion would fail.
    ASSERT_TRUE(clip->changeCurvesVariableSpeed(PresetText(PresetTable()[1].second), true));
    Manager().saveCurrentOperation(QStringLiteral("curve"));
    OpenCurveTab();
    pagestest::Pump();

    // Through the host, as the main window receives it.
    std::vector<int64_t> seeks;
    QObject::connect(host.get(), &CJNEditPanel::signalTimelineSeekChange, host.get(),
                     [&](int64_t position) { seeks.push_back(position); });
    speed->on_curClipSeekPosChange(5000000.0);
    ASSERT_EQ(seeks.size(), 1u);
    // The signal carries an offset from the trim-in: 5 s on top of 2 s is source 7 s, which the
    // clip then turns into a timeline position through its curve.
    EXPECT_EQ(seeks[0], clip->getCurveSpeedTimelinePosition(7 * undotest::kSecond));
    EXPECT_GT(seeks[0], clip->getInPoint());

    CJNBezierCurveEditor* editor = Curve()->editor();
    const int x = editor->width() / 2;
    pagestest::Press(editor, QPoint(x, 112));
    pagestest::Release(editor, QPoint(x, 112));
    // One more seek for press and release together, so the release must not repeat the one made by
    // the press.
    ASSERT_EQ(seeks.size(), 2u);
    // The pressed pixel as a share of the 10 s span. Adding the 2 s trim-in afterwards gives the
    // source time.
    const double offset = x / editor->layoutWidth() * 10 * undotest::kSecond;
    EXPECT_EQ(seeks[1], clip->getCurveSpeedTimelinePosition(2 * undotest::kSecond + int64_t(offset)));

    // The timeline position into the editor, through the host.
    const struct
    {
        int64_t source;
    } rows[] = {
        {2 * undotest::kSecond}, {4 * undotest::kSecond}, {7 * undotest::kSecond}, {12 * undotest::kSecond}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        // Goes from source to timeline, so each row starts from a known source time and the panel
        // has to find its way back through the curve.
        const int64_t position = clip->getCurveSpeedTimelinePosition(row.source);
        host->onSeekTimeByOut(position);
        EXPECT_EQ(speed->sourceOffsetAt(position),
                  clip->getCurveSpeedSourcePosition(position) - clip->getTrimIn());
        EXPECT_NEAR(editor->lineX() / editor->layoutWidth(),
                    double(speed->sourceOffsetAt(position)) / (10 * undotest::kSecond), 1e-9);
        // Source to timeline and back is not exact in whole microseconds along a curve, so 20 ms
        // of difference is allowed. The fraction above is held to 1e-9 because it uses the panel's
        // own offset.
        EXPECT_NEAR(double(speed->sourceOffsetAt(position)), double(row.source - 2 * undotest::kSecond),
                    0.02 * undotest::kSecond);
    }
}

// Undo rebuilds the clip wrappers: a page still holding the old clip did things (the base Reset
// made a step for nothing).
TEST_F(SpeedPanel, APageWhoseClipDiedDoesNothing)
{
    CJNClip* clip = ShowClip();
    ASSERT_NE(clip, nullptr);
    OpenCurveTab();
    ClickTile(2);
    ASSERT_FALSE(Manager().undo().isEmpty());
    // Required for the rest: the panel is still open and clickable but has no clip, which is the
    // state every call below has to cope with.
    ASSERT_EQ(speed->clip(), nullptr) << "undo rebuilt the wrappers";
    snapshots = 0;
    const pagestest::ModelState before = StateNow();
    QSignalSpy changes(speed, &CJNSpeedEditPanel::signalSpeedChange);
    int seeks = 0;
    QObject::connect(speed, &CJNSpeedEditPanel::signalTimeLineSeekChange, speed, [&] { ++seeks; });
    QSignalSpy undoNames(speed, &CJNSpeedEditPanel::signalSaveCurrentOperator);
    // Taken after the undo, so the comparison at the end is about the clicks below and not about
    // what undo did.
    const int presetBefore = speed->currentPreset();

    ClickTile(4);
    ClickTile(0);
    // A speed of 2 lies well within what the presets use, unlike the 50 of the refused curve, so
    // the missing clip is what has to stop it.
    speed->on_curveSpeedChange(
        QStringLiteral("(0.00,2.00)(-0.33,2.00)(0.33,2.00)(1.00,2.00)(0.67,2.00)(1.33,2.00)"));
    speed->on_baseSpeedChange(3.0, true);
    speed->on_curClipSeekPosChange(1000000);
    speed->on_curveReset();
    // The opposite direction of the seek above: a timeline position arriving for a page that has
    // no clip to convert it with.
    speed->updateCurrentTime(500000);
    Tab("btn_BaseSpeed")->click();
    speed->findChild<QPushButton*>(QStringLiteral("btn_reset"))->click();
    OpenCurveTab();

    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(seeks, 0);
    EXPECT_EQ(undoNames.size(), 0);
    EXPECT_EQ(snapshots, 0);
    EXPECT_EQ(speed->currentPreset(), presetBefore);
    pagestest::ExpectUnchanged(before, timeline, "a page without its clip");
}

// A missing preset file leaves the tiles; each gives the flat curve, and the file is tried again at
// the next clip.
TEST_F(SpeedPanel, WithoutPresetsEveryTileGivesTheFlatCurve)
{
    // Set up by hand instead of through ShowClip(), because the preset path must be in place
    // before the first clip is shown, which is when the file is read.
    main->appendClipWithTrim(video, 0, 3 * undotest::kSecond);
    Baseline();
    speed = page->speedPanel();
    speed->setPresetFile(QStringLiteral("/nonexistent/speed.json"));
    // Has to exist before Show(), as the failed load is logged during that call.
    pagestest::LogRecorder log;
    Show(main, 0);
    page->tabButton(2)->click();
    EXPECT_TRUE(log.text().contains(QStringLiteral("speed json file failed!")));
    EXPECT_TRUE(speed->presets().isEmpty());
    OpenCurveTab();
    ClickTile(2);
    // Tile 2 is montage, but without its text the clip gets the same five-point curve at speed 1
    // as the None tile gives.
    const KeyPoints flat = KeyPointsOf(MainClip()->getCurvesSpeedString());
    ASSERT_EQ(flat.size(), 5u);
    for (const auto& point : flat)
        EXPECT_NEAR(point.second, 1.0, 1e-9);
    speed->setPresetFile(QStringLiteral(":/res/speed.json"));
    // Showing the same clip again is enough for the load to be repeated with the new path. The
    // seven presets prove that the earlier failure was not remembered.
    Show(main, 0);
    EXPECT_EQ(speed->presets().size(), 7);
}

} // namespace
