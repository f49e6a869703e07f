#pragma once
// CJNMusicPreviewPanel: the audio page's player strip. It previews one audio item on the engine
// manager's private music-preview timeline (an audio-only live window of its own, hidden), without
// touching the user's timeline: cover with a play/pause button, title, time and length, a slider
// that seeks, and a close button that collapses the strip. The main edit window forwards the
// engine's playback notifications. GUI thread only.

#include "app/model/jn_asset_item_info.h"

#include <QFrame>
#include <QPointer>
#include <QString>

#include <cstdint>

class CJNEngineManager;
class CJNPrograssSlider;
class CJNTimeline;
class QLabel;
class QPushButton;

// "hh:mm:ss" of a time in µs (hours may take more than two digits); "00:00:00" below 0.
QString formatMicrosecondsHMS(int64_t microseconds);

class CJNMusicPreviewPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CJNMusicPreviewPanel(QWidget* parent = nullptr);

    // Shows and plays an item; the same item again toggles play and pause.
    void previewItem(const SJNAssetItemInfo* item);

    bool isPlaying() const { return m_playing; }
    int64_t position() const { return m_position; }
    int64_t duration() const { return m_duration; }
    const QString& currentPath() const { return m_currentPath; }
    CJNTimeline* previewTimeline() const;
    QPushButton* playButton() const { return m_playButton; }
    CJNPrograssSlider* slider() const { return m_slider; }
    QString titleText() const;
    QString currentTimeText() const;
    QString durationText() const;

    // Engine notifications: the position of the panel's own timeline; playback stopped; playback
    // reached the end.
    void setCurrentTime(int64_t position);
    void resetPlayButton();
    void playbackStoped();

public slots:
    void on_btnPlayClicked();
    void on_btn_close_clicked();
    void on_prograssPressed();
    void on_prograssValueChanged(int64_t value);

private:
    void setupUi();
    void showPlayIcon();

    QLabel* m_coverLabel = nullptr;
    QPushButton* m_playButton = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_currentTime = nullptr;
    QLabel* m_durationLabel = nullptr;
    QPushButton* m_closeButton = nullptr;
    CJNPrograssSlider* m_slider = nullptr;
    QWidget* m_liveWindow = nullptr;
    bool m_playing = false;
    bool m_sliderPressed = false;
    QString m_currentPath;
    int64_t m_position = 0;
    int64_t m_duration = 0;
    CJNEngineManager* m_engineManager = nullptr;
    QPointer<CJNTimeline> m_previewTimeline;
};
