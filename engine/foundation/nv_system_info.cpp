#include "engine/foundation/nv_system_info.h"

SNvSystemInfo* NvGetSystemInfo()
{
    // Function-local: made thread-safely on first use, whatever the start-up order.
    static SNvSystemInfo* const info = [] {
        static SNvSystemInfo record;
        for (CNvString& text : record.descriptions)
            text = CNvString("Unknown");
        return &record;
    }();
    return info;
}
