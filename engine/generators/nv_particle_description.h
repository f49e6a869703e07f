#pragma once
// The particle description: a scene size and its emitters, read from a "particleSystem" XML element.
// The records are read-only once parsed (apart from a mask shape's grid, built at its first emission,
// on the rendering thread); the sampling operations the emitters call live here beside the records
// they read. Parsing never fails: a rejected value keeps its default, a rejected record is dropped,
// and the limits below keep a hostile file from asking for unbounded work or memory.

#include "engine/effects/nv_fx_param_val.h"
#include "engine/foundation/nv_types.h"
#include "engine/foundation/nv_value_parsers.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QXmlStreamReader;
class CNvSharedObjectCache;

// Limits applied while reading (each logged when it bites).
constexpr int32_t kNvParticleMaxEmitRate = 100000;          // particles per second
constexpr int32_t kNvParticleMaxLiveParticles = 200000;     // per emitter or sub-emitter instance
constexpr int32_t kNvParticleMaxLifeMs = 24 * 3600 * 1000;  // one day
constexpr int32_t kNvParticleMaxAtlasFrames = 16384;        // frames packed into one sprite atlas
constexpr int32_t kNvParticleMaxBurstCount = 100000;
// Live particles of one effect, every emitter and sub-emitter instance together: the per-emitter
// caps alone let a description of many emitters, or of sub-emitters triggered by every particle,
// ask for gigabytes.
constexpr int64_t kNvParticleMaxEffectParticles = 500000;
// Emitters one description may hold: each costs a pass of its own every frame.
constexpr int32_t kNvParticleMaxEmitters = 64;
// Sub-emitters one emitter may hold: every live particle of the emitter keeps a slot for each.
constexpr int32_t kNvParticleMaxSubEmitters = 16;
// Sub-emitter instances of one effect, every emitter together. The particle budget counts particles,
// not instances: each particle may trigger one instance per sub-emitter, and an instance that has
// emitted nothing yet still costs its memory and a step of its own every 5 ms.
constexpr int64_t kNvParticleMaxSubEmitterInstances = 10000;
// Trigger conditions one step of one effect may test. Each live particle tests the conditions of
// every sub-emitter it has not triggered yet, every step: a condition that never holds is tested
// for the particle's whole life. Past this the step leaves the rest untested until the next step.
constexpr int64_t kNvParticleMaxTriggerTestsPerStep = 1000000;
// Cells a mask shape's emission grid may visit (one per scene unit of the emission rectangle; a
// 3840 × 2160 rectangle fits). A larger rectangle keeps every n-th cell of each row and column.
constexpr int64_t kNvParticleMaxMaskCells = int64_t(1) << 23;

enum ENvParticleEntryEffect : int32_t
{
    NV_PARTICLE_ENTRY_NONE = 0,
    NV_PARTICLE_ENTRY_FADE = 1,
    NV_PARTICLE_ENTRY_SCALE = 2,
};

struct CNvParticleDirectionDescription
{
    enum EType : int32_t { Angle = 0, Point = 1 };
    int32_t type = Angle;
    // Angle: angle (radians), angleVariation, magnitude, magnitudeVariation.
    // Point: x, xVariation, y, yVariation.
    float v[4] = {0, 0, 0, 0};
};

struct CNvParticleShapeDescription
{
    enum EType : int32_t { Rectangle = 0, Line = 1, Ellipse = 2, Mask = 3 };
    int32_t type = Rectangle;
    bool flag = true; // filled (rectangle, ellipse); mirrored (line)
    CNvString maskFile;
    // Grid points relative to the emission rectangle's left and bottom, built once.
    std::vector<std::pair<int32_t, int32_t>> maskGrid;
    bool gridBuilt = false;
};

struct CNvParticleAnimationDescription
{
    CNvString name;
    int32_t valueType = NV_FX_PARAM_TYPE_FLOAT;
    std::map<float, SNvFxParamVal> keys; // key time as a fraction of life
};

struct CNvParticleCondition
{
    enum EMode : int32_t { Life = 0, Rectangle = 1, Ellipse = 2 };
    int32_t mode = Life;
    float v[4] = {0, 0, 0, 0}; // life: threshold; rectangle/ellipse: left, top, right, bottom
};

class CNvParticleSystemDescription;
class CNvParticleSubEmitterDescription;

class CNvParticleEmitterDescription
{
public:
    virtual ~CNvParticleEmitterDescription();
    virtual bool IsSubEmitter() const { return false; }

    CNvParticleSystemDescription* system = nullptr;
    CNvString name;
    int32_t width = 0, height = 0;
    float offsetX = 0, offsetY = 0;
    int32_t emitRate = 10;
    float lifeSpan = 1.0f;
    float lifeSpanVariation = 0;
    int32_t maximumEmitted = -1;
    float size = 16;
    float sizeVariation = 0;
    float endSize = -1;
    float velocityFromMovement = 0;
    CNvStringList sources;
    bool randomSource = false;
    int32_t entryEffect = NV_PARTICLE_ENTRY_FADE;
    float color[4] = {1, 1, 1, 1};
    float colorVariation = 0;
    float redVariation = 0, greenVariation = 0, blueVariation = 0;
    float alpha = 1;
    float alphaVariation = 0;
    bool autoRotation = false;
    float rotation = 0;
    float rotationVariation = 0;
    float rotationVelocity = 0;
    float rotationVelocityVariation = 0;
    CNvParticleDirectionDescription velocity;
    CNvParticleDirectionDescription acceleration;
    CNvParticleShapeDescription shape;
    std::unique_ptr<CNvParticleAnimationDescription> colorAnimation;
    std::unique_ptr<CNvParticleAnimationDescription> opacityAnimation;
    std::unique_ptr<CNvParticleAnimationDescription> sizeAnimation;
    std::vector<std::unique_ptr<CNvParticleSubEmitterDescription>> subEmitters;
    bool hasMultipleFrames = false;
    bool hasColor = false;
    bool hasRotation = false;
};

class CNvParticleSubEmitterDescription : public CNvParticleEmitterDescription
{
public:
    bool IsSubEmitter() const override { return true; }

    CNvParticleEmitterDescription* parent = nullptr;
    bool burstMode = false;
    int32_t burstCount = 10;
    std::vector<CNvParticleCondition> conditions;
};

class CNvParticleSystemDescription
{
public:
    CNvSharedObjectCache* owner = nullptr;
    float sceneWidth = 0, sceneHeight = 0;
    float left = 0, top = 0, right = 0, bottom = 0;
    // How long the system has already run when the effect starts (ms, "preroll"): a field of snow
    // or sparks is full on its first frame instead of filling in over the particles' first life.
    int32_t prerollMs = 0;
    std::vector<std::unique_ptr<CNvParticleEmitterDescription>> emitters;
};

// The longest pre-roll a description may ask for: the whole span is simulated on the first frame.
constexpr int32_t kNvParticleMaxPrerollMs = 10000;

// The reader stands on the start element "particleSystem"; reads it to its end. Never null.
CNvParticleSystemDescription* ParseParticleSystemDescription(CNvSharedObjectCache* cache, QXmlStreamReader* reader);
// Skips to the first "particleSystem" element of a document and parses it; null when there is none.
CNvParticleSystemDescription* NvParseParticleDocument(CNvSharedObjectCache* cache, QXmlStreamReader* reader);
void NvDestroyParticleSystemDescription(CNvParticleSystemDescription* description);

// One Park–Miller step; u in [0, 1]. Inline, as a particle's birth takes several draws in a row. The
// product with the divisor's reciprocal rounds to the same float as the quotient (s − 1) / (2³¹ − 3)
// for every state there is (all of them were compared), at a fraction of a division's cost.
inline float NvParticleRandom(uint32_t* state)
{
    const uint64_t p = uint64_t(*state) * 16807u;
    uint64_t s = (p & 0x7FFFFFFFu) + (p >> 31);
    if (s > 0x7FFFFFFFu)
        s -= 0x7FFFFFFFu;
    *state = uint32_t(s);
    // s < 2³¹: converted as a signed number, in one instruction.
    return float((double(int64_t(s)) - 1.0) * (1.0 / 2147483645.0));
}
// mean ± variation with a fresh draw.
inline float NvParticleVary(uint32_t* state, float mean, float variation)
{
    const float u = NvParticleRandom(state);
    return u * (2.0f * variation) + (mean - variation);
}

struct SNvParticleRect
{
    float left, top, right, bottom; // top > bottom (y up)
};

SNvVec2f SampleDirection(const CNvParticleDirectionDescription& direction, uint32_t* state);
SNvVec2f SampleEmissionPoint(CNvParticleShapeDescription* shape, const SNvParticleRect& rect, uint32_t* state,
                            const CNvString& resourcePrefix);
// Builds a mask shape's grid (once); exposed for tests.
void LoadMaskGrid(CNvParticleShapeDescription* shape, const SNvParticleRect& rect, const CNvString& resourcePrefix);

void BuildFloatTable(const CNvParticleAnimationDescription* animation, float* table, int32_t count, float defaultValue,
                     float minimum, float maximum);
void BuildColorTable(const CNvParticleAnimationDescription* animation, uint8_t* bytes, int32_t count, uint8_t r,
                     uint8_t g, uint8_t b, uint8_t a);

// The file a description names (a sprite, a mask) inside its resource folder: prefix + name,
// canonicalised, and only when the result stays inside the prefix's folder (or under ":/" for a
// resource prefix). Empty, with one logged line, otherwise.
CNvString NvResolveParticleResource(const CNvString& resourcePrefix, const CNvString& name);
