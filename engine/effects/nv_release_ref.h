#pragma once
// Releasing a held render-layer or COM object and forgetting it, as the renderers' clean-up does for
// every program, buffer and sampler they keep.

template <typename T> void NvReleaseRef(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}
