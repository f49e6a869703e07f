#pragma once
// CJNTransitionClipWidget: the small block between two touching clips of a video row. It knows the
// blocks on both sides (guarded) and its edit-model transition; deleting either side clears the link.

#include "app/timeline/jn_clip_widget.h"

class CJNTransitionClipWidget : public CJNClipWidget
{
    Q_OBJECT
public:
    explicit CJNTransitionClipWidget(const int& trackType = JNBlockFamily_Transition, QWidget* parent = nullptr);
    ~CJNTransitionClipWidget() override;

    void setPrevClip(CJNClipWidget* block) override;
    CJNClipWidget* prevClip() const override { return m_prevClipRef.data(); }
    void setNextClip(CJNClipWidget* block) override;
    CJNClipWidget* nextClip() const override { return m_nextClipRef.data(); }
    void setBoundObject(QObject* object) override;
    QObject* boundObject() const override { return m_boundRef.data(); }
    void refresh() override;
    int refreshedWidth() const override { return widthInView(m_start, m_end); }
    int innerWidth() const { return m_innerWidth; }
    // The width refresh() gives a marker of that span (ms) at the current zoom and screen.
    static int widthInView(int64_t start, int64_t end);
    static int widthInView(int64_t start, int64_t end, double scale, int screenWidth);
    // The previous block's row holds a video transition at the previous block's clip index.
    bool hasEngineTransition() const;
    // Leaves the trim handles of a neighbouring block (the selected one) uncovered: the marker keeps
    // showing its span around them, and presses on them reach the block. Null covers nothing.
    void setUncoveredBlock(CJNClipWidget* block);

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void paintContent(QPainter& painter, bool bound);
    void updateUncoveredMask();

    int m_innerWidth = 0;
    QImage m_icon;
    QImage m_iconDisabled;
    QPointer<CJNClipWidget> m_prevClipRef;
    QPointer<CJNClipWidget> m_nextClipRef;
    QPointer<QObject> m_boundRef;
    QPointer<CJNClipWidget> m_uncoveredRef;
};
