/*
 * Effect elements are read from short XML texts and then asked for parameter values at given
 * times. Read places an XML reader on the first effect element, lets a CNvStoryboardEffectElement
 * parse it against a catalog of known effects, and returns the element; Animated wraps keys into
 * such a text first. The tests then follow a value through time wrapping, key clamping,
 * interpolation and the choice between animation, expression, static value and default. Faulty
 * input is checked through the captured error output and through what the element still answers.
 * Elements are given a pointer to their catalog, so the catalog has to outlive them.
 */
#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"

#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using vantrel::test::CapturedStderr;

namespace {

// Holds a fresh catalog for each test and builds elements from text. As a member the catalog is
// destroyed after the locals of the test body, and so after the elements that were given its
// address.
class EffectElementTest : public ::testing::Test
{
protected:
    // Reads the first "effect" element of the text.
    std::unique_ptr<CNvStoryboardEffectElement> Read(const QString& xml, double referenceDuration = 0,
                                                     CNvStoryboardEffectCatalog* catalog = nullptr)
    {
        // Parsing has to begin with the reader standing on the start tag, where the attributes can
        // be read, so the loop stops there and does not step past it.
        QXmlStreamReader reader(xml);
        while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("effect")))
            reader.readNext();
        auto element = std::make_unique<CNvStoryboardEffectElement>(catalog ? catalog : &m_catalog);
        element->ParseStoryboardEffectElement(&reader, referenceDuration);
        // Reading stops on the element's own end.
        EXPECT_TRUE(reader.isEndElement());
        // The name is checked too, because an end tag alone could be that of an inner param or
        // animation. A caller that goes on reading after the element depends on this position,
        // also when the element was faulty.
        EXPECT_EQ(reader.name(), QLatin1String("effect"));
        return element;
    }

    // A one-parameter animation of "fastBlur" "radius" (range 0..64) or of another type and parameter.
    std::unique_ptr<CNvStoryboardEffectElement> Animated(const QString& keys,
                                                         const QString& animationAttrs = "",
                                                         const char* type = "transform",
                                                         const char* param = "transX", double duration = 0)
    {
        // The four texts are filled in by one arg call, so a percent sign inside keys or
        // attributes is not taken for another placeholder. With the defaults the text animates
        // transX of a transform effect.
        return Read(QString("<effect name=\"%1\"><animation paramName=\"%2\" %3>%4</animation></effect>")
                        .arg(type, param, animationAttrs, keys),
                    duration);
    }

    // One test needs the camera effect and builds its own catalog with true for it.
    CNvStoryboardEffectCatalog m_catalog{false};
};

// Between the keys the value is the time divided by 100, so an expected value shows directly which
// time the wrap mode arrived at.
QString LinearKeys()
{
    return "<key time=\"0\" value=\"0\"/><key time=\"1000\" value=\"10\"/>";
}

struct STimeCase
{
    const char* wrap;
    double time;
    double expected;
};

TEST_F(EffectElementTest, LinearKeysAndWrapModes)
{
    // With a span of 1000, repeat takes 2250 to 250 and answers 2.5. mirroredRepeat runs odd
    // passes backwards: 1200 becomes 800 and gives 8, while 2200 is in a forward pass again and
    // gives 2. Without a wrap mode, or with an unknown one, times outside the keys hold the
    // nearest end value.
    const STimeCase cases[] = {
        {"", 500, 5},
        {"", -100, 0},
        {"", 2000, 10},
        {"", 0, 0},
        {"", 1000, 10},
        {"repeat", 1500, 5},
        {"repeat", 2250, 2.5},
        {"mirroredRepeat", 1500, 5},
        {"mirroredRepeat", 1200, 8},
        {"mirroredRepeat", 2200, 2},
        {"bogus", 1500, 10},
    };
    for (const STimeCase& c : cases) {
        SCOPED_TRACE(std::string(c.wrap) + " @" + std::to_string(c.time));
        auto e = Animated(LinearKeys(), QString("wrapMode=\"%1\"").arg(c.wrap));
        EXPECT_NEAR(e->GetFloatParam("transX", c.time, nullptr), c.expected, 1e-5);
    }
}

TEST_F(EffectElementTest, IntervalWrapModesMapTime)
{
    struct SIntervalCase
    {
        const char* attrs;
        const char* keys;
        // The reference duration handed to the parser; together with the end offset it decides
        // where the repeating stops.
        double duration;
        double time;
        double mapped;
    };
    const char* threeKeys =
        "<key time=\"0\" value=\"0\"/><key time=\"1000\" value=\"1\"/><key time=\"2000\" value=\"2\"/>";
    const char* twoKeys = "<key time=\"0\" value=\"0\"/><key time=\"2000\" value=\"2\"/>";
    // With the last key at 2000 and a length of 500, the stretch 1500 to 2000 repeats: 2600 is 600
    // past the end, 100 into the second pass, so 1600. Mirrored, 2300 runs back from 2000 to 1700.
    // An offset of -500 moves the stretch to 1000 to 1500, so 1700 maps to 1200. The last 500 of
    // the duration 5000 then play the rest: 4800 is 300 past 4500 and maps to 1500 + 300 = 1800. A
    // length beyond the span or below zero repeats nothing.
    const SIntervalCase cases[] = {
        {"wrapMode=\"intervalRepeat\" intervalLength=\"500\"", threeKeys, 0, 1700, 1700},
        {"wrapMode=\"intervalRepeat\" intervalLength=\"500\"", threeKeys, 0, 2300, 1800},
        {"wrapMode=\"intervalRepeat\" intervalLength=\"500\"", threeKeys, 0, 2600, 1600},
        {"wrapMode=\"intervalMirroredRepeat\" intervalLength=\"500\"", threeKeys, 0, 2300, 1700},
        {"wrapMode=\"intervalMirroredRepeat\" intervalLength=\"500\"", threeKeys, 0, 2600, 1600},
        {"wrapMode=\"intervalRepeat\" intervalLength=\"3000\"", threeKeys, 0, 2600, 2600},
        {"wrapMode=\"intervalRepeat\" intervalLength=\"-5\"", threeKeys, 0, 2600, 2600},
        {"wrapMode=\"intervalRepeat\" intervalLength=\"500\" intervalEndOffset=\"-500\"", twoKeys, 5000, 900,
         900},
        {"wrapMode=\"intervalRepeat\" intervalLength=\"500\" intervalEndOffset=\"-500\"", twoKeys, 5000, 1700,
         1200},
        {"wrapMode=\"intervalRepeat\" intervalLength=\"500\" intervalEndOffset=\"-500\"", twoKeys, 5000, 4000,
         1000},
        {"wrapMode=\"intervalRepeat\" intervalLength=\"500\" intervalEndOffset=\"-500\"", twoKeys, 5000, 4800,
         1800},
        // The reference duration ends before the last key: nothing repeats.
        {"wrapMode=\"intervalRepeat\" intervalLength=\"500\" intervalEndOffset=\"-500\"", twoKeys, 1500, 1700,
         1700},
        // A positive end offset reads as 0.
        {"wrapMode=\"intervalRepeat\" intervalLength=\"500\" intervalEndOffset=\"300\"", twoKeys, 5000, 2300,
         1800},
    };
    for (const SIntervalCase& c : cases) {
        SCOPED_TRACE(std::string(c.attrs) + " @" + std::to_string(c.time));
        auto e = Animated(c.keys, c.attrs, "transform", "transX", c.duration);
        const CNvStoryboardParamAnimation* a = e->Animation("transX");
        ASSERT_TRUE(a);
        // Checks the mapped time itself, since a value could be right by accident where two times
        // give the same one.
        EXPECT_DOUBLE_EQ(a->MapTime(c.time), c.mapped);
    }
}

TEST_F(EffectElementTest, KeysAreClampedFiledOnceAndReadAsIntegers)
{
    // A key below the minimum is raised, one above the maximum lowered; a static value is not.
    auto blur = Animated("<key time=\"0\" value=\"-5\"/><key time=\"1000\" value=\"100\"/>", "", "fastBlur",
                         "radius");
    EXPECT_DOUBLE_EQ(blur->GetFloatParam("radius", 0, nullptr), 0);
    EXPECT_DOUBLE_EQ(blur->GetFloatParam("radius", 1000, nullptr), 64);
    auto fixed = Read("<effect name=\"fastBlur\"><param name=\"radius\" value=\"-5\"/></effect>");
    EXPECT_DOUBLE_EQ(fixed->GetFloatParam("radius", 0, nullptr), -5);

    struct SClampCase
    {
        const char* type;
        const char* param;
        const char* value;
        double expected;
    };
    // Each value lies outside its parameter's range and comes back as the nearer limit: 1 is
    // raised to 2, and 30 is lowered to 22.
    const SClampCase clamps[] = {
        {"alphaPattern", "border", "0.8", 0.5},
        {"videoEcho", "frameCount", "1", 2},
        {"videoEcho", "frameCount", "30", 22},
    };
    for (const SClampCase& c : clamps) {
        SCOPED_TRACE(c.param);
        auto e = Animated(QString("<key time=\"0\" value=\"%1\"/>").arg(c.value), "", c.type, c.param);
        // The only key is at 0, yet time 123 gets its value.
        EXPECT_DOUBLE_EQ(e->GetFloatParam(c.param, 123, nullptr), c.expected);
    }
    // Declared before the element that keeps using it, so that it is destroyed after it.
    CNvStoryboardEffectCatalog deep(true);
    auto camera = Read("<effect name=\"camera\"><animation paramName=\"fovY\"><key time=\"0\" value=\"200\"/>"
                       "</animation></effect>",
                       0, &deep);
    EXPECT_DOUBLE_EQ(camera->GetFloatParam("fovY", 0, nullptr), 175);

    // The first key at a time counts; one key holds at every time whatever the wrap mode.
    auto twice =
        Animated("<key time=\"0\" value=\"3\"/><key time=\"0\" value=\"7\"/>", "wrapMode=\"repeat\"");
    // The second key at time 0 is dropped and does not overwrite the first, so the answer is 3 and
    // not 7.
    EXPECT_EQ(twice->Animation("transX")->FloatKeyCount(), 1);
    EXPECT_DOUBLE_EQ(twice->GetFloatParam("transX", -500, nullptr), 3);
    // One key spans no time, so there is no period to repeat by; the value is held instead.
    EXPECT_DOUBLE_EQ(twice->GetFloatParam("transX", 5000, nullptr), 3);

    // "250.5" is no integer: the key is filed at 0 ms.
    auto fraction = Animated("<key time=\"250.5\" value=\"4\"/><key time=\"1000\" value=\"8\"/>");
    EXPECT_EQ(fraction->Animation("transX")->FloatKeys().begin()->first, 0);
}

TEST_F(EffectElementTest, EasingAndBezierSegments)
{
    auto eased =
        Animated("<key time=\"0\" value=\"0\" curveMode=\"inQuad\"/><key time=\"1000\" value=\"10\"/>");
    // The curve named on a key shapes the segment that starts there. Halfway, inQuad gives 0.5 *
    // 0.5 = 0.25, and a quarter of 10 is 2.5.
    EXPECT_NEAR(eased->GetFloatParam("transX", 500, nullptr), 2.5, 1e-5);
    // The curve is cached in the catalog and not in the element. The catalog is new for this test,
    // so the 1 comes from the element above.
    EXPECT_EQ(m_catalog.CachedEasingCurveCount(), 1);

    // A lone Bezier key between linear keys is linear.
    auto lone =
        Animated("<key time=\"0\" value=\"0\" curveMode=\"Bezier\" forwardTime=\"0\" forwardValue=\"10\"/>"
                 "<key time=\"1000\" value=\"10\"/>");
    // The stored key itself is changed to mode 0, so later reads of the segment need not look at
    // its neighbour again.
    EXPECT_EQ(lone->Animation("transX")->FloatKeys().begin()->second.curveMode, 0);
    EXPECT_NEAR(lone->GetFloatParam("transX", 250, nullptr), 2.5, 1e-5);

    // Two Bezier keys make a Bezier segment through their absolute handles.
    auto pair =
        Animated("<key time=\"0\" value=\"0\" curveMode=\"Bezier\" forwardTime=\"0\" forwardValue=\"10\"/>"
                 "<key time=\"1000\" value=\"10\" curveMode=\"Bezier\" backwardTime=\"1000\" "
                 "backwardValue=\"10\"/>");
    const double mid = pair->GetFloatParam("transX", 500, nullptr);
    // The handles give the times 0, 0, 1000, 1000, which reach 500 at the curve's midpoint. The
    // values 0, 10, 10, 10 are weighted there with 0.125, 0.375, 0.375 and 0.125, which makes
    // 8.75, well above the 5 of a straight line.
    EXPECT_NEAR(mid, 0.5 * 0.5 * 0.5 * 0 + 3 * 0.25 * 0.5 * 10 + 3 * 0.5 * 0.25 * 10 + 0.125 * 10, 1e-6);
    EXPECT_GT(pair->GetFloatParam("transX", 250, nullptr), 2.5);
}

TEST_F(EffectElementTest, StringAnimationsStep)
{
    const QString keys = "<key time=\"0\" value=\"A\"/><key time=\"1000\" value=\"B\"/>";
    auto plain = Animated(keys, "", "edge", "type");
    // Between two keys the later one counts: 500 already answers "B", although the key at 0 is the
    // last one passed.
    EXPECT_EQ(plain->GetStringParam("type", 500, nullptr), "B");
    EXPECT_EQ(plain->GetStringParam("type", 0, nullptr), "A");
    EXPECT_EQ(plain->GetStringParam("type", -10, nullptr), "A");
    EXPECT_EQ(plain->GetStringParam("type", 1500, nullptr), "B");
    auto repeated = Animated(keys, "wrapMode=\"repeat\"", "edge", "type");
    EXPECT_EQ(repeated->GetStringParam("type", 1500, nullptr), "B");
    // 2000 wraps to exactly 0 and so meets the first key, whereas 1500 wraps to 500 and takes the
    // later one.
    EXPECT_EQ(repeated->GetStringParam("type", 2000, nullptr), "A");
}

TEST_F(EffectElementTest, ParametersTakeAnimationThenExpressionThenStaticThenDefault)
{
    auto e = Read("<effect name=\"fastBlur\"><param name=\"radius\" value=\"expr:sin(TIME)\"/>"
                  "<param name=\"radius\" value=\"3\"/></effect>");
    // An expression and a static value of the same parameter are stored side by side. Both are
    // present, and the getter prefers the expression, with TIME being the time passed in.
    EXPECT_TRUE(e->HasExpression("radius"));
    EXPECT_TRUE(e->HasStaticValue("radius"));
    EXPECT_NEAR(e->GetFloatParam("radius", 2, nullptr), std::sin(2.0), 1e-12);

    auto twice = Read("<effect name=\"fastBlur\"><param name=\"radius\" value=\"4\"/>"
                      "<param name=\"radius\" value=\"9\"/></effect>");
    // Of two static values the first one stays.
    EXPECT_DOUBLE_EQ(twice->GetFloatParam("radius", 0, nullptr), 4);
    auto none = Read("<effect name=\"fastBlur\"/>");
    EXPECT_DOUBLE_EQ(none->GetFloatParam("radius", 0, nullptr), 32);

    auto replaced =
        Read("<effect name=\"transform\">"
             "<animation paramName=\"transX\"><key time=\"0\" value=\"1\"/></animation>"
             "<param name=\"transX\" value=\"expr:100\"/>"
             "<animation paramName=\"transX\"><key time=\"0\" value=\"2\"/></animation></effect>");
    // Animations go the other way: the later one replaces the earlier, so 2 and not 1. It also
    // wins over the expression, which would give 100.
    EXPECT_DOUBLE_EQ(replaced->GetFloatParam("transX", 0, nullptr), 2);

    auto third = Read(
        "<effect name=\"edge\"><param name=\"type\" value=\"expr:1/3\"/>"
        "<param name=\"keepRGB\" value=\"expr:1\"/><param name=\"color\" value=\"0.5,,0.25\"/></effect>");
    // A numeric result read as a string is written with six significant digits.
    EXPECT_EQ(third->GetStringParam("type"), "0.333333");
    // The expression would give 1, but the boolean getter does not use expressions and answers
    // false.
    EXPECT_FALSE(third->GetBoolParam("keepRGB"));
    // The empty part between the commas is skipped and does not count as 0, so 0.25 becomes the
    // second component; components that are not given are 0.
    EXPECT_EQ(third->GetColorParam("color"), (SNvColor{0.5f, 0.25f, 0, 0}));
    EXPECT_TRUE(third->GetBoolParam("smoothEdge") == false);

    // Instance variables reach the element's expressions.
    auto vars = CNvComPtr<CNvExpressionVarCtx>::Adopt(new CNvExpressionVarCtx());
    vars->SetVariable("speed", CNvVariant(3.0));
    auto scaled =
        Read("<effect name=\"transform\"><param name=\"transX\" value=\"expr:speed*TIME\"/></effect>");
    EXPECT_DOUBLE_EQ(scaled->GetFloatParam("transX", 10, vars.Get()), 30);
    // Without variables speed has no value and the product comes out as 0; the expression does not
    // fail.
    EXPECT_DOUBLE_EQ(scaled->GetFloatParam("transX", 10, nullptr), 0);
}

TEST_F(EffectElementTest, NonFiniteValuesAnswerTheDefault)
{
    // Three are plain numbers that are infinite, too large for a double or not a number; the
    // others reach such a result only when the expression is evaluated. scaleX has the default 1.
    const char* values[] = {"1e999", "nan", "-inf", "expr:log(-1)", "expr:exp(1000)", "expr:sqrt(-1)"};
    for (const char* v : values) {
        SCOPED_TRACE(v);
        auto e =
            Read(QString("<effect name=\"transform\"><param name=\"scaleX\" value=\"%1\"/></effect>").arg(v));
        EXPECT_DOUBLE_EQ(e->GetFloatParam("scaleX", 0, nullptr), 1);
        auto k = Animated(QString("<key time=\"0\" value=\"%1\"/><key time=\"1000\" value=\"3\"/>").arg(v),
                          "", "transform", "scaleX");
        EXPECT_DOUBLE_EQ(k->GetFloatParam("scaleX", 0, nullptr), 1);
        // The default replaces the final answer and not the key. If the bad key had become 1,
        // halfway to 3 would give 2; instead the interpolated result is not finite and 1 is
        // answered.
        EXPECT_DOUBLE_EQ(k->GetFloatParam("scaleX", 500, nullptr), 1);
        EXPECT_DOUBLE_EQ(k->GetFloatParam("scaleX", 1000, nullptr), 3);
    }
}

struct SLogCase
{
    // Holds an XML text in one test and a request such as "float:type" in the other.
    const char* xml;
    const char* message;
};

TEST_F(EffectElementTest, ReadingFaultsAreLoggedAndLeftOut)
{
    // Several cases differ from a valid text only in case, such as FastBlur, Radius and bezier,
    // because names and curve modes are matched exactly.
    const SLogCase cases[] = {
        {"<effect/>", "name is empty!"},
        {"<effect name=\"FastBlur\"><param name=\"radius\" value=\"1\"/></effect>",
         "Invalid effect name FastBlur"},
        {"<effect name=\"fastBlur\"><param value=\"1\"/></effect>", "name attribute is missing!"},
        {"<effect name=\"fastBlur\"><param name=\"radius\"/></effect>", "value attribute is missing!"},
        {"<effect name=\"fastBlur\"><param name=\"Radius\" value=\"1\"/></effect>",
         "Invalid param name Radius"},
        {"<effect name=\"fastBlur\"><param name=\"radius\" value=\"expr:1+\"/></effect>",
         "Invalid expression: 1+"},
        {"<effect name=\"fastBlur\"><animation/></effect>", "paramName is empty!"},
        {"<effect name=\"fastBlur\"><animation paramName=\"size\"/></effect>", "Invalid paramName size"},
        {"<effect name=\"edge\"><animation paramName=\"keepRGB\"><key time=\"0\" "
         "value=\"1\"/></animation></effect>",
         "paramName keepRGB is not of type float or string!"},
        {"<effect name=\"fastBlur\"><animation paramName=\"radius\"><key value=\"1\"/></animation></effect>",
         "time attribute is missing!"},
        {"<effect name=\"fastBlur\"><animation paramName=\"radius\"><key time=\"0\" curveMode=\"bezier\"/>"
         "</animation></effect>",
         "Invalid curve mode bezier"},
        {"<effect name=\"fastBlur\"><animation paramName=\"radius\"><key time=\"0\" value=\"expr:(\"/>"
         "</animation></effect>",
         "Invalid expression: ("},
    };
    for (const SLogCase& c : cases) {
        SCOPED_TRACE(c.xml);
        // Has to exist before Read, since the messages are written during parsing.
        CapturedStderr err;
        auto e = Read(c.xml);
        EXPECT_TRUE(err.Take().contains(c.message));
        EXPECT_FALSE(e->HasStaticValue("radius") && e->Animation("radius"));
    }
    // The faulty pieces are left out, the rest is kept.
    auto partly =
        Read("<effect name=\"fastBlur\"><param name=\"bogus\" value=\"1\"/><junk><param name=\"radius\" "
             "value=\"2\"/></junk><param name=\"radius\" value=\"5\"/></effect>");
    // The first static value wins, so a param taken from inside junk would answer 2. Getting 5
    // shows that an unknown element is skipped with everything in it.
    EXPECT_DOUBLE_EQ(partly->GetFloatParam("radius", 0, nullptr), 5);
    auto empty = Read("<effect name=\"fastBlur\"><animation paramName=\"radius\"/></effect>");
    // An animation that ends up without keys is not kept, so the parameter falls back to its other
    // sources.
    EXPECT_FALSE(empty->Animation("radius"));
}

TEST_F(EffectElementTest, GettersLogWrongNamesAndTypes)
{
    auto e = Read("<effect name=\"edge\"/>");
    // The part before the colon picks the getter and the rest is the parameter name. "strength" is
    // a float here, so the other getters have to refuse it.
    const SLogCase cases[] = {
        {"float:nothing", "Invalid parameter name nothing"},
        {"float:type", "Parameter type type is not float!"},
        {"string:strength", "Parameter strength type is not string!"},
        {"bool:strength", "Parameter strength type is not boolean!"},
        {"color:strength", "Parameter strength type is not SNvColor!"},
        {"string:nothing", "Invalid parameter name nothing"},
    };
    for (const SLogCase& c : cases) {
        SCOPED_TRACE(c.xml);
        const QString request = c.xml;
        const QString kind = request.section(':', 0, 0);
        const QString name = request.section(':', 1);
        CapturedStderr err;
        if (kind == "float") {
            // A refused request answers the empty value of its type, not the default of the
            // parameter.
            EXPECT_EQ(e->GetFloatParam(name, 0, nullptr), 0);
        } else if (kind == "string") {
            EXPECT_EQ(e->GetStringParam(name), "");
        } else if (kind == "bool") {
            EXPECT_FALSE(e->GetBoolParam(name));
        } else {
            EXPECT_EQ(e->GetColorParam(name), SNvColor{});
        }
        EXPECT_TRUE(err.Take().contains(c.message));
    }
    CapturedStderr err;
    e->SetBuiltinVariable(-1, CNvVariant(1.0));
    EXPECT_TRUE(err.Take().contains("can't set an unknown type build-in var."));

    // An untyped element answers quietly.
    CNvStoryboardEffectElement untyped(&m_catalog);
    // This element never parsed a text, so it has no effect type to check names against. It
    // answers the same empty values without a message.
    EXPECT_EQ(untyped.GetFloatParam("radius", 0, nullptr), 0);
    EXPECT_EQ(untyped.GetStringParam("radius"), "");
    EXPECT_FALSE(untyped.GetBoolParam("radius"));
    EXPECT_EQ(untyped.GetColorParam("radius"), SNvColor{});
    // The message about the built-in variable was already removed by the Take above, so anything
    // found here would come from the untyped element.
    EXPECT_TRUE(err.Take().isEmpty());
}

TEST_F(EffectElementTest, ElementsCompareByStaticValuesAndAnimatedValues)
{
    auto a =
        Read("<effect name=\"transform\"><param name=\"scaleX\" value=\"2\"/>"
             "<animation paramName=\"transX\"><key time=\"0\" value=\"0\"/><key time=\"1000\" value=\"10\"/>"
             "</animation></effect>");
    auto b = Read(
        "<effect name=\"transform\"><param name=\"scaleX\" value=\"2\"/><param name=\"scaleY\" value=\"3\"/>"
        "<animation paramName=\"transX\"><key time=\"500\" value=\"0\"/><key time=\"1500\" value=\"10\"/>"
        "</animation></effect>");
    // Animated values are compared as they stand at each element's own time: a at 200 and b at 700
    // are both 200 past their first key and give 2. The comparison goes through a's static values,
    // so the extra scaleY of b does not matter in this direction.
    EXPECT_TRUE(a->EqualsAt(200, b.get(), 700, nullptr));
    // At 200 b is still before its first key at 500 and holds 0, while a has reached 2.
    EXPECT_FALSE(a->EqualsAt(200, b.get(), 200, nullptr));
    EXPECT_FALSE(b->EqualsAt(700, a.get(), 200, nullptr)); // b's scaleY is missing in a
    EXPECT_FALSE(a->EqualsAt(0, nullptr, 0, nullptr));
    // The lists carry plain pointers; a and b keep ownership and have to live until the
    // comparisons are done.
    const CNvList<CNvStoryboardEffectElement*> left{a.get()};
    const CNvList<CNvStoryboardEffectElement*> right{b.get()};
    EXPECT_TRUE(CNvStoryboardEffectElement::EffectListsEqualAtTimes(left, 200, right, 700, nullptr));
    // Lists of different length are unequal, whatever the elements hold.
    EXPECT_FALSE(CNvStoryboardEffectElement::EffectListsEqualAtTimes(left, 200, {}, 700, nullptr));
}

} // namespace
