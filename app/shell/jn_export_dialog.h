#pragma once
// CJNExportDialog: the modal, frameless dialog that exports the main timeline to a video file. Its
// settings page shows a cover, the duration and the estimated file size, and takes the file name,
// folder (the movies folder, made when missing), container, resolution, bit-rate and frame-rate
// steps; Export starts the compile through the engine manager and turns to the progress page,
// which the main edit window feeds with the engine's compile progress and outcome.
//
// The size shown is a bound, "up to" so much: the export bit-rate rule's video rate for the output
// size and settings map, plus 128 kb/s of audio, over the duration, plus the encoder's buffer and
// the container's share. The writer caps the video at that rate, so the file never passes it; a
// simple picture takes well under it. A folder with less free space than the bound is a question
// for the user, not a refusal.

#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_variant.h"
#include "engine/media/frames/nv_video_resolution.h"

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <cstdint>

class CJNMsgDialog;
class CJNPathLineEdit;
class CJNStepSlider;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

// The audio rate the export writer uses when none is asked for.
constexpr int64_t kJNExportAudioBitrate = 128000;

class CJNExportDialog : public QDialog
{
    Q_OBJECT

public:
    CJNExportDialog(QImage cover, QWidget* parent, QString name);
    ~CJNExportDialog() override;

    // The bound as shown: "up to " and whole megabytes followed by " MB", or kilobytes below one
    // megabyte followed by " KB".
    QString estimatedSizeText() const;
    // The most the file can take, in bytes (0 without a main timeline).
    int64_t estimatedSizeBytes() const;
    // "1h5s", "1min5s", "59s", "2min", "0s" (days dropped, the fraction of a second dropped).
    static QString durationText(int64_t microseconds);
    void initSettingSliders();

    // What an export with the current steps hands to the engine manager.
    CNvMap<CNvString, CNvVariant> compileSettings() const;
    int32_t outputHeight() const;
    // The size the engine writes for the chosen height (the timeline's shape kept).
    SNvVideoResolution outputResolution() const;
    // The video bit rate the export is held to: the rate step is the rate of a 1920 x 1080 picture
    // at 30 frames a second, scaled to the output's pixel count and to the frame rate.
    int64_t videoBitrate() const;
    // Folder + "/" + name + ".mp4" or ".mov".
    QString outputPath() const;
    bool isCompiling() const { return m_compiling; }

public slots:
    void on_btn_Export_clicked();
    void on_btn_Cancel_clicked();
    void on_btn_closeDlg_clicked();
    void on_btn_open_clicked();
    void on_coderateBoxChange(int);
    void calculateEstimatedsize();
    void on_fpsBoxChange(int);
    void on_resBoxChange(int);

    // The engine's compile progress, 0 to 100.
    void onCompileProgress(float percent);
    // The engine's compile outcome: 0 completed, 1 ended early (stopped), others failed; text
    // names what failed (the output path or the source).
    void onCompileFinished(int32_t result, const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void buildForm();
    // The steps the dialog opens at: the timeline's size and rate, or the user's last choice for a
    // timeline of that shape; the last quality and format.
    void chooseInitialSteps();
    void rememberChoice() const;
    void showOutcome(const QString& state, bool canOpen);

    bool m_dragging = false;
    QPoint m_pressOffset;
    bool m_compiling = false;
    // The file of the export under way, for the failure's log line and reason.
    QString m_exportPath;
    QPointer<CJNMsgDialog> m_stopQuestion;

    QStackedWidget* m_stack = nullptr;
    QWidget* m_pageSetting = nullptr;
    QWidget* m_pageProgress = nullptr;
    QLabel* m_cover = nullptr;
    QWidget* m_info = nullptr;
    QLabel* m_durationInfo = nullptr;
    QLabel* m_sizeInfo = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QPushButton* m_mp4Button = nullptr;
    QPushButton* m_movButton = nullptr;
    QButtonGroup* m_formatGroup = nullptr;
    CJNStepSlider* m_resSlider = nullptr;
    CJNStepSlider* m_rateSlider = nullptr;
    CJNStepSlider* m_fpsSlider = nullptr;
    QLabel* m_nameValue = nullptr;
    QLabel* m_formatValue = nullptr;
    QLabel* m_resValue = nullptr;
    QLabel* m_rateValue = nullptr;
    QLabel* m_fpsValue = nullptr;
    QLabel* m_durationValue = nullptr;
    QLabel* m_sizeValue = nullptr;
    QWidget* m_pathContainer = nullptr;
    CJNPathLineEdit* m_pathEdit = nullptr;
    QWidget* m_progressContainer = nullptr;
    QLabel* m_exportState = nullptr;
    QLabel* m_progressInfo = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QWidget* m_buttonContainer = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_openButton = nullptr;
};
