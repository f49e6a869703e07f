#pragma once
// CJNColorToolButton: the edit panels' colour chooser. It shows the current colour as a swatch and
// opens a pop-up of 65 fixed colours with "More..." for the colour dialog. It only shows and
// reports a colour; its owner applies it.

#include <QColor>
#include <QMap>
#include <QStringList>
#include <QToolButton>

class QAbstractButton;
class QButtonGroup;
class QGridLayout;
class QLabel;
class QMenu;
class QWidgetAction;

class CJNColorToolButton : public QToolButton
{
    Q_OBJECT
public:
    explicit CJNColorToolButton(QWidget* parent = nullptr);

    // The palette shared with the clip background's colour tiles, in grid order (10 columns).
    static const QStringList& paletteColors();

    void buildPalettePopup();
    // Shows a colour without reporting it and without touching the highlighted swatch.
    void setColor(const QColor& color);
    QColor color() const { return m_color; }

    QLabel* swatchLabel() const { return m_swatchLabel; }
    QMenu* popupMenu() const { return m_menu; }
    // The palette buttons in palette order (empty until the pop-up is built).
    QList<QToolButton*> swatchButtons() const;
    QToolButton* moreButton() const { return m_moreButton; }

signals:
    void signalColorChange(QColor color);

public slots:
    void on_clicked();
    void on_colorSelected(QColor color);
    void on_btnClicked(QAbstractButton* button);

private:
    void showColorInLabel();

    QWidgetAction* m_action = nullptr;
    QMenu* m_menu = nullptr;
    QLabel* m_swatchLabel = nullptr;
    QColor m_color;
    QToolButton* m_moreButton = nullptr;
    QMap<QToolButton*, QString> m_swatches;
    QGridLayout* m_grid = nullptr;
    QButtonGroup* m_group = nullptr;
    QWidget* m_container = nullptr;
    bool m_built = false;
    QList<QToolButton*> m_swatchOrder;
};
