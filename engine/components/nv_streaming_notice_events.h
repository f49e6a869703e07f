#pragma once
// The engine's notices that components post for the GUI thread besides statuses: the peak levels
// of a played audio block (2008, from the engine on the output's behalf) and the end of an export
// (2009, from the file-writer feed).

#include "engine/components/nv_streaming_component_events.h"

#include <cstring>

class CNvStreamingAudioOutputEvent : public CNvEvent
{
public:
    CNvStreamingAudioOutputEvent(const void* levels16Bytes, int64_t time)
        : CNvEvent(NV_STREAMING_EVENT_AUDIO_OUTPUT), m_time(time)
    {
        if (levels16Bytes)
            std::memcpy(m_levels, levels16Bytes, sizeof(m_levels));
    }
    // The first two floats of the record are the two peak levels.
    float level1() const { return m_levels[0]; }
    float level2() const { return m_levels[1]; }
    int64_t time() const { return m_time; }

private:
    float m_levels[4] = {0, 0, 0, 0};
    int64_t m_time;
};

class CNvStreamingCompileFinishedEvent : public CNvEvent
{
public:
    CNvStreamingCompileFinishedEvent(bool customWriter, int32_t result, const CNvString& text)
        : CNvEvent(NV_STREAMING_EVENT_COMPILE_FINISHED), m_customWriter(customWriter), m_result(result),
          m_text(text)
    {
    }
    bool customWriter() const { return m_customWriter; }
    int32_t result() const { return m_result; }
    const CNvString& text() const { return m_text; }

private:
    bool m_customWriter;
    int32_t m_result;
    CNvString m_text;
};
