#pragma once
// Pieces the edit-model and project XML tests share: the engine manager that lives for the whole
// program, the engine object behind a wrapper, a caption part that keeps what it is told (standing
// in for the caption layer, which comes later), and readable QStrings in test failures.

#include "app/model/jn_engine_manager.h"
#include "engine/project/nv_proj_caption.h"
#include "engine/streaming/nv_streaming_context.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>

// Readable QStrings in test failures.
static inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vantrel::test {

constexpr int64_t kSecond = 1000000;

// The manager lives for the whole program, as in the editor; it is closed once every test ran so
// the engine's threads stop before the process does.
class ManagerEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        if (CNvStreamingContext::GetInstance())
            delete CJNEngineManager::getInstance();
    }
};

// Registers the environment once per program, however many test files ask for it.
inline void RegisterManagerEnvironment()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        ::testing::AddGlobalTestEnvironment(new ManagerEnvironment);
    }
}

// The engine object of any wrapper, without keeping the reference (its owner holds one): for
// comparisons in tests.
template <typename Engine, typename Wrapper> Engine* EngineOf(const Wrapper* wrapper)
{
    if (!wrapper)
        return nullptr;
    Engine* engine = nullptr;
    wrapper->getEngineObject(&engine);
    if (engine)
        engine->Release();
    return engine;
}

// A caption part that keeps its text, theme role, font family, colour and size, so captions can be
// made, changed, written and read before the caption layer exists.
class CKeepingCaptionPart : public CNvProjCaption
{
public:
    CKeepingCaptionPart(const CNvString& text, bool modular) : m_text(text), m_modular(modular) {}

    // The caption factory's signature.
    static CNvProjCaption* Make(CNvAppFxInstance*, const CNvString& text, bool modular, bool, int32_t,
                                INvProjCaptionHost*)
    {
        return new CKeepingCaptionPart(text, modular);
    }
    // Installed for the rest of the program, unless a caption factory is already there.
    static void Install()
    {
        if (!NvGetProjCaptionFactory())
            NvSetProjCaptionFactory(&CKeepingCaptionPart::Make);
    }

    void SetVideoResolution(const SNvVideoResolution&) override {}
    void RefreshDescription() override {}
    void OnTimeRangeChanged(int64_t) override {}
    bool IsModular() const override { return m_modular; }
    int32_t GetThemeRole() const override { return m_role; }
    void SetThemeRole(int32_t role) override { m_role = role; }
    int32_t GetStyleSource() const override { return NV_CAPTION_STYLE_DEFAULT; }
    CNvString GetFontFamily() const override { return m_family; }
    void SetFontFamily(const CNvString& family) override { m_family = family; }
    CNvString GetText() const override { return m_text; }
    void SetText(const CNvString& text) override { m_text = text; }
    void GetTextColor(float color[4]) const override { std::copy(m_color, m_color + 4, color); }
    void SetTextColor(const float color[4]) override { std::copy(color, color + 4, m_color); }
    float GetFontSize() const override { return m_size; }
    void SetFontSize(float size) override { m_size = size; }

private:
    CNvString m_text;
    bool m_modular;
    int32_t m_role = 0;
    CNvString m_family;
    float m_color[4] = {1, 1, 1, 1};
    float m_size = 40.0f;
};

// The keeping part as the caption factory while it lives, whatever an earlier test left there: the
// first streaming context of a program registers the caption layer for the rest of it unless a
// factory is there already, so without this the order of the tests would choose. The factory found
// comes back at the end.
class CScopedKeepingCaptionParts
{
public:
    CScopedKeepingCaptionParts() : m_found(NvGetProjCaptionFactory())
    {
        NvSetProjCaptionFactory(&CKeepingCaptionPart::Make);
    }
    ~CScopedKeepingCaptionParts() { NvSetProjCaptionFactory(m_found); }
    CScopedKeepingCaptionParts(const CScopedKeepingCaptionParts&) = delete;
    CScopedKeepingCaptionParts& operator=(const CScopedKeepingCaptionParts&) = delete;

private:
    NvProjCaptionFactory m_found;
};

} // namespace vantrel::test
