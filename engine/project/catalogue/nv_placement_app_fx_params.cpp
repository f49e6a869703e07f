// Parameter tables of the placement, alpha and page-curl catalogue effects.

#include "engine/project/catalogue/nv_catalogue_params.h"

// Ids are written by hand and do not follow declaration order: Scan Value (120) comes before Pan
// Value (110), and Enable MultiSample (810) before Opacity (800). An id has meaning only within
// its own table. For instance, 100 is Fill Mode here, Alpha File in NvDefineSetAlphaParams and
// Scale X in NvDefineTransform2DParams, so check a number against its effect before reusing it.
void NvDefinePositionerParams(CNvCatalogueAppFxDesc& d)
{
    // Menu items are listed as consecutive pairs of strings, so six strings make three items. The
    // halves can differ, as in PanAndScan and Pan And Scan, so add or remove whole pairs and keep
    // the order inside each pair.
    static const char* const kFillModes[] = {"PanAndScan", "Pan And Scan", "AspectFit",
                                             "Aspect Fit", "Stretch",      "Stretch"};
    static const char* const kWrapModes[] = {"Clamp To Edge",   "Clamp To Edge", "Mirrored Repeat",
                                             "Mirrored Repeat", "Repeat",        "Repeat"};
    static const char* const kBackgroundModes[] = {"Color Solid", "Solid Color", "Blur",
                                                   "Blur",        "Image File",  "Image File"};
    d.Menu("Fill Mode", 100, kFillModes);
    d.Param("Scan Value", 120);
    d.Param("Pan Value", 110);
    d.Param("Scale X", 130);
    d.Param("Scale Y", 200);
    d.Param("Rotation", 300);
    d.Param("Anchor X", 400);
    d.Param("Anchor Y", 500);
    d.Param("Trans X", 600);
    d.Param("Trans Y", 700);
    d.Param("Enable MultiSample", 810);
    d.Param("Opacity", 800);
    d.Menu("Wrap Mode", 1600, kWrapModes);

    d.Menu("Background Mode", 1300, kBackgroundModes);
    d.Param("Background Color", 1400);
    d.Param("Background Image", 1410);
    d.Param("Background Image Pan", 1420);
    d.Param("Background Blur Radius", 1500);
    d.Param("Enable Background Rotation", 1510);

    d.Param("Resource Dir", 1700);
    d.Param("Package Id", 1800);
    d.Param("Description File", 1900);
    d.Param("Description String", 2000);
    d.Param("Is Storyboard 3D", 2100);
    d.Param("Post Package Id", 2200);
    d.Param("Post Description File", 2300);
    d.Param("Post Description String", 2400);
    d.Param("Is Post Storyboard 3D", 2500);
    d.Param("Package Effect In", 2600);
    d.Param("Package Effect Out", 2700);
    // The Package2 group repeats the ten package parameters above with each id raised by 1000:
    // Package Id 1800 becomes 2800, and Package Effect Out 2700 becomes 3700. Keep that distance
    // when changing either group.
    d.Param("Package2 Id", 2800);
    d.Param("Package2 Description File", 2900);
    d.Param("Package2 Description String", 3000);
    d.Param("Package2 Is Storyboard 3D", 3100);
    d.Param("Post Package2 Id", 3200);
    d.Param("Post Package2 Description File", 3300);
    d.Param("Post Package2 Description String", 3400);
    d.Param("Package2 Is Post Storyboard 3D", 3500);
    d.Param("Package2 Effect In", 3600);
    d.Param("Package2 Effect Out", 3700);

    d.Param("Mask Region Info", 3800);
    d.Param("Mask Feather Width", 3900);
    d.Param("Mask Inverse Region", 4000);
    d.Param("Mask Coordinate System", 4100);
}

void NvDefineSetAlphaParams(CNvCatalogueAppFxDesc& d)
{
    d.Param("Alpha File", 100);
    d.Param("Clip Trim Used", 200);
}

// A fixed menu value is a zero-based item index, which is why Menu(1) means the second mode.
// Because id 100 is set through Fixed and not Param, this table gives it no public name.
void NvDefinePageCurlParams(CNvCatalogueAppFxDesc& d)
{
    // The curl always runs in its second mode; the menu itself is not public.
    d.Fixed(100, SNvFxParamVal::Menu(1));
    d.Param("Progress", 1400);
    d.Param("Curling Angle", 300);
    d.Param("Curling Raduis", 400);
    d.Param("Light Is Visible", 1200);
    d.Param("Light Color Red", 500);
    d.Param("Light Color Green", 600);
    d.Param("Light Color Blue", 700);
    d.Param("Light Strength", 800);
    d.Param("Light Rotation X", 900);
    d.Param("Light Rotation Y", 1000);
    d.Param("Light Rotation Z", 1100);
}

void NvDefineTransform2DParams(CNvCatalogueAppFxDesc& d)
{
    // These are the same three pairs as the positioner's Wrap Mode, but published as Tex Wrap Mode
    // under id 900 instead of 1600. The two arrays are separate, so a mode meant for both effects
    // has to be added in both places.
    static const char* const kTexWrapModeItems[] = {"Clamp To Edge",   "Clamp To Edge", "Mirrored Repeat",
                                                    "Mirrored Repeat", "Repeat",        "Repeat"};
    d.Param("Scale X", 100);
    d.Param("Scale Y", 200);
    d.Param("Rotation", 300);
    d.Param("Rotation X", 310);
    d.Param("Rotation Y", 320);
    d.Param("Anchor X", 400);
    d.Param("Anchor Y", 500);
    d.Param("Trans X", 600);
    d.Param("Trans Y", 700);
    d.Param("Opacity", 800);
    d.Param("Is Normalized Coord", 2300);
    d.Menu("Tex Wrap Mode", 900, kTexWrapModeItems);
    d.Param("Tex Anchor X", 1000);
    d.Param("Tex Anchor Y", 1100);
    d.Param("Tex Scale X", 1200);
    d.Param("Tex Scale Y", 1300);
    d.Param("Tex Rotation", 1400);
    d.Param("Tex Trans X", 1500);
    d.Param("Tex Trans Y", 1600);
    d.Param("Multisample", 2200);
}
