// Parameter tables of the colour-correction, grading, keying and look-up catalogue effects.

#include "engine/project/catalogue/nv_catalogue_params.h"

// Builds the names from two word lists and computes the ids, so the order of both lists is part of
// the id mapping. Inserting or moving a word would bind the names after it to other ids.
void NvDefineCCBasicParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Is Process Other Tones", 6000);
    // Twelve adjustments per tone group; the shadows group skips 2000 and 2100.
    static const char* const kTones[4] = {"Master", "Shadows", "Midtones", "Highlights"};
    static const char* const kAdjustments[12] = {
        "Saturation", "Contrast",  "Balance Hue",   "Balance Strength", "Gain Master",  "Gain Red",
        "Gain Green", "Gain Blue", "Offset Master", "Offset Red",       "Offset Green", "Offset Blue"};
    // First id of each tone group, in the order of kTones. Shadows takes up 1300 to 2600 because
    // of its gap, so Midtones starts at 2700.
    static const int32_t kGroupStarts[4] = {100, 1300, 2700, 3900};
    for (int32_t g = 0; g < 4; ++g) {
        for (int32_t k = 0; k < 12; ++k) {
            int32_t id = kGroupStarts[g] + 100 * k;
            // From "Gain Blue" on, the shadows ids move up by 200: "Shadows Gain Green" is 1300 +
            // 600 = 1900, and "Shadows Gain Blue" is 1300 + 700 + 200 = 2200.
            if (g == 1 && k >= 7)
                id += 200;
            // Gives names such as "Master Saturation" (100) and "Highlights Offset Blue" (5000).
            // They are temporary, so they are passed as byte arrays and not as literals.
            d.Param(CNvByteArray(kTones[g]) + ' ' + kAdjustments[k], id);
        }
    }
}

void NvDefineColorPropertyParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Brightness", 500); // the master gain, not an offset
    d.Param("Saturation", 100);
    d.Param("Contrast", 200);
}

// Ids run from 100 to 900 in call order. Brightness is 400 here but 500 in the colour property
// function, so ids can't be copied between them.
void NvDefineBasicImageAdjustParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Exposure", 100);
    d.Param("Highlight", 200);
    d.Param("Shadow", 300);
    d.Param("Brightness", 400);
    d.Param("Contrast", 500);
    d.Param("Blackpoint", 600);
    d.Param("Saturation", 700);
    d.Param("Vibrance", 800);
    d.Param("Video Mode", 900);
}

void NvDefineColorOffsetParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Color", 100);
}

void NvDefineFillColorParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Color", 100);
    d.Param("Fill Luma", 200);
}

void NvDefineTintParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Temperature", 100);
    d.Param("Tint", 200);
}

void NvDefineMidTonesParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Color Tolerance", 100);
    d.Param("Gray Min", 200);
    d.Param("Gray Max", 300);
    d.Param("Inverse", 400);
}

void NvDefineHdrParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Type", 100);
    d.Param("Luminance", 200);
    d.Param("Matrix In", 300);
    d.Param("Matrix Out", 400);
}

void NvDefineLutParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Data File Path", 100);
    d.Param("Intensity", 200);
}

void NvDefineMasterKeyerParams(CNvCatalogueAppFxDesc& d)
{
    // Each mode's text appears twice in a row, so three modes make six entries; a new mode should
    // keep the pairing.
    static const char* const kKeyerModes[] = {"Master Mode", "Master Mode", "Hsv Mode",
                                              "Hsv Mode",    "RGB Mode",    "RGB Mode"};
    d.Param("Key Color", 100);
    d.Param("Softeness Amendment", 200);
    d.Param("Spill Removal", 300);
    d.Param("Spill Removal Intensity", 400);
    d.Param("Shrink Intensity", 500);
    d.Param("Disable Premultiply", 600);
    // Menu takes the array by reference and deduces its length, so no separate item count has to
    // be kept in step.
    d.Menu("Keyer Mode", 700, kKeyerModes);
    d.Param("Aperture", 800);
    d.Param("Sat Width", 900);
    d.Param("Val Width", 1000);
    d.Param("Hue Roll Off", 1100);
    d.Param("Sat Roll Off", 1200);
    d.Param("Val Roll Off", 1300);
    d.Param("RGB Softness", 1400);
}

// These ids step by ten, not by a hundred as in the rest of this file.
void NvDefineVignetteParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Degree", 100);
    d.Param("Color", 110);
    d.Param("Min Alpha", 120);
    d.Param("Max Alpha", 130);
}
