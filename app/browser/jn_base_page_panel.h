#pragma once
// CJNBasePagePanel: what every page of the material browser shares: a navigation row of the page's
// own buttons above a content area, and the operations through which the browser reaches the page's
// tile lists and hands it the preview position. A drag is welcome over the content area only.

#include <QFrame>
#include <QList>

#include <cstdint>

class CJNListWidget;
class QDragEnterEvent;
class QDropEvent;

class CJNBasePagePanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNBasePagePanel(int widthHint = 0, QWidget* parent = nullptr);

    // The preview position and length (µs) of the material the player shows.
    virtual void updatePreviewProgress(int64_t position, int64_t duration);
    virtual int pageKind() const { return 0; }
    // The page's tile list, or null.
    virtual CJNListWidget* currentListWidget() const { return nullptr; }
    virtual QList<CJNListWidget*> listWidgets() const { return {}; }

    QWidget* navigationWidget() const { return m_navigation; }
    QWidget* containerWidget() const { return m_container; }
    int widthHint() const { return m_widthHint; }
    void setWidthHint(int width) { m_widthHint = width; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    // Accepts the drag with the move action for this program's own drags and the copy action for
    // drags from outside; false (ignored) for an outside drag that cannot be copied.
    static bool acceptDragAction(QDropEvent* event);

private:
    int m_widthHint = 0;
    QWidget* m_navigation = nullptr;
    QWidget* m_container = nullptr;
};
