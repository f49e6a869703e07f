#pragma once
// Keeps the result of every export the streaming context finishes, for tests that export through the
// editor's engine and then read what the export answered. The engine keeps the callback it was given,
// so tests hold one that outlives them (a static) and clear it before use.

#include "engine/streaming/nv_streaming_context_callback.h"

#include <vector>

namespace vantrel::test {

class CompileRecorder : public CNvDummyStreamingContextCallback
{
public:
    void OnCompileFinished(CNvProjTimeline*, bool, int32_t result, const CNvString&, int32_t) override
    {
        results.push_back(result);
    }
    std::vector<int32_t> results;
};

} // namespace vantrel::test
