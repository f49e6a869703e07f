#pragma once
// The caption page on the main timeline with real undo snapshots: a video clip, a modular caption
// over it, the page in a shown window, every snapshot request recorded as a real step and every
// change signal recorded with its caption and operation.

#include "tests/app/panels/pages_test_support.h"

#include "app/model/jn_track_caption.h"
#include "app/panels/jn_caption_edit_panel.h"
#include "app/widgets/color/jn_color_tool_button.h"
#include "app/widgets/jn_slider.h"
#include "app/widgets/jn_slider_pair.h"
#include "app/widgets/jn_spin_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>

namespace captiontest {

using namespace pagestest;
using vantrel::test::kSecond;

inline QStringList Repeated(int count, const QString& text)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << text;
    return list;
}

struct SChange
{
    CJNTrackCaption* caption;
    int operation;
};

class CaptionPageTest : public PagesTest
{
public:
    void SetUp() override
    {
        PagesTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        qRegisterMetaType<EDITOPERATION>("EDITOPERATION");
        ASSERT_NE(AddVideo(main, 0, 4 * kSecond), nullptr);
        caption = main->addModularCaption(QStringLiteral("Hello"), 0, 4 * kSecond);
        ASSERT_NE(caption, nullptr);
        Manager().saveCurrentOperation(QStringLiteral("caption added"));
        window.resize(720, 900);
        page = new CJNCaptionEditPanel(&window);
        page->resize(720, 900);
        window.show();
        snapshots.watch(page);
        QObject::connect(page, &CJNCaptionEditPanel::signalCaptionChange,
                         [this](CJNTrackCaption* c, EDITOPERATION o) { changes.push_back({c, int(o)}); });
        QObject::connect(page, &CJNCaptionEditPanel::signalCaptionAnimatioChange,
                         [this](QObject*, ANIMATIONTYPE type) { animationChanges << int(type); });
    }

    template <class T> T* Child(const char* name) const
    {
        T* child = page->findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    CJNIntSlider* Pair(const char* name) const { return Child<CJNIntSlider>(name); }
    CJNDoubleSpinBox* Box(const char* name) const { return Child<CJNDoubleSpinBox>(name); }

    // Shows `shown` (the fixture's caption by default), checking that this wrote nothing and sent
    // nothing.
    void Select(CJNTrackCaption* shown = nullptr)
    {
        const ModelState before = ModelState::of(timeline);
        page->setCaption(shown ? shown : caption);
        ExpectUnchanged(before, timeline, "showing a caption");
        EXPECT_TRUE(changes.empty());
        EXPECT_TRUE(animationChanges.isEmpty());
        EXPECT_TRUE(snapshots.names.isEmpty());
    }

    // A slider pair moved to `hundredths` and released, as a drag ends.
    static void MovePair(CJNIntSlider* pair, int hundredths)
    {
        pair->slider()->setValue(hundredths);
        Release(pair->slider(), pair->slider()->rect().center());
    }
    // A spin box set to a value, then its end of tracking.
    static void SetBox(CJNDoubleSpinBox* box, double value)
    {
        box->setValue(value);
        emit box->endTracking();
    }

    CJNTrackCaption* caption = nullptr;
    QWidget window;
    CJNCaptionEditPanel* page = nullptr;
    SnapshotRecorder snapshots;
    std::vector<SChange> changes;
    QList<int> animationChanges;
};

} // namespace captiontest
