#pragma once
// "basicimageadjust": the adjust panel's exposure, highlight, shadow, brightness, black point,
// contrast, saturation and vibrance. The first pass makes the tonal corrections into an intermediate
// frame; the picture's mean is reduced from it on the GPU, in a few half-float levels down to one
// texel, and the second pass applies contrast about that mean, saturation and vibrance into the
// output. With every adjustment at 0 the effect passes its input through.
//
// Each pass draws with the program of the steps its settings use (the others are left out of the
// program, since a software rasteriser pays for a branch not taken), and a pass, or the mean, whose
// result cannot change the picture is not drawn: with no second-pass step the first pass draws into
// the output; with no first-pass step on an 8-bit picture the second pass reads the input (the first
// pass would store each texel again as it is, only limiting a colour above its alpha); without
// contrast, or with the fixed video centre, no mean is reduced. An 8-bit picture's first pass whose
// steps each map a channel by itself is one curve (ChannelCurve); when the second pass then reads no
// mean, or the picture divides into whole blocks of the mean's first level, it reads the input, each
// channel's linear colour from a table of every (value, alpha) pair drawn by the curve's pass and the
// decoding beforehand (kept while the curve is unchanged): one drawing for both passes. The mean's
// first level then reads each colour as the curve's pass stores it, from that pass's own 8-bit result
// for every pair.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"

#include <utility>
#include <vector>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum : int32_t
{
    NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE = 100,
    NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT = 200,
    NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW = 300,
    NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS = 400,
    NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST = 500,
    NV_BASIC_IMAGE_ADJUST_PARAM_BLACKPOINT = 600,
    NV_BASIC_IMAGE_ADJUST_PARAM_SATURATION = 700,
    NV_BASIC_IMAGE_ADJUST_PARAM_VIBRANCE = 800,
    NV_BASIC_IMAGE_ADJUST_PARAM_VIDEO_MODE = 900,
};

class CNvBasicImageAdjustDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvBasicImageAdjustDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

class CNvBasicImageAdjust : public CNvBaseGPUVideoEffect
{
public:
    CNvBasicImageAdjust() = default;

    // The sizes of the mean's levels for a picture of width × height: each divides the one before by
    // kMeanFactor along each axis, rounded up, until both are 1; none for a 1 × 1 picture. (The mean
    // program reads at most kMeanFactor + 1 texels along an axis for a target texel; a level whose
    // source divides into whole kMeanFactor × kMeanFactor blocks is drawn by a program that reads
    // each block without weights.)
    static constexpr int32_t kMeanFactor = 8;
    static std::vector<std::pair<int32_t, int32_t>> MeanLevelSizes(int32_t width, int32_t height);

    // The one-texel mean frame of a GPU frame as the second pass reads it (the frame itself when it
    // is 1 × 1), reduced on the GPU into half-float levels whatever the frame's format. Needs the
    // render context.
    NvResult MeanFrame(INvVideoFrame* frame, INvVideoFrame** mean);

    // What the passes' uniform blocks were last given as the half-float flag (1 or 0).
    float HdrFlag() const { return m_hdrFlag; }
    int ProgramBuilds() const { return m_programBuilds; }
    // The programs with every step and both passes with the mean on every render, whatever the
    // settings: the general drawing the chosen programs and left-out passes must match.
    void SetGeneralDrawing(bool general) { m_general = general; }
    // Whether the curve and a second pass are one drawing through the linear table, and the curve's
    // pass of an 8-bit picture reads the curve's pairs (the default); without, the curve's own pass
    // draws (into an 8-bit intermediate that the mean reads and the second pass decodes): the drawing
    // the tables' routes must match value for value.
    void SetLinearTables(bool tables) { m_tables = tables; }
    // The passes the last render drew (0, 1 or 2) and whether it reduced a mean.
    int PassesDrawn() const { return m_passesDrawn; }
    bool MeanReduced() const { return m_meanReduced; }

    // The step masks the passes' programs are chosen by: first pass 1 highlight, 2 shadow,
    // 4 brightness, 8 exposure, 16 black point, and for a signed step in the mask whose value is
    // negative 32 highlight, 64 shadow, 128 brightness, 256 exposure (a program holds one side of
    // each signed step's curves); second pass 1 contrast, 2 saturation, 4 vibrance. A step is in
    // the mask when its value's magnitude exceeds the shaders' threshold of 0.001.
    static int FirstPassSteps(const float adjust[8]);
    static int SecondPassSteps(const float adjust[8]);

    // The first pass of an 8-bit picture whose steps each map a channel by itself (exposure, black
    // point, brightness above 0, none of highlight and shadow) draws one curve of the straight
    // colour: the sRGB decoding, those steps in the shader's order and the encoding, in doubles at
    // kCurvePoints evenly spaced points of 0 … 1 (a step at or below the shaders' threshold is left
    // out, as there).
    static constexpr int kCurvePoints = 4096;
    // The first pass's uniform block for these values: exposure, highlight, shadow, brightness, black
    // point, the half-float flag, then what the shader's curves would otherwise work out from them at
    // every pixel (the highlight's power, weight, growth and gain, the shadow's and the exposure's
    // growth; see BasicImageAdjust1stPass), and three powers by their polynomials (PowerPolynomial):
    // the shadow's growth, the brightness's below 0 and the highlight's (below 0 of colours from 0.4
    // up; above 0 its growth in 8-bit pictures, whose exponent exp(h) is at most e), and the
    // highlight's below 0 of the grey.
    static constexpr int kFirstPassBlockFloats = 60;
    static void FirstPassBlock(const float adjust[8], bool halfFloat, float block[kFirstPassBlockFloats]);
    // The second pass's uniform block: contrast, saturation, vibrance, video mode, the half-float flag,
    // then from the eighth float the vibrance's power 1 + v of 1 - S as a polynomial of degree 8 in
    // the fourth root (PowerPolynomial, root 4): within 2.5e-5 for vibrance from
    // kVibrancePolynomialLow up.
    static constexpr int kSecondPassBlockFloats = 20;
    static constexpr float kVibrancePolynomialLow = -0.5f;
    static void SecondPassBlock(const float adjust[8], bool videoMode, float hdrFlag,
                                float block[kSecondPassBlockFloats]);
    // x^exponent for x within 0 … range as a polynomial of degree 8 in v = (x / range)^(1 / root),
    // root 2 or 4: its coefficients 0 … 8 (lowest first), then 1 / range; the interpolant at
    // Chebyshev nodes. Within 3e-5 of range^exponent by square roots for exponents 1 … 3.4 (the
    // shadow's growth of 1 - c), within 3e-5 of the value for x up to 1 by fourth roots for exponents
    // 1 … 2 and a range of 10 (the brightness's power, which sees half floats at up to ten times 1).
    // By square roots also the highlight's growth of 1 - c (exponents 1 … e, 8-bit pictures) and its
    // power below 0 of the grey (exponents 1 … 1.9); by fourth roots the vibrance's power of 1 - S
    // (exponents 0.5 … 2, within 2.5e-5).
    // With low above 0, the interpolant of v from low up (root 1: the highlight's power of colours
    // from 0.4 up, within 1e-8). A software rasteriser works out pow() as a logarithm (with a
    // division) and an exponential at every pixel; a root or two and a polynomial cost a fraction.
    static void PowerPolynomial(double exponent, double range, int root, float coefficients[12],
                                double low = 0.0);
    static std::vector<float> ChannelCurve(float exposure, float brightness, float blackpoint);
    // Whether the last render drew that curve: as its first pass, or, when the second pass needs no
    // mean, in the table the second pass reads the input through (one drawing for both passes).
    bool CurveDrawn() const { return m_curveDrawn; }

protected:
    ~CNvBasicImageAdjust() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    static constexpr int kFirstPassMasks = 512;
    // Contrast, saturation, vibrance (bits 1, 2, 4), and 8: the vibrance below
    // kVibrancePolynomialLow, drawn with pow() instead of the host's polynomial.
    static constexpr int kSecondPassMasks = 16;
    // The mask of the general drawing's programs: every step, both sides of each signed step.
    static constexpr int kGeneralMask = -1;
    // The program of a pass (0 first, 1 second) for a step mask (or kGeneralMask), or of a mean
    // level (pass 2, or 3 for a source of whole blocks, mask 1 limiting its straight colours to 1,
    // mask 2 reading them through the curve's pairs), built on first use; null when it cannot be built
    // (logged).
    CZebGraphicsPipelineState* Program(int pass, int mask, int variant);
    // A program of the effect's own 8-bit pictures (the common vertex stage), built into `slot` on
    // first use; null when it cannot be built (logged).
    CZebGraphicsPipelineState* PictureProgram(CZebGraphicsPipelineState*& slot, const char* fragmentShader);
    // The channel curve's program (8-bit only), built on first use; null when it cannot be built.
    CZebGraphicsPipelineState* CurveProgram();
    // The curve's pass of an 8-bit picture into an 8-bit target that reads each channel from the
    // curve's pairs (CurvedPairs); null when it cannot be built (logged).
    CZebGraphicsPipelineState* PairsCurveProgram();
    // Draws one quad into the whole target; false, logged as "No command buffer for <what>!", when
    // the context gives no command buffer.
    bool DrawQuad(CZebTexture* target, CZebGraphicsPipelineState* program, CZebBuffer* vertices,
                  const SZebResourceBinding* bindings, int32_t bindingCount, const char* what);
    // The second pass's program for a step mask that reads an 8-bit picture's linear colour from the
    // linear table, built on first use; null when it cannot be built (logged).
    CZebGraphicsPipelineState* TableProgram(int mask);
    // The linear table of the channel curve of these values: each (value, alpha) pair's texel as the
    // curve's pass stores it in 8 bits (`curvedPairs`, drawn for these values), decoded, drawn when the
    // table does not hold them yet; null when it cannot be made (logged).
    CZebTexture* LinearTable(float exposure, float brightness, float blackpoint, CZebTexture* curvedPairs);
    // m_curvedPairs: the curve's own pass's 8-bit result for the picture of every (value, alpha) pair,
    // drawn when it does not hold the curve of these values yet; null when it cannot be made (logged).
    CZebTexture* CurvedPairs(float exposure, float brightness, float blackpoint);
    // The common copy pipeline's quad over the whole target, as the effect's own frames are drawn;
    // null without the common pipelines.
    CZebBuffer* IdentityQuad();
    // The curve texture made (once) and holding the curve of these values; false when it cannot be.
    bool FillCurve(float exposure, float brightness, float blackpoint);
    // Reduces the frame to its one-texel mean frame (the frame itself when it is 1 × 1). `quad` is
    // the quad the first level draws the frame with (the later levels are the effect's own);
    // `colourLimit` limits each texel's straight colour of the first level (1 for an 8-bit input the
    // first pass did not clamp). With `curvedPairs` (the curve's pass's 8-bit result for every (value,
    // alpha) pair), the frame divides into whole blocks and the first level reads each texel as the
    // curve's pass would store it, from that picture.
    NvResult ReduceToMean(INvVideoFrame* frame, CZebBuffer* quad, float colourLimit,
                          CNvComPtr<INvVideoFrame>* mean, CZebTexture* curvedPairs = nullptr);

    CZebSampler* m_nearest[2] = {};
    CZebBuffer* m_uniforms[3] = {}; // first pass, second pass, mean level
    // Variants: 0 8-bit, 1 half floats of HDR colour, 2 half floats of SDR colour (the 8-bit
    // programs into a half-float target).
    CZebGraphicsPipelineState* m_firstPrograms[kFirstPassMasks + 1][3] = {}; // [mask or general][variant]
    CZebGraphicsPipelineState* m_secondPrograms[kSecondPassMasks][3] = {};   // [mask][variant]
    CZebGraphicsPipelineState* m_meanPrograms[2] = {};                     // [variant]: 1, half floats
    CZebGraphicsPipelineState* m_meanBlockPrograms[3] =
        {}; // [colour limited, or 2 through the curve's pairs] (half floats)
    CZebGraphicsPipelineState* m_curveProgram = nullptr;
    CZebGraphicsPipelineState* m_pairsCurveProgram = nullptr;
    CZebGraphicsPipelineState* m_tablePrograms[kSecondPassMasks] = {}; // [mask]
    // The linear table's program and texture, and the pictures it is drawn from: every (value,
    // alpha) pair, 256 x 256, the value x as each colour at the alpha y (RGBA8), and that picture
    // after the curve's pass.
    static constexpr int kTableSize = 256;
    CZebGraphicsPipelineState* m_tableDrawProgram = nullptr;
    CZebTexture* m_linearTable = nullptr; // kTableSize x kTableSize, RGBA32F: linear (first channel)
    bool m_linearTableDrawn = false;
    float m_linearTableFor[3] = {}; // the curve's exposure, brightness, black point
    CZebTexture* m_pairs = nullptr;
    CZebTexture* m_curvedPairs = nullptr;
    bool m_curvedPairsDrawn = false;
    float m_curvedPairsFor[3] = {}; // the curve's exposure, brightness, black point
    bool m_tables = true;
    CZebTexture* m_curve = nullptr; // kCurvePoints x 1, RGBA32F (value, step to the next), made on first use
    float m_curveFor[3] = {};       // exposure, brightness, black point it holds
    bool m_curveFilled = false;
    bool m_curveDrawn = false;
    float m_hdrFlag = 0.0f;
    int m_programBuilds = 0;
    bool m_general = false;
    int m_passesDrawn = 0;
    bool m_meanReduced = false;
};

NvResult NvCreateBasicImageAdjustDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateBasicImageAdjust(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect);
