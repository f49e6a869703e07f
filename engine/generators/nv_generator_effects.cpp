/*
 * Pairs each effect name with two functions, one for its descriptor and one for the effect,
 * passing their addresses without calling either here.
 */
#include "engine/generators/nv_generator_effects.h"

#include "engine/effects/nv_registered_video_effects.h"
#include "engine/generators/nv_line_stroking_effect.h"
#include "engine/generators/nv_particle_system.h"

void NvRegisterGeneratorEffects()
{
    NvSetRegisteredVideoEffectFactories("particle", &NvCreateParticleSystemDescriptor, &NvCreateParticleSystem);
    NvSetRegisteredVideoEffectFactories("line stroking", &NvCreateLineStrokingDescriptor, &NvCreateLineStroking);
}
