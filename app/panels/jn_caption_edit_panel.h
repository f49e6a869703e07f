#pragma once
// CJNCaptionEditPanel: the page of a caption block. Tabs Text (text, font, style, colour,
// position, opacity, rotation, zoom, outline, background), Animation (in, out and loop packages
// and their durations), Word art, Bubble and Arrange (spacing, alignment), a Reset button and,
// for captions made by speech recognition, an apply-to-all strip. Every control edits the caption
// through its wrapper at once and reports the change to the host; the host records the undo step
// the page asks for.
//
// Showing a caption writes nothing back: the value signals, the Border and Background boxes and
// the animation duration are all kept from the page while it fills its controls.
// Undo: one step per gesture. A slider or spin box asks for it when the gesture that changed a
// value ends (release, end of tracking, end of editing); discrete edits ask right away.
//
// The caption is held weakly: once it is deleted (an undo rebuild) every handler does nothing.

#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_track_caption.h"
#include "app/panels/jn_animation_slots.h"
#include "app/panels/jn_panel_types.h"
#include "app/web/jn_effect_info.h"

#include <QColor>
#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <vector>

class CJNColorToolButton;
class CJNDoubleSlider;
class CJNDoubleSpinBox;
class CJNEffectListWidget;
class CJNIntSlider;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTextEdit;
class QToolButton;
class QWidget;

class CJNCaptionEditPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNCaptionEditPanel(QWidget* parent = nullptr);
    ~CJNCaptionEditPanel() override;

    void setCaption(CJNTrackCaption* caption);
    void clearCaption();
    bool textEditHasFocus() const;
    // The captions the last speech recognition made: the targets of apply-to-all.
    void setIdentifiedCaptions(const std::vector<QPointer<CJNTrackCaption>>& captions);
    void setRotationFromCanvas(float degrees);
    void setTranslationFromCanvas(const CNvPointF& offset);
    void setScaleFromCanvas(float scaleX, float scaleY);

    bool isApplyAllActive() const;
    bool isInitialised() const { return m_initialised; }
    CJNTrackCaption* caption() const { return m_caption.data(); }
    CJNEffectListWidget* wordArtList() const { return m_wordArtList; }
    CJNEffectListWidget* bubbleList() const { return m_bubbleList; }
    CJNEffectListWidget* inAnimationList() const { return m_animation.inList; }
    CJNEffectListWidget* outAnimationList() const { return m_animation.outList; }
    CJNEffectListWidget* loopAnimationList() const { return m_animation.loopList; }
    QString pendingFontPath() const { return m_pendingFontPath; }

signals:
    void signalCaptionChange(CJNTrackCaption* caption, EDITOPERATION operation);
    void signalCaptionAnimatioChange(QObject* caption, ANIMATIONTYPE type);
    void signalSaveCurrentOperator(QString operation);

public slots:
    void on_editBtnClicked(QAbstractButton* button);
    void on_sortBtnClicked(QAbstractButton* button);
    void on_checkBox_Border_stateChanged(int state);
    void on_checkBox_Backgound_stateChanged(int state);
    void on_btn_captionEditReset_clicked();
    void slotLoadCaptionBagFinish(QString id, bool ok);
    // The service's font catalogue, answered in the background: its fonts join the font box.
    void slotFontCatalogueFinish(QList<SJNEffectInfo> list, int total, QString name, bool ok);
    void onTextEditTextChange();
    void onComBoxFontChange(QString text);
    void onBtnColorChange(QColor color);
    void onSliderValueChange(int value);
    void onSpinboxValueChange(double value);
    void onApplyCaption(SJNAssetItemInfo item);
    void onColorBtnInit();
    void onSliderMouseRelease();
    void onSpinboxMouseRelease();
    void on_btnBold_clicked(bool checked);
    void on_btnUnderline_clicked(bool checked);
    void on_btnItalic_clicked(bool checked);
    void on_checkBox_apply_all_stateChanged(int state);
    void onSliderAnimationTime(double seconds);
    void onApplyCaptionAnimation(SJNAssetItemInfo item);
    void on_animationBtnClicked(QAbstractButton* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    void installReleaseHandlers();
    void createMaterialLists();
    void createButtonGroups();
    void initControls();
    void fillFontComboBox();
    void fetchFontMaterials();
    // Fills the font box from the font map, keeping the chosen entry and sending no change.
    void refillFontBox();
    void connectEditSignals();
    void disconnectEditSignals();
    void showCaptionValues(CJNTrackCaption* caption);
    void updateAnimationControls();
    void applyWordArt(CJNTrackCaption* caption, const SJNAssetItemInfo& item);
    // Shows the bubble and animation lists for a caption that takes them, and in their place a line
    // saying why for one that does not (a caption made from a caption style).
    void offerWhatTheCaptionTakes(const CJNTrackCaption* caption);
    void applyBubble(CJNTrackCaption* caption, const SJNAssetItemInfo& item);
    // Applies a font file to the given captions (those still alive), one change signal each, then
    // one snapshot unless resetting.
    void applyFont(const QString& path, const std::vector<QPointer<CJNTrackCaption>>& captions);
    // Marks the first tile of the list whose id is `id` (a built-in material's also by its package id).
    static void markTile(CJNEffectListWidget* list, const QString& id);
    // The id of the Word art tile that shows a caption's look: its word art, else (a styled caption)
    // its style; empty for a plain caption.
    static QString wordArtTileId(const CJNTrackCaption* caption);

    // A live caption on an initialised page, or null.
    CJNTrackCaption* liveCaption() const;
    // Every live voice caption while apply-to-all is active, else the bound caption.
    std::vector<CJNTrackCaption*> targets() const;
    // The midpoint of corners 0 and 2 of the bound caption's bounding polygon; false (logged) when
    // the caption has no polygon.
    bool captionCenter(QPointF* centre) const;
    // Ends a gesture on `control`: asks for the snapshot when a value changed during it.
    void finishGesture(QObject* control, const QString& name);
    void emitSnapshot();

    // The form.
    QPushButton* m_btnText = nullptr;
    QPushButton* m_btnAnimation = nullptr;
    QPushButton* m_btnWordart = nullptr;
    QPushButton* m_btnBubble = nullptr;
    QPushButton* m_btnArrange = nullptr;
    QStackedWidget* m_editStack = nullptr;
    QWidget* m_pageText = nullptr;
    QWidget* m_pageAnimation = nullptr;
    QWidget* m_pageArrange = nullptr;
    QWidget* m_pageBubble = nullptr;
    // The line shown in place of each list a caption made from a caption style cannot take.
    QMap<CJNEffectListWidget*, QLabel*> m_modularOnlyNotes;
    QWidget* m_pageWordart = nullptr;
    QWidget* m_bottomButtons = nullptr;
    QPushButton* m_btnReset = nullptr;
    QWidget* m_applyAllBar = nullptr;
    QCheckBox* m_applyAll = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_scrollContents = nullptr;
    QTextEdit* m_textEdit = nullptr;
    QComboBox* m_fontBox = nullptr;
    QPushButton* m_btnBold = nullptr;
    QPushButton* m_btnUnderline = nullptr;
    QPushButton* m_btnItalic = nullptr;
    CJNColorToolButton* m_textColorButton = nullptr;
    CJNDoubleSpinBox* m_spinX = nullptr;
    CJNDoubleSpinBox* m_spinY = nullptr;
    CJNIntSlider* m_opacity = nullptr;
    CJNIntSlider* m_rotate = nullptr;
    CJNIntSlider* m_zoom = nullptr;
    QCheckBox* m_borderBox = nullptr;
    QWidget* m_borderWidget = nullptr;
    CJNColorToolButton* m_borderColorButton = nullptr;
    CJNIntSlider* m_borderWidth = nullptr;
    CJNIntSlider* m_borderOpacity = nullptr;
    QCheckBox* m_backgroundBox = nullptr;
    QWidget* m_backgroundWidget = nullptr;
    CJNColorToolButton* m_backgroundColorButton = nullptr;
    CJNIntSlider* m_bgRadius = nullptr;
    CJNIntSlider* m_bgOpacity = nullptr;
    SJNAnimationSlots m_animation;
    CJNDoubleSpinBox* m_letterSpacing = nullptr;
    CJNDoubleSpinBox* m_lineSpacing = nullptr;
    QToolButton* m_sortButtons[6] = {};

    bool m_initialised = false;
    CJNEffectListWidget* m_wordArtList = nullptr;
    CJNEffectListWidget* m_bubbleList = nullptr;
    QPointer<CJNTrackCaption> m_caption;
    std::vector<QPointer<CJNTrackCaption>> m_voiceCaptions;
    QColor m_textColor;
    QColor m_backgroundColor;
    QColor m_outlineColor;
    QString m_pendingFontPath;
    // The captions a started font download is for: the targets when it was chosen.
    std::vector<QPointer<CJNTrackCaption>> m_pendingFontCaptions;
    QMap<int, QAbstractButton*> m_alignmentButtons;
    QMap<QString, SJNEffectInfo> m_fontMaterials;
    QButtonGroup* m_alignmentGroup = nullptr;
    QButtonGroup* m_tabGroup = nullptr;
    QButtonGroup* m_animationGroup = nullptr;
    float m_backgroundRadius = 1.0f;
    bool m_resetting = false;
    // Controls whose value changed since their gesture's last snapshot.
    QSet<QObject*> m_changed;
};
