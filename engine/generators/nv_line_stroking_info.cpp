/*
 * Turns JSON text into a heap-allocated line-stroking record. Text is parsed first, then the root
 * object is read into a scene size and lines of points, and the caller ends the record's life
 * through the destroy function. A bad document gives null, while a bad line is only left out.
 */
#include "engine/generators/nv_line_stroking_info.h"

#include "engine/foundation/nv_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <atomic>
#include <cmath>

namespace {

// Starts at 1, so the first record gets 1 and none gets 0; being atomic, it gives records made on
// different threads different numbers.
std::atomic<uint64_t> g_nextSerial{1};

void ReadNumber(const QJsonObject& o, const char* key, float* value)
{
    // An absent key leaves the default in place, such as width 5 or alpha 1. A present value that
    // is no JSON number, even the string "8", reads 0.
    const auto it = o.constFind(QLatin1String(key));
    if (it == o.constEnd())
        return;
    const double v = it->toDouble(0.0);
    *value = std::isfinite(v) ? float(v) : 0.0f;
}

} // namespace

CNvLineStrokingInfo::CNvLineStrokingInfo() : m_serial(g_nextSerial.fetch_add(1)) {}

CNvLineStrokingInfo::~CNvLineStrokingInfo() = default;

CNvLineStrokingInfo* ParseLineStrokingInfo(CNvSharedObjectCache* cache, const QJsonDocument& document)
{
    const QJsonObject root = document.object();
    float w = 0, h = 0;
    ReadNumber(root, "sceneWidth", &w);
    ReadNumber(root, "sceneHeight", &h);
    // The finite test is made on the floats, because a finite double such as 1e300 can still
    // narrow to infinity.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
        return nullptr;
    auto* info = new CNvLineStrokingInfo;
    info->owner = cache;
    info->sceneWidth = w;
    info->sceneHeight = h;
    const QJsonArray lines = root.value(QLatin1String("lines")).toArray();
    for (const QJsonValue& lineValue : lines) {
        const QJsonObject lineObject = lineValue.toObject();
        // A missing id stays -1 and drops the line; one that is present but not an integer, such
        // as 2.5, reads 0 and is kept.
        int32_t id = -1;
        const auto idIt = lineObject.constFind(QLatin1String("id"));
        if (idIt != lineObject.constEnd())
            id = idIt->toInt(0);
        if (id < 0) {
            NvWarning() << "Invalid line info with id: " << id;
            continue;
        }
        SNvLineStrokingLine line;
        line.id = id;
        const QJsonArray points = lineObject.value(QLatin1String("points")).toArray();
        line.points.reserve(size_t(points.size()));
        for (const QJsonValue& pointValue : points) {
            const QJsonObject po = pointValue.toObject();
            SNvLineStrokingPoint p;
            const QJsonObject position = po.value(QLatin1String("position")).toObject();
            ReadNumber(position, "x", &p.x);
            ReadNumber(position, "y", &p.y);
            const QJsonObject color = po.value(QLatin1String("color")).toObject();
            ReadNumber(color, "r", &p.r);
            ReadNumber(color, "g", &p.g);
            ReadNumber(color, "b", &p.b);
            ReadNumber(color, "a", &p.a);
            ReadNumber(po, "width", &p.width);
            line.points.push_back(p);
        }
        info->lines.push_back(std::move(line));
    }
    return info;
}

CNvLineStrokingInfo* NvParseLineStrokingText(CNvSharedObjectCache* cache, const CNvByteArray& utf8)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    // A top-level array is valid JSON but has no scene, so it is refused too.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return nullptr;
    return ParseLineStrokingInfo(cache, document);
}

void NvDestroyLineStrokingInfo(CNvLineStrokingInfo* info)
{
    delete info;
}
