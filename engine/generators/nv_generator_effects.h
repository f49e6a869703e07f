#pragma once
// Registers the generators' effects ("particle", "line stroking") with the effect registry's rows
// for them. The streaming context's set-up calls it; tests and tools that create the effects by name
// call it first.

void NvRegisterGeneratorEffects();
