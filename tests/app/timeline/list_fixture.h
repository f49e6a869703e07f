#pragma once
// The track list's tests: the rows' gesture fixture (rows, wrappers, engine and undo checks) with
// helpers for the list's own operations: clipboard items, rows by kind, the modal "five video
// tracks" dialog closed from a timer, and the caller's undo step recorded only for a change.

#include "tests/app/timeline/move_fixture.h"

#include "app/widgets/dialogs/jn_msg_dialog.h"

#include <QLabel>
#include <QTimer>

#include <memory>

namespace listtest {

using namespace movetest;

// Closes every modal dialog that opens while it lives, remembering the labels' texts of each.
class CModalCloser
{
public:
    CModalCloser()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            QStringList texts;
            for (QLabel* label : modal->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    texts << label->text();
            m_seen << texts.join(QLatin1Char('|'));
            modal->close();
        });
        m_timer.start();
    }
    int count() const { return m_seen.size(); }
    bool sawTitle(const QString& title) const
    {
        for (const QString& s : m_seen)
            if (s.split(QLatin1Char('|')).contains(title))
                return true;
        return false;
    }

private:
    QTimer m_timer;
    QStringList m_seen;
};

inline const QString kFiveRows = QStringLiteral("There are already 5 video tracks");

class ListTest : public MoveTest
{
public:
    // Rows of one kind, top to bottom.
    QList<CJNTrackWidget*> RowsOfKind(int kind) const
    {
        QList<CJNTrackWidget*> rows;
        for (int i = 0; i < list->count(); ++i)
            if (CJNTrackWidget* row = list->trackRowAt(i); row && row->rowKind() == kind)
                rows << row;
        return rows;
    }
    int Pos(CJNTrackWidget* row) const { return list->rowIndexOf(row); }

    // A video track above the main one with clips of the indexed file at the given seconds.
    CJNVideoTrack* VideoTrackWithClipsAt(const QList<int>& seconds)
    {
        CJNVideoTrack* track = timeline->appendVideoTrack();
        for (int s : seconds)
            EXPECT_TRUE(track->addClip(indexed, s * kSecond, 0, kSecond));
        return track;
    }
    CJNAudioTrack* AudioTrackWithClipsAt(const QList<int>& seconds)
    {
        CJNAudioTrack* track = timeline->appendAudioTrack();
        for (int s : seconds)
            EXPECT_TRUE(track->addClip(audio, s * kSecond, 0, kSecond));
        return track;
    }

    // One step recorded (or none) around a list operation, undone and redone the editor's way: the
    // rows rebuilt by the list itself.
    void ExpectListStep(const SStep& s, bool recorded, const char* what)
    {
        CJNEngineManager& m = undotest::Manager();
        ASSERT_TRUE(Consistent()) << what;
        if (!recorded) {
            EXPECT_EQ(m.undoCount(), s.count) << what;
            EXPECT_EQ(DumpModel(*timeline), s.before) << what;
            return;
        }
        ASSERT_EQ(m.undoIndex(), s.index + 1) << what;
        const QString after = DumpModel(*timeline);
        EXPECT_NE(after, s.before) << what;
        list->undoAndRebuild();
        Pump();
        main = timeline->getVideoTrackByIndex(1);
        EXPECT_EQ(DumpModel(*timeline), s.before) << what;
        EXPECT_TRUE(Consistent()) << what;
        list->redoAndRebuild();
        Pump();
        main = timeline->getVideoTrackByIndex(1);
        EXPECT_EQ(DumpModel(*timeline), after) << what;
        EXPECT_TRUE(Consistent()) << what;
    }

    // What the editor does after a paste: a step only when something was placed.
    void RecordPaste()
    {
        if (list->lastPastePlacedCount() > 0)
            undotest::Manager().saveCurrentOperation(QStringLiteral("paste clip"));
    }

    // Pastes one item the way the commands do, records the caller's step, pumps.
    int Paste(SJNClipboardItem item, int64_t t, int rowMode = 0, bool audioBelowMain = false)
    {
        const int r =
            list->pasteClipboardItems(t, QList<SJNClipboardItem*>{&item}, rowMode, audioBelowMain, false);
        RecordPaste();
        Pump();
        return r;
    }

    static SJNClipboardItem MediaItem(int kind, const QString& path, int64_t trimOutMs)
    {
        SJNClipboardItem item;
        item.kind = kind;
        item.subKind = 6;
        item.mediaPath = path;
        item.trimIn = 0;
        item.trimOut = trimOutMs;
        item.length = trimOutMs;
        return item;
    }
    static SJNClipboardItem EffectItem(int subKind, int64_t lengthMs)
    {
        SJNClipboardItem item;
        item.kind = 2;
        item.subKind = subKind;
        item.mediaPath = undotest::Manager().transparentImagePath();
        item.trimIn = 0;
        item.trimOut = lengthMs;
        item.length = lengthMs;
        return item;
    }

    // The block of a row standing for the given item (bound object), or null.
    static CJNClipWidget* BlockBoundTo(CJNTrackWidget* row, QObject* object)
    {
        for (CJNClipWidget* block : row->clipWidgets())
            if (block->boundObject() == object)
                return block;
        return nullptr;
    }
    void Select(CJNClipWidget* block)
    {
        block->setSelected(true);
        model->setSelectedClipWidget(block);
    }
};

} // namespace listtest
