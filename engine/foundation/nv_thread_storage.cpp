/*
 * Keeps one value per thread for each storage object. A storage object owns an id, which indexes
 * both a process-wide table of destructors and the value vector in the calling thread's
 * CNvThreadData. Only the table is locked; a vector is touched by its own thread alone. Each table
 * entry also counts the threads holding a non-null value, and set and finish must keep that count
 * exact, because an id is reused only once its owner is gone and the count is zero.
 */
#include "engine/foundation/nv_thread_storage.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_thread_data.h"

#include <mutex>

namespace {

// Stands in for a null destructor, since a null entry in the table means that the storage object
// was destroyed.
void ForgetValue(void*) {}

struct SNvStorageSlot
{
    NvThreadStorageDestructor destructor = nullptr;
    bool inUse = false;  // a storage object owns the id
    int32_t holders = 0; // threads holding a non-null value under the id
};

// Process-wide table of slot destructors. Kept for the whole process (never destroyed) so that
// threads ending during exit still find it.
struct SNvStorageTable
{
    std::mutex mutex;
    std::vector<SNvStorageSlot> entries;
};

SNvStorageTable& Table()
{
    static SNvStorageTable* table = new SNvStorageTable;
    return *table;
}

// Called with the table mutex held.
void ChangeHolders(SNvStorageTable& table, int32_t id, int32_t delta)
{
    if (id < 0 || id >= static_cast<int32_t>(table.entries.size()))
        return;
    table.entries[static_cast<size_t>(id)].holders += delta;
}

} // namespace

CNvThreadStorageData::CNvThreadStorageData(NvThreadStorageDestructor destructor)
{
    SNvStorageTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    size_t id = 0;
    // With id 0 in use and id 1 ownerless but still held by one thread, the new storage gets id 2,
    // so that thread's old value cannot show up under it.
    while (id < table.entries.size() && (table.entries[id].inUse || table.entries[id].holders > 0))
        ++id;
    if (id == table.entries.size())
        table.entries.emplace_back();
    table.entries[id].destructor = destructor ? destructor : ForgetValue;
    table.entries[id].inUse = true;
    m_id = static_cast<int32_t>(id);
}

CNvThreadStorageData::~CNvThreadStorageData()
{
    SNvStorageTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    SNvStorageSlot& slot = table.entries[static_cast<size_t>(m_id)];
    // Values still held by threads are not destroyed here; holders keeps the id reserved until
    // those threads end.
    slot.destructor = nullptr;
    slot.inUse = false;
}

CNvThreadStorage::CNvThreadStorage(NvThreadStorageDestructor destructor) : m_data(destructor) {}

void** CNvThreadStorage::get() const
{
    CNvThreadData* data = CNvThreadData::current(true);
    if (!data) {
        NvWarning() << "CNvThreadStorage::get: CNvThreadData is not available!";
        return nullptr;
    }
    const size_t id = static_cast<size_t>(m_data.id());
    if (data->storage.size() <= id)
        data->storage.resize(id + 1, nullptr);
    void** slot = &data->storage[id];
    // The pointer leads into the thread's vector, so a later get or set that grows the vector for
    // a higher id can leave it dangling.
    return *slot ? slot : nullptr;
}

void** CNvThreadStorage::set(void* value)
{
    CNvThreadData* data = CNvThreadData::current(true);
    if (!data) {
        NvWarning() << "CNvThreadStorage::set: CNvThreadData is not available!";
        return nullptr;
    }
    const int32_t id = m_data.id();
    const size_t index = static_cast<size_t>(id);
    if (data->storage.size() <= index)
        data->storage.resize(index + 1, nullptr);

    SNvStorageTable& table = Table();
    void* old = data->storage[index];
    if (old) {
        NvThreadStorageDestructor destructor;
        {
            std::lock_guard<std::mutex> lock(table.mutex);
            destructor = table.entries[index].destructor;
            if (destructor)
                ChangeHolders(table, id, -1);
        }
        if (destructor) {
            // Cleared first, so a destructor that uses this same storage does not meet the value
            // being destroyed.
            data->storage[index] = nullptr;
            destructor(old); // outside the table mutex: it may use thread storage itself
            if (data->storage.size() <= index)
                data->storage.resize(index + 1, nullptr);
            old = data->storage[index];
        }
    }
    // The count follows changes between null and non-null: null to a value adds one, a value to
    // null takes one away, and value to value leaves it alone.
    if (!old && value) {
        std::lock_guard<std::mutex> lock(table.mutex);
        ChangeHolders(table, id, +1);
    } else if (old && !value) {
        std::lock_guard<std::mutex> lock(table.mutex);
        ChangeHolders(table, id, -1);
    }
    data->storage[index] = value;
    return &data->storage[index];
}

void CNvThreadStorage::finish(std::vector<void*>& values)
{
    SNvStorageTable& table = Table();
    while (!values.empty()) {
        // When values is the thread's own vector, a destructor may store under another id and
        // regrow it. If the destructor for id 2 stores a value under id 5, the loop goes on from
        // id 5 downwards.
        const size_t index = values.size() - 1;
        void* value = values.back();
        values.pop_back();
        if (!value)
            continue;
        NvThreadStorageDestructor destructor;
        {
            std::lock_guard<std::mutex> lock(table.mutex);
            destructor = table.entries[index].destructor;
            ChangeHolders(table, static_cast<int32_t>(index), -1);
        }
        if (!destructor) {
            NvWarningF("CNvThreadStorage: Thread exited after CNvThreadStorage %d destroyed",
                       static_cast<int>(index));
            continue;
        }
        destructor(value);
        // A destructor that stored a new value in its own slot: that value is dropped, not kept.
        if (values.size() > index && values[index]) {
            values[index] = nullptr;
            std::lock_guard<std::mutex> lock(table.mutex);
            ChangeHolders(table, static_cast<int32_t>(index), -1);
        }
    }
}
