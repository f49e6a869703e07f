/*
 * Records the draw calls of one mesh and works out the two things that depend on orientation:
 * whether the model-view mirrors the layer, and which way v runs in its texture. The mirrored flag
 * of a draw only decides which pipeline serves which side; buffers and draw counts are the same
 * for both passes.
 */
#include "engine/storyboard/nv_storyboard3d_layer_draw.h"

#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_3d_geometry_cache.h"

#include <QVector3D>

bool NvStoryboard3DIsMirrored(const CNvMatrix4x4& modelView)
{
    const QVector3D p0 = modelView.map(QVector3D(0, 0, 0));
    const QVector3D p1 = modelView.map(QVector3D(0, -1, 0));
    const QVector3D p2 = modelView.map(QVector3D(1, 0, 0));
    // The winding normal of three points in the layer's plane; taking differences cancels the
    // translation. Identity gives (0, 0, 1), which agrees with the facing vector, while a scale of
    // −1 in x gives (0, 0, −1) and so a negative dot product.
    const QVector3D n = QVector3D::crossProduct(p1 - p0, p2 - p1);
    const QMatrix3x3 normalMatrix = modelView.normalMatrix();
    const float* m = normalMatrix.constData(); // column-major
    const QVector3D facing(m[6], m[7], m[8]);  // the normal matrix applied to (0, 0, 1)
    return QVector3D::dotProduct(n, facing) < 0;
}

CNvTransform NvStoryboard3DTexCoordMatrix(bool textureBottomUp)
{
    CNvTransform t;
    if (!textureBottomUp) {
        // The call made last applies first: v = 0.25 is scaled to −0.25, then moved to 0.75.
        t.translate(0, 1);
        t.scale(1, -1);
    }
    return t;
}

bool NvStoryboard3DDrawSubObject(CZebCommandBuffer* commandBuffer, const SNvStoryboard3DSubObjectDraw& draw)
{
    const SNv3DVertexBufferDesc* mesh = draw.mesh;
    if (!commandBuffer || !mesh || !mesh->IsPopulated())
        return false;
    SZebVertexBufferBinding buffers[2];
    int32_t count = 0;
    // Positions and normals share one buffer. Slots fill without gaps, so a mask with texture
    // coordinates alone puts their buffer in slot 0.
    if (draw.attribMask & (NV_3D_ATTRIB_POSITION | NV_3D_ATTRIB_NORMAL))
        buffers[count++] = {mesh->vertexBuffer.Get(), 0};
    if (draw.attribMask & NV_3D_ATTRIB_TEXCOORD) {
        // A model without texture coordinates reads the leading floats of its position records.
        CZebBuffer* tex = mesh->texCoordBuffer ? mesh->texCoordBuffer.Get() : mesh->vertexBuffer.Get();
        buffers[count++] = {tex, 0};
    }
    if (count == 0 || !buffers[0].buffer)
        return false;
    const bool indices32 = mesh->indexed && mesh->indexType == NV_3D_INDEX_UINT32;
    if (indices32 && !draw.uint32IndicesSupported) {
        NvError() << "We can't draw this layer's sub-object since uint element index is not supported in this device!";
        return false;
    }
    // The index names the side being drawn, not the pipeline, so bind gets the same value whether
    // or not the layer is mirrored.
    auto pass = [&](CZebGraphicsPipelineState* pipeline, int32_t index) {
        if (!pipeline)
            return;
        commandBuffer->SetGraphicsPipelineState(pipeline);
        commandBuffer->SetVertexBuffers(buffers, count, mesh->indexed ? mesh->indexBuffer.Get() : nullptr, 0,
                                        indices32);
        if (draw.bind)
            draw.bind(commandBuffer, index);
        if (mesh->indexed)
            commandBuffer->DrawIndexed(int32_t(mesh->indexCount), 0, 0, 1, 0);
        else
            commandBuffer->Draw(int32_t(mesh->vertexCount), 0, 1, 0);
    };
    if (draw.drawBack)
        pass(draw.mirrored ? draw.frontPipeline : draw.backPipeline, 0);
    if (draw.drawFront)
        pass(draw.mirrored ? draw.backPipeline : draw.frontPipeline, 1);
    return true;
}
