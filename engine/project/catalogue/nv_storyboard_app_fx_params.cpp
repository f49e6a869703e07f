// Parameter tables of the storyboard effects and of the filter, wipe and 3D presets built on them.
// Presets pin their description documents through fixed values; the wipe and 3D documents have
// aspect variants chosen by the timeline's aspect code.

#include "engine/project/catalogue/nv_catalogue_params.h"

namespace {

// Shared by the storyboard and storyboard wipe tables, so an edit here changes both menus. The
// list differs from the positioner's fill modes, which offer Aspect Fit where this one offers
// Letter Box. As there, each item is a pair of strings, here with equal halves.
const char* const kFillModes[] = {"Pan And Scan", "Pan And Scan", "Letter Box",
                                  "Letter Box",   "Stretch",      "Stretch"};

// Pins two parameters of the plain storyboard effect: 100 is its Description File and 300 its No
// Background. The ids fit only that effect, since in the wipe table 300 is Fill Mode, so the
// catalogue row of a filter preset must name "storyboard" as its internal effect. Nothing is
// declared through Param, so the preset adds no public parameter of its own.
void DefineFilterPreset(CNvCatalogueAppFxDesc& d, const char* document)
{
    d.Fixed(100, SNvFxParamVal::String(CNvString::fromUtf8(document)));
    d.Fixed(300, SNvFxParamVal::Bool(true)); // no background
}

// Uses the ids of the storyboard wipe effect, where 100 is Mask Description File and 200 is
// Overlay Description File. The trailing true marks the documents that have aspect variants;
// DefineFilterPreset leaves it out because its documents have none.
void DefineWipePreset(CNvCatalogueAppFxDesc& d, const char* mask, const char* overlay)
{
    d.Fixed(100, SNvFxParamVal::String(CNvString::fromUtf8(mask)), true);
    // A null overlay leaves id 200 unset instead of pinning an empty path. Stretch In, Star and
    // both push presets take this route, while the two dips and Lens Flare supply an overlay.
    if (overlay)
        d.Fixed(200, SNvFxParamVal::String(CNvString::fromUtf8(overlay)), true);
}

// Uses the ids of the storyboard 3D effect: 100 is its Description File and 200 its Background
// Color. The colour stays public, so unlike the filter and wipe presets a 3D preset has one
// parameter of its own to adjust.
void Define3DPreset(CNvCatalogueAppFxDesc& d, const char* document)
{
    d.Fixed(100, SNvFxParamVal::String(CNvString::fromUtf8(document)), true);
    d.Param("Background Color", 200);
}

} // namespace

// Ids fall into blocks: 100 to 450 for the general settings, 500 to 990 for captions, 1000 to 1980
// for stickers, then 2000 and up for the extra images and the time remap. Both DefineFilterPreset
// and this table rely on 100 and 300, so renumbering either one here means changing the presets
// too.
void NvDefineStoryboardParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Description File", 100);
    d.Param("Description String", 110);
    d.Param("Resource Dir", 120);
    d.Menu("Fill Mode", 200, kFillModes);
    d.Param("No Background", 300);
    d.Param("Stretch Time", 400);
    d.Param("Track Opacity", 450);
    d.Param("Ext Image1", 2000);
    d.Param("Ext Image2", 2100);
    d.Param("Ext Image3", 2200);
    d.Param("Animation Effect Time Remap", 3000);

    d.Param("Is Caption", 500);
    d.Param("Is Modular Caption", 510);
    d.Param("Caption Anim Period", 520);
    d.Param("Caption In Duration", 530);
    d.Param("Caption Out Duration", 540);
    d.Param("Enable Caption Scale Factor", 620);
    d.Param("Caption Scale Factor", 630);
    d.Param("Caption AnchorX", 710);
    d.Param("Caption AnchorY", 720);
    d.Param("Caption ScaleX", 730);
    d.Param("Caption ScaleY", 740);
    d.Param("Caption TransX", 800);
    d.Param("Caption TransY", 900);
    // The rotation keeps its id of 750 between the scale (740) and the translation (800), although
    // it is declared after both translations.
    d.Param("Caption RotZ", 750);
    d.Param("Is Panoramic Caption", 910);
    d.Param("Caption Center Polar Angle", 920);
    d.Param("Caption Center Azimuth Angle", 930);
    d.Param("Caption Polar Angle Range", 940);
    d.Param("Caption Original Content Width", 950);
    d.Param("Caption Original Content Height", 960);
    d.Param("Panoramic Caption ScaleX", 970);
    d.Param("Panoramic Caption ScaleY", 980);
    d.Param("Panoramic Caption Rotation", 990);

    // Stickers mirror much of the caption block but not item for item: they have a single Sticker
    // Scale instead of separate X and Y factors, and flips and offsets that captions lack. Ids
    // therefore cannot be converted between the blocks by a fixed distance.
    d.Param("Is Animated Sticker", 1000);
    d.Param("Sticker Anim Period", 1110);
    d.Param("Sticker In Duration", 1120);
    d.Param("Sticker Out Duration", 1130);
    d.Param("Sticker Scale", 1200);
    d.Param("Sticker Flip Hoz", 1300);
    d.Param("Sticker Flip Ver", 1400);
    d.Param("Sticker RotZ", 1500);
    d.Param("Sticker TransX", 1600);
    d.Param("Sticker TransY", 1700);
    d.Param("Sticker OffsetX", 1800);
    d.Param("Sticker OffsetY", 1900);
    d.Param("Is Panoramic Animated Sticker", 1910);
    d.Param("Sticker Center Polar Angle", 1920);
    d.Param("Sticker Center Azimuth Angle", 1930);
    d.Param("Sticker Polar Angle Range", 1940);
    d.Param("Sticker Original Content Width", 1950);
    d.Param("Sticker Original Content Height", 1960);
    d.Param("Panoramic Sticker Scale", 1970);
    d.Param("Panoramic Sticker Rotation", 1980);
}

// Names shared with the plain storyboard have other ids here: Fill Mode is 300 instead of 200,
// Stretch Time 500 instead of 400, and No Background 600 instead of 300. Ids 100 and 200 are the
// ones DefineWipePreset pins.
void NvDefineStoryboardWipeParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Mask Description File", 100);
    d.Param("Overlay Description File", 200);
    d.Param("Mask Description String", 700);
    d.Param("Mask Resource Dir", 800);
    d.Menu("Fill Mode", 300, kFillModes);
    d.Param("Stretch Time", 500);
    d.Param("No Background", 600);
}

// Description String and Resource Dir are 125 and 150 here, against 110 and 120 in the plain
// storyboard table, while Description File is 100 in both. Define3DPreset depends on ids 100 and
// 200.
void NvDefineStoryboard3DParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Description File", 100);
    d.Param("Description String", 125);
    d.Param("Resource Dir", 150);
    d.Param("Background Color", 200);
    d.Param("Draw Background Image", 250);
    d.Param("Stretch Time", 400);
    d.Param("Scene Anim Info", 500);
    d.Param("Morphing Info", 1500);
    d.Param("Scene Tex Control Info", 1600);
    d.Param("Absolute Resource Path", 2000);
    d.Param("Clear Cache On Load", 2100);
    d.Param("Update Fbx Companion File", 2200);
}

// clang-format off
void NvDefineSageParams(CNvCatalogueAppFxDesc& d) { DefineFilterPreset(d, ":/appfx/storyboard/filter/sage/fx.xml"); }
void NvDefineMaidParams(CNvCatalogueAppFxDesc& d) { DefineFilterPreset(d, ":/appfx/storyboard/filter/maid/fx.xml"); }
void NvDefineMaceParams(CNvCatalogueAppFxDesc& d) { DefineFilterPreset(d, ":/appfx/storyboard/filter/mace/fx.xml"); }
void NvDefineLaceParams(CNvCatalogueAppFxDesc& d) { DefineFilterPreset(d, ":/appfx/storyboard/filter/lace/fx.xml"); }
void NvDefineMallParams(CNvCatalogueAppFxDesc& d) { DefineFilterPreset(d, ":/appfx/storyboard/filter/mall/fx.xml"); }
void NvDefineSapParams(CNvCatalogueAppFxDesc& d) { DefineFilterPreset(d, ":/appfx/storyboard/filter/sap/fx.xml"); }
void NvDefineSaraParams(CNvCatalogueAppFxDesc& d) { DefineFilterPreset(d, ":/appfx/storyboard/filter/sara/fx.xml"); }
void NvDefinePinkyParams(CNvCatalogueAppFxDesc& d) { DefineFilterPreset(d, ":/appfx/storyboard/filter/pinky/fx.xml"); }
void NvDefineSweetParams(CNvCatalogueAppFxDesc& d) { DefineFilterPreset(d, ":/appfx/storyboard/filter/sweet/fx.xml"); }
void NvDefineFreshParams(CNvCatalogueAppFxDesc& d) { DefineFilterPreset(d, ":/appfx/storyboard/filter/fresh/fx.xml"); }

void NvDefineStretchInParams(CNvCatalogueAppFxDesc& d) { DefineWipePreset(d, ":/appfx/storyboard/transition/stretchin/wipemask.xml", nullptr); }
void NvDefineDipToBlackParams(CNvCatalogueAppFxDesc& d) { DefineWipePreset(d, ":/appfx/storyboard/transition/diptoblack/wipemask.xml", ":/appfx/storyboard/transition/diptoblack/wipeoverlay.xml"); }
void NvDefineDipToWhiteParams(CNvCatalogueAppFxDesc& d) { DefineWipePreset(d, ":/appfx/storyboard/transition/diptowhite/wipemask.xml", ":/appfx/storyboard/transition/diptowhite/wipeoverlay.xml"); }
void NvDefineLensFlareParams(CNvCatalogueAppFxDesc& d) { DefineWipePreset(d, ":/appfx/storyboard/transition/lensflare/wipemask.xml", ":/appfx/storyboard/transition/lensflare/wipeoverlay.xml"); }
void NvDefineStarParams(CNvCatalogueAppFxDesc& d) { DefineWipePreset(d, ":/appfx/storyboard/transition/star/wipemask.xml", nullptr); }
void NvDefinePushToRightParams(CNvCatalogueAppFxDesc& d) { DefineWipePreset(d, ":/appfx/storyboard/transition/pushright/wipemask.xml", nullptr); }
// The folder is pushup although the effect is Push To Top. The path selects the document, so it
// must follow the resource folder and not the effect's name.
void NvDefinePushToTopParams(CNvCatalogueAppFxDesc& d) { DefineWipePreset(d, ":/appfx/storyboard/transition/pushup/wipemask.xml", nullptr); }

void NvDefineTurningParams(CNvCatalogueAppFxDesc& d) { Define3DPreset(d, ":/appfx/storyboard/transition/turning/transition3d.xml"); }
// Here too the folder name, pushbottomright, differs from the effect's name, Upper Left Into.
void NvDefineUpperLeftIntoParams(CNvCatalogueAppFxDesc& d) { Define3DPreset(d, ":/appfx/storyboard/transition/pushbottomright/transition3d.xml"); }
void NvDefineSwapParams(CNvCatalogueAppFxDesc& d) { Define3DPreset(d, ":/appfx/storyboard/transition/swap/transition3d.xml"); }
// clang-format on
