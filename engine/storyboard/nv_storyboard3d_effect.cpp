#include "engine/storyboard/nv_storyboard3d_effect.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_image_texture_cache.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/foundation/nv_centered_rect.h"
#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_3d_geometry_cache.h"
#include "engine/storyboard/nv_storyboard3d_camera.h"
#include "engine/storyboard/nv_storyboard3d_description.h"
#include "engine/storyboard/nv_storyboard3d_effect_context.h"
#include "engine/storyboard/nv_storyboard3d_image_cache.h"
#include "engine/storyboard/nv_storyboard3d_layer_draw.h"
#include "engine/storyboard/nv_storyboard3d_layer_info.h"
#include "engine/storyboard/nv_storyboard3d_programs.h"
#include "engine/storyboard/nv_storyboard3d_resources_preloader.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_filter.h"

#include <QFileInfo>

#include <climits>
#include <cmath>

// One render call's state.
struct SNvStoryboard3DFrame
{
    CZebContext* context = nullptr;
    CNvStoryboard3DEffectContext* effectContext = nullptr;
    CNvStoryboard3DDescription* description = nullptr;
    INvEffectSettings* settings = nullptr;
    INvVideoFrame* inputs[2] = {nullptr, nullptr};
    INvVideoFrame* output = nullptr;
    CNvRectF inputRect;
    CNvRectF outputRect;
    int32_t colorFormat = ZEB_FORMAT_RGBA8;
    double time = 0;
    SNvStoryboard3DCameraState camera;
    SNvStoryboard3DLightUniforms lights;
    float nearPlane = 1;
    CZebRenderBuffer* depth = nullptr;
    float background[4] = {0, 0, 0, 1};
    bool backgroundDrawn = false;
    float hdrGain = 1;
    // The texture each kept layer draws with, and whether its rows run bottom up.
    std::map<const CNvStoryboard3DLayerInfo*, std::pair<CNvComPtr<CZebTexture>, bool>> textures;
};

namespace {

CNvRectF FrameRect(INvVideoFrame* frame)
{
    SNvImagePosition p{0, 0, 0, 0};
    SNvRational a{1, 1}, s{1, 1};
    frame->GetImagePosition(&p);
    frame->GetPixelAspectRatio(&a);
    frame->GetProxyScale(&s);
    const CNvCenteredRect c{uint32_t(std::max(0, p.width)), uint32_t(std::max(0, p.height)), p.reserved1,
                            p.reserved2};
    return c.ToRectF(a, s);
}

CNvStoryboard3DEffectContext* Sb3DContext(INvEffectContext* context)
{
    return context ? dynamic_cast<CNvStoryboard3DEffectContext*>(context) : nullptr;
}

float Param(CNvStoryboard3DLayer* layer, const char* name, double time, CNvExpressionVarCtx* variables)
{
    return float(layer->FloatParam(name, time, variables));
}

} // namespace

// --- descriptor --------------------------------------------------------------------------------

NvResult CNvStoryboard3DDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvStoryboard3DEffectContext(this);
    return NV_NOERROR;
}

void CNvStoryboard3DDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    AppendStoryboardFilterEffectNames(names);
}

NvResult NvCreateStoryboard3DEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvStoryboard3DDesc>(name, descriptor);
}

NvResult NvCreateStoryboard3DEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                    uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvStoryboard3D, CNvStoryboard3DDesc>(name, manager, managerFlag, effect);
}

void NvRegisterStoryboard3DEffect()
{
    NvSetStoryboard3DEffectFactories(&NvCreateStoryboard3DEffectDescriptor, &NvCreateStoryboard3DEffect);
}

// --- renderer ----------------------------------------------------------------------------------

CNvStoryboard3D::CNvStoryboard3D()
    : m_parse(std::make_shared<CNvStoryboard3DParseContext>()),
      m_preloader(std::make_unique<CNvStoryboard3DResourcesPreloader>())
{
}

CNvStoryboard3D::~CNvStoryboard3D()
{
    // The preloader's thread reads descriptions of the parse context: it goes first.
    m_preloader.reset();
    DoCleanupRenderer();
    m_parse.reset();
}

NvResult CNvStoryboard3D::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    m_images = std::make_unique<CNvImageTextureCache>(ResourceManager(), 50);
    m_geometry = std::make_unique<CNv3DGeometryCache>();
    if (!m_white) {
        m_white = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{1, 1}, 1, 0);
        const uint32_t white = 0xFFFFFFFFu;
        if (!m_white || !context->UploadTextureImage(m_white, &white, 4, 0, 0, 1, 1, 0, 0))
            return NV_E_FAIL;
    }
    if (!m_linear) {
        SZebSamplerDesc linear;
        linear.minFilter = linear.magFilter = 2;
        m_linear = context->GetCachedSampler(0, linear);
    }
    for (int i = 0; i < 2; ++i) {
        if (m_normalSign[i])
            continue;
        const float sign = i == 0 ? 1.0f : -1.0f;
        m_normalSign[i] = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_STATIC, 4);
        if (!m_normalSign[i] || !m_normalSign[i]->UploadData(0, &sign, 4))
            return NV_E_FAIL;
    }
    context->CommitBufferUploads();
    return NV_NOERROR;
}

void CNvStoryboard3D::DoCleanupRenderer()
{
    if (m_geometry)
        m_geometry->ReleaseResources(true);
    m_geometry.reset();
    m_images.reset();
    for (auto& entry : m_pipelines)
        NvReleaseRef(entry.second);
    m_pipelines.clear();
    for (auto& entry : m_uniforms)
        NvReleaseRef(entry.second);
    m_uniforms.clear();
    NvReleaseRef(m_depth);
    NvReleaseRef(m_normalSign[0]);
    NvReleaseRef(m_normalSign[1]);
    NvReleaseRef(m_white);
    NvReleaseRef(m_linear);
}

void CNvStoryboard3D::PrepareResources()
{
    if (m_geometry)
        m_geometry->PrepareStandardMeshes();
}

void CNvStoryboard3D::OnTrimCachedResources()
{
    if (m_geometry)
        m_geometry->ReleaseResources(false);
    if (m_images)
        m_images->Clear();
    for (auto& entry : m_pipelines)
        NvReleaseRef(entry.second);
    m_pipelines.clear();
    for (auto& entry : m_uniforms)
        NvReleaseRef(entry.second);
    m_uniforms.clear();
    NvReleaseRef(m_depth);
}

void CNvStoryboard3D::LoadDescription(CNvStoryboard3DEffectContext* context, INvEffectSettings* settings,
                                      bool twoInputs)
{
    int64_t current = 0, start = 0, end = 0;
    settings->GetTimes(&current, &start, &end);
    // An unset end has no clip length: −1, as the animations expect it.
    const double clipDuration = (end == INT64_MIN || start == INT64_MIN) ? -1.0 : double(end - start) / 1000.0;
    const bool clearCaches = settings->GetBoolParam(2100);
    const CNvString file = settings->GetStringParam(100);
    if (!file.isEmpty())
        context->LoadDescriptionFile(m_parse.get(), file, clipDuration, twoInputs, clearCaches);
    else
        context->LoadDescriptionString(m_parse.get(), settings->GetStringParam(125), clipDuration, twoInputs,
                                       clearCaches);
    context->SetResourcePrefix(NvStoryboard3DResourcePrefix(settings->GetBoolParam(2000), settings->GetStringParam(150),
                                                            context->FromFile(), context->DescriptionFolder()));
}

void CNvStoryboard3D::OnUpdateContext(INvEffectContext* context, INvEffectSettings* settings, void* argument,
                                      uint8_t)
{
    CNvStoryboard3DEffectContext* effectContext = Sb3DContext(context);
    if (!effectContext || !settings)
        return;
    LoadDescription(effectContext, settings, argument != nullptr);
    CNvStoryboard3DDescription* description = effectContext->Description();
    if (!description || effectContext->IsRealtime() || !m_images || !m_geometry)
        return;
    // Export: read the scene's images and models now rather than in the first frame.
    const CNvString prefix = effectContext->ResourcePrefix();
    for (CNvStoryboard3DLayer* layer : description->Layers()) {
        if (layer->imageSource && layer->imageSource->kind == NV_SB3D_SOURCE_IMAGE) {
            const CNvString path = NvStoryboard3DResolveResourcePath(prefix, layer->imageSource->path);
            CNvComPtr<CZebTexture> texture;
            int32_t rotation = 0;
            if (!path.isEmpty())
                m_images->GetOrLoad(path, &texture, &rotation);
        }
        if (layer->geometryType == NV_3D_GEOMETRY_CUSTOM && layer->GeometryParamSet()) {
            const CNvString path = NvStoryboard3DResolveResourcePath(
                prefix, layer->GeometryParamSet()->GetStringParam(QStringLiteral("modelFile"), 0, nullptr));
            if (path.isEmpty())
                continue;
            std::vector<SNv3DSubObject> subs;
            SNv3DBoundingBox box;
            m_geometry->LoadGeometryFile(path, &subs, &box);
            if (!subs.empty())
                m_geometry->ReleaseGeometryFile(path);
        }
    }
}

CZebGraphicsPipelineState* CNvStoryboard3D::Pipeline(const SNvStoryboard3DPipelineKey& key)
{
    const PipelineKey k{key.kind,     key.colorFormat, key.depthFormat,         key.sampleCount,       key.topology,
                        key.cullMode, key.blendId,     key.polygonOffsetFactor, key.polygonOffsetUnits};
    auto found = m_pipelines.find(k);
    if (found != m_pipelines.end())
        return found->second;
    CZebGraphicsPipelineState* pipeline = NvStoryboard3DCreatePipeline(CZebContext::GetCurrent(), key);
    if (pipeline)
        m_pipelines[k] = pipeline;
    return pipeline;
}

CZebBuffer* CNvStoryboard3D::UniformBuffer(int32_t kind, bool vertexStage)
{
    CZebBuffer*& buffer = m_uniforms[{kind, vertexStage}];
    if (!buffer) {
        const int32_t bytes =
            vertexStage ? NvStoryboard3DVertexBlockBytes(kind) : NvStoryboard3DFragmentBlockBytes(kind);
        buffer = CZebContext::GetCurrent()->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, bytes);
        if (!buffer)
            NvError() << "Get shader common ubo for stroyboard 3d failed!";
    }
    return buffer;
}

CZebRenderBuffer* CNvStoryboard3D::DepthBuffer(int32_t width, int32_t height)
{
    if (m_depth && m_depth->Size().width == width && m_depth->Size().height == height)
        return m_depth;
    NvReleaseRef(m_depth);
    CZebContext* context = CZebContext::GetCurrent();
    const int32_t format = context->GetRenderBufferFormatCaps(ZEB_FORMAT_D24) ? ZEB_FORMAT_D24 : ZEB_FORMAT_D16;
    m_depth = context->CreateRenderBuffer(1, format, -1, SZebSize{width, height}, 1, 0);
    return m_depth;
}

bool CNvStoryboard3D::DrawBackground(INvVideoFrame* output, INvVideoFrame* input, const float colour[4])
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebTexture* target = output->GetTexture();
    if (!context || !target)
        return false;
    SZebClearValue clear;
    std::copy(colour, colour + 4, clear.color);
    context->ClearTexture(target, clear, 0, 0, target->Size().width, target->Size().height, 0, 0);
    if (!input || !input->GetTexture() || !m_geometry)
        return true;
    // The first input on a unit quad placed at its rectangle within the output's.
    SNv3DVertexBufferDesc mesh;
    CNvMatrix4x4 unit;
    if (!m_geometry->GetPlaneMesh(1, 1, true, &mesh, &unit))
        return false;
    const CNvRectF out = FrameRect(output), in = FrameRect(input);
    CNvMatrix4x4 mvp;
    mvp.ortho(out.left, out.right, out.bottom, out.top, -1, 1);
    mvp.translate((in.left + in.right) / 2, (in.top + in.bottom) / 2);
    mvp.scale(in.right - in.left, in.top - in.bottom);
    mvp = context->GetClipSpaceCorrection() * mvp;
    SNvStoryboard3DPipelineKey key;
    key.kind = NV_SB3D_PROGRAM_NO_SHADING;
    key.colorFormat = target->Format();
    key.topology = mesh.topology;
    key.blendId = 1;
    CZebGraphicsPipelineState* pipeline = Pipeline(key);
    CZebBuffer* vertexBlock = UniformBuffer(NV_SB3D_PROGRAM_NO_SHADING, true);
    CZebBuffer* fragmentBlock = UniformBuffer(NV_SB3D_PROGRAM_NO_SHADING, false);
    if (!pipeline || !vertexBlock || !fragmentBlock)
        return false;
    void* data = nullptr;
    SZebUniformWriter writer;
    SZebBufferMapping mapping = MapZebBuffer(vertexBlock, 0, vertexBlock->ByteSize(), &data);
    if (!data)
        return false;
    writer.Init(data, 0);
    NvStoryboard3DWriteNoShadingVertexBlock(&writer, mvp, NvStoryboard3DTexCoordMatrix(input->GetTexture()->IsBottomUp()),
                                            nullptr);
    UnmapZebBuffer(mapping);
    mapping = MapZebBuffer(fragmentBlock, 0, fragmentBlock->ByteSize(), &data);
    if (!data)
        return false;
    writer.Init(data, 0);
    const float white[4] = {1, 1, 1, 1};
    NvStoryboard3DWriteNoShadingFragmentBlock(&writer, white, 1);
    UnmapZebBuffer(mapping);
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, vertexBlock), SZebResourceBinding::InitBuffer(1, 3, fragmentBlock),
        SZebResourceBinding::InitTexture(2, 2, input->GetTexture(), m_linear)};
    CZebShaderResourceBindings* bindings = context->CreateShaderResourceBindings(entries, 3);
    SZebColorAttachment attachment;
    attachment.Init(target);
    CZebGraphicsRenderTarget* renderTarget = CZebGraphicsRenderTarget::Create(attachment, nullptr, 0);
    attachment.Release();
    bool drawn = false;
    CZebCommandBuffer* cb = bindings && renderTarget ? context->BeginCommandEncoding(0) : nullptr;
    if (cb) {
        renderTarget->colorLoadAction = ZEB_LOAD_LOAD;
        cb->BeginGraphicsPass(renderTarget, 0);
        cb->SetViewport({0, 0, float(target->Size().width), float(target->Size().height), 0, 1});
        SNvStoryboard3DSubObjectDraw draw;
        draw.frontPipeline = draw.backPipeline = pipeline;
        draw.mesh = &mesh;
        draw.bind = [&](CZebCommandBuffer* c, int32_t) { c->SetShaderResourceBindings(bindings); };
        drawn = NvStoryboard3DDrawSubObject(cb, draw);
        cb->EndGraphicsPass();
        context->EndCommandEncoding();
    }
    NvReleaseRef(renderTarget);
    NvReleaseRef(bindings);
    return drawn;
}

bool CNvStoryboard3D::DrawLayer(SNvStoryboard3DFrame* frame, CNvStoryboard3DLayerInfo* info, bool* first)
{
    CNvStoryboard3DLayer* layer = info->layer;
    CNvExpressionVarCtx* vars = frame->effectContext->ExpressionVariables();
    const bool lit = layer->shadingMode == 1;
    const int32_t kind = info->patch ? (lit ? NV_SB3D_PROGRAM_BICUBIC_STANDARD_SHADING : NV_SB3D_PROGRAM_BICUBIC_NO_SHADING)
                                     : (lit ? NV_SB3D_PROGRAM_STANDARD_SHADING : NV_SB3D_PROGRAM_NO_SHADING);
    SNvStoryboard3DPipelineKey key;
    key.kind = kind;
    key.colorFormat = frame->colorFormat;
    key.depthFormat = frame->depth ? frame->depth->Format() : -1;
    key.topology = info->GetTopology();
    key.blendId = NvStoryboard3DBlendId(layer->blendingMode);
    key.polygonOffsetFactor = layer->polygonOffsetFactor;
    key.polygonOffsetUnits = layer->polygonOffsetUnits;
    key.cullMode = 2;
    CZebGraphicsPipelineState* front = Pipeline(key);
    key.cullMode = 1;
    CZebGraphicsPipelineState* back = Pipeline(key);
    CZebBuffer* vertexBlock = UniformBuffer(kind, true);
    CZebBuffer* fragmentBlock = UniformBuffer(kind, false);
    if (!front || !back || !vertexBlock || !fragmentBlock)
        return false;

    const auto& source = frame->textures[info];
    CZebTexture* texture = source.first ? source.first.Get() : m_white;
    const bool bottomUp = source.first ? source.second : true;
    const CNvTransform texMatrix = info->FitTextureCoordinates(frame->inputRect.right - frame->inputRect.left,
                                                               frame->inputRect.top - frame->inputRect.bottom) *
                                   NvStoryboard3DTexCoordMatrix(bottomUp);
    const float opacity = Param(layer, "opacity", frame->time, vars);
    const QVector3D diffuse(Param(layer, "diffuseR", frame->time, vars), Param(layer, "diffuseG", frame->time, vars),
                            Param(layer, "diffuseB", frame->time, vars));
    CZebContext* context = frame->context;
    void* data = nullptr;
    SZebUniformWriter writer;
    SZebBufferMapping mapping = MapZebBuffer(fragmentBlock, 0, fragmentBlock->ByteSize(), &data);
    if (!data) {
        NvError() << "Map fragment stage ubo buffer failed when draw layer in storyboard3d.";
        return false;
    }
    writer.Init(data, 0);
    if (lit) {
        SNvStoryboard3DMaterial material;
        material.diffuse = diffuse;
        material.specular = QVector3D(Param(layer, "specularR", frame->time, vars),
                                      Param(layer, "specularG", frame->time, vars),
                                      Param(layer, "specularB", frame->time, vars));
        material.ambient = QVector3D(Param(layer, "ambientR", frame->time, vars),
                                     Param(layer, "ambientG", frame->time, vars),
                                     Param(layer, "ambientB", frame->time, vars));
        material.glossiness = Param(layer, "glossiness", frame->time, vars);
        NvStoryboard3DWriteStandardFragmentBlock(&writer, material, opacity, info->rgbGain, frame->lights);
    } else {
        const float colour[4] = {diffuse.x() * opacity, diffuse.y() * opacity, diffuse.z() * opacity, opacity};
        NvStoryboard3DWriteNoShadingFragmentBlock(&writer, colour, info->rgbGain);
    }
    UnmapZebBuffer(mapping);

    CNvMatrix4x4 layerMatrix = layer->WorldTransform();
    if (frame->camera.faceCamera && !layer->fixPosInFaceCamera)
        layerMatrix = frame->camera.faceMatrix * layerMatrix;
    const CNvMatrix4x4 correction = context->GetClipSpaceCorrection();
    const SZebSize size = frame->output->GetTexture()->Size();
    std::vector<SNv3DSubObject> subs;
    info->AppendSubObjects(&subs);
    for (const SNv3DSubObject& sub : subs) {
        const CNvMatrix4x4 model = layerMatrix * sub.modelMatrix;
        const CNvMatrix4x4 modelView = frame->camera.view * model;
        mapping = MapZebBuffer(vertexBlock, 0, vertexBlock->ByteSize(), &data);
        if (!data) {
            NvError() << "Map ubo buffer failed when draw layer in storyboard3d.";
            continue;
        }
        writer.Init(data, 0);
        const SNvStoryboard3DPatchPoints* patch = info->patch ? &info->patchPoints : nullptr;
        if (lit)
            NvStoryboard3DWriteStandardVertexBlock(&writer, modelView, modelView.normalMatrix(),
                                                   correction * frame->camera.projection, texMatrix, patch);
        else
            NvStoryboard3DWriteNoShadingVertexBlock(&writer, correction * frame->camera.viewProjection * model,
                                                    texMatrix, patch);
        UnmapZebBuffer(mapping);
        std::vector<SZebResourceBinding> entries;
        entries.push_back(SZebResourceBinding::InitBuffer(0, 3, vertexBlock));
        if (lit) {
            entries.push_back(SZebResourceBinding::InitBuffer(3, 3, fragmentBlock));
            entries.push_back(SZebResourceBinding::InitTexture(4, 2, texture, m_linear));
            entries.push_back(SZebResourceBinding::InitTexture(5, 2, texture, m_linear));
        } else {
            entries.push_back(SZebResourceBinding::InitBuffer(1, 3, fragmentBlock));
            entries.push_back(SZebResourceBinding::InitTexture(2, 2, texture, m_linear));
        }
        CZebShaderResourceBindings* bindings[2] = {nullptr, nullptr};
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<SZebResourceBinding> passEntries = entries;
            if (lit)
                passEntries.push_back(SZebResourceBinding::InitBuffer(1, 3, m_normalSign[pass == 0 ? 1 : 0]));
            bindings[pass] = context->CreateShaderResourceBindings(passEntries.data(), passEntries.size());
        }
        SZebColorAttachment attachment;
        attachment.Init(frame->output->GetTexture());
        CZebGraphicsRenderTarget* target = CZebGraphicsRenderTarget::Create(attachment, frame->depth, 0);
        attachment.Release();
        CZebCommandBuffer* cb = target && bindings[0] && bindings[1] ? context->BeginCommandEncoding(0) : nullptr;
        if (cb) {
            target->colorLoadAction = *first ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD;
            std::copy(frame->background, frame->background + 4, target->clearColor);
            if (frame->depth) {
                target->depthLoadAction = *first ? ZEB_LOAD_CLEAR : ZEB_LOAD_LOAD;
                target->depthClearValue = 1.0f;
            }
            *first = false;
            cb->BeginGraphicsPass(target, 0);
            cb->SetViewport({0, 0, float(size.width), float(size.height), 0, 1});
            SNvStoryboard3DSubObjectDraw draw;
            draw.frontPipeline = front;
            draw.backPipeline = back;
            draw.mesh = &sub.desc;
            draw.attribMask = info->patch ? NV_3D_ATTRIB_TEXCOORD : (lit ? 7u : 3u);
            draw.mirrored = NvStoryboard3DIsMirrored(modelView);
            draw.drawFront = layer->drawFront;
            draw.drawBack = layer->drawBack;
            draw.uint32IndicesSupported = context->IsFeatureSupported(15);
            draw.bind = [&](CZebCommandBuffer* c, int32_t pass) { c->SetShaderResourceBindings(bindings[pass]); };
            NvStoryboard3DDrawSubObject(cb, draw);
            cb->EndGraphicsPass();
            context->EndCommandEncoding();
        } else {
            NvError() << "Begin command encoding failed when draw layer in storyboard3d.";
        }
        NvReleaseRef(target);
        NvReleaseRef(bindings[0]);
        NvReleaseRef(bindings[1]);
    }
    return true;
}

NvResult CNvStoryboard3D::RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                       INvEffectSettings* settings, INvEffectContext* context, int32_t renderFlags)
{
    CNvStoryboard3DEffectContext* effectContext = Sb3DContext(context);
    if (!effectContext || !output || !output->GetTexture() || !settings) {
        NvError() << "Storyboard 3d effect context is missing! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    SNvStoryboard3DFrame frame;
    frame.context = CZebContext::GetCurrent();
    if (!frame.context || !m_geometry)
        return NV_E_FAIL;
    frame.effectContext = effectContext;
    frame.settings = settings;
    frame.inputs[0] = count > 0 ? inputs[0] : nullptr;
    frame.inputs[1] = count > 1 ? inputs[1] : nullptr;
    frame.output = output;
    frame.outputRect = FrameRect(output);
    frame.inputRect = frame.inputs[0] ? FrameRect(frame.inputs[0]) : frame.outputRect;
    frame.colorFormat = output->GetTexture()->Format();
    settings->GetColorParam(200, frame.background);
    effectContext->UpdateExpressionVariables(settings->GetExpressionVariables());
    LoadDescription(effectContext, settings, count == 2);

    bool skip = false;
    if (effectContext->IsRealtime() && effectContext->GetPreloadState() != NV_SB3D_PRELOAD_DONE) {
        skip = true;
        if (effectContext->GetPreloadState() == NV_SB3D_PRELOAD_NONE)
            m_preloader->Enqueue(effectContext);
    }
    if (renderFlags < 0)
        return NV_NOERROR;
    if (skip) {
        DrawBackground(output, frame.inputs[0], frame.background);
        return NV_NOERROR;
    }
    CNvStoryboard3DDescription* description = effectContext->Description();
    int64_t current = 0, start = 0, end = 0;
    settings->GetTimes(&current, &start, &end);
    const bool timed = current != INT64_MIN && start != INT64_MIN;
    if (description && !description->IsInvalid() && !timed)
        NvError() << "Current time or start time is invalid!";
    if (!description || description->IsInvalid() || !timed) {
        // Nothing to draw: never leave the output as it was allocated.
        const bool withInput = settings->GetBoolParam(250) || !description;
        DrawBackground(output, withInput ? frame.inputs[0] : nullptr, frame.background);
        return NV_NOERROR;
    }
    frame.description = description;
    if (frame.colorFormat == ZEB_FORMAT_RGBA16F)
        frame.hdrGain = std::max(settings->GetHdrGain(), 1.0f);
    const bool stretch = count == 2 ? settings->GetBoolParam(400) : description->Stretch();
    frame.time = NvStoryboard3DSceneTime(current, start, end == INT64_MIN ? -1 : end, stretch, description->Duration());
    const double aspect = (frame.outputRect.right - frame.outputRect.left) / (frame.outputRect.top - frame.outputRect.bottom);
    CNvExpressionVarCtx* vars = effectContext->ExpressionVariables();
    description->EvaluateTransforms(frame.time, aspect, vars);
    if (settings->GetBoolParam(1000)) {
        SNvStoryboard3DFaceCameraParams face;
        face.fovY = float(settings->GetFloatParam(1100));
        face.nearPlane = float(settings->GetFloatParam(1110));
        face.farPlane = float(settings->GetFloatParam(1120));
        for (auto [id, matrix] : {std::make_pair(-1000, &face.matrix1), std::make_pair(-1100, &face.matrix2)}) {
            matrix->resize(size_t(std::max(0, settings->GetFloatArrayCount(id))));
            if (!matrix->empty() && !settings->GetFloatArrayRange(id, 0, int32_t(matrix->size()), matrix->data()))
                matrix->clear();
        }
        face.ignoreMatrix1 = settings->GetBoolParam(1200);
        NvStoryboard3DSetupFaceCamera(face, aspect, &frame.camera);
        frame.nearPlane = 1;
    } else {
        float up[3] = {0, 1, 0};
        settings->GetPosition3DParam(600, up);
        NvStoryboard3DSetupSceneCamera(description, aspect, frame.time, QVector3D(up[0], up[1], up[2]), vars,
                                       &frame.camera);
        frame.nearPlane = description->ViewCamera()->nearPlane;
    }
    NvStoryboard3DComputeLightUniforms(description, frame.time, frame.camera, vars, &frame.lights);

    const CNvString prefix = effectContext->ResourcePrefix();
    std::vector<std::unique_ptr<CNvStoryboard3DLayerInfo>> kept;
    for (CNvStoryboard3DLayer* layer : description->Layers()) {
        if (!layer->drawFront && !layer->drawBack)
            continue;
        const float opacity = Param(layer, "opacity", frame.time, vars);
        if (!description->ZBuffer() && !(opacity > 0.001f) && layer->blendingMode != 1)
            continue;
        // The layer's source texture first: a plane takes its size from it.
        CNvComPtr<CZebTexture> texture;
        bool bottomUp = true;
        const CNvStoryboard3DImageSource* source = layer->imageSource;
        float sourceW = 0, sourceH = 0;
        bool sourceIsHalf = false;
        if (source) {
            if (source->kind == NV_SB3D_SOURCE_INPUT1 || source->kind == NV_SB3D_SOURCE_INPUT2) {
                INvVideoFrame* input = frame.inputs[source->kind == NV_SB3D_SOURCE_INPUT1 ? 0 : 1];
                if (source->kind == NV_SB3D_SOURCE_INPUT2 && count != 2)
                    NvError() << "Try to access input video 2 while this is not a transtion effect!";
                if (input && input->GetTexture()) {
                    texture = CNvComPtr<CZebTexture>(input->GetTexture());
                    bottomUp = texture->IsBottomUp();
                    sourceW = frame.inputRect.right - frame.inputRect.left;
                    sourceH = frame.inputRect.top - frame.inputRect.bottom;
                    sourceIsHalf = texture->Format() == ZEB_FORMAT_RGBA16F;
                }
            } else if (source->kind == NV_SB3D_SOURCE_IMAGE) {
                const CNvString path = NvStoryboard3DResolveResourcePath(prefix, source->path);
                int32_t rotation = 0;
                CNvComPtr<INvVideoFrame> decoded;
                if (effectContext->ImageCache())
                    effectContext->ImageCache()->Get(path, decoded.ReleaseAndGetAddressOf());
                const bool loaded = !path.isEmpty() &&
                                    (decoded ? m_images->GetOrLoadFrame(path, decoded.Get(), &texture, &rotation)
                                             : m_images->GetOrLoad(path, &texture, &rotation));
                if (loaded && texture) {
                    m_failedSources.erase(path);
                    bottomUp = texture->IsBottomUp();
                    sourceW = float(texture->Size().width);
                    sourceH = float(texture->Size().height);
                } else if (!path.isEmpty() && m_failedSources.insert(path).second) {
                    NvError() << "Storyboard 3d image " << path << " can't be shown";
                }
            }
        }
        SNvStoryboard3DLayerInfoInput input;
        input.cache = m_geometry.get();
        input.variables = vars;
        input.sceneHeight = float(description->SceneHeight());
        input.inputRectHeight = frame.inputRect.top - frame.inputRect.bottom;
        input.sourceWidth = sourceW;
        input.sourceHeight = sourceH;
        input.resourcePrefix = prefix;
        std::unique_ptr<CNvStoryboard3DLayerInfo> info = NvStoryboard3DCreateLayerInfo(layer, frame.time, input);
        if (!info)
            continue;
        CNvMatrix4x4 layerMatrix = layer->WorldTransform();
        if (frame.camera.faceCamera && !layer->fixPosInFaceCamera)
            layerMatrix = frame.camera.faceMatrix * layerMatrix;
        if (!NvStoryboard3DIsLayerVisible(*info, frame.camera.view * layerMatrix, frame.camera.projection,
                                          frame.nearPlane))
            continue;
        if (frame.colorFormat == ZEB_FORMAT_RGBA16F && texture && !sourceIsHalf)
            info->rgbGain = frame.hdrGain;
        frame.textures[info.get()] = {texture, bottomUp};
        kept.push_back(std::move(info));
    }
    if (kept.empty()) {
        DrawBackground(output, frame.inputs[0], frame.background);
        return NV_NOERROR;
    }
    const SZebSize size = output->GetTexture()->Size();
    if (description->ZBuffer()) {
        frame.depth = DepthBuffer(size.width, size.height);
        if (!frame.depth) {
            NvError() << "Can't alloc depth render buffer in stroyboard 3d!";
            return NvResult(0x86666000);
        }
    }
    bool first = true;
    if (settings->GetBoolParam(250)) {
        DrawBackground(output, frame.inputs[0], frame.background);
        first = false;
        if (frame.depth) {
            // The layer passes still start from a cleared depth buffer.
            SZebClearValue depthClear;
            frame.context->ClearRenderBuffer(frame.depth, depthClear, 0, 0, size.width, size.height);
        }
    }
    for (auto& info : kept)
        DrawLayer(&frame, info.get(), &first);
    return NV_NOERROR;
}
