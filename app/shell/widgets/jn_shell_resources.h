#pragma once
// The embedded images and style sheet (":/res/...") are compiled into this static library; a
// resource object that nothing references is dropped by the linker, so every widget that draws
// one of the images makes sure they are registered first.

void ensureShellResources();
