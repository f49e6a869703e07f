#pragma once
// CJNCompoundCaptionEditPanel: the page of a compound caption block. It edits the text, font and
// colour of one text item (the one last clicked on the canvas) and the position, rotation and
// scale of the whole compound caption, writes every change into the wrapper at once and reports it
// to the host with its operation code; every edit asks for the undo step "compoundCaption change"
// (the pairs and boxes at the end of their gesture).
//
// The item index is clamped to the items the loaded compound caption has, so a caption with fewer
// items never shows or edits an item it does not have. The compound caption is held weakly.

#include "app/model/jn_track_compound_caption.h"
#include "app/panels/jn_panel_types.h"

#include <QColor>
#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

class CJNColorToolButton;
class CJNDoubleSpinBox;
class CJNIntSlider;
class QComboBox;
class QTextEdit;

class CJNCompoundCaptionEditPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNCompoundCaptionEditPanel(QWidget* parent = nullptr);
    ~CJNCompoundCaptionEditPanel() override;

    void setCompoundCaption(CJNTrackCompoundCaption* caption);
    void selectItem(int index);
    void setRotationFromCanvas(float degrees);
    void translateFromCanvas(const CNvPointF& offset);
    void setScaleFromCanvas(float scaleX, float scaleY);

    CJNTrackCompoundCaption* compoundCaption() const { return m_caption.data(); }
    int itemIndex() const { return m_itemIndex; }
    bool isPrepared() const { return m_prepared; }

signals:
    void signalCaptionChange(CJNTrackCompoundCaption* caption, EDITOPERATION operation);
    void signalSaveCurrentOperator(QString operation);

public slots:
    void onTextEditTextChange();
    void onComBoxFontChange(QString text);
    void onBtnColorChange(QColor color);
    void onSliderValueChange(int value);
    void onSpinboxValueChange(double value);
    void onColorBtnInit();
    void onSliderMouseRelease();
    void onSpinboxMouseRelease();

private:
    void buildForm();
    void prepare();
    void buildFontBox();
    void connectValueControls();
    void disconnectValueControls();
    void showItem(CJNTrackCompoundCaption* caption);
    void showTranslation(CJNTrackCompoundCaption* caption);
    // A live compound caption on a prepared page, or null.
    CJNTrackCompoundCaption* liveCaption() const;
    // The midpoint of the first and third bounding corners; false (logged) without corners.
    bool centre(CJNTrackCompoundCaption* caption, QPointF* point) const;

    QTextEdit* m_textEdit = nullptr;
    QComboBox* m_fontBox = nullptr;
    CJNColorToolButton* m_colorButton = nullptr;
    CJNDoubleSpinBox* m_spinX = nullptr;
    CJNDoubleSpinBox* m_spinY = nullptr;
    CJNIntSlider* m_rotate = nullptr;
    CJNIntSlider* m_scale = nullptr;

    QPointer<CJNTrackCompoundCaption> m_caption;
    QColor m_color;
    QMap<QString, QString> m_fontList;
    QMap<QString, QString> m_familyMap;
    int m_itemIndex = 0;
    bool m_prepared = false;
    // Pairs and boxes whose value changed since their gesture's last snapshot.
    QSet<QObject*> m_changed;
};
