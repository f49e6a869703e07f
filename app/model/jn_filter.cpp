#include "app/model/jn_filter.h"

#include "engine/project/nv_mask_generator_region_info.h"
#include "engine/project/nv_proj_clip_filter.h"
#include "engine/project/nv_proj_timeline_filter.h"

CJNFilter::CJNFilter(const QString& name) : m_name(name) {}
CJNFilter::~CJNFilter() = default;
void CJNFilter::getEngineObject(CNvProjAppFx**) const {}
int CJNFilter::getIndex() const { return 0; }
QString CJNFilter::getAttachment(const QString&) const { return QString(); }
void CJNFilter::setAttachment(const QString&, const QString&) {}
void CJNFilter::readFxParameters(CNvAppFxInstance*, bool) {}
int CJNFilter::getIntParam(const char*) const { return 0; }
double CJNFilter::getFloatParam(const char*) const { return 0.0; }
void CJNFilter::getColorParam(const char*, float rgba[4]) const
{
    if (rgba)
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
}
QString CJNFilter::getStringParam(const char*) const { return QString(); }
void CJNFilter::getRegionInfo(const char*, CNvMaskGeneratorRegionInfo**) const {}
bool CJNFilter::setIntParam(const char*, int) { return false; }
bool CJNFilter::setMenuParam(const char*, int) { return false; }
bool CJNFilter::setFloatParam(const char*, double) { return false; }
bool CJNFilter::setBooleanParam(const char*, bool) { return false; }
bool CJNFilter::setColorParam(const char*, float, float, float, float) { return false; }
bool CJNFilter::setStringParam(const char*, const QString&) { return false; }
bool CJNFilter::setRegionInfo(const char*, CNvMaskGeneratorRegionInfo*) { return false; }
float CJNFilter::getFilterIntensity() const { return m_filterIntensity; }
bool CJNFilter::isRegional() const { return m_enableRegion; }
bool CJNFilter::isInverseRegion() const { return m_reverseRegion; }
bool CJNFilter::isIgnoreRegionBackground() const { return m_ignoreRegionBackground; }
float CJNFilter::getRegionalFeatherWidth() const { return m_regionFeatherWidth; }
int CJNFilter::getRegionCoordinateSystemType() const { return m_regionCoordinateSystemType; }
bool CJNFilter::setFilterIntensity(float) { return false; }
bool CJNFilter::setRegional(bool) { return false; }
bool CJNFilter::setInverseRegion(bool) { return false; }
bool CJNFilter::setIgnoreRegionBackground(bool) { return false; }
bool CJNFilter::setRegionalFeatherWidth(float) { return false; }
bool CJNFilter::setRegionCoordinateSystemType(int) { return false; }
bool CJNFilter::setExpressionVariables(const QString&, const CNvVariant&) { return false; }
CNvVariant CJNFilter::getExpressionVariable(const QString&) const { return CNvVariant(); }
JNExpressionVariables CJNFilter::getExpressionVariables() const { return JNExpressionVariables(); }
void CJNFilter::attachEngineEffect(CNvProjAppFx*) {}
QString CJNFilter::effectName() const { return m_name; }

CJNVideoClipFilter::CJNVideoClipFilter(const QString& name) : CJNFilter(name) {}
void CJNVideoClipFilter::setEngineObject(CNvProjVideoFx*) {}
void CJNVideoClipFilter::getEngineObject(CNvProjVideoFx**) const {}

CJNAudioClipFilter::CJNAudioClipFilter(const QString& name) : CJNFilter(name) {}
void CJNAudioClipFilter::setEngineObject(CNvProjAudioFx*) {}
void CJNAudioClipFilter::getEngineObject(CNvProjAudioFx**) const {}
int CJNAudioClipFilter::getIndex() const { return 0; }

CJNTimelineFilter::CJNTimelineFilter(qint64 inPoint, qint64 duration, const QString& name)
    : CJNFilter(name), m_inPoint(inPoint), m_duration(duration)
{
}
CJNTimelineFilter::~CJNTimelineFilter() = default;
void CJNTimelineFilter::setEngineObject(CNvProjTimelineVideoFx*) {}
void CJNTimelineFilter::getEngineObject(CNvProjTimelineVideoFx**) const {}
qint64 CJNTimelineFilter::getInPoint() const { return m_inPoint; }
qint64 CJNTimelineFilter::getDuration() const { return m_duration; }
qint64 CJNTimelineFilter::changeInPoint(qint64) { return m_inPoint; }
qint64 CJNTimelineFilter::changeOutPoint(qint64) { return m_inPoint + m_duration; }
void CJNTimelineFilter::movePosition(qint64) {}
void CJNTimelineFilter::setZValue(int) {}
