#pragma once
// Plane textures of decoded pictures that draws read straight from their planes, in a ring of sets
// used in turn: an upload never writes a texture that a queued draw still reads (that write would
// wait for the queued work). Needs the render context on every call that makes or frees textures;
// its owner releases them in its renderer's clean-up.

#include <cstdint>
#include <vector>

class CZebTexture;

class CNvPlaneTextureRing
{
public:
    explicit CNvPlaneTextureRing(int32_t count) : m_sets(size_t(count)) {}
    CNvPlaneTextureRing(const CNvPlaneTextureRing&) = delete;
    CNvPlaneTextureRing& operator=(const CNvPlaneTextureRing&) = delete;

    // The next set's textures for a w × h picture: the luma plane (w × h) and chromaCount (1 or 2)
    // chroma planes of half the size rounded up, in these formats; made anew when the set held
    // others. Null when they cannot be made. Advance once the upload into them succeeded.
    CZebTexture* const* Prepare(int32_t lumaFormat, int32_t chromaFormat, int32_t chromaCount, int32_t w, int32_t h);
    void Advance() { m_next = (m_next + 1) % int32_t(m_sets.size()); }
    void Release();

private:
    struct SSet
    {
        int32_t lumaFormat = -1, chromaFormat = -1, chromaCount = 0, width = 0, height = 0;
        CZebTexture* planes[3] = {nullptr, nullptr, nullptr};
    };
    static void Free(SSet& set);

    std::vector<SSet> m_sets;
    int32_t m_next = 0;
};
