#pragma once
// CJNClipEditPanel: the property page of one media clip (video, image or audio) in the edit panel
// host. Five tabs: "Video" (placement on the canvas, the filter and effect rows, the background
// fill), "Audio", "Speed", "Animation" (in, out and loop animation packages) and "Adjust". The frame
// and animation values live in the clip's positioner effect, read and written by name through the
// filter wrapper; the panel keeps no copy of them and holds the clip weakly.
//
// Showing a clip never writes to it (the value handlers are disconnected while controls are
// filled); a control writes at once and the undo step is asked for when the gesture ends.
// GUI thread only.

#include "app/model/jn_asset_item_info.h"
#include "app/model/jn_clip.h"
#include "app/model/jn_track.h"
#include "app/panels/jn_panel_types.h"
#include "app/widgets/common/jn_base_panel.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class CJNAdjustEditPanel;
class CJNAudioEditPanel;
class CJNClip;
class CJNDoubleSlider;
class CJNDoubleSpinBox;
class CJNEffectListWidget;
class CJNEngineManager;
class CJNFilter;
class CJNSpeedEditPanel;
class CJNVideoClip;
class QAbstractButton;
class QButtonGroup;
class QListWidget;
class QListWidgetItem;
class QToolButton;
struct SJNClipEditPanelForm;

// The timeline's selected clip block as the clip panel keeps it in step: the block shows whether
// its clip has a tagged filter and a tagged effect. By default the timeline editor's selected
// video clip block; another reader can be registered (not owned; null restores the default).
class IJNClipBlockFlags
{
public:
    virtual ~IJNClipBlockFlags() = default;
    virtual bool hasSelectedBlock() const = 0;
    virtual bool hasFilter() const = 0;
    virtual bool hasEffect() const = 0;
    virtual void setHasFilter(bool on) = 0;
    virtual void setHasEffect(bool on) = 0;
    virtual void repaintSelectedBlock() = 0;
};

class CJNClipEditPanel : public CJNBasePanel
{
    Q_OBJECT
public:
    explicit CJNClipEditPanel(QWidget* parent = nullptr);
    ~CJNClipEditPanel() override;

    // One-time set-up; nothing else works before it.
    void initPanel();
    // Binds the clip and shows it; null does nothing.
    void setClip(CJNClip* clip);
    // Shows the effects of an adjust clip; with onlyAdjust the "Adjust" tab alone.
    void setAdjustFilters(QVector<CJNFilter*> filters, bool onlyAdjust);
    // Forgets the bound clip (the host before it binds another object).
    void clearClip();
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    CJNAdjustEditPanel* adjustPanel() const;
    CJNAudioEditPanel* audioPanel() const;
    CJNSpeedEditPanel* speedPanel() const;

    // Changes made with the canvas handles of a clip frame; shown without a signal or snapshot.
    void changeRotationByPlayPanel(int degrees);
    void changeTranslationByPlayPanel(CNvPointF delta);
    void changeScaleByPlayPanel(double scaleX, double scaleY);

    // Writes an installed animation package into the slot of the list that offered it (the in, out
    // or loop list), with its default span, and asks for the undo step.
    void applyAnimationPackage(CJNEffectListWidget* list, const QString& packageId);

    static void setSelectedBlockFlags(IJNClipBlockFlags* flags);
    static IJNClipBlockFlags* selectedBlockFlags();

    CJNClip* clip() const { return m_clip.data(); }
    bool isInitialised() const { return m_initialised; }
    QToolButton* tabButton(int index) const;
    CJNEffectListWidget* inList() const { return m_inList; }
    CJNEffectListWidget* outList() const { return m_outList; }
    CJNEffectListWidget* loopList() const { return m_loopList; }
    const QStringList& backgroundColors() const { return m_backgroundColors; }
    // The control of a parameter of the clip's built-in effect (a CJNDoubleSlider for a number, a
    // QCheckBox for a switch), by the engine's parameter name; null when none is shown.
    QWidget* effectParamControl(const QString& name) const { return m_effectParamControls.value(name); }
    QStringList effectParamNames() const { return m_effectParamControls.keys(); }

signals:
    void signalClipAnimatioChange(CJNVideoClip* clip, ANIMATIONTYPE type);
    void signalBaseChange();
    void signalClipBoundingChange(CJNVideoClip* clip, EDITOPERATION operation);
    void signalSaveCurrentOperator(QString operation);
    void signalclipBaseApplyall(CJNClip* clip);

public slots:
    void on_btnClicked(QAbstractButton* button);
    void on_frameBtnClicked(QAbstractButton* button);
    void on_animationBtnClicked(QAbstractButton* button);
    void onClipApplyAnimation(SJNAssetItemInfo item);
    void onSliderAnimationTime(double seconds);
    void on_slideBaseValudeChange(double value);
    void on_spinBoxValudeChange(double value);
    void onBkBlurChanged(QListWidgetItem* item);
    void onBkColorChanged(QListWidgetItem* item);
    void onBkStyleChanged(QListWidgetItem* item);
    void on_clipBaseSavecurrentOperator();
    void on_comboBox_backgroundType_currentIndexChanged(int index);
    void onclipBaseResetClicked();
    void onclipBaseApplyalllicked();
    void on_btnFilterDelete_clicked();
    void on_btnEffectDelete_clicked();
    void on_btn_applyall_bk_clicked();

private:
    // Keeps the scroll area at least as wide as the widest page it scrolls.
    void fitWidestPage();
    void initTabBar();
    QToolButton* createTabButton(const QString& text, const QString& iconPath);
    void initAnimationLists();
    void initBaseControls();
    void initBackgroundLists();
    void setupIconGrid(QListWidget* list);
    void updateAudioPage();
    void updateSpeedPage();
    void updateAdjustPage();
    void updateAnimationPage();
    void updateBasePage();
    void updateFilterRows();
    // Builds the parameter controls of the clip's built-in effect from the effect's own parameter
    // descriptions (numbers with a finite range and switches); none for a packaged effect.
    void updateEffectParams(CJNFilter* effect);
    void onEffectParamChanged(const QString& name, double value);
    void updateBackgroundPage();
    int backgroundIndexOfClip(CJNFilter* positioner) const;
    void fillBlurTiles();
    void fillColorTiles();
    void fillPictureTiles();
    void connectBaseHandlers(bool on);
    // The bound clip as a video clip of kind 0, its positioner switched on; null otherwise.
    CJNVideoClip* boundVideoClip() const;
    CJNFilter* positionerOf(CJNVideoClip* clip) const;
    // The positioner to show values from: null (defaults shown) while the clip's is off.
    CJNFilter* shownPositionerOf(CJNVideoClip* clip) const;
    CJNFilter* taggedFx(CJNVideoClip* clip, const char* tag, int32_t* index) const;
    // list 1 colour, 2 blur, 3 picture.
    void applyBackgroundTile(int list, QListWidgetItem* item);
    // The animation page shown: 5 in, 6 out, 7 loop.
    int animationPage() const;

    SJNClipEditPanelForm* m_form = nullptr;
    QToolButton* m_btnFrame = nullptr;
    QToolButton* m_btnAudio = nullptr;
    QToolButton* m_btnSpeed = nullptr;
    QToolButton* m_btnAnimation = nullptr;
    QToolButton* m_btnAdjust = nullptr;
    QButtonGroup* m_tabGroup = nullptr;
    CJNEffectListWidget* m_inList = nullptr;
    CJNEffectListWidget* m_outList = nullptr;
    CJNEffectListWidget* m_loopList = nullptr;
    CJNEngineManager* m_engineManager = nullptr;
    QPointer<CJNClip> m_clip;
    QStringList m_backgroundColors;
    // Set while controls are filled from the model, so their value handlers write nothing.
    bool m_filling = false;
    // Set while the background page shows the clip's stored choice.
    bool m_showing = false;
    bool m_blurTilesFilled = false;
    bool m_colorTilesFilled = false;
    bool m_pictureTilesFilled = false;
    bool m_audioPageInitialised = false;
    bool m_speedPageInitialised = false;
    bool m_inListLoaded = false;
    bool m_adjustPageInitialised = false;
    bool m_initialised = false;
    // The effect whose parameters the controls show, and the controls by parameter name.
    QPointer<CJNFilter> m_paramEffect;
    QMap<QString, QWidget*> m_effectParamControls;
};
