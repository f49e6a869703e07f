// The filter-name table, rectangle union and blend ids of the storyboard filter manager.

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_video_effect_registry.h"
#include "engine/storyboard/nv_storyboard_description.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

using vantrel::test::CapturedStderr;

namespace {

TEST(StoryboardFilterNamesTest, InternalEffectNamesByFilterName)
{
    const struct
    {
        const char* filter;
        const char* internal;
    } cases[] = {
        {"lut", "lut"},
        {"fastBlur", "fast blur"},
        {"maskGenerator", "shape mask"},
        {"emptiness", "emptiness"},
        {"hueColorCorrection", ""},
        {"wrapping", ""},
        {"edgeGlow", ""},
        {"FastBlur", ""},
        {"plugin:anything", "plugin video fx"},
        {"Plugin:x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StoryboardFilterInternalEffectName(c.filter), CNvByteArray(c.internal)) << c.filter;

    // The sub-effects a storyboard asks for are the table's effects that render: one described but
    // not drawn yet would make the storyboard itself impossible to create.
    CNvList<CNvByteArray> names;
    AppendStoryboardFilterEffectNames(&names);
    ASSERT_FALSE(names.isEmpty());
    for (const CNvByteArray& name : names)
        EXPECT_TRUE(NvBuiltinVideoEffectRenders(name.constData())) << name.constData();
    EXPECT_TRUE(names.contains("multi shots"));
    EXPECT_TRUE(names.contains("edge"));
    EXPECT_TRUE(names.contains("lut"));
    EXPECT_TRUE(names.contains("color remap"));
    EXPECT_TRUE(names.contains("distortion"));
    // Rendered effects of the described table join as well.
    EXPECT_TRUE(names.contains("mosaic"));
    EXPECT_TRUE(names.contains("page curl"));
    for (const CNvByteArray& name : names)
        EXPECT_TRUE(NvBuiltinVideoEffectRenders(name.constData())) << name.constData();

    // Every filter name of the table is a filter type of the catalogue.
    CNvStoryboardParseContext context;
    CNvList<CNvString> filters;
    AppendStoryboardFilterNames(&filters);
    ASSERT_EQ(filters.size(), 49);
    for (const CNvString& name : filters) {
        const CNvStoryboardEffectType* type = context.Catalog()->FindType(name);
        ASSERT_NE(type, nullptr) << name.toStdString();
        EXPECT_EQ(type->Category(), NV_SB_CATEGORY_FILTER) << name.toStdString();
    }
}

TEST(StoryboardFilterNamesTest, UniteRectF)
{
    const struct
    {
        SNvRectXYWH a, b, expected;
    } cases[] = {
        {{0, 0, 0, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {{1, 2, 3, 4}, {0, 0, 0, 0}, {1, 2, 3, 4}},
        {{0, 0, 2, 2}, {3, 3, -1, -1}, {0, 0, 3, 3}},
        {{0, 0, 1, 1}, {-2, 5, 1, 1}, {-2, 0, 3, 6}},
        {{0, 0, 0, 5}, {2, 0, 1, 1}, {0, 0, 3, 5}}, // zero width alone is not empty
    };
    for (const auto& c : cases) {
        const SNvRectXYWH r = NvUniteRectF(c.a, c.b);
        EXPECT_FLOAT_EQ(r.x, c.expected.x);
        EXPECT_FLOAT_EQ(r.y, c.expected.y);
        EXPECT_FLOAT_EQ(r.width, c.expected.width);
        EXPECT_FLOAT_EQ(r.height, c.expected.height);
    }
}

TEST(StoryboardFilterNamesTest, BlendModeIdsPassModesThroughAndRefuseOthers)
{
    std::unique_ptr<CNvStoryboardFilterManager> manager(CNvStoryboardFilterManager::Create(nullptr, nullptr, nullptr));
    for (int32_t mode = 0; mode <= 18; ++mode)
        EXPECT_EQ(manager->BlendModeId(mode), mode);
    CapturedStderr err;
    EXPECT_EQ(manager->BlendModeId(19), 0);
    EXPECT_EQ(manager->BlendModeId(-1), 0);
    EXPECT_EQ(err.Take().count("Invalid storyboard blending mode"), 2);
}

} // namespace
