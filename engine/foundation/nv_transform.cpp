/*
 * Implements a 3x3 matrix that maps points and rectangles, with shorter formulas for the simpler
 * kinds of transform. Points are row vectors: m11, m21 and dx give x, m12, m22 and dy give y, and
 * the third column gives the divisor w. translate, scale and rotate put their step in front of the
 * existing transform, and a * b applies a before b. Changes record in m_dirty the highest kind
 * they may have produced; type() later checks the fields from there down and caches the result in
 * m_type, and that kind selects the formula used.
 */
#include "engine/foundation/nv_transform.h"

#include "engine/foundation/nv_rect.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kFuzzyZero = 0.00001f;
// Projective rotations about X and Y look at the plane from this distance.
constexpr float kInverseDistanceToPlane = 1.0f / 1024.0f;
// Points behind the viewer of a projective transform are pulled to this w instead of flipping.
constexpr float kNearClip = 0.000001f;

// The bound is absolute and inclusive: a scale factor of 1.000005 counts as 1, and an offset of
// 0.000005 counts as none.
inline bool IsFuzzyZero(float v) { return std::fabs(v) <= kFuzzyZero; }

} // namespace

CNvTransform::CNvTransform()
    : m_m11(1), m_m12(0), m_m21(0), m_m22(1), m_dx(0), m_dy(0), m_m13(0), m_m23(0), m_m33(1), m_type(TxNone),
      m_dirty(TxNone)
{
}

// Any field may hold any value, so m_dirty starts at TxProject and type() begins with the most
// general check.
CNvTransform::CNvTransform(float m11, float m12, float m21, float m22, float dx, float dy, float m13, float m23,
                           float m33)
    : m_m11(m11), m_m12(m12), m_m21(m21), m_m22(m22), m_dx(dx), m_dy(dy), m_m13(m13), m_m23(m23), m_m33(m33),
      m_type(TxNone), m_dirty(TxProject)
{
}

CNvTransform CNvTransform::fromTranslate(float dx, float dy)
{
    CNvTransform t;
    t.m_dx = dx;
    t.m_dy = dy;
    t.m_type = (dx == 0 && dy == 0) ? TxNone : TxTranslate;
    t.m_dirty = TxNone;
    return t;
}

void CNvTransform::reset() { *this = CNvTransform(); }

// Moves points before the existing transform acts, so the offset passes through the matrix: on a
// scale of 2 with m_dx 10, translate(5, 0) gives m_dx = 10 + 5 * 2 = 20.
CNvTransform& CNvTransform::translate(float dx, float dy)
{
    if (dx == 0 && dy == 0)
        return *this;
    switch (inlineType()) {
    case TxNone:
        m_dx = dx;
        m_dy = dy;
        break;
    case TxTranslate:
        m_dx += dx;
        m_dy += dy;
        break;
    case TxScale:
        m_dx += dx * m_m11;
        m_dy += dy * m_m22;
        break;
    case TxProject:
        m_m33 += dx * m_m13 + dy * m_m23;
        [[fallthrough]];
    case TxShear:
    case TxRotate:
        m_dx += dx * m_m11 + dy * m_m21;
        m_dy += dy * m_m22 + dx * m_m12;
        break;
    }
    if (m_dirty < TxTranslate)
        m_dirty = TxTranslate;
    return *this;
}

// Scales points first, so the first row is multiplied by sx and the second by sy while the offset
// stays: on a translation with m_dx 10, scale(2, 1) sends x = 3 to 2 * 3 + 10 = 16.
CNvTransform& CNvTransform::scale(float sx, float sy)
{
    if (sx == 1 && sy == 1)
        return *this;
    switch (inlineType()) {
    case TxNone:
    case TxTranslate:
        m_m11 = sx;
        m_m22 = sy;
        break;
    case TxProject:
        m_m13 *= sx;
        m_m23 *= sy;
        [[fallthrough]];
    case TxRotate:
    case TxShear:
        m_m12 *= sx;
        m_m21 *= sy;
        [[fallthrough]];
    case TxScale:
        m_m11 *= sx;
        m_m22 *= sy;
        break;
    }
    // The result can be simpler than the mark: scale(2, 2) followed by scale(0.5, 0.5) leaves
    // m_dirty at TxScale, and type() then finds TxNone.
    if (m_dirty < TxScale)
        m_dirty = TxScale;
    return *this;
}

// Turns points about the chosen axis before the existing transform acts. A positive Z angle takes
// +x towards +y: at 90 degrees on an identity, (1, 0) maps to (0, 1).
CNvTransform& CNvTransform::rotate(float degrees, ENvAxis axis)
{
    if (degrees == 0)
        return *this;
    // Quarter turns are exact so that 90/180/270 degree placements keep whole pixels.
    float sina = 0;
    float cosa = 0;
    if (degrees == 90.0f || degrees == -270.0f) {
        sina = 1;
    } else if (degrees == 270.0f || degrees == -90.0f) {
        sina = -1;
    } else if (degrees == 180.0f) {
        cosa = -1;
    } else {
        const float b = degrees * 0.017453292f;
        sina = std::sin(b);
        cosa = std::cos(b);
    }

    if (axis == ZAxis) {
        switch (inlineType()) {
        case TxNone:
        case TxTranslate:
            m_m11 = cosa;
            m_m12 = sina;
            m_m21 = -sina;
            m_m22 = cosa;
            break;
        case TxScale: {
            // The general formula with m12 and m21 taken as zero. scale(2, 3) then rotate(90)
            // gives m12 = 3 and m21 = -2, so (1, 0) first turns to (0, 1) and then scales to (0,
            // 3).
            const float tm11 = cosa * m_m11;
            const float tm12 = sina * m_m22;
            const float tm21 = -sina * m_m11;
            const float tm22 = cosa * m_m22;
            m_m11 = tm11;
            m_m12 = tm12;
            m_m21 = tm21;
            m_m22 = tm22;
            break;
        }
        case TxProject: {
            const float tm13 = cosa * m_m13 + sina * m_m23;
            const float tm23 = -sina * m_m13 + cosa * m_m23;
            m_m13 = tm13;
            m_m23 = tm23;
            [[fallthrough]];
        }
        case TxRotate:
        case TxShear: {
            const float tm11 = cosa * m_m11 + sina * m_m21;
            const float tm12 = cosa * m_m12 + sina * m_m22;
            const float tm21 = -sina * m_m11 + cosa * m_m21;
            const float tm22 = -sina * m_m12 + cosa * m_m22;
            m_m11 = tm11;
            m_m12 = tm12;
            m_m21 = tm21;
            m_m22 = tm22;
            break;
        }
        }
        if (m_dirty < TxRotate)
            m_dirty = TxRotate;
    } else {
        CNvTransform result;
        if (axis == YAxis) {
            // x shrinks by the cosine while w varies with x. At 60 degrees, x = 100 maps to 50 /
            // (1 - 0.866 * 100 / 1024), about 54.6.
            result.m_m11 = cosa;
            result.m_m13 = -sina * kInverseDistanceToPlane;
        } else {
            result.m_m22 = cosa;
            result.m_m23 = -sina * kInverseDistanceToPlane;
        }
        // Set by hand because the fields were written directly; as TxNone, the product would drop
        // the rotation.
        result.m_type = TxProject;
        *this = result * *this;
    }
    return *this;
}

// Writes the product a·o (a applied first) computed with the formula of `type` into out; out may be
// a itself. Fields the formula does not produce keep out's values, as in QTransform.
void CNvTransform::Combine(const CNvTransform& a, const CNvTransform& o, ENvTransformType type, CNvTransform& out)
{
    switch (type) {
    case TxNone:
        break;
    case TxTranslate:
        out.m_dx = a.m_dx + o.m_dx;
        out.m_dy = a.m_dy + o.m_dy;
        break;
    case TxScale: {
        // Every result is computed before the first store, so out may be a, o or both, as in t *=
        // t.
        const float m11 = a.m_m11 * o.m_m11;
        const float m22 = a.m_m22 * o.m_m22;
        const float m31 = a.m_dx * o.m_m11 + o.m_dx;
        const float m32 = a.m_dy * o.m_m22 + o.m_dy;
        out.m_m11 = m11;
        out.m_m22 = m22;
        out.m_dx = m31;
        out.m_dy = m32;
        break;
    }
    case TxRotate:
    case TxShear: {
        const float m11 = a.m_m11 * o.m_m11 + a.m_m12 * o.m_m21;
        const float m12 = a.m_m11 * o.m_m12 + a.m_m12 * o.m_m22;
        const float m21 = a.m_m21 * o.m_m11 + a.m_m22 * o.m_m21;
        const float m22 = a.m_m21 * o.m_m12 + a.m_m22 * o.m_m22;
        const float m31 = a.m_dx * o.m_m11 + a.m_dy * o.m_m21 + o.m_dx;
        const float m32 = a.m_dx * o.m_m12 + a.m_dy * o.m_m22 + o.m_dy;
        out.m_m11 = m11;
        out.m_m12 = m12;
        out.m_m21 = m21;
        out.m_m22 = m22;
        out.m_dx = m31;
        out.m_dy = m32;
        break;
    }
    case TxProject: {
        const float m11 = a.m_m11 * o.m_m11 + a.m_m12 * o.m_m21 + a.m_m13 * o.m_dx;
        const float m12 = a.m_m11 * o.m_m12 + a.m_m12 * o.m_m22 + a.m_m13 * o.m_dy;
        const float m13 = a.m_m11 * o.m_m13 + a.m_m12 * o.m_m23 + a.m_m13 * o.m_m33;
        const float m21 = a.m_m21 * o.m_m11 + a.m_m22 * o.m_m21 + a.m_m23 * o.m_dx;
        const float m22 = a.m_m21 * o.m_m12 + a.m_m22 * o.m_m22 + a.m_m23 * o.m_dy;
        const float m23 = a.m_m21 * o.m_m13 + a.m_m22 * o.m_m23 + a.m_m23 * o.m_m33;
        const float m31 = a.m_dx * o.m_m11 + a.m_dy * o.m_m21 + a.m_m33 * o.m_dx;
        const float m32 = a.m_dx * o.m_m12 + a.m_dy * o.m_m22 + a.m_m33 * o.m_dy;
        const float m33 = a.m_dx * o.m_m13 + a.m_dy * o.m_m23 + a.m_m33 * o.m_m33;
        out.m_m11 = m11;
        out.m_m12 = m12;
        out.m_m13 = m13;
        out.m_m21 = m21;
        out.m_m22 = m22;
        out.m_m23 = m23;
        out.m_dx = m31;
        out.m_dy = m32;
        out.m_m33 = m33;
        break;
    }
    }
    // This is an upper bound, not the final kind: a rotation times its inverse is marked TxRotate
    // and becomes TxNone once type() checks it.
    out.m_dirty = type;
    out.m_type = type;
}

CNvTransform CNvTransform::operator*(const CNvTransform& other) const
{
    const ENvTransformType otherType = other.inlineType();
    if (otherType == TxNone)
        return *this;
    const ENvTransformType thisType = inlineType();
    if (thisType == TxNone)
        return other;
    CNvTransform t;
    // The more general of the two kinds picks the formula. t starts as the identity, so fields the
    // formula skips already hold the right values.
    Combine(*this, other, std::max(thisType, otherType), t);
    return t;
}

CNvTransform& CNvTransform::operator*=(const CNvTransform& other)
{
    const ENvTransformType otherType = other.inlineType();
    if (otherType == TxNone)
        return *this;
    const ENvTransformType thisType = inlineType();
    if (thisType == TxNone)
        return *this = other;
    Combine(*this, other, std::max(thisType, otherType), *this);
    return *this;
}

float CNvTransform::determinant() const
{
    return m_m11 * (m_m33 * m_m22 - m_dy * m_m23) - m_m21 * (m_m33 * m_m12 - m_dy * m_m13) +
           m_dx * (m_m23 * m_m12 - m_m22 * m_m13);
}

CNvTransform CNvTransform::invertedAffine(bool* invertible) const
{
    const float det = m_m11 * m_m22 - m_m12 * m_m21;
    CNvTransform r;
    // Tests for exact zero, not the tolerance: a rotation shrunk to 0.001 has a determinant of
    // 0.000001 and still inverts.
    if (det == 0.0f) {
        *invertible = false;
        return r;
    }
    *invertible = true;
    const float dinv = 1.0f / det;
    r.m_m11 = m_m22 * dinv;
    r.m_m12 = -m_m12 * dinv;
    r.m_m21 = -m_m21 * dinv;
    r.m_m22 = m_m11 * dinv;
    r.m_dx = (m_m21 * m_dy - m_m22 * m_dx) * dinv;
    r.m_dy = (m_m12 * m_dx - m_m11 * m_dy) * dinv;
    return r;
}

// Uses the shortest inverse the kind allows. A transform that cannot be inverted yields the
// identity, so a caller that must tell the difference passes invertible; it may be null.
CNvTransform CNvTransform::inverted(bool* invertible) const
{
    CNvTransform invert;
    bool inv = true;
    switch (inlineType()) {
    case TxNone:
        break;
    case TxTranslate:
        invert.m_dx = -m_dx;
        invert.m_dy = -m_dy;
        break;
    case TxScale:
        // Each factor is tested by itself: 0.001 by 0.001 passes, although the product 0.000001
        // lies within the tolerance.
        inv = !IsFuzzyZero(m_m11) && !IsFuzzyZero(m_m22);
        if (inv) {
            invert.m_m11 = 1.0f / m_m11;
            invert.m_m22 = 1.0f / m_m22;
            // A scale of 2 with m_dx 10 inverts to 0.5 and -5: x = 3 maps to 16, and 16 * 0.5 - 5
            // is 3 again.
            invert.m_dx = -m_dx * invert.m_m11;
            invert.m_dy = -m_dy * invert.m_m22;
        }
        break;
    case TxRotate:
    case TxShear:
        invert = invertedAffine(&inv);
        break;
    default: {
        const float det = determinant();
        inv = !IsFuzzyZero(det);
        if (inv) {
            // The adjoint divided by the determinant.
            const float s = 1.0f / det;
            invert.m_m11 = (m_m22 * m_m33 - m_m23 * m_dy) * s;
            invert.m_m21 = (m_m23 * m_dx - m_m21 * m_m33) * s;
            invert.m_dx = (m_m21 * m_dy - m_m22 * m_dx) * s;
            invert.m_m12 = (m_m13 * m_dy - m_m12 * m_m33) * s;
            invert.m_m22 = (m_m11 * m_m33 - m_m13 * m_dx) * s;
            invert.m_dy = (m_m12 * m_dx - m_m11 * m_dy) * s;
            invert.m_m13 = (m_m12 * m_m23 - m_m13 * m_m22) * s;
            invert.m_m23 = (m_m13 * m_m21 - m_m11 * m_m23) * s;
            invert.m_m33 = (m_m11 * m_m22 - m_m12 * m_m21) * s;
        }
        break;
    }
    }
    if (invertible)
        *invertible = inv;
    if (inv) {
        // Inverting does not change the kind of transform.
        invert.m_type = m_type;
        // The branches above wrote the fields directly; without both copies type() would report
        // TxNone for the result.
        invert.m_dirty = m_dirty;
    } else {
        invert = CNvTransform();
    }
    return invert;
}

// x and y are taken by value, so tx and ty may point at the caller's own x and y. Neither pointer
// may be null.
void CNvTransform::map(float x, float y, float* tx, float* ty) const
{
    float nx = x;
    float ny = y;
    const ENvTransformType t = inlineType();
    switch (t) {
    case TxNone:
        break;
    case TxTranslate:
        nx = x + m_dx;
        ny = y + m_dy;
        break;
    case TxScale:
        nx = m_m11 * x + m_dx;
        ny = m_m22 * y + m_dy;
        break;
    case TxRotate:
    case TxShear:
    case TxProject:
        nx = m_m11 * x + m_m21 * y + m_dx;
        ny = m_m12 * x + m_m22 * y + m_dy;
        if (t == TxProject) {
            // A w of 0.5 doubles the coordinates. A w of -0.5 is raised to 0.000001, which
            // multiplies them by a million but keeps the signs of nx and ny.
            float w = m_m13 * x + m_m23 * y + m_m33;
            if (w < kNearClip)
                w = kNearClip;
            w = 1.0f / w;
            nx *= w;
            ny *= w;
        }
        break;
    }
    *tx = nx;
    *ty = ny;
}

// Returns the upright box around the four mapped corners. It can be larger than the shape: a unit
// square turned by 45 degrees gives a box about 1.414 wide, so mapping back with the inverse does
// not restore the rectangle.
CNvRectF CNvTransform::MapRect(const CNvRectF& rect) const
{
    const float xs[4] = {rect.left, rect.right, rect.right, rect.left};
    const float ys[4] = {rect.top, rect.top, rect.bottom, rect.bottom};
    float x, y;
    map(xs[0], ys[0], &x, &y);
    float minX = x, maxX = x, minY = y, maxY = y;
    for (int i = 1; i < 4; ++i) {
        map(xs[i], ys[i], &x, &y);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    return CNvRectF(minX, maxY, maxX, minY);
}

// Although const, this may rewrite m_type and m_dirty, so threads sharing one object need a lock
// around it.
CNvTransform::ENvTransformType CNvTransform::type() const
{
    // A change below the cached kind cannot alter it: translate on a scaled matrix leaves m_dirty
    // at TxTranslate, and the answer stays TxScale.
    if (m_dirty == TxNone || m_dirty < m_type)
        return static_cast<ENvTransformType>(m_type);

    // The classification starts at the dirty type and only moves down.
    switch (static_cast<ENvTransformType>(m_dirty)) {
    case TxProject:
        if (!IsFuzzyZero(m_m13) || !IsFuzzyZero(m_m23) || !IsFuzzyZero(m_m33 - 1)) {
            m_type = TxProject;
            break;
        }
        [[fallthrough]];
    case TxShear:
    case TxRotate:
        if (!IsFuzzyZero(m_m12) || !IsFuzzyZero(m_m21)) {
            // Orthogonal columns mean a rotation (possibly scaled); QTransform classifies the same way.
            const float dot = m_m11 * m_m21 + m_m12 * m_m22;
            // scale(2, 3) followed by rotate(45) gives a dot product of about -2 + 4.5 = 2.5,
            // hence TxShear; with equal factors it is about zero, hence TxRotate.
            m_type = IsFuzzyZero(dot) ? TxRotate : TxShear;
            break;
        }
        [[fallthrough]];
    case TxScale:
        if (!IsFuzzyZero(m_m11 - 1) || !IsFuzzyZero(m_m22 - 1)) {
            m_type = TxScale;
            break;
        }
        [[fallthrough]];
    case TxTranslate:
        if (!IsFuzzyZero(m_dx) || !IsFuzzyZero(m_dy)) {
            m_type = TxTranslate;
            break;
        }
        [[fallthrough]];
    case TxNone:
        m_type = TxNone;
        break;
    }
    m_dirty = TxNone;
    return static_cast<ENvTransformType>(m_type);
}
