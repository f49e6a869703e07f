#pragma once
// A single-precision 2D projective transform with the semantics of Qt's QTransform: the same
// element meaning, the same lazy type classification and the same per-type shortcuts, so that
// placement code can be checked against QTransform and reasoned about the same way.
//
// A point (x, y) maps to x' = m11·x + m21·y + dx, y' = m12·x + m22·y + dy; a projective transform
// then divides both by w = m13·x + m23·y + m33.

#include <cstdint>

class CNvRectF;

class CNvTransform
{
public:
    enum ENvTransformType : uint8_t
    {
        TxNone = 0,
        TxTranslate = 1,
        TxScale = 2,
        TxRotate = 4,
        TxShear = 8,
        TxProject = 16,
    };

    // Rotation axes (the numbers differ from Qt's axis enum).
    enum ENvAxis : int32_t
    {
        XAxis = 0,
        YAxis = 1,
        ZAxis = 2,
    };

    CNvTransform();
    // The nine values in storage order; the type is classified on first use.
    CNvTransform(float m11, float m12, float m21, float m22, float dx, float dy, float m13, float m23, float m33);
    CNvTransform(const CNvTransform& other) = default;
    CNvTransform& operator=(const CNvTransform& other) = default;

    static CNvTransform fromTranslate(float dx, float dy);

    void reset();
    CNvTransform& translate(float dx, float dy);
    CNvTransform& scale(float sx, float sy);
    CNvTransform& rotate(float degrees, ENvAxis axis = ZAxis);

    // This transform applied first, then the other.
    CNvTransform operator*(const CNvTransform& other) const;
    CNvTransform& operator*=(const CNvTransform& other);

    CNvTransform inverted(bool* invertible = nullptr) const;

    void map(float x, float y, float* tx, float* ty) const;
    CNvRectF MapRect(const CNvRectF& rect) const;

    ENvTransformType type() const;

    float m11() const { return m_m11; }
    float m12() const { return m_m12; }
    float m21() const { return m_m21; }
    float m22() const { return m_m22; }
    float dx() const { return m_dx; }
    float dy() const { return m_dy; }
    float m13() const { return m_m13; }
    float m23() const { return m_m23; }
    float m33() const { return m_m33; }
    float determinant() const;

private:
    // The inverse of the 2×3 affine part; identity (and false) only for an exactly zero determinant.
    CNvTransform invertedAffine(bool* invertible) const;
    static void Combine(const CNvTransform& a, const CNvTransform& o, ENvTransformType type, CNvTransform& out);
    ENvTransformType inlineType() const
    {
        return m_dirty == TxNone ? static_cast<ENvTransformType>(m_type) : type();
    }

    float m_m11, m_m12, m_m21, m_m22, m_dx, m_dy, m_m13, m_m23, m_m33;
    mutable uint8_t m_type : 5;
    mutable uint8_t m_dirty : 5;
};
