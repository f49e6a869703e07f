#pragma once
// The text layer's path renderer as the drawer of the "shape" effect, which cannot reach this
// layer itself (the text layer builds on the effects).

// Registers the drawer factory with the effects; run once at engine start.
void NvRegisterShapePathRenderer();
