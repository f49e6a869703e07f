#pragma once
// The objects of a 3D storyboard scene: cameras, textured layers, lights and axes. Each keeps the
// attributes of its element, a parameter set (a storyboard effect element of its kind's type) and a
// parent link made by the linkers; once per frame the description evaluates every world transform
// through the parent links, a parent before its children.

#include "engine/foundation/nv_panorama_view.h" // CNvMatrix4x4
#include "engine/foundation/nv_types.h"

#include <cstdint>

class CNvExpressionVarCtx;
class CNvStoryboard3DDescription;
class CNvStoryboard3DImageSource;
class CNvStoryboardEffectElement;
class QXmlStreamReader;

enum : int32_t
{
    NV_SB3D_OBJECT_CAMERA = 0,
    NV_SB3D_OBJECT_LAYER = 1,
    NV_SB3D_OBJECT_LIGHT = 2,
    NV_SB3D_OBJECT_AXIS = 3,
};

class CNvStoryboard3DObjectBase
{
public:
    explicit CNvStoryboard3DObjectBase(CNvStoryboard3DDescription* description);
    virtual ~CNvStoryboard3DObjectBase();
    CNvStoryboard3DObjectBase(const CNvStoryboard3DObjectBase&) = delete;
    CNvStoryboard3DObjectBase& operator=(const CNvStoryboard3DObjectBase&) = delete;

    virtual int32_t GetKind() const = 0;
    virtual bool IsInvalid() const = 0;
    // Multiplies the object's local transform at the time into matrix.
    virtual void ComputeLocalTransform(double time, CNvExpressionVarCtx* variables, CNvMatrix4x4* matrix) = 0;
    virtual void ReadXml(QXmlStreamReader* reader, bool twoInputs) = 0;

    // Once per evaluation pass; the parent first. Parent links never form a cycle (the linker
    // resolution refuses a link that would close one).
    void EvaluateWorldTransform(double time, double aspectRatio, CNvExpressionVarCtx* variables);

    CNvStoryboard3DDescription* Description() const { return m_description; }
    const CNvString& Id() const { return m_id; }
    bool IsSelected() const { return m_selected; }
    CNvStoryboardEffectElement* ParamSet() const { return m_paramSet; }
    CNvStoryboard3DObjectBase* Parent() const { return m_parent; }
    void SetParent(CNvStoryboard3DObjectBase* parent) { m_parent = parent; }
    bool IsEvaluated() const { return m_evaluated; }
    void ClearEvaluated() { m_evaluated = false; }
    const CNvMatrix4x4& WorldTransform() const { return m_worldTransform; }
    // How many world evaluations really ran (the tests check each object runs once per frame).
    int EvaluationCount() const { return m_evaluationCount; }

    // The parameter value at the time (the type's default without a parameter set).
    double FloatParam(const char* name, double time, CNvExpressionVarCtx* variables) const;

protected:
    // Reads "id" and, with readSelected, "selected"; false (logged) when the id is empty.
    bool ReadBaseAttributes(QXmlStreamReader* reader, bool readSelected);
    // Reads the children up to the element's end: "paramSet" of paramType and, for layers, the
    // geometry set; afterwards creates the missing sets empty.
    void ReadChildren(QXmlStreamReader* reader, const CNvString& paramType, const CNvString& geometryType);
    bool CreateDefaultParamSet(const CNvString& type, CNvStoryboardEffectElement** set);
    void ComposeTransform(const char* const names[12], double time, CNvExpressionVarCtx* variables,
                          CNvMatrix4x4* matrix) const;
    bool BaseInvalid() const;

    CNvStoryboard3DDescription* m_description;
    CNvString m_id;
    bool m_selected = false;
    CNvStoryboardEffectElement* m_paramSet = nullptr;
    CNvStoryboardEffectElement* m_geometryParamSet = nullptr; // layers only
    CNvStoryboard3DObjectBase* m_parent = nullptr;
    bool m_evaluated = false;
    CNvMatrix4x4 m_worldTransform;
    int m_evaluationCount = 0;
};

class CNvStoryboard3DCamera : public CNvStoryboard3DObjectBase
{
public:
    using CNvStoryboard3DObjectBase::CNvStoryboard3DObjectBase;
    int32_t GetKind() const override { return NV_SB3D_OBJECT_CAMERA; }
    bool IsInvalid() const override { return BaseInvalid(); }
    void ComputeLocalTransform(double time, CNvExpressionVarCtx* variables, CNvMatrix4x4* matrix) override;
    void ReadXml(QXmlStreamReader* reader, bool twoInputs) override;

    int32_t projectionMode = 0; // 0 perspective, 1 orthographic
    float nearPlane = 1.0f;
    float farPlane = 10000.0f;
    bool viewCameraMark = false;
    float projectionPlaneAR = 0;
};

class CNvStoryboard3DLayer : public CNvStoryboard3DObjectBase
{
public:
    using CNvStoryboard3DObjectBase::CNvStoryboard3DObjectBase;
    int32_t GetKind() const override { return NV_SB3D_OBJECT_LAYER; }
    bool IsInvalid() const override;
    void ComputeLocalTransform(double time, CNvExpressionVarCtx* variables, CNvMatrix4x4* matrix) override;
    void ReadXml(QXmlStreamReader* reader, bool twoInputs) override;

    CNvStoryboardEffectElement* GeometryParamSet() const { return m_geometryParamSet; }

    int32_t geometryType = -1;
    CNvString sourceId;
    CNvStoryboard3DImageSource* imageSource = nullptr; // not owned
    int32_t shadingMode = 0;
    int32_t blendingMode = 0;
    bool drawFront = true;
    bool drawBack = false;
    bool fixPosInFaceCamera = false;
    float expectedAR = 0;
    float polygonOffsetFactor = 0;
    float polygonOffsetUnits = 0;
    int32_t textureMappingMode = 0; // 0 default, 1 crop
    float expectedTextureAR = 0;
};

class CNvStoryboard3DLight : public CNvStoryboard3DObjectBase
{
public:
    using CNvStoryboard3DObjectBase::CNvStoryboard3DObjectBase;
    int32_t GetKind() const override { return NV_SB3D_OBJECT_LIGHT; }
    bool IsInvalid() const override { return BaseInvalid() || lightType == -1; }
    void ComputeLocalTransform(double time, CNvExpressionVarCtx* variables, CNvMatrix4x4* matrix) override;
    void ReadXml(QXmlStreamReader* reader, bool twoInputs) override;

    int32_t lightType = 0; // 0 point, 1 directional, -1 invalid
};

class CNvStoryboard3DAxis : public CNvStoryboard3DObjectBase
{
public:
    using CNvStoryboard3DObjectBase::CNvStoryboard3DObjectBase;
    int32_t GetKind() const override { return NV_SB3D_OBJECT_AXIS; }
    bool IsInvalid() const override { return BaseInvalid(); }
    void ComputeLocalTransform(double time, CNvExpressionVarCtx* variables, CNvMatrix4x4* matrix) override;
    void ReadXml(QXmlStreamReader* reader, bool twoInputs) override;
};
