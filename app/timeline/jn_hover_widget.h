#pragma once
// CJNHoverWidget: the translucent snapshot of a block that follows the pointer while a track row
// drags the block; it shows only the block's inner bar, without the trim handles.

#include <QPixmap>
#include <QWidget>

class CJNClipWidget;

class CJNHoverWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CJNHoverWidget(QWidget* parent = nullptr);

    void setSnapshotTaken(bool taken) { m_snapshotTaken = taken; }
    bool isSnapshotTaken() const { return m_snapshotTaken; }
    // Shows the widget at (position.x + 2, position.y); on the first call of a drag grabs the block.
    void showSnapshot(CJNClipWidget* block, const QPoint& position);
    const QPixmap& snapshot() const { return m_snapshot; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_snapshot;
    bool m_snapshotTaken = false;
};
