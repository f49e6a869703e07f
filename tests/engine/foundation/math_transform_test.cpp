// CNvTransform is checked against QTransform (double precision) as the oracle: element values,
// type classification, mapping and inversion over random operation chains.

#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_transform.h"

#include <gtest/gtest.h>

#include <QTransform>
#include <cmath>
#include <random>

namespace {

// The allowance is relative for large values and turns absolute near zero: with 2e-4, an expected
// 1000 may be off by 0.2, an expected 0 by 0.0002.
void ExpectNear(double expected, float actual, double relative, const char* what, int chain)
{
    EXPECT_NEAR(actual, expected, relative * (1.0 + std::fabs(expected))) << what << " in chain " << chain;
}

// All nine elements are compared; dx and dy are the third row's first two. The default tolerance
// leaves room for float rounding that builds up over a chain of steps.
void ExpectSameElements(const QTransform& q, const CNvTransform& t, int chain, double tol = 2e-4)
{
    ExpectNear(q.m11(), t.m11(), tol, "m11", chain);
    ExpectNear(q.m12(), t.m12(), tol, "m12", chain);
    ExpectNear(q.m13(), t.m13(), tol, "m13", chain);
    ExpectNear(q.m21(), t.m21(), tol, "m21", chain);
    ExpectNear(q.m22(), t.m22(), tol, "m22", chain);
    ExpectNear(q.m23(), t.m23(), tol, "m23", chain);
    ExpectNear(q.dx(), t.dx(), tol, "dx", chain);
    ExpectNear(q.dy(), t.dy(), tol, "dy", chain);
    ExpectNear(q.m33(), t.m33(), tol, "m33", chain);
}

// The types must match, except that rotate and shear may trade places for a nearly orthogonal
// linear part: the engine decides orthogonality with a fuzzy zero of 0.00001 on float elements,
// QTransform with 1e-12 on doubles.
::testing::AssertionResult TypesAgree(const QTransform& q, const CNvTransform& t)
{
    // Comparing as integers relies on both enums using the same values; 4 and 8 are QTransform's
    // TxRotate and TxShear.
    const int qt = int(q.type()), nt = int(t.type());
    if (qt == nt)
        return ::testing::AssertionSuccess();
    // Zero here means the two rows of the linear part are at right angles. The dot product grows
    // with the square of the elements, so the allowance is tied to the sum of their squares.
    const double dot = q.m11() * q.m21() + q.m12() * q.m22();
    const double norm = q.m11() * q.m11() + q.m12() * q.m12() + q.m21() * q.m21() + q.m22() * q.m22();
    const bool rotateOrShear = (qt == 4 || qt == 8) && (nt == 4 || nt == 8);
    if (rotateOrShear && std::fabs(dot) <= 1e-4 * (1 + norm))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "QTransform type " << qt << ", engine type " << nt << ", dot " << dot;
}

Qt::Axis QtAxis(CNvTransform::ENvAxis axis)
{
    switch (axis) {
    case CNvTransform::XAxis:
        return Qt::XAxis;
    case CNvTransform::YAxis:
        return Qt::YAxis;
    default:
        return Qt::ZAxis;
    }
}

// Applies the same random operation to both transforms.
void RandomStep(std::mt19937& rng, QTransform* q, CNvTransform* t, bool allowProject)
{
    std::uniform_real_distribution<float> any(-1, 1);
    // Without projection the draw stops at 3, so the default branch below, which turns about x or
    // y, cannot be reached.
    const int op = std::uniform_int_distribution<int>(0, allowProject ? 4 : 3)(rng);
    switch (op) {
    case 0: {
        const float dx = any(rng) * 200, dy = any(rng) * 200;
        q->translate(dx, dy);
        t->translate(dx, dy);
        break;
    }
    case 1: {
        // Sizes stay between 0.25 and 3.25, so no step collapses the plane and chains remain
        // invertible. About one draw in ten mirrors x.
        const float sx = (0.25f + std::fabs(any(rng)) * 3) * (any(rng) < -0.8f ? -1 : 1);
        const float sy = 0.25f + std::fabs(any(rng)) * 3;
        q->scale(sx, sy);
        t->scale(sx, sy);
        break;
    }
    case 2: {
        // Half the draws take a listed angle, mostly quarter and half turns, which random values
        // would practically never hit.
        static const float kAngles[] = {90, -90, 180, 270, -270, 45, 30};
        const float a = any(rng) < 0 ? kAngles[std::uniform_int_distribution<int>(0, 6)(rng)] : any(rng) * 360;
        q->rotate(a);
        t->rotate(a);
        break;
    }
    case 3: {
        // A shear through a composed transform, to exercise the product formulas.
        const float sh = any(rng);
        // This multiplies on the right, so the shear acts after the existing mapping, while
        // translate, scale and rotate act before it. Both sequences of steps are therefore
        // exercised.
        const QTransform qs(1, 0, sh, 1, 0, 0);
        const CNvTransform ts(1, 0, sh, 1, 0, 0, 0, 0, 1);
        *q *= qs;
        *t *= ts;
        break;
    }
    default: {
        const CNvTransform::ENvAxis axis = any(rng) < 0 ? CNvTransform::XAxis : CNvTransform::YAxis;
        // Staying within 50 degrees keeps the plane well away from being seen edge-on, where the
        // mapping would degenerate.
        const float a = any(rng) * 50;
        q->rotate(a, QtAxis(axis));
        t->rotate(a, axis);
        break;
    }
    }
}

TEST(MathTransform, RandomChainsAgreeWithQTransform)
{
    std::mt19937 rng(20261214);
    for (int chain = 0; chain < 400; ++chain) {
        QTransform q;
        CNvTransform t;
        // One chain in four may project; the rest stay affine, so the simpler types are reached
        // and checked too.
        const bool allowProject = chain % 4 == 0;
        const int steps = 1 + chain % 7;
        for (int s = 0; s < steps; ++s)
            RandomStep(rng, &q, &t, allowProject);

        ExpectSameElements(q, t, chain);
        EXPECT_TRUE(TypesAgree(q, t)) << "chain " << chain;

        // Mapping of points in front of the projection plane.
        std::uniform_real_distribution<float> pt(-100, 100);
        for (int i = 0; i < 4; ++i) {
            const float x = pt(rng), y = pt(rng);
            qreal qx, qy;
            q.map(x, y, &qx, &qy);
            float tx, ty;
            t.map(x, y, &tx, &ty);
            // The allowance uses both coordinates, because each result mixes x and y and a large
            // one brings its rounding error into a small one.
            const double scale = 1e-3 * (1 + std::fabs(qx) + std::fabs(qy));
            EXPECT_NEAR(tx, qx, scale) << "chain " << chain;
            EXPECT_NEAR(ty, qy, scale) << "chain " << chain;
        }

        bool qInvertible = false, tInvertible = false;
        const QTransform qi = q.inverted(&qInvertible);
        const CNvTransform ti = t.inverted(&tInvertible);
        // Both must agree on whether an inverse exists; the elements are compared only if both
        // found one.
        EXPECT_EQ(qInvertible, tInvertible) << "chain " << chain;
        if (qInvertible && tInvertible) {
            // Inversion divides by the determinant and magnifies float errors, hence ten times the
            // tolerance used for the forward transform.
            ExpectSameElements(qi, ti, chain, 2e-3);
            EXPECT_TRUE(TypesAgree(qi, ti)) << "chain " << chain;
        }
    }
}

// Here two composed transforms are multiplied, so pairs of different types meet, projecting ones
// included.
TEST(MathTransform, ProductsOfIndependentTransformsAgreeWithQTransform)
{
    std::mt19937 rng(7);
    for (int chain = 0; chain < 200; ++chain) {
        QTransform qa, qb;
        CNvTransform ta, tb;
        for (int s = 0; s < 1 + chain % 3; ++s)
            RandomStep(rng, &qa, &ta, chain % 5 == 0);
        for (int s = 0; s < 1 + chain % 4; ++s)
            RandomStep(rng, &qb, &tb, chain % 7 == 0);
        const QTransform qp = qa * qb;
        const CNvTransform tp = ta * tb;
        ExpectSameElements(qp, tp, chain, 1e-3);
        EXPECT_TRUE(TypesAgree(qp, tp)) << "chain " << chain;
        // The in-place product must give the same elements as the operator that returns a new
        // transform.
        CNvTransform tm = ta;
        tm *= tb;
        ExpectSameElements(qp, tm, chain, 1e-3);
    }
}

struct QuarterTurn
{
    float degrees;
    float m11, m12, m21, m22;
};

class MathTransformQuarterTurns : public ::testing::TestWithParam<QuarterTurn>
{
};

TEST_P(MathTransformQuarterTurns, AreExactAndMatchQTransform)
{
    const QuarterTurn& p = GetParam();
    CNvTransform t;
    t.rotate(p.degrees);
    // These comparisons are exact on purpose. A cosine computed from 90 degrees in float radians
    // leaves a residue around 4e-8 instead of 0, so these angles cannot go through plain
    // trigonometry.
    EXPECT_EQ(t.m11(), p.m11);
    EXPECT_EQ(t.m12(), p.m12);
    EXPECT_EQ(t.m21(), p.m21);
    EXPECT_EQ(t.m22(), p.m22);
    QTransform q;
    q.rotate(p.degrees);
    // A half turn is a scale by −1 for both.
    EXPECT_EQ(int(t.type()), int(q.type()));
    EXPECT_EQ(int(t.type()), p.degrees == 180 ? int(CNvTransform::TxScale) : int(CNvTransform::TxRotate));
    EXPECT_EQ(double(t.m11()), q.m11());
    EXPECT_EQ(double(t.m12()), q.m12());
    EXPECT_EQ(double(t.m21()), q.m21());
    EXPECT_EQ(double(t.m22()), q.m22());
    // Whole pixels stay whole.
    float x, y;
    // With 90 degrees the point (3, 7) becomes (-7, 3), without any fraction.
    t.map(3, 7, &x, &y);
    qreal qx, qy;
    q.map(3, 7, &qx, &qy);
    EXPECT_EQ(double(x), qx);
    EXPECT_EQ(double(y), qy);
}

// Turns that differ by 360 degrees share one matrix. The -0.0f compares equal to 0, so the sign of
// that zero is not tested.
INSTANTIATE_TEST_SUITE_P(Exact, MathTransformQuarterTurns,
                         ::testing::Values(QuarterTurn{90, 0, 1, -1, 0}, QuarterTurn{-270, 0, 1, -1, 0},
                                           QuarterTurn{270, 0, -1, 1, 0}, QuarterTurn{-90, 0, -1, 1, 0},
                                           QuarterTurn{180, -1, 0, -0.0f, -1}));

TEST(MathTransform, RotatingTheIdentityByNinetyMapsXOntoY)
{
    CNvTransform t;
    t.rotate(90);
    float x, y;
    t.map(1, 0, &x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 1.0f);
}

TEST(MathTransform, TypeClassification)
{
    EXPECT_EQ(CNvTransform::fromTranslate(0, 0).type(), CNvTransform::TxNone);
    EXPECT_EQ(CNvTransform::fromTranslate(0, 1).type(), CNvTransform::TxTranslate);
    // NaN does not count as zero, so the translation is kept instead of being dropped as a no-op.
    EXPECT_EQ(CNvTransform::fromTranslate(NAN, 0).type(), CNvTransform::TxTranslate);
    // 0.000005 lies under the fuzzy zero of 0.00001 and is ignored; 0.00002 in the next check lies
    // above it.
    EXPECT_EQ(CNvTransform(1, 0.000005f, 0, 1, 0, 0, 0, 0, 1).type(), CNvTransform::TxNone);
    EXPECT_EQ(CNvTransform(1, 0.00002f, 0, 1, 0, 0, 0, 0, 1).type(), CNvTransform::TxShear);
    // The type names the highest kind present: the offset of 5 is still there, but scale outranks
    // translate.
    EXPECT_EQ(CNvTransform(2, 0, 0, 1, 5, 0, 0, 0, 1).type(), CNvTransform::TxScale);
    // Rotation versus shear is decided by orthogonal columns, as QTransform decides it.
    EXPECT_EQ(CNvTransform(1, 1, -2, 2, 0, 0, 0, 0, 1).type(), CNvTransform::TxRotate);
    // m11 * m21 + m12 * m22 decides: 1 * -2 + 1 * 2 = 0 gives a rotation, while the next matrix
    // has 2 * -2 + 1 * 1 = -3 and is a shear.
    EXPECT_EQ(int(QTransform(1, 1, -2, 2, 0, 0).type()), int(QTransform::TxRotate));
    EXPECT_EQ(CNvTransform(2, 1, -2, 1, 0, 0, 0, 0, 1).type(), CNvTransform::TxShear);
    EXPECT_EQ(int(QTransform(2, 1, -2, 1, 0, 0).type()), int(QTransform::TxShear));
    EXPECT_EQ(CNvTransform(1, 0, 0, 1, 0, 0, 0.001f, 0, 1).type(), CNvTransform::TxProject);

    // A lower dirty type never demotes a higher type already known.
    CNvTransform t;
    t.rotate(30);
    t.translate(5, 5);
    EXPECT_EQ(t.type(), CNvTransform::TxRotate);
    CNvTransform uniform;
    uniform.rotate(30).scale(2, 2);
    EXPECT_EQ(uniform.type(), CNvTransform::TxRotate);
    // As in QTransform, a scale after a known rotation does not reclassify it...
    CNvTransform skewed;
    skewed.rotate(30).scale(2, 1);
    // The scale only stretches the rows of the rotation, which therefore stay at right angles.
    EXPECT_EQ(skewed.type(), CNvTransform::TxRotate);
    // ...while a rotation after a non-uniform scale does.
    CNvTransform scaledFirst;
    scaledFirst.scale(2, 1).rotate(30);
    // In this order the scale stretches the columns instead, and the rows' dot product is -3 * sin
    // 30 * cos 30, about -1.3.
    EXPECT_EQ(scaledFirst.type(), CNvTransform::TxShear);

    // No-op operations leave the transform alone.
    CNvTransform n;
    n.translate(0, 0).scale(1, 1).rotate(0);
    EXPECT_EQ(n.type(), CNvTransform::TxNone);
}

TEST(MathTransform, InversionEdges)
{
    // Starting from true shows that a failed inversion really writes false.
    bool invertible = true;
    CNvTransform tiny;
    tiny.scale(0.000001f, 1);
    // 0.000001 is under the fuzzy zero, so a pure scale this small is refused, and the identity is
    // returned in place of an inverse.
    const CNvTransform inv = tiny.inverted(&invertible);
    EXPECT_FALSE(invertible);
    EXPECT_EQ(inv.type(), CNvTransform::TxNone);
    EXPECT_EQ(inv.m11(), 1.0f);

    // The affine inverse refuses only an exactly zero determinant.
    const CNvTransform nearlySingular(0.001f, 0.001f, -0.001f, 0.001f, 0, 0, 0, 0, 1);
    nearlySingular.inverted(&invertible);
    // The determinant is 0.000002, below the fuzzy zero that stops the pure scale above, yet this
    // matrix must still invert.
    EXPECT_TRUE(invertible);
    // 1 * 4 - 2 * 2 is exactly 0; m12 comes back as 0, not 2, as in the identity.
    const CNvTransform singular(1, 2, 2, 4, 0, 0, 0, 0, 1);
    const CNvTransform singularInverse = singular.inverted(&invertible);
    EXPECT_FALSE(invertible);
    EXPECT_EQ(singularInverse.m12(), 0.0f);

    CNvTransform t;
    t.translate(10, -4).rotate(33).scale(2, 3);
    const CNvTransform round = t * t.inverted();
    float x, y;
    round.map(12.5f, -7, &x, &y);
    EXPECT_NEAR(x, 12.5f, 1e-4);
    EXPECT_NEAR(y, -7.0f, 1e-4);
}

TEST(MathTransform, PointsBehindTheProjectionAreClippedLikeQTransform)
{
    // The seventh argument is m13, which QTransform's nine-argument constructor takes third; both
    // objects hold the same matrix.
    const CNvTransform t(1, 0, 0, 1, 0, 0, 0.01f, 0, 1);
    const QTransform q(1, 0, 0.01, 0, 1, 0, 0, 0, 1);
    float x, y;
    t.map(-200, 5, &x, &y); // w = −1: pulled to the near plane instead of mirrored
    qreal qx, qy;
    q.map(-200.0, 5.0, &qx, &qy);
    EXPECT_NEAR(x, qx, 1e-3 * std::fabs(qx));
    EXPECT_NEAR(y, qy, 1e-3 * std::fabs(qy));
    // Dividing by the real w would give -200 / -1 = 200. The clipped w is tiny and positive, so x
    // keeps its sign and becomes huge.
    EXPECT_LT(x, -1e7f);
}

TEST(MathTransform, MapRectGivesTheBoundingRectangleInYUp)
{
    CNvTransform t;
    t.rotate(90);
    // A quarter turn takes (x, y) to (-y, x), so x 0..2 and y 0..1 become x -1..0 and y 0..2.
    const CNvRectF r = t.MapRect(CNvRectF(0, 1, 2, 0)); // 2 wide, 1 high
    EXPECT_FLOAT_EQ(r.left, -1);
    EXPECT_FLOAT_EQ(r.right, 0);
    EXPECT_FLOAT_EQ(r.bottom, 0);
    EXPECT_FLOAT_EQ(r.top, 2);

    QTransform q;
    q.translate(3, 4).rotate(27).scale(1.5, 0.5);
    CNvTransform n;
    n.translate(3, 4).rotate(27).scale(1.5f, 0.5f);
    const QRectF qr = q.mapRect(QRectF(-2, -1, 4, 3));
    // Both describe x from -2 to 2 and y from -1 to 2; QRectF takes a width and height instead of
    // the far sides.
    const CNvRectF nr = n.MapRect(CNvRectF(-2, 2, 2, -1));
    EXPECT_NEAR(nr.left, qr.left(), 1e-4);
    EXPECT_NEAR(nr.right, qr.right(), 1e-4);
    EXPECT_NEAR(nr.bottom, qr.top(), 1e-4); // QRectF's top is the least y
    EXPECT_NEAR(nr.top, qr.bottom(), 1e-4);
}

} // namespace
