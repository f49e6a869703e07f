#include "engine/render/opengl/zeb_ogl_share_group.h"

#include <QObject>
#include <QOpenGLContext>

#include <unordered_map>

namespace {

// The records of live toolkit share groups. Each holds a reference: a share group with no render
// context left (the GUI's global one) keeps its queue for the next render context.
struct SShareGroupTable
{
    std::mutex lock;
    std::unordered_map<QOpenGLContextGroup*, CZebOglShareGroup*> groups;
};

SShareGroupTable& Table()
{
    // Never destroyed: a toolkit group may die during the process's exit, after static destructors.
    static SShareGroupTable* table = new SShareGroupTable();
    return *table;
}

} // namespace

CZebOglShareGroup* CZebOglShareGroup::Acquire(QOpenGLContext* context)
{
    if (!context)
        return nullptr;
    // The caller's live context keeps its group alive while the record is looked up.
    QOpenGLContextGroup* native = context->shareGroup();
    if (!native)
        return nullptr;
    SShareGroupTable& table = Table();
    CZebOglShareGroup* group = nullptr;
    {
        std::lock_guard<std::mutex> lock(table.lock);
        auto it = table.groups.find(native);
        if (it != table.groups.end()) {
            it->second->AddRef();
            return it->second;
        }
        group = new CZebOglShareGroup(native); // the table's reference
        table.groups.emplace(native, group);
        group->AddRef(); // the caller's
    }
    // The address of a destroyed group may be given to a new one: the record goes first. Connected
    // without a receiver, so the call runs on the destroying thread, before the memory is freed.
    QObject::connect(native, &QObject::destroyed, [native]() {
        CZebOglShareGroup* gone = nullptr;
        {
            SShareGroupTable& t = Table();
            std::lock_guard<std::mutex> lock(t.lock);
            auto it = t.groups.find(native);
            if (it == t.groups.end())
                return;
            gone = it->second;
            t.groups.erase(it);
        }
        gone->Forget();
        gone->Release();
    });
    return group;
}

void CZebOglShareGroup::Forget()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_native = nullptr;
    m_queue.clear(); // the GL objects went with the group
}

bool CZebOglShareGroup::IsCurrentOnThisThread() const
{
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current)
        return false;
    QOpenGLContextGroup* native = current->shareGroup();
    std::lock_guard<std::mutex> lock(m_lock);
    return m_native && native == m_native;
}

bool CZebOglShareGroup::IsAlive() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_native != nullptr;
}

void CZebOglShareGroup::Defer(EZebOglDeferredKind kind, uintptr_t name)
{
    if (!name)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_native)
        m_queue.emplace_back(kind, name);
}

void CZebOglShareGroup::DeferAll(std::vector<SZebOglDeferredName>&& names)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_native)
        return;
    for (const SZebOglDeferredName& item : names)
        if (item.second)
            m_queue.push_back(item);
}

void CZebOglShareGroup::TakeQueued(std::vector<SZebOglDeferredName>& names)
{
    std::lock_guard<std::mutex> lock(m_lock);
    names.insert(names.end(), m_queue.begin(), m_queue.end());
    m_queue.clear();
}

size_t CZebOglShareGroup::QueuedCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queue.size();
}
