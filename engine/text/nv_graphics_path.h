#pragma once
// CNvGraphicsPath: the engine's 2D vector path in single precision (move, line, quadratic and
// cubic commands). Glyph outlines arrive as QPainterPaths and are converted into it; the glyph
// mask generator strokes them and the path renderer tessellates them. The stroker treats every
// sub-path as closed and gives two offset contours of opposite direction (non-zero winding fill,
// no end caps). Beside it, two small float buffers with inline storage.

#include "engine/foundation/nv_point.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"

#include <vector>

class QPainterPath;

struct SNvPathSegment
{
    uint32_t type = 0; // 0 line, 1 quadratic, 2 cubic
    CNvPointF p[4];
    uint32_t joinKind = 0; // 0 straight on, 1 reversal, 2 turn with the +side inside, 3 turn with the +side outside
    CNvVector2D previousNormal;
    CNvVector2D startNormal;
    CNvVector2D joinDirection;
    float roundJoinFactor = 0.f;
};

class CNvGraphicsPath : public CNvRefCountedObjBase
{
public:
    enum ECommand : uint8_t
    {
        Move = 0,
        Line = 1,
        Quad = 2,
        Cubic = 3,
    };
    enum EJoin
    {
        BevelJoin = 0,
        MiterJoin = 1,
        RoundJoin = 2,
    };

    CNvGraphicsPath() = default;

    void MoveTo(const CNvPointF& point);
    void LineTo(const CNvPointF& point);
    void QuadTo(const CNvPointF& control, const CNvPointF& end);
    void CubicTo(const CNvPointF& control1, const CNvPointF& control2, const CNvPointF& end);
    void EnsureSubpathStart();
    bool IsEmpty() const;
    // False when a point is NaN or infinite: such a path is refused by every consumer.
    bool HasOnlyFinitePoints() const;

    static CNvGraphicsPath* FromQPainterPath(const QPainterPath& path);
    QPainterPath ToQPainterPath() const;

    // A new path (one reference): the outline of a stroke of the given width around every
    // sub-path, closed. Empty for an empty path, a width of 0.01 or less, or a path with
    // non-finite points (logged).
    CNvGraphicsPath* StrokeOutline(float width, int join);

    const std::vector<uint8_t>& Commands() const { return m_commands; }
    const std::vector<CNvPointF>& Points() const { return m_points; }
    // The cached segments of the closed sub-paths (rebuilt by StrokeOutline after a change).
    const std::vector<std::vector<SNvPathSegment>>& Segments() const { return m_segments; }
    void RebuildSegmentsIfChanged();

private:
    ~CNvGraphicsPath() override = default;
    void BuildSegments();

    std::vector<uint8_t> m_commands;
    std::vector<CNvPointF> m_points;
    int32_t m_subpathStart = -1;
    bool m_changed = true;
    std::vector<std::vector<SNvPathSegment>> m_segments;
};

// Reads a path element by element; with the close flag every sub-path gets a closing line.
struct SNvGraphicsPathIterator
{
    enum EKind
    {
        MoveElement = 0,
        LineElement = 1,
        QuadElement = 2,
        CubicElement = 3,
        EndElement = 4,
    };
    struct SElement
    {
        int kind = EndElement;
        CNvPointF points[4]; // the current point, then the element's own points
    };

    void Init(const CNvGraphicsPath* path, bool closeSubpaths);
    // Fills element and returns its kind; EndElement once the path is exhausted.
    int Next(SElement* element);

private:
    const CNvGraphicsPath* m_path = nullptr;
    bool m_close = false;
    size_t m_command = 0;
    size_t m_point = 0;
    CNvPointF m_current;
    CNvPointF m_first;
    bool m_open = false;   // a sub-path has drawn something since its move
    bool m_ended = false;
};

// A float buffer with N inline elements; larger capacities live in a heap block of exactly that size.
template <int N> struct SmallFloatBuffer
{
    int32_t capacity = N;
    int32_t size = 0;
    float* data = inlineData;
    float inlineData[N];

    SmallFloatBuffer() = default;
    SmallFloatBuffer(const SmallFloatBuffer&) = delete;
    SmallFloatBuffer& operator=(const SmallFloatBuffer&) = delete;
    ~SmallFloatBuffer()
    {
        if (data != inlineData)
            delete[] data;
    }

    void Resize(int32_t newSize, int32_t newCapacity)
    {
        if (newCapacity < newSize)
            newCapacity = newSize;
        const int32_t target = newCapacity <= N ? N : newCapacity;
        if (target != capacity) {
            float* storage = target == N ? inlineData : new float[size_t(target)];
            const int32_t kept = size < newSize ? size : newSize;
            for (int32_t i = 0; i < kept; ++i)
                storage[i] = data[i];
            if (data != inlineData)
                delete[] data;
            data = storage;
            capacity = target;
        }
        size = newSize;
    }
};
using SmallFloatBuffer64 = SmallFloatBuffer<64>;
using SmallFloatBuffer256 = SmallFloatBuffer<256>;
