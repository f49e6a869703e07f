#pragma once
// CJNSpeedEditPanel: the clip page's "Speed" tab. "Normal" shows the constant-speed page and a
// Reset; "Curve" shows a row of curve presets (from ":/res/speed.json") over the curve speed
// widget in which the curve is edited. Every change goes to the clip at once and is reported by
// signalSpeedChange (the host records it as one undo step). The panel also maps timeline time to
// the clip's source time and back, so the curve editor's time line follows the timeline and moving
// it seeks the timeline. Showing a clip never writes to it. GUI thread only.

#include "app/panels/jn_panel_types.h"

#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QString>

#include <cstdint>

class CJNBaseItem;
class CJNBaseSpeedPanel;
class CJNClip;
class CJNCurveSpeedWidget;
class CJNIconItem;
class CJNListWidget;
class QAbstractButton;
class QButtonGroup;

namespace Ui {
class CJNSpeedEditPanel;
}

class CJNSpeedEditPanel : public QFrame
{
    Q_OBJECT
public:
    // The embedded preset file.
    static const char* const kPresetFile;
    // The clip attachment that names the preset chosen for the clip (its untranslated name).
    static const char* const kCurveAttachment;

    explicit CJNSpeedEditPanel(QWidget* parent = nullptr);
    ~CJNSpeedEditPanel() override;

    // One-time wiring; called the first time the clip page's speed tab opens, before setClip.
    void init();
    // Binds the panel to a live video clip and shows its values, writing nothing.
    void setClip(const QPointer<CJNClip>& clip);

    // Reads preset curves from a preset file into the preset map (ids to curve texts); false, with
    // the map unchanged, when the file cannot be opened or is no JSON object.
    bool loadSpeedPresets(const QString& path);
    // The file setClip loads presets from while the map is empty (the embedded one by default).
    void setPresetFile(const QString& path) { m_presetFile = path; }
    const QMap<int, QString>& presets() const { return m_presets; }

    // 1 … 7 for the preset names (untranslated or translated), 0 for any other name.
    int presetIdFromName(const QString& name) const;
    QString presetCurve(const QString& name) const;
    // The clip's source offset (µs from trim-in) at a timeline position; the position itself
    // without a clip.
    int64_t sourceOffsetAt(int64_t timelinePosition) const;

    CJNClip* clip() const { return m_clip.data(); }
    int currentPreset() const { return m_currentPreset; }
    CJNBaseSpeedPanel* baseSpeedPanel() const;
    CJNCurveSpeedWidget* curveWidget() const;
    CJNListWidget* presetList() const;
    // The preset tiles in list order (none first); empty before init.
    QList<CJNIconItem*> presetTiles() const { return m_tiles; }

signals:
    void signalSpeedChange();
    void signalTimeLineSeekChange(int64_t time);
    void signalSaveCurrentOperator(QString operation);

public slots:
    // A playback or needle time of the main timeline, µs.
    void updateCurrentTime(int64_t time);
    void on_baseSpeedChange(double speed, bool keepAudioPitch);
    void on_groupBtnClicked(QAbstractButton* button);
    void on_curveSpeedItemClicked();
    void on_curveSpeedChange(QString curve);
    void on_curClipSeekPosChange(double offset);
    void on_curveReset();
    void on_baseResetclicked();

private:
    void initCurveSpeedList();
    void refreshCurvePage();
    // The clip's curve in the editor with its lengths, nothing written to the clip.
    void loadClipCurve(CJNClip* clip);
    void showCurveLengths(CJNClip* clip);
    void chooseTile(CJNIconItem* tile);
    // The first tile whose untranslated or shown name is the given one.
    CJNIconItem* tileForName(const QString& name) const;

    Ui::CJNSpeedEditPanel* m_form = nullptr;
    CJNIconItem* m_noneTile = nullptr;
    QPointer<CJNClip> m_clip;
    double m_sourceLength = 0.0;
    double m_speed = 1.0;
    bool m_keepAudioPitch = true;
    QMap<int, QString> m_presets;
    int m_currentPreset = 0;

    QString m_presetFile;
    QButtonGroup* m_tabGroup = nullptr;
    QList<CJNIconItem*> m_tiles;
    bool m_initialised = false;
    // Set while the editor is given the clip's own curve: its answer is shown, not applied.
    bool m_loadingCurve = false;
    // The tile being chosen: its name is stored on the clip only once the clip took its curve.
    bool m_choosing = false;
    QString m_choiceName;
    int m_choiceId = 0;
    bool m_choiceApplied = false;
};
