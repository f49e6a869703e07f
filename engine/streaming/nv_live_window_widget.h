#pragma once
// CNvLiveWindowWidget: the preview monitor's video surface, an OpenGL widget that draws the newest
// frame the engine produced for it, scaled by a fill mode, and maps points between itself and the
// timeline's canvas so that the application can draw handles over the picture. Frames reach it on
// the GUI thread through its live-window container (nv_live_window_container.h).
//
// All widgets share one renderer (program and vertex buffer), made with the first widget and
// destroyed with the last; the program is built at the first draw.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/streaming/nv_live_window_view_mapper.h"

#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <memory>
#include <vector>

class CNvRectF;
class CNvStreamingContext;
class INvVideoFrame;
class QOpenGLBuffer;
class QOpenGLShaderProgram;

class CNvLiveWindowWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT
    Q_PROPERTY(FillMode fillMode READ fillMode WRITE setFillMode NOTIFY fillModeChanged)
    Q_PROPERTY(PreferredAspectRatio preferredAspectRatio READ preferredAspectRatio WRITE
                   setPreferredAspectRatio NOTIFY preferredAspectRatioChanged)

public:
    enum FillMode
    {
        FillModePreserveAspectCrop = 0,
        FillModePreserveAspectFit = 1,
        FillModeStretch = 2,
    };
    Q_ENUM(FillMode)
    enum PreferredAspectRatio
    {
        PreferredAspectRatioNone = 0,
        PreferredAspectRatio16v9 = 1,
        PreferredAspectRatio1v1 = 2,
        PreferredAspectRatio9v16 = 3,
    };
    Q_ENUM(PreferredAspectRatio)

    explicit CNvLiveWindowWidget(QWidget* parent = nullptr);
    ~CNvLiveWindowWidget() override;

    FillMode fillMode() const { return FillMode(m_fillMode); }
    // Values above 2 and the current value are ignored.
    void setFillMode(int mode);
    void setFillMode(FillMode mode) { setFillMode(int(mode)); }
    PreferredAspectRatio preferredAspectRatio() const { return PreferredAspectRatio(m_preferredAspectRatio); }
    void setPreferredAspectRatio(int value);
    void setPreferredAspectRatio(PreferredAspectRatio value) { setPreferredAspectRatio(int(value)); }
    int heightForWidth(int width) const override;

    // GUI thread: shows a frame (a reference is added) at its stream time.
    void DisplayFrame(INvVideoFrame* frame, int64_t streamTime);
    // Lets the displayed frame go; a drawn frame first gets a GPU fence for this widget's reads.
    void ReleaseRenderTarget();
    // Drops a displayed frame that came from the context ("lw-owner"), without GL work.
    void OnStreamingContextDestroyed(CNvStreamingContext* context);

    QPointF MapCanvasToView(const QPointF& point) { return m_viewMapper->MapCanvasToView(point); }
    QPointF MapViewToCanvas(const QPointF& point) { return m_viewMapper->MapViewToCanvas(point); }
    QPointF MapNormalizedToView(const QPointF& point) { return m_viewMapper->MapNormalizedToView(point); }
    QPointF MapViewToNormalized(const QPointF& point) { return m_viewMapper->MapViewToNormalized(point); }
    void SetCanvasRect(const CNvRectF& rect);

    // The streaming context whose container shows this widget (set and cleared by the container).
    void SetOwningContext(CNvStreamingContext* context) { m_owningContext = context; }
    CNvStreamingContext* OwningContext() const { return m_owningContext; }
    INvVideoFrame* DisplayedFrame() const { return m_frame.Get(); }
    int64_t DisplayedStreamTime() const { return m_streamTime; }
    // Whether the last paint drew the displayed frame.
    bool LastPaintDrewFrame() const { return m_drawn; }
    // Every existing widget (GUI thread).
    static QList<CNvLiveWindowWidget*> Widgets();

signals:
    void fillModeChanged();
    void preferredAspectRatioChanged();
    // A shown frame of another size (or none) moved the canvas within the view: what is drawn over
    // the picture at canvas places must be placed again.
    void viewMappingChanged();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A frame this widget drew, kept with the fence of its last draw until the GPU has read it:
    // the producer may reuse a released frame's texture at once.
    struct SRetiredFrame
    {
        CNvComPtr<INvVideoFrame> frame;
        void* fence = nullptr; // GLsync
    };

    void DropFrame(bool touchViewMapper);
    // Frees the renderer shared by every live window, with a context of the share group current.
    void ReleaseSharedRenderer();
    // With the widget's context current: releases the retired frames whose fences have passed,
    // or all of them after waiting when asked.
    void ReleaseRetiredFrames(bool wait);

    std::unique_ptr<CNvLiveWindowViewMapper> m_viewMapper;
    CNvStreamingContext* m_owningContext = nullptr;
    int32_t m_fillMode = FillModePreserveAspectCrop;
    int32_t m_preferredAspectRatio = PreferredAspectRatioNone;
    CNvComPtr<INvVideoFrame> m_frame;
    int64_t m_streamTime = 0;
    bool m_drawn = false;
    void* m_drawnFence = nullptr; // GLsync after the last draw of the displayed frame
    std::vector<SRetiredFrame> m_retired;
};

// The shared renderer of every live window: draws a frame's texture as one quad. GUI thread, with
// the widget's GL context current.
class CNvLiveWindowRenderer
{
public:
    CNvLiveWindowRenderer() = default;
    ~CNvLiveWindowRenderer();
    bool Draw(INvVideoFrame* frame, float widgetWidth, float widgetHeight, int32_t fillMode);
    bool EnsureProgram();
    void Release();
    // Whether Release has GL objects to free (nothing was drawn yet, or they went already).
    bool HoldsGlObjects() const { return m_program || m_vertexBuffer; }

private:
    QOpenGLShaderProgram* m_program = nullptr;
    int m_posAttr = -1;
    int m_texCoordAttr = -1;
    int m_mvpMatrix = -1;
    QOpenGLBuffer* m_vertexBuffer = nullptr;
};
