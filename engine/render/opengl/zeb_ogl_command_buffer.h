#pragma once
// The OpenGL context's single command buffer. Recording of passes is built on top of it; what it
// does today is the part every commit needs: the pending buffer uploads reach GL first.

#include "engine/render/abstraction/zeb_resource.h"

class CZebOglContext;

class CZebOglCommandBuffer : public CZebCommandBuffer
{
public:
    explicit CZebOglCommandBuffer(CZebOglContext* context);

    void BeginEncoding(int32_t option) override;
    void EndEncoding() override;
    void Commit() override;
    void Reset() override;
    void ReleaseHeldResources() override;

    bool IsEncoding() const { return m_encoding; }
    int32_t Option() const { return m_option; }

private:
    CZebOglContext* m_oglContext;
    bool m_encoding = false;
    int32_t m_option = 0;
};
