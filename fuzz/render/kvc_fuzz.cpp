// Feeds arbitrary bytes to the compiled shader container reader, both as a whole container and,
// so that the fuzzer reaches past zlib, as a payload wrapped in a valid outer layer; then runs the
// uniform-block rewrite over every variant read and checks the reader's invariants.
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/render/opengl/zeb_shader.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    NvSetLogLevel(0); // refusals are expected here: keep the output quiet
    return 0;
}

static void Check(const QByteArray& container)
{
    CNvComPtr<CZebShader> shader = CNvComPtr<CZebShader>::Adopt(CZebShader::Deserialize(container));
    if (!shader.Get() || shader->RefCount() != 1)
        std::abort();
    if (shader->HasVariants() != !shader->Variants().empty())
        std::abort();
    if (shader->HasVariants() && (shader->Version() != 1 || !shader->Description()))
        std::abort();
    for (const auto& entry : shader->Variants()) {
        const SZebShaderVariant found = shader->FindVariant(entry.first);
        if (found.source != entry.second.source || found.flags != entry.second.flags)
            std::abort();
        const QByteArray rewritten =
            CZebShaderDesc::RewriteUniformBlocks(shader->Description(), entry.second.source);
        // Without uniform blocks the text is handed back untouched.
        if (shader->Description()->uniformBlocks.empty() && rewritten != entry.second.source)
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    Check(bytes);
    Check(qCompress(bytes, 1));
    return 0;
}
