#include "engine/generators/nv_particle_system_context.h"

#include "engine/effects/nv_effect_descriptor.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_log_excerpt.h"
#include "engine/foundation/nv_regular_file.h"
#include "engine/foundation/nv_result.h"
#include "engine/foundation/nv_xml_markup_scan.h"
#include "engine/generators/nv_particle_description.h"
#include "engine/storyboard/nv_shared_object_cache.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

bool EndsWithRotationSuffix(const CNvString& name)
{
    return name.endsWith(QLatin1String("_90")) || name.endsWith(QLatin1String("_180")) ||
           name.endsWith(QLatin1String("_270"));
}

} // namespace

bool CNvParticleSystemContext::SControls::operator==(const SControls& o) const
{
    auto sameVec = [](const std::map<CNvString, SNvVec2f>& a, const std::map<CNvString, SNvVec2f>& b) {
        if (a.size() != b.size())
            return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i->first != j->first || !(i->second == j->second))
                return false;
        return true;
    };
    return stopped == o.stopped && sameVec(fixedPositions, o.fixedPositions) && rateScales == o.rateScales &&
           sizeScales == o.sizeScales;
}

CNvParticleSystemContext::CNvParticleSystemContext(INvEffectDescriptor* owner) : CNvBaseEffectContext(owner) {}

CNvParticleSystemContext::~CNvParticleSystemContext()
{
    DropDescription();
}

NvResult CNvParticleSystemContext::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvParticleSystemEffectContext)
        return GetInterface(static_cast<INvParticleSystemEffectContext*>(this), out);
    return CNvBaseEffectContext::NonDelegatingQueryInterface(iid, out);
}

// ---------------------------------------------------------------------------------------------
// Controls (any thread)

void CNvParticleSystemContext::SetEmitterEnabled(const CNvString& name, bool enabled)
{
    if (name.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_controlLock);
    if (enabled)
        m_pending.stopped.erase(name);
    else
        m_pending.stopped.insert(name);
}

void CNvParticleSystemContext::SetEmitterPosition(const CNvString& name, float x, float y)
{
    if (name.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_controlLock);
    m_pending.fixedPositions[name] = SNvVec2f{x, y};
}

void CNvParticleSystemContext::AddEmitterPathKey(const CNvString& name, float time, float x, float y)
{
    if (name.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_controlLock);
    NvParticlePath& path = m_paths[name];
    path.erase(path.lower_bound(time), path.end());
    path.emplace(time, SNvVec2f{x, y});
    m_pathsChanged = true;
}

void CNvParticleSystemContext::SetEmitterRateScale(const CNvString& name, float scale)
{
    if (name.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_controlLock);
    m_pending.rateScales[name] = scale;
}

void CNvParticleSystemContext::SetEmitterSizeScale(const CNvString& name, float scale)
{
    if (name.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_controlLock);
    m_pending.sizeScales[name] = scale;
}

void CNvParticleSystemContext::GetEmitterPaths(NvParticlePaths* paths)
{
    if (!paths)
        return;
    std::lock_guard<std::mutex> lock(m_controlLock);
    *paths = m_paths;
}

void CNvParticleSystemContext::ApplyPendingControls()
{
    bool changed;
    {
        std::lock_guard<std::mutex> lock(m_controlLock);
        changed = !(m_active == m_pending) || m_pathsChanged;
        m_active = m_pending;
        m_pathsChanged = false;
    }
    // Snapshots taken under other controls no longer tell the state at their time.
    if (changed)
        m_simulation.DropSnapshots();
}

bool CNvParticleSystemContext::IsEmitterStopped(const CNvString& name) const
{
    return !name.isEmpty() && m_active.stopped.count(name) != 0;
}

float CNvParticleSystemContext::GetEmitterRateScale(const CNvString& name) const
{
    const auto it = name.isEmpty() ? m_active.rateScales.end() : m_active.rateScales.find(name);
    return it == m_active.rateScales.end() ? 1.0f : it->second;
}

float CNvParticleSystemContext::GetEmitterSizeScale(const CNvString& name) const
{
    const auto it = name.isEmpty() ? m_active.sizeScales.end() : m_active.sizeScales.find(name);
    return it == m_active.sizeScales.end() ? 1.0f : it->second;
}

void CNvParticleSystemContext::LookupEmitterPosition(const CNvString& name, float t, bool* hasPosition,
                                                     SNvVec2f* position, bool* hasVelocity, SNvVec2f* velocity) const
{
    *hasPosition = false;
    *hasVelocity = false;
    if (name.isEmpty())
        return;
    const auto fixed = m_active.fixedPositions.find(name);
    if (fixed != m_active.fixedPositions.end()) {
        *hasPosition = true;
        *position = fixed->second;
        return;
    }
    std::lock_guard<std::mutex> lock(m_controlLock);
    const auto pathIt = m_paths.find(name);
    if (pathIt == m_paths.end() || pathIt->second.empty())
        return;
    const NvParticlePath& path = pathIt->second;
    auto slope = [](NvParticlePath::const_iterator p, NvParticlePath::const_iterator k) {
        const float dt = k->first - p->first;
        return SNvVec2f{(k->second.x - p->second.x) / dt, (k->second.y - p->second.y) / dt};
    };
    *hasPosition = true;
    *hasVelocity = true;
    const auto k = path.lower_bound(t);
    if (k == path.end()) {
        *position = std::prev(k)->second;
        *velocity = SNvVec2f();
        return;
    }
    if (k->first > t && k == path.begin()) {
        *position = k->second;
        *velocity = SNvVec2f();
        return;
    }
    if (k != path.begin()) {
        const auto p = std::prev(k);
        const float f = (t - p->first) / (k->first - p->first);
        position->x = p->second.x + (k->second.x - p->second.x) * f;
        position->y = p->second.y + (k->second.y - p->second.y) * f;
        *velocity = slope(p, k);
        return;
    }
    *position = k->second; // the first key, exactly at t
    const auto s = std::next(k);
    *velocity = s == path.end() ? SNvVec2f() : slope(k, s);
}

// ---------------------------------------------------------------------------------------------
// Children (any thread)

bool CNvParticleSystemContext::MakeChild(CNvComPtr<INvParticleSystemEffectContext>* child)
{
    CNvComPtr<INvEffectDescriptor> descriptor;
    if (GetEffectDescriptor(descriptor.ReleaseAndGetAddressOf()) != NV_NOERROR || !descriptor)
        return false;
    CNvComPtr<INvEffectContext> context;
    if (descriptor->CreateEffectContext(GetCreationFlag(), context.ReleaseAndGetAddressOf()) != NV_NOERROR || !context)
        return false;
    CNvComPtr<INvParticleSystemEffectContext> face;
    if (context->QueryInterface(IID_INvParticleSystemEffectContext,
                                reinterpret_cast<void**>(face.ReleaseAndGetAddressOf())) != NV_NOERROR ||
        !face)
        return false;
    *child = face;
    return true;
}

bool CNvParticleSystemContext::CreateChildContext(INvParticleSystemEffectContext** child)
{
    if (!child)
        return false;
    *child = nullptr;
    CNvComPtr<INvParticleSystemEffectContext> made;
    if (!MakeChild(&made))
        return false;
    std::lock_guard<std::mutex> lock(m_childLock);
    m_children.push_back(made);
    *child = made.Detach();
    return true;
}

int32_t CNvParticleSystemContext::GetChildContextCount()
{
    std::lock_guard<std::mutex> lock(m_childLock);
    return int32_t(m_children.size());
}

bool CNvParticleSystemContext::GetChildContext(int32_t index, INvParticleSystemEffectContext** child)
{
    if (!child)
        return false;
    *child = nullptr;
    std::lock_guard<std::mutex> lock(m_childLock);
    if (index < 0 || index >= int32_t(m_children.size()))
        return false;
    *child = CNvComPtr<INvParticleSystemEffectContext>(m_children[size_t(index)]).Detach();
    return true;
}

bool CNvParticleSystemContext::SetChildContextCount(int32_t count)
{
    count = std::max(count, 0);
    std::lock_guard<std::mutex> lock(m_childLock);
    while (int32_t(m_children.size()) < count) {
        if (!m_spareChildren.empty()) {
            m_children.push_back(m_spareChildren.front());
            m_spareChildren.erase(m_spareChildren.begin());
            continue;
        }
        CNvComPtr<INvParticleSystemEffectContext> made;
        if (!MakeChild(&made))
            return false;
        m_children.push_back(made);
    }
    if (int32_t(m_children.size()) > count) {
        m_spareChildren.insert(m_spareChildren.end(), m_children.begin() + count, m_children.end());
        m_children.erase(m_children.begin() + count, m_children.end());
    }
    return true;
}

void CNvParticleSystemContext::RetainChildContexts(const CNvList<int32_t>& ids)
{
    std::vector<CNvComPtr<INvParticleSystemEffectContext>> dropped; // released outside the lock
    std::lock_guard<std::mutex> lock(m_childLock);
    for (auto it = m_children.begin(); it != m_children.end();) {
        if (!ids.contains((*it)->GetContextId())) {
            dropped.push_back(*it);
            it = m_children.erase(it);
        } else {
            ++it;
        }
    }
}

bool CNvParticleSystemContext::FindChildContext(int32_t id, INvParticleSystemEffectContext** child)
{
    if (!child)
        return false;
    *child = nullptr;
    std::lock_guard<std::mutex> lock(m_childLock);
    for (const auto& c : m_children) {
        if (c->GetContextId() == id) {
            *child = CNvComPtr<INvParticleSystemEffectContext>(c).Detach();
            return true;
        }
    }
    return false;
}

std::vector<CNvComPtr<INvParticleSystemEffectContext>> CNvParticleSystemContext::SnapshotChildren()
{
    std::lock_guard<std::mutex> lock(m_childLock);
    return m_children;
}

void CNvParticleSystemContext::ResetSpareChildren()
{
    std::lock_guard<std::mutex> lock(m_childLock);
    for (const auto& c : m_spareChildren) {
        if (auto* context = dynamic_cast<CNvParticleSystemContext*>(c.Get()))
            context->m_simulation.Reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Descriptions (rendering thread)

void CNvParticleSystemContext::DropDescription()
{
    m_simulation.Clear();
    m_records.clear();
    if (!m_description)
        return;
    if (m_descriptionCached && m_cache)
        m_cache->Put(m_description);
    else
        NvDestroyParticleSystemDescription(m_description); // text, or a description the cache refused
    m_description = nullptr;
    m_descriptionCached = false;
}

void CNvParticleSystemContext::CreateEmitters()
{
    std::vector<std::unique_ptr<CNvParticleEmitter>> emitters;
    m_records.clear();
    if (m_description) {
        for (const auto& e : m_description->emitters) {
            emitters.push_back(std::make_unique<CNvParticleEmitter>(this, e.get(), m_seed));
            SEmitterRecords records;
            records.own = std::make_unique<CNvParticleRenderRecord>(e.get());
            for (const auto& sub : e->subEmitters)
                records.subs.push_back(std::make_unique<CNvParticleRenderRecord>(sub.get()));
            m_records.push_back(std::move(records));
            if (EndsWithRotationSuffix(e->name))
                SetEmitterEnabled(e->name, false);
        }
    }
    m_simulation.SetEmitters(std::move(emitters));
}

void CNvParticleSystemContext::LoadDescriptionFile(const std::shared_ptr<CNvSharedObjectCache>& cache,
                                                   const CNvString& path)
{
    if (m_fromFile) {
        if (path == m_descriptionPath && (m_description || !path.isEmpty()))
            return;
        DropDescription();
    } else {
        DropDescription();
        m_descriptionText.clear();
        m_fromFile = true;
    }
    m_descriptionPath.clear();
    m_descriptionDir.clear();
    m_cache = cache;
    if (!cache || path.isEmpty())
        return;
    if (void* shared = cache->Acquire(path)) {
        m_description = static_cast<CNvParticleSystemDescription*>(shared);
        m_descriptionCached = true;
        m_descriptionPath = path;
        m_descriptionDir = QFileInfo(path).absolutePath();
        m_lastFailure.clear();
        CreateEmitters();
        return;
    }
    if (!QFileInfo::exists(path)) {
        if (m_lastFailure != path)
            NvError() << "Description file " << path << " doesn't exists!";
        m_lastFailure = path;
        return;
    }
    CNvByteArray text;
    const SNvFileWhat what = m_lastFailure == path ? SNvFileWhat() : SNvFileWhat("file ", true); // said once
    if (!NvReadRegularFile(path, kNvDescriptionFileLimit, what, &text)) {
        m_lastFailure = path;
        return;
    }
    if (!NvXmlMarkupWithinLimits(text, "particle description file")) {
        m_lastFailure = path;
        return;
    }
    m_lastFailure.clear();
    QXmlStreamReader reader(text);
    CNvParticleSystemDescription* parsed = NvParseParticleDocument(cache.get(), &reader);
    if (parsed) {
        m_description = parsed;
        m_descriptionCached = cache->Add(path, parsed);
    } else {
        NvError() << "Try to add a null object!";
    }
    m_descriptionPath = path;
    m_descriptionDir = QFileInfo(path).absolutePath();
    CreateEmitters();
}

void CNvParticleSystemContext::LoadDescriptionString(const std::shared_ptr<CNvSharedObjectCache>& cache,
                                                     const CNvString& text)
{
    if (m_fromFile) {
        DropDescription();
        m_descriptionPath.clear();
        m_descriptionDir.clear();
        m_fromFile = false;
    } else {
        if (text == m_descriptionText && (m_description || text.isEmpty()))
            return;
        DropDescription();
        m_descriptionText.clear();
    }
    m_cache = cache;
    if (text.isEmpty())
        return;
    if (text == m_lastFailure)
        return; // the same text failed already; it is read again once it changes
    if (!NvXmlMarkupWithinLimits(text, "particle description")) {
        m_lastFailure = text;
        return;
    }
    QXmlStreamReader reader(text);
    CNvParticleSystemDescription* parsed = NvParseParticleDocument(cache.get(), &reader);
    if (!parsed) {
        NvError() << "Invalid particle description: " << NvLogExcerpt(text);
        m_lastFailure = text;
        return;
    }
    m_lastFailure.clear();
    m_description = parsed;
    m_descriptionCached = false;
    m_descriptionText = text;
    CreateEmitters();
}

void CNvParticleSystemContext::SimulateEmitters(int64_t timeMs, const CNvString& resourcePrefix)
{
    m_simulation.AdvanceTo(timeMs, resourcePrefix);
}

void CNvParticleSystemContext::BuildVertexData(int64_t timeMs)
{
    const auto& emitters = m_simulation.Emitters();
    for (size_t i = 0; i < emitters.size() && i < m_records.size(); ++i) {
        m_records[i].own->Fill({&emitters[i]->Particles()}, timeMs);
        const auto& subRecords = emitters[i]->SubRecords();
        for (size_t s = 0; s < subRecords.size() && s < m_records[i].subs.size(); ++s) {
            std::vector<const CNvParticleQueue*> queues;
            for (const auto& instance : subRecords[s].instances)
                queues.push_back(&instance->Particles());
            m_records[i].subs[s]->Fill(queues, timeMs);
        }
    }
}

void CNvParticleSystemContext::ClearCachedResources()
{
    for (auto& r : m_records) {
        r.own->ReleaseGpuObjects();
        for (auto& s : r.subs)
            s->ReleaseGpuObjects();
    }
    std::vector<CNvComPtr<INvParticleSystemEffectContext>> children;
    {
        std::lock_guard<std::mutex> lock(m_childLock);
        children = m_children;
        children.insert(children.end(), m_spareChildren.begin(), m_spareChildren.end());
    }
    for (const auto& c : children)
        if (auto* context = dynamic_cast<CNvParticleSystemContext*>(c.Get()))
            context->ClearCachedResources();
}

void CNvParticleSystemContext::ResetState()
{
    m_simulation.Reset();
}

void CNvParticleSystemContext::ReleaseResources()
{
    DropDescription();
    std::vector<CNvComPtr<INvParticleSystemEffectContext>> children;
    {
        std::lock_guard<std::mutex> lock(m_childLock);
        children.swap(m_children);
        children.insert(children.end(), m_spareChildren.begin(), m_spareChildren.end());
        m_spareChildren.clear();
    }
    for (const auto& c : children) {
        CNvComPtr<INvEffectContext> ctx;
        if (c->QueryInterface(IID_INvEffectContext, reinterpret_cast<void**>(ctx.ReleaseAndGetAddressOf())) ==
                NV_NOERROR &&
            ctx)
            ctx->ReleaseResourcesOnce();
    }
}
