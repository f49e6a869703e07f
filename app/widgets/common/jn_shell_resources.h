#pragma once
// The application's embedded images and style sheet (":/res/...") live in this static library;
// a static library's resource registration is dropped by the linker unless something calls it.
// Every widget that shows an embedded image calls this first; the program calls it before it
// reads ":/res/main.qss".

void ensureShellResources();
