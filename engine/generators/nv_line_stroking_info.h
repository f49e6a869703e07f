#pragma once
// The line-stroking info: a scene size and polylines whose points carry a position (scene units,
// origin top left, y down), a half-width and a colour, read from a JSON document. Every record gets a
// serial number of its own, so caches keyed on it never confuse a new info with a freed one.

#include "engine/foundation/nv_types.h"

#include <cstdint>
#include <vector>

class QJsonDocument;
class CNvSharedObjectCache;

struct SNvLineStrokingPoint
{
    float x = 0, y = 0;
    float width = 5;
    float r = 0, g = 0, b = 0, a = 1;
};

struct SNvLineStrokingLine
{
    int32_t id = 0;
    std::vector<SNvLineStrokingPoint> points;
};

class CNvLineStrokingInfo
{
public:
    CNvLineStrokingInfo();
    ~CNvLineStrokingInfo();
    CNvLineStrokingInfo(const CNvLineStrokingInfo&) = delete;
    CNvLineStrokingInfo& operator=(const CNvLineStrokingInfo&) = delete;

    uint64_t Serial() const { return m_serial; }

    CNvSharedObjectCache* owner = nullptr;
    std::vector<SNvLineStrokingLine> lines;
    float sceneWidth = 0, sceneHeight = 0;

private:
    uint64_t m_serial;
};

// Builds the record from a parsed document. Null (logged by the caller as an invalid document) when
// the scene size is missing, zero, negative or not finite: every position is divided by it.
CNvLineStrokingInfo* ParseLineStrokingInfo(CNvSharedObjectCache* cache, const QJsonDocument& document);
// Parses JSON text and builds the record; null for text that is not valid JSON or has no usable scene.
CNvLineStrokingInfo* NvParseLineStrokingText(CNvSharedObjectCache* cache, const CNvByteArray& utf8);
void NvDestroyLineStrokingInfo(CNvLineStrokingInfo* info);
