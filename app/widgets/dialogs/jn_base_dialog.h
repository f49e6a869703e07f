#pragma once
// CJNBaseDialog: the frameless, shadowed, modal shell every small dialog of the application is
// built on. It deletes itself when closed and moves when dragged anywhere that does not take the
// press itself (labels, empty areas), since it has no window-manager title bar.

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

class CJNBaseDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CJNBaseDialog(QWidget* parent = nullptr);

    void setupTitleAndButtons(bool withDefaultButton);
    void setTitle(const QString& text);
    void setButtonsVisible(bool visible);
    void addContentWidget(QWidget* widget, int margin);

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

    QLabel* m_titleLabel = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_defaultButton = nullptr;
    QVBoxLayout* m_shadowLayout = nullptr;
    QHBoxLayout* m_contentRow = nullptr;
    QWidget* m_titleBar = nullptr;
    QWidget* m_buttonBar = nullptr;
    bool m_decorated = false;
    bool m_dragging = false;
    int m_dragOffsetX = 0;
    int m_dragOffsetY = 0;
};
