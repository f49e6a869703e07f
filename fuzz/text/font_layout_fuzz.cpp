// Font files arrive with caption packages. Registers arbitrary bytes as a font file, and when
// that succeeds lays out a text (from the input) in each family it names, horizontally and
// vertically, reading every glyph back: registration may fail but must not crash, and every
// glyph of a layout must be readable with finite boxes.

#include "engine/foundation/nv_log.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_qt_text_layout.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void LayOut(const QString& family, const QString& text, int32_t layoutFlags)
{
    SNvFontDesc desc;
    desc.family = family;
    desc.size = 32;
    CNvFont* font = nullptr;
    CreateFont(desc, layoutFlags & 2 ? 1 : 0, &font);
    SNvTextLayoutOptions options;
    InitTextLayoutOptions(&options);
    options.flags |= 0x10000; // underline bars too
    CNvQtTextLayout* layout = CreateQtTextLayout(text, font, options, 300, 200, layoutFlags);
    Check(layout != nullptr);
    SNvTextRectF rect;
    layout->GetLayoutRect(&rect);
    for (int line = 0; line < layout->GetLineCount(); ++line)
        for (int i = 0; i < layout->GetGlyphCount(line); ++i) {
            SNvTextGlyphInfo info;
            Check(layout->GetGlyphInfo(line, i, &info));
            Check(std::isfinite(info.boxX) && std::isfinite(info.boxY) && std::isfinite(info.boxW) &&
                  std::isfinite(info.boxH));
        }
    layout->Release();
    font->Release();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    NvSetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.path() + "/font.ttf";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    const int32_t id = NvAddApplicationFont(path);
    // The text: the last bytes of the input as UTF-8 after a fixed mixed-script prefix.
    const size_t tail = std::min<size_t>(size, 32);
    const QString text = QString::fromUtf8("Ag世 שלום\n") +
                         QString::fromUtf8(reinterpret_cast<const char*>(data + size - tail), int(tail));
    const CNvStringList families = id >= 0 ? NvGetApplicationFontFamilies(id) : CNvStringList{QString()};
    for (const QString& family : families) {
        LayOut(family, text, 1);
        LayOut(family, text, 1 | 2);
    }
    if (id >= 0)
        QFontDatabase::removeApplicationFont(id);
    return 0;
}
