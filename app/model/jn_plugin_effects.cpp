/*
 * Asks the plug-in host for its loaded plug-ins and lists those the project context knows as a
 * video effect, so it needs both the host and a streaming context with a project.
 */
#include "app/model/jn_plugin_effects.h"

#include "engine/plugins/plux_host.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_proj_context.h"
#include "engine/streaming/nv_streaming_context.h"

QList<SJNPluginEffect> JNLoadedPluginEffects()
{
    QList<SJNPluginEffect> effects;
    CPluxHost* host = NvPluxHost();
    CNvStreamingContext* context = CNvStreamingContext::GetInstance();
    CNvProjContext* project = context ? context->GetProjectContext() : nullptr;
    // `project` is null without a streaming context too, so this test covers all three; the answer
    // is then an empty list.
    if (!host || !project)
        return effects;
    const int32_t count = host->GetPluginCount();
    for (int32_t i = 0; i < count; ++i) {
        const SPluxLoadedPlugin* plugin = host->GetPlugin(uint32_t(i));
        if (!plugin)
            continue;
        // A plug-in whose parameters could not be published was left out of the registry: it cannot
        // be made, so it is not offered.
        CNvAppFxDesc* desc = project->GetVideoAppFxDesc(CNvByteArray("plugin:") + plugin->identifier);
        if (!desc || desc->IsTransition())
            continue;
        SJNPluginEffect effect;
        effect.identifier = QString::fromLatin1(plugin->identifier);
        // A label of blanks only counts as none, while a label with text is passed on untrimmed.
        effect.name = plugin->label.trimmed().isEmpty() ? effect.identifier : plugin->label;
        if (plugin->bundle) {
            const SPluxFileIdentity& file = plugin->bundle->file;
            // Size 2048, 100 seconds and 7 nanoseconds give "2048-100-7"; without a bundle the
            // stamp stays empty.
            effect.fileStamp = QStringLiteral("%1-%2-%3").arg(file.size).arg(file.modifiedSeconds).arg(file.modifiedNanoseconds);
        }
        effects.append(effect);
    }
    return effects;
}
