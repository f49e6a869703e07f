#pragma once
// CJNStickerEditPanel: the page of an animated sticker block. Its Edit page sets the sticker's
// position, rotation, zoom, mirror and sound; its Animation page picks in, out and loop animation
// packages and their duration. Changes go to the sticker at once and are
// reported to the host; showing a sticker writes nothing.
//
// Undo: one snapshot per gesture that changed a value. The release of a control is reported both by
// the slider pair and by this page's event filter, and a spin box reports releases that changed
// nothing: a value change marks its control, and only the first end-of-gesture report of a marked
// control asks for the snapshot.
//
// The sticker is held weakly: once it is deleted (an undo rebuild) the handlers, the canvas
// operations and the refreshes do nothing.

#include "app/panels/jn_animation_slots.h"
#include "app/panels/jn_panel_types.h"

#include <QFrame>
#include <QSet>
#include <QString>
#include <QPointer>

class CJNDoubleSlider;
class CJNDoubleSpinBox;
class CJNEffectListWidget;
class CJNIntSlider;
class CJNTrackSticker;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class QWidget;
struct SJNAssetItemInfo;

class CJNStickerEditPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNStickerEditPanel(QWidget* parent = nullptr);
    ~CJNStickerEditPanel() override;

    void setSticker(CJNTrackSticker* sticker);
    void setRotationFromCanvas(float degrees);
    void translateFromCanvas(const CNvPointF& offset);
    void setScaleFromCanvas(float scale);

    CJNTrackSticker* sticker() const;
    bool isBuilt() const { return m_built; }
    QToolButton* editTabButton() const { return m_editTab; }
    QToolButton* animationTabButton() const { return m_animationTab; }
    CJNEffectListWidget* inAnimationList() const { return m_animation.inList; }
    CJNEffectListWidget* outAnimationList() const { return m_animation.outList; }
    CJNEffectListWidget* loopAnimationList() const { return m_animation.loopList; }

signals:
    void signalStickerChange(CJNTrackSticker* sticker, EDITOPERATION operation);
    void signalSaveCurrentOperator(QString operation);
    // The second argument is always 5 (a sticker animation); the host refreshes the preview.
    void signalStickterAnimationChange(QObject* sticker, int effectType);

public slots:
    void on_btnClicked(QAbstractButton* button);
    void on_animationBtnClicked(QAbstractButton* button);
    void onApplyCaption(SJNAssetItemInfo item);
    void onSliderAnimationTime(double seconds);
    void onSliderValueChange(int value);
    void onSpinboxValueChange(double value);
    void onSliderMouseRelease();
    void on_btn_stickerreverse_clicked();
    void on_btn_stickervoice_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    void initOperatorTags();
    void initTitleTabs();
    void initAnimationLists();
    QToolButton* makeTabButton(const QString& text, const QString& iconPath, QButtonGroup* group);
    void refreshEditPage();
    void refreshAnimationPage();
    void connectEditValues();
    void disconnectEditValues();
    // A live sticker on a built page, or null.
    CJNTrackSticker* liveSticker() const;
    // Ends the gesture on `control`: asks for the snapshot when a value changed during it.
    void finishGesture(QObject* control, const QString& name);

    // The form.
    QWidget* m_titleBar = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_editPage = nullptr;
    QWidget* m_animationPage = nullptr;
    CJNDoubleSpinBox* m_spinX = nullptr;
    CJNDoubleSpinBox* m_spinY = nullptr;
    CJNIntSlider* m_rotate = nullptr;
    CJNIntSlider* m_zoom = nullptr;
    QPushButton* m_mirror = nullptr;
    QRadioButton* m_voice = nullptr;
    SJNAnimationSlots m_animation;

    QToolButton* m_editTab = nullptr;
    QToolButton* m_animationTab = nullptr;
    QPointer<CJNTrackSticker> m_sticker;
    bool m_built = false;
    // Controls whose value changed since their last snapshot.
    QSet<QObject*> m_changed;
};
