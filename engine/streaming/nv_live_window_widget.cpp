/*
 * Draws the newest video frame in an OpenGL widget and keeps each drawn frame alive until the GPU
 * has finished reading it. DisplayFrame installs a frame and schedules a repaint; paintGL draws it
 * through a renderer that all widgets share and, where supported, sets a fence behind the drawing
 * commands. When the next frame arrives, the old one moves with its fence to a retired queue that
 * later paints empty. The frame, its drawn flag and its fence describe one state and have to
 * change together. The view mapper is updated alongside, so point mapping follows the frame on
 * show.
 */
#include "engine/streaming/nv_live_window_widget.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_variant.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QResizeEvent>
#include <QSet>

namespace {

// Positions arrive in logical pixels around the widget's centre, and the matrix takes them to clip
// space. The attribute and uniform names are looked up by string in EnsureProgram and have to
// match.
const char kVertexShader[] = "attribute highp vec2 posAttr;\n"
                             "attribute highp vec2 texCoordAttr;\n"
                             "uniform highp mat4 mvpMatrix;\n"
                             "varying highp vec2 texCoord;\n"
                             "void main()\n"
                             "{\n"
                             "    texCoord = texCoordAttr;\n"
                             "    gl_Position = mvpMatrix * vec4(posAttr, 0, 1);\n"
                             "}\n";
const char kFragmentShader[] = "varying highp vec2 texCoord;\n"
                               "uniform sampler2D sampler;\n"
                               "void main()\n"
                               "{\n"
                               "    gl_FragColor = texture2D(sampler, texCoord);\n"
                               "}\n";

// Frames waiting for their fence before the widget waits for the oldest: bounds what a widget that
// is not painted (hidden, minimised) keeps.
constexpr size_t kMaxRetiredFrames = 3;

// GL fences (3.2, or OpenGL ES 3.0): where there are none, a drawn frame is let go after glFinish.
bool HasFences(QOpenGLContext* context)
{
    if (!context)
        return false;
    const QSurfaceFormat format = context->format();
    if (context->isOpenGLES())
        return format.majorVersion() >= 3;
    // Version pairs compare the major number first, so 4.0 passes, while 3.1 depends on the
    // extension.
    return format.version() >= qMakePair(3, 2) || context->hasExtension("GL_ARB_sync");
}

// GUI thread only.
QSet<CNvLiveWindowWidget*> g_widgets;
// Counts living widgets: the first creates the shared renderer and the last deletes it.
int g_widgetCount = 0;
CNvLiveWindowRenderer* g_renderer = nullptr;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Renderer

CNvLiveWindowRenderer::~CNvLiveWindowRenderer()
{
    // GL objects must have been released with a context current (Release); what is left is only
    // forgotten here.
    delete m_program;
    delete m_vertexBuffer;
}

// Builds the program on first use. m_program is set only after a successful link, so a failure
// leaves it null and the next Draw tries again.
bool CNvLiveWindowRenderer::EnsureProgram()
{
    if (m_program)
        return true;
    auto* program = new QOpenGLShaderProgram;
    if (!program->addCacheableShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !program->addCacheableShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) ||
        !program->link()) {
        qDebug() << program->log();
        delete program;
        return false;
    }
    m_posAttr = program->attributeLocation("posAttr");
    m_texCoordAttr = program->attributeLocation("texCoordAttr");
    m_mvpMatrix = program->uniformLocation("mvpMatrix");
    program->bind();
    // The sampler reads texture unit 0, the unit Draw activates. A uniform can be set only while
    // its program is bound, hence the bind and release around it.
    program->setUniformValue("sampler", 0);
    program->release();
    m_program = program;
    return true;
}

// Needs a current context of the share group, since deleting the program and destroying the buffer
// free GL objects. The pointers become null, so a later Draw would build both anew.
void CNvLiveWindowRenderer::Release()
{
    delete m_program;
    m_program = nullptr;
    if (m_vertexBuffer) {
        m_vertexBuffer->destroy();
        delete m_vertexBuffer;
        m_vertexBuffer = nullptr;
    }
}

// Clears to black, then draws the frame's texture as one quad. False means nothing was drawn, so
// the caller has no GPU reads to track; the widget then shows plain black, as do the bars around a
// fitted frame.
bool CNvLiveWindowRenderer::Draw(INvVideoFrame* frame, float widgetWidth, float widgetHeight,
                                 int32_t fillMode)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) {
        NvWarning() << "OpenGL context is not available!";
        return false;
    }
    QOpenGLFunctions* gl = context->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    if (!frame || !EnsureProgram())
        return false;
    CZebTexture* texture = frame->GetTexture();
    const GLuint name = texture ? NvGetTextureGLName(texture) : 0;
    // A host frame or a texture of another backend has nothing this widget can sample.
    if (name == 0)
        return false;

    m_program->bind();
    QMatrix4x4 mvp;
    // One unit is one logical pixel, with the origin in the widget's centre and y up, which is the
    // space NvComputeLiveWindowQuad works in. The viewport accounts for the device pixel ratio.
    mvp.ortho(-widgetWidth / 2, widgetWidth / 2, -widgetHeight / 2, widgetHeight / 2, -1, 1);
    m_program->setUniformValue(m_mvpMatrix, mvp);

    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, name);
    // The default minifying filter expects mipmaps, and a texture without them would sample as
    // black. Clamping keeps filtering at the border from mixing in the opposite edge.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    SNvImagePosition position{0, 0, 0, 0};
    SNvRational aspect{1, 1};
    frame->GetImagePosition(&position);
    frame->GetPixelAspectRatio(&aspect);
    float vertices[16];
    NvComputeLiveWindowQuad(position.width, position.height, aspect.num, aspect.den,
                            frame->GetDisplayRotation(), widgetWidth, widgetHeight, fillMode,
                            NvTextureOrientationFlagIsZero(texture), vertices);

    // Storage for the 64 bytes is allocated once; the contents are written at each draw because
    // frame, widget size or fill mode may have changed.
    if (!m_vertexBuffer) {
        m_vertexBuffer = new QOpenGLBuffer(QOpenGLBuffer::VertexBuffer);
        m_vertexBuffer->setUsagePattern(QOpenGLBuffer::DynamicDraw);
        m_vertexBuffer->create();
        m_vertexBuffer->bind();
        m_vertexBuffer->allocate(int(sizeof(vertices)));
    } else {
        m_vertexBuffer->bind();
    }
    m_vertexBuffer->write(0, vertices, int(sizeof(vertices)));
    m_program->enableAttributeArray(m_posAttr);
    m_program->enableAttributeArray(m_texCoordAttr);
    // The attribute calls refer to the buffer bound at this moment, so it must still be bound.
    // Each vertex takes 16 bytes: x and y at offset 0, u and v at offset 8.
    m_program->setAttributeBuffer(m_posAttr, GL_FLOAT, 0, 2, 16);
    m_program->setAttributeBuffer(m_texCoordAttr, GL_FLOAT, 8, 2, 16);

    // Frames carry premultiplied alpha.
    gl->glEnable(GL_BLEND);
    gl->glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // The source colour is added as it is, because it already contains its alpha. Over the opaque
    // black clear a pixel with alpha 0.25 ends with 0.25 + 1 × 0.75 = 1, so the widget itself
    // stays opaque.
    gl->glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl->glDisable(GL_BLEND);
    m_program->disableAttributeArray(m_posAttr);
    m_program->disableAttributeArray(m_texCoordAttr);
    m_vertexBuffer->release();
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    m_program->release();
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Widget

CNvLiveWindowWidget::CNvLiveWindowWidget(QWidget* parent)
    : QOpenGLWidget(parent), m_viewMapper(std::make_unique<CNvLiveWindowViewMapper>())
{
    if (g_widgetCount++ == 0)
        g_renderer = new CNvLiveWindowRenderer;
    g_widgets.insert(this);
}

CNvLiveWindowWidget::~CNvLiveWindowWidget()
{
    // Taken out of the set first, so that a notice of a closing context no longer reaches a widget
    // being destroyed.
    g_widgets.remove(this);
    if (m_owningContext)
        m_owningContext->DisconnectLiveWindow(this);
    // Done in this body because the base class, destroyed afterwards, owns the GL context that the
    // wait and the fences need.
    DropFrame(true);
    if (--g_widgetCount == 0) {
        ReleaseSharedRenderer();
        delete g_renderer;
        g_renderer = nullptr;
    }
}

// Frees the shared GL objects with whatever context can be had: this widget's own, else a
// temporary one. If neither works, a warning is logged and the caller deletes the renderer all the
// same.
void CNvLiveWindowWidget::ReleaseSharedRenderer()
{
    if (!g_renderer->HoldsGlObjects())
        return;
    // The renderer's program and buffer belong to the share group, not to one widget: the last
    // widget to go may never have been shown (a preview panel never opened) or may go after the
    // window that drew, so it can have no context of its own. A short-lived context of the same
    // group on an off-screen surface frees them then.
    makeCurrent();
    if (QOpenGLContext::currentContext()) {
        g_renderer->Release();
        doneCurrent();
        return;
    }
    QOpenGLContext* share = QOpenGLContext::globalShareContext();
    if (share) {
        QOffscreenSurface surface;
        surface.setFormat(share->format());
        surface.create();
        QOpenGLContext context;
        context.setShareContext(share);
        context.setFormat(share->format());
        if (context.create() && context.makeCurrent(&surface)) {
            g_renderer->Release();
            context.doneCurrent();
            return;
        }
    }
    NvWarning() << "No OpenGL context!";
}

QList<CNvLiveWindowWidget*> CNvLiveWindowWidget::Widgets()
{
    return g_widgets.values();
}

void CNvLiveWindowWidget::setFillMode(int mode)
{
    // Only the three public modes are let through; mode 3, which the mapper also knows, is ignored
    // here.
    if (mode < 0 || mode > FillModeStretch || mode == m_fillMode)
        return;
    m_fillMode = mode;
    // This only schedules a paint, so the mapper has its new mode before anything is drawn, and
    // listeners to the signal already get the new mapping.
    update();
    m_viewMapper->SetFillMode(mode);
    emit fillModeChanged();
}

void CNvLiveWindowWidget::setPreferredAspectRatio(int value)
{
    if (value < 0 || value > PreferredAspectRatio9v16 || value == m_preferredAspectRatio)
        return;
    m_preferredAspectRatio = value;
    QSizePolicy policy = sizePolicy();
    // Layouts ask heightForWidth only when the size policy carries this flag, so it is set with a
    // preferred ratio and cleared without one.
    policy.setHeightForWidth(value != PreferredAspectRatioNone);
    setSizePolicy(policy);
    emit preferredAspectRatioChanged();
}

int CNvLiveWindowWidget::heightForWidth(int width) const
{
    // Multiplying before the integer division keeps the precision and drops the fraction: at 16:9
    // a width of 1920 gives 1080 and 1000 gives 562.
    switch (m_preferredAspectRatio) {
    case PreferredAspectRatio16v9:
        return width * 9 / 16;
    case PreferredAspectRatio1v1:
        return width;
    case PreferredAspectRatio9v16:
        return width * 16 / 9;
    default:
        return QOpenGLWidget::heightForWidth(width);
    }
}

void CNvLiveWindowWidget::initializeGL()
{
    initializeOpenGLFunctions();
}

void CNvLiveWindowWidget::resizeGL(int w, int h)
{
    const qreal ratio = devicePixelRatioF();
    // Qt passes logical sizes, while the viewport counts device pixels: 800 × 600 at a ratio of 2
    // becomes 1600 × 1200.
    glViewport(0, 0, int(w * ratio), int(h * ratio));
}

void CNvLiveWindowWidget::resizeEvent(QResizeEvent* event)
{
    QOpenGLWidget::resizeEvent(event);
    // The mapper stays in logical pixels, the unit of Qt's mouse positions, so no ratio is applied
    // here.
    m_viewMapper->SetViewSize(float(event->size().width()), float(event->size().height()));
}

// Runs with the widget's context current, which makes it the place to collect retired frames whose
// fences have passed without waiting for the others.
void CNvLiveWindowWidget::paintGL()
{
    ReleaseRetiredFrames(false);
    m_drawn = g_renderer && g_renderer->Draw(m_frame.Get(), float(width()), float(height()), m_fillMode);
    if (!m_drawn)
        return;
    // The frame may be let go while the GPU still reads it: its fence tells when it is safe.
    QOpenGLContext* context = QOpenGLContext::currentContext();
    // Without fences m_drawn stays true and m_drawnFence null, which sends DisplayFrame to
    // DropFrame and its glFinish.
    if (!HasFences(context))
        return;
    QOpenGLExtraFunctions* gl = context->extraFunctions();
    // A repaint of the same frame needs only the newest fence, because it passes after all earlier
    // commands of this context.
    if (m_drawnFence)
        gl->glDeleteSync(static_cast<GLsync>(m_drawnFence));
    m_drawnFence = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// Lets retired frames go from the oldest on. With wait set, glFinish has completed all reads and
// the whole queue empties; otherwise a zero timeout merely polls. Fences can be deleted only with
// a context current.
void CNvLiveWindowWidget::ReleaseRetiredFrames(bool wait)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    QOpenGLExtraFunctions* gl = HasFences(context) ? context->extraFunctions() : nullptr;
    if (wait && context)
        context->functions()->glFinish();
    size_t passed = 0;
    for (; passed < m_retired.size(); ++passed) {
        SRetiredFrame& retired = m_retired[passed];
        if (retired.fence && gl) {
            // Fences pass in order: the first that has not passed holds back the later ones.
            const GLenum state = wait ? GLenum(GL_ALREADY_SIGNALED)
                                      : gl->glClientWaitSync(static_cast<GLsync>(retired.fence), 0, 0);
            if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED)
                break;
            gl->glDeleteSync(static_cast<GLsync>(retired.fence));
        }
        retired.fence = nullptr;
        retired.frame.Reset();
    }
    // The loop stopped at the first pending fence, so exactly the front part is finished: with
    // three entries and the third pending, passed is 2 and one entry remains.
    m_retired.erase(m_retired.begin(), m_retired.begin() + std::ptrdiff_t(passed));
}

void CNvLiveWindowWidget::SetCanvasRect(const CNvRectF& rect)
{
    m_viewMapper->SetCanvasRect(rect);
}

void CNvLiveWindowWidget::DisplayFrame(INvVideoFrame* frame, int64_t streamTime)
{
    // A frame that was drawn and has a fence is retired with it. One that was never painted, or
    // was drawn without fence support, goes through DropFrame instead.
    if (m_frame && m_drawn && m_drawnFence) {
        // The next paint lets it go once the GPU has read it: showing a frame never waits here.
        m_retired.push_back({std::move(m_frame), m_drawnFence});
        // The retired entry owns the fence now; left here, the next paint would delete it a second
        // time.
        m_drawnFence = nullptr;
        m_drawn = false;
        m_frame.Reset();
        // The fourth entry exceeds the limit: the widget waits for the GPU once and all four
        // frames go.
        if (m_retired.size() > kMaxRetiredFrames) {
            makeCurrent();
            ReleaseRetiredFrames(true);
            doneCurrent();
        }
    } else {
        // The mapper is left alone because SetFrame follows with the new frame. Clearing it in
        // between would emit a mapping change even when both frames have the same geometry.
        DropFrame(false);
    }
    m_frame = CNvComPtr<INvVideoFrame>(frame);
    m_streamTime = streamTime;
    const bool moved = m_viewMapper->SetFrame(frame);
    update();
    if (moved)
        emit viewMappingChanged();
}

void CNvLiveWindowWidget::ReleaseRenderTarget()
{
    DropFrame(true);
}

// Releases the current frame and the retired ones, waiting for the GPU if it may still read them.
// With touchViewMapper set, the mapping falls back to the canvas rectangle and listeners are told
// if that changed it.
void CNvLiveWindowWidget::DropFrame(bool touchViewMapper)
{
    if (!m_frame && m_retired.empty())
        return;
    // A frame that was never drawn skips this block, so replacing frames in a hidden widget costs
    // no context switch and no wait.
    if (m_drawn || m_drawnFence || !m_retired.empty()) {
        // The frame's producer may reuse its texture once it is released: our reads must be done.
        makeCurrent();
        if (QOpenGLContext* context = QOpenGLContext::currentContext()) {
            ReleaseRetiredFrames(true);
            if (m_drawnFence && HasFences(context))
                context->extraFunctions()->glDeleteSync(static_cast<GLsync>(m_drawnFence));
        }
        doneCurrent();
        m_drawnFence = nullptr;
        m_drawn = false;
    }
    // Without a context nothing can still read them.
    m_retired.clear();
    // With only retired frames to clear, the picture and the mapping are unchanged, so no repaint
    // or signal is needed.
    if (!m_frame)
        return;
    m_frame.Reset();
    m_streamTime = 0;
    const bool moved = touchViewMapper && m_viewMapper->SetFrame(nullptr);
    update();
    if (moved)
        emit viewMappingChanged();
}

// Frames name their streaming context in the "lw-owner" property. The pointer is only compared,
// never followed, and frames of another context remain on show.
void CNvLiveWindowWidget::OnStreamingContextDestroyed(CNvStreamingContext* context)
{
    // Retired frames of that context go at once too; their fences wait for the next paint.
    for (SRetiredFrame& retired : m_retired)
        if (retired.frame && retired.frame->GetProperty("lw-owner").ToPointer() == static_cast<void*>(context))
            retired.frame.Reset();
    if (!m_frame)
        return;
    const CNvVariant owner = m_frame->GetProperty("lw-owner");
    if (owner.ToPointer() == static_cast<void*>(context)) {
        m_frame.Reset();
        m_streamTime = 0;
        m_drawn = false;
        // Without its frame rectangle the mapper goes back to the canvas rectangle, if there is
        // one.
        m_viewMapper->SetFrame(nullptr);
    }
}
