#pragma once
// CJNCropWidget: the modal dialog in which one video or image clip of the main timeline is cropped
// and rotated. It previews the clip's whole media file on a private crop timeline in its own preview
// window, under the crop rectangle editor; OK writes a rectangular region into the clip's default
// "Mask Generator", the rotation and the covering scale into its default "Transform 2D", and a
// transform into its positioner that centres the kept area and scales it to fill the frame.
//
// The default effects are found by one rule, on opening and on OK alike: the first raw effect of the
// clip with the attachment "default" = "true" and the effect's name. The position slider scrubs the
// clip's trimmed part, 0 .. trim-out − trim-in in µs (64-bit), shown at trim-in + the value of the
// crop timeline (which holds the whole file from 0).
// GUI thread only; the clip and the crop timeline are held weakly and checked before every use.

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QWeakPointer>

#include <cstdint>

class CJNCropLabel;
class CJNDoubleSlider;
class CJNFilter;
class CJNPrograssSlider;
class CJNTimeline;
class CJNVideoClip;
class CJNVideoClipFilter;
class CNvLiveWindowWidget;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

class CJNCropWidget : public QDialog
{
    Q_OBJECT
public:
    explicit CJNCropWidget(QWidget* parent = nullptr);
    ~CJNCropWidget() override;

    void setClip(CJNVideoClip* clip);
    // Releases the preview window's render target and removes the crop timeline from the engine.
    void releasePreviewTimeline();

    // The first raw effect of the clip marked as a default one ("default" = "true") with that name.
    static CJNVideoClipFilter* defaultRawFx(CJNVideoClip* clip, const QString& name);
    // The scale that keeps a w × h picture rotated by angle degrees covering its own frame; 0 when
    // the size is not a valid one.
    static double coverScaleFor(double w, double h, double angle);

    // Parts and state, for the timeline editor's checks and for tests.
    CJNCropLabel* cropLabel() const { return m_cropLabel; }
    CNvLiveWindowWidget* liveWindow() const { return m_liveWindow; }
    CJNPrograssSlider* positionSlider() const { return m_positionSlider; }
    CJNDoubleSlider* angleSlider() const { return m_angleSlider; }
    QComboBox* ratioBox() const { return m_ratioBox; }
    QLabel* positionLabel() const { return m_positionLabel; }
    QLabel* lengthLabel() const { return m_lengthLabel; }
    QWidget* positionRow() const { return m_sliderRow; }
    CJNTimeline* cropTimeline() const;
    CJNFilter* previewTransform() const;
    int64_t position() const { return m_position; }
    int64_t length() const { return m_length; }
    QSize displaySize() const { return m_displaySize; }
    QRectF displayRect() const { return m_displayRect; }
    float coverScale() const { return m_coverScale; }
    float userScaleRatio() const { return m_userScaleRatio; }
    QPointF userTranslation() const { return QPointF(m_userTranslationX, m_userTranslationY); }

public slots:
    void on_prograssValueChanged(qint64 value);
    void on_slideValudeChange(double angle);
    void on_ratioBoxChange(int index);
    void on_btn_reset_clicked();
    void on_btn_cropClose_clicked();
    void on_btn_cropOk_clicked();
    void initCropRect();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    void loadCropTimeline();
    void seekPreview();
    // Half of the picture fitted into a frame of w × h (floats); empty without a valid media size.
    QSizeF fittedHalf(float frameW, float frameH) const;
    bool hasValidDisplaySize() const;

    QWidget* m_background = nullptr;
    QWidget* m_titleBar = nullptr;
    QWidget* m_sliderRow = nullptr;
    QPushButton* m_btnClose = nullptr;
    QPushButton* m_btnReset = nullptr;
    QPushButton* m_btnOk = nullptr;
    QComboBox* m_ratioBox = nullptr;
    CJNDoubleSlider* m_angleSlider = nullptr;
    CNvLiveWindowWidget* m_liveWindow = nullptr;

    QWeakPointer<CJNTimeline> m_cropTimeline;
    QLabel* m_positionLabel = nullptr;
    QLabel* m_lengthLabel = nullptr;
    CJNPrograssSlider* m_positionSlider = nullptr;
    QPointer<CJNVideoClip> m_clip;
    QPointer<CJNVideoClip> m_previewClip;
    QPointer<CJNFilter> m_previewTransform;
    int64_t m_position = 0;
    int64_t m_length = 0;
    // The clip's trim-in: where the slider's 0 lies in the crop timeline.
    int64_t m_trimIn = 0;
    bool m_dragging = false;
    QPoint m_dragOffset;
    QSize m_displaySize;
    QRectF m_displayRect;
    CJNCropLabel* m_cropLabel = nullptr;
    float m_coverScale = 1.0f;
    float m_userTranslationX = 0.0f;
    float m_userTranslationY = 0.0f;
    float m_userScaleRatio = 1.0f;
    // The media size after the rotation swap; empty when the file information could not be read or
    // the file is neither video nor image.
    QSize m_mediaSize;
    // The angle moved before the picture's size was known: its covering scale is made then.
    bool m_angleWaiting = false;
};

// Registers the dialog as the timeline's crop command (see app/timeline/jn_crop_command.h).
void JNRegisterCropDialog();
