/*
 * Turns two numbers in −1 … 1 into a 3×3 colour matrix on the CPU and draws the picture through it
 * in one GPU pass. IsPassThrough decides whether a pass is needed at all. If it is, RenderEffect
 * reads the parameters and calls TransformMatrix, which takes two white points from WhitePoint and
 * makes the matrix from the ratio of their cone responses. WhitePoint in turn interpolates the
 * black-body table. The matrix must reach the uniform buffer before the pass is encoded. The table
 * and matrix functions are static and need no render context, whereas building a program does.
 */
#include "engine/effects/nv_tint.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>
#include <QVector4D>

#include <algorithm>
#include <cmath>

namespace {

// Chromaticities (x, y) of a black body from 1000 K to 40000 K in steps of 100 K, rounded to four
// decimals (the 2° observer with the Judd–Vos correction).
const float kBlackBody[CNvTint::kBlackBodyRows][2] = {
    {0.6499, 0.3474}, {0.6361, 0.3594}, {0.6226, 0.3703}, {0.6095, 0.3801}, {0.5966, 0.3887},
    {0.5841, 0.3962}, {0.5720, 0.4025}, {0.5601, 0.4076}, {0.5486, 0.4118}, {0.5375, 0.4150},
    {0.5267, 0.4173}, {0.5162, 0.4188}, {0.5062, 0.4196}, {0.4965, 0.4198}, {0.4872, 0.4194},
    {0.4782, 0.4186}, {0.4696, 0.4173}, {0.4614, 0.4158}, {0.4535, 0.4139}, {0.4460, 0.4118},
    {0.4388, 0.4095}, {0.4320, 0.4070}, {0.4254, 0.4044}, {0.4192, 0.4018}, {0.4132, 0.3990},
    {0.4075, 0.3962}, {0.4021, 0.3934}, {0.3969, 0.3905}, {0.3919, 0.3877}, {0.3872, 0.3849},
    {0.3827, 0.3820}, {0.3784, 0.3793}, {0.3743, 0.3765}, {0.3704, 0.3738}, {0.3666, 0.3711},
    {0.3631, 0.3685}, {0.3596, 0.3659}, {0.3563, 0.3634}, {0.3532, 0.3609}, {0.3502, 0.3585},
    {0.3473, 0.3561}, {0.3446, 0.3538}, {0.3419, 0.3516}, {0.3394, 0.3494}, {0.3369, 0.3472},
    {0.3346, 0.3451}, {0.3323, 0.3431}, {0.3302, 0.3411}, {0.3281, 0.3392}, {0.3261, 0.3373},
    {0.3242, 0.3355}, {0.3223, 0.3337}, {0.3205, 0.3319}, {0.3188, 0.3302}, {0.3171, 0.3286},
    {0.3155, 0.3270}, {0.3140, 0.3254}, {0.3125, 0.3238}, {0.3110, 0.3224}, {0.3097, 0.3209},
    {0.3083, 0.3195}, {0.3070, 0.3181}, {0.3058, 0.3168}, {0.3045, 0.3154}, {0.3034, 0.3142},
    {0.3022, 0.3129}, {0.3011, 0.3117}, {0.3000, 0.3105}, {0.2990, 0.3094}, {0.2980, 0.3082},
    {0.2970, 0.3071}, {0.2961, 0.3061}, {0.2952, 0.3050}, {0.2943, 0.3040}, {0.2934, 0.3030},
    {0.2926, 0.3020}, {0.2917, 0.3011}, {0.2910, 0.3001}, {0.2902, 0.2992}, {0.2894, 0.2983},
    {0.2887, 0.2975}, {0.2880, 0.2966}, {0.2873, 0.2958}, {0.2866, 0.2950}, {0.2860, 0.2942},
    {0.2853, 0.2934}, {0.2847, 0.2927}, {0.2841, 0.2919}, {0.2835, 0.2912}, {0.2829, 0.2905},
    {0.2824, 0.2898}, {0.2818, 0.2891}, {0.2813, 0.2884}, {0.2807, 0.2878}, {0.2802, 0.2871},
    {0.2797, 0.2865}, {0.2792, 0.2859}, {0.2788, 0.2853}, {0.2783, 0.2847}, {0.2778, 0.2841},
    {0.2774, 0.2836}, {0.2770, 0.2830}, {0.2765, 0.2825}, {0.2761, 0.2819}, {0.2757, 0.2814},
    {0.2753, 0.2809}, {0.2749, 0.2804}, {0.2745, 0.2799}, {0.2742, 0.2794}, {0.2738, 0.2789},
    {0.2734, 0.2785}, {0.2731, 0.2780}, {0.2727, 0.2776}, {0.2724, 0.2771}, {0.2721, 0.2767},
    {0.2717, 0.2763}, {0.2714, 0.2758}, {0.2711, 0.2754}, {0.2708, 0.2750}, {0.2705, 0.2746},
    {0.2702, 0.2742}, {0.2699, 0.2738}, {0.2696, 0.2735}, {0.2694, 0.2731}, {0.2691, 0.2727},
    {0.2688, 0.2724}, {0.2686, 0.2720}, {0.2683, 0.2717}, {0.2680, 0.2713}, {0.2678, 0.2710},
    {0.2675, 0.2707}, {0.2673, 0.2703}, {0.2671, 0.2700}, {0.2668, 0.2697}, {0.2666, 0.2694},
    {0.2664, 0.2691}, {0.2662, 0.2688}, {0.2659, 0.2685}, {0.2657, 0.2682}, {0.2655, 0.2679},
    {0.2653, 0.2676}, {0.2651, 0.2673}, {0.2649, 0.2671}, {0.2647, 0.2668}, {0.2645, 0.2665},
    {0.2643, 0.2663}, {0.2641, 0.2660}, {0.2639, 0.2657}, {0.2638, 0.2655}, {0.2636, 0.2652},
    {0.2634, 0.2650}, {0.2632, 0.2648}, {0.2631, 0.2645}, {0.2629, 0.2643}, {0.2627, 0.2641},
    {0.2626, 0.2638}, {0.2624, 0.2636}, {0.2622, 0.2634}, {0.2621, 0.2632}, {0.2619, 0.2629},
    {0.2618, 0.2627}, {0.2616, 0.2625}, {0.2615, 0.2623}, {0.2613, 0.2621}, {0.2612, 0.2619},
    {0.2610, 0.2617}, {0.2609, 0.2615}, {0.2608, 0.2613}, {0.2606, 0.2611}, {0.2605, 0.2609},
    {0.2604, 0.2607}, {0.2602, 0.2606}, {0.2601, 0.2604}, {0.2600, 0.2602}, {0.2598, 0.2600},
    {0.2597, 0.2598}, {0.2596, 0.2597}, {0.2595, 0.2595}, {0.2593, 0.2593}, {0.2592, 0.2592},
    {0.2591, 0.2590}, {0.2590, 0.2588}, {0.2589, 0.2587}, {0.2588, 0.2585}, {0.2587, 0.2584},
    {0.2586, 0.2582}, {0.2584, 0.2580}, {0.2583, 0.2579}, {0.2582, 0.2577}, {0.2581, 0.2576},
    {0.2580, 0.2574}, {0.2579, 0.2573}, {0.2578, 0.2572}, {0.2577, 0.2570}, {0.2576, 0.2569},
    {0.2575, 0.2567}, {0.2574, 0.2566}, {0.2573, 0.2565}, {0.2572, 0.2563}, {0.2571, 0.2562},
    {0.2571, 0.2561}, {0.2570, 0.2559}, {0.2569, 0.2558}, {0.2568, 0.2557}, {0.2567, 0.2555},
    {0.2566, 0.2554}, {0.2565, 0.2553}, {0.2564, 0.2552}, {0.2564, 0.2550}, {0.2563, 0.2549},
    {0.2562, 0.2548}, {0.2561, 0.2547}, {0.2560, 0.2546}, {0.2559, 0.2545}, {0.2559, 0.2543},
    {0.2558, 0.2542}, {0.2557, 0.2541}, {0.2556, 0.2540}, {0.2556, 0.2539}, {0.2555, 0.2538},
    {0.2554, 0.2537}, {0.2553, 0.2536}, {0.2553, 0.2535}, {0.2552, 0.2534}, {0.2551, 0.2533},
    {0.2550, 0.2532}, {0.2550, 0.2531}, {0.2549, 0.2530}, {0.2548, 0.2529}, {0.2548, 0.2528},
    {0.2547, 0.2527}, {0.2546, 0.2526}, {0.2546, 0.2525}, {0.2545, 0.2524}, {0.2544, 0.2523},
    {0.2544, 0.2522}, {0.2543, 0.2521}, {0.2543, 0.2520}, {0.2542, 0.2519}, {0.2541, 0.2518},
    {0.2541, 0.2517}, {0.2540, 0.2517}, {0.2540, 0.2516}, {0.2539, 0.2515}, {0.2538, 0.2514},
    {0.2538, 0.2513}, {0.2537, 0.2512}, {0.2537, 0.2511}, {0.2536, 0.2511}, {0.2535, 0.2510},
    {0.2535, 0.2509}, {0.2534, 0.2508}, {0.2534, 0.2507}, {0.2533, 0.2507}, {0.2533, 0.2506},
    {0.2532, 0.2505}, {0.2532, 0.2504}, {0.2531, 0.2503}, {0.2531, 0.2503}, {0.2530, 0.2502},
    {0.2530, 0.2501}, {0.2529, 0.2500}, {0.2529, 0.2500}, {0.2528, 0.2499}, {0.2528, 0.2498},
    {0.2527, 0.2498}, {0.2527, 0.2497}, {0.2526, 0.2496}, {0.2526, 0.2495}, {0.2525, 0.2495},
    {0.2525, 0.2494}, {0.2524, 0.2493}, {0.2524, 0.2493}, {0.2523, 0.2492}, {0.2523, 0.2491},
    {0.2522, 0.2491}, {0.2522, 0.2490}, {0.2522, 0.2489}, {0.2521, 0.2489}, {0.2521, 0.2488},
    {0.2520, 0.2487}, {0.2520, 0.2487}, {0.2519, 0.2486}, {0.2519, 0.2486}, {0.2519, 0.2485},
    {0.2518, 0.2484}, {0.2518, 0.2484}, {0.2517, 0.2483}, {0.2517, 0.2482}, {0.2517, 0.2482},
    {0.2516, 0.2481}, {0.2516, 0.2481}, {0.2515, 0.2480}, {0.2515, 0.2480}, {0.2515, 0.2479},
    {0.2514, 0.2478}, {0.2514, 0.2478}, {0.2513, 0.2477}, {0.2513, 0.2477}, {0.2513, 0.2476},
    {0.2512, 0.2476}, {0.2512, 0.2475}, {0.2512, 0.2475}, {0.2511, 0.2474}, {0.2511, 0.2473},
    {0.2511, 0.2473}, {0.2510, 0.2472}, {0.2510, 0.2472}, {0.2509, 0.2471}, {0.2509, 0.2471},
    {0.2509, 0.2470}, {0.2508, 0.2470}, {0.2508, 0.2469}, {0.2508, 0.2469}, {0.2507, 0.2468},
    {0.2507, 0.2468}, {0.2507, 0.2467}, {0.2506, 0.2467}, {0.2506, 0.2466}, {0.2506, 0.2466},
    {0.2505, 0.2465}, {0.2505, 0.2465}, {0.2505, 0.2464}, {0.2505, 0.2464}, {0.2504, 0.2464},
    {0.2504, 0.2463}, {0.2504, 0.2463}, {0.2503, 0.2462}, {0.2503, 0.2462}, {0.2503, 0.2461},
    {0.2502, 0.2461}, {0.2502, 0.2460}, {0.2502, 0.2460}, {0.2502, 0.2459}, {0.2501, 0.2459},
    {0.2501, 0.2459}, {0.2501, 0.2458}, {0.2500, 0.2458}, {0.2500, 0.2457}, {0.2500, 0.2457},
    {0.2500, 0.2456}, {0.2499, 0.2456}, {0.2499, 0.2456}, {0.2499, 0.2455}, {0.2498, 0.2455},
    {0.2498, 0.2454}, {0.2498, 0.2454}, {0.2498, 0.2454}, {0.2497, 0.2453}, {0.2497, 0.2453},
    {0.2497, 0.2452}, {0.2497, 0.2452}, {0.2496, 0.2452}, {0.2496, 0.2451}, {0.2496, 0.2451},
    {0.2496, 0.2450}, {0.2495, 0.2450}, {0.2495, 0.2450}, {0.2495, 0.2449}, {0.2495, 0.2449},
    {0.2494, 0.2449}, {0.2494, 0.2448}, {0.2494, 0.2448}, {0.2494, 0.2448}, {0.2493, 0.2447},
    {0.2493, 0.2447}, {0.2493, 0.2446}, {0.2493, 0.2446}, {0.2492, 0.2446}, {0.2492, 0.2445},
    {0.2492, 0.2445}, {0.2492, 0.2445}, {0.2491, 0.2444}, {0.2491, 0.2444}, {0.2491, 0.2444},
    {0.2491, 0.2443}, {0.2490, 0.2443}, {0.2490, 0.2443}, {0.2490, 0.2442}, {0.2490, 0.2442},
    {0.2490, 0.2442}, {0.2489, 0.2441}, {0.2489, 0.2441}, {0.2489, 0.2441}, {0.2489, 0.2440},
    {0.2489, 0.2440}, {0.2488, 0.2440}, {0.2488, 0.2439}, {0.2488, 0.2439}, {0.2488, 0.2439},
    {0.2487, 0.2438},
};

// The Bradford cone-response matrix and its inverse as the effect uses it, made once.
const CNvMatrix4x4& Bradford()
{
    // The arguments run row by row, so the first three are the first cone's weights for X, Y and
    // Z. The fourth row and column are those of the identity and do not mix with the 3×3 part. The
    // local static is built on the first call, which C++ guards against concurrent callers.
    static const CNvMatrix4x4 m(0.8951f, 0.2664f, -0.1614f, 0.0f, -0.7502f, 1.7135f, 0.0367f, 0.0f, 0.0389f,
                                -0.0685f, 1.0296f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    return m;
}

const CNvMatrix4x4& InverseBradford()
{
    // Rounded to seven decimals, so its product with Bradford() is the identity only to within
    // rounding. The two belong together: changing one alone would colour the picture even with all
    // cone factors at 1.
    static const CNvMatrix4x4 m(0.9869929f, -0.1470543f, 0.1599627f, 0.0f, 0.4323053f, 0.5183603f, 0.0492912f,
                                0.0f, -0.0085287f, 0.0400428f, 0.9684867f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    return m;
}

// The error message in EnsureProgram spells this path out again, so a new path has to be entered
// there as well.
const char* const kFragmentShader = ":/shaders/Tint.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
constexpr int32_t kUniformBytes = 48; // one std140 mat3: three 16-byte columns

// IsPassThrough and RenderEffect both read through this helper, so the decision to skip the pass
// rests on the same values that would be drawn.
double ReadParam(INvEffectSettings* settings, int32_t id)
{
    return NvReadFloatParam(settings, id, 0.0, -1.0, 1.0);
}

} // namespace

// Both parameters start at 0, which IsPassThrough treats as nothing to do, so the effect leaves
// the picture alone until one of them is moved.
void CNvTintDesc::DefineParams()
{
    DefineFloatParam(NV_TINT_PARAM_TEMPERATURE, 0, -1, 1);
    DefineFloatParam(NV_TINT_PARAM_TINT, 0, -1, 1);
}

// Either pointer may be null when only one coordinate is wanted, and neither is written when the
// row is refused. Row 55, for example, is 6500 K and gives 0.3155 and 0.3270.
bool CNvTint::BlackBodyChromaticity(int row, double* x, double* y)
{
    if (row < 0 || row >= kBlackBodyRows)
        return false;
    if (x)
        *x = kBlackBody[row][0];
    if (y)
        *y = kBlackBody[row][1];
    return true;
}

// Turns s into a fractional table row, interpolates the chromaticity between the two neighbouring
// rows and converts it to XYZ. The two halves differ in length: 0 to 1 spans 335 rows and 0 to −1
// only 25. A step of 0.1 from the centre is therefore 3350 K on the cool side but 250 K on the
// warm side.
void CNvTint::WhitePoint(double s, double xyz[3])
{
    // NaN has to be caught before the clamp, which would return it unchanged; converting it to an
    // int further down would then be undefined.
    s = std::isnan(s) ? 0.0 : std::clamp(s, -1.0, 1.0);
    // A blend between row 55 and row 390 or row 30, depending on the sign. For s = −0.5 this is 55
    // · 0.5 + 30 · 0.5 = 42.5, which is 5250 K.
    const double p = s >= 0 ? 55.0 * (1.0 - s) + 390.0 * s : 55.0 * (1.0 + s) + 30.0 * -s;
    const int i = std::clamp(int(std::floor(p)), 0, kBlackBodyRows - 1);
    // At s = 1 the position is the last row, 390. Without this limit j would be 391, and the table
    // would be read past its end even though its weight f is 0.
    const int j = std::min(i + 1, kBlackBodyRows - 1);
    const double f = p - i;
    // For position 42.5, rows 42 and 43 count half each: x = (0.3419 + 0.3394) / 2 = 0.34065 and y
    // = (0.3516 + 0.3494) / 2 = 0.3505.
    const double x = (1.0 - f) * kBlackBody[i][0] + f * kBlackBody[j][0];
    const double y = (1.0 - f) * kBlackBody[i][1] + f * kBlackBody[j][1];
    // The usual step from chromaticity to XYZ with Y fixed at 1. The example gives X = 0.34065 /
    // 0.3505 ≈ 0.972 and Z = 0.30885 / 0.3505 ≈ 0.881. The division cannot meet a zero, as the
    // smallest y in the table is 0.2438.
    xyz[0] = x / y;
    xyz[1] = 1.0;
    xyz[2] = (1.0 - x - y) / y;
}

// Scales each cone response by target over reference. The reference stays at 6500 K and the target
// moves with the temperature, so a neutral grey takes on the colour of the target white. Swapping
// the two would reverse the temperature control.
CNvMatrix4x4 CNvTint::TransformMatrix(double temperature, double tint)
{
    const double t = std::isnan(temperature) ? 0.0 : std::clamp(temperature, -1.0, 1.0);
    const double g0 = std::isnan(tint) ? 0.0 : std::clamp(tint, -1.0, 1.0);
    // Maps the tint to a gain that falls as the tint rises: −1 gives 1.3, 0 gives 1 and 1 gives
    // 0.7. For 0.5, d is 0.25 and g = 0.525 + 0.325 = 0.85. The lower gain weakens the green
    // response, which shifts the picture towards magenta.
    const double d = (1.0 - g0) * 0.5;
    const double g = 0.7 * (1.0 - d) + 1.3 * d;
    double reference[3], target[3];
    WhitePoint(0.0, reference);
    // The sign is turned because WhitePoint counts upwards towards the cool end: a temperature of
    // 1 asks for s = −1, the 4000 K row.
    WhitePoint(-t, target);
    // Warm settings get an extra push beyond the black-body curve, with more X and less Z. It
    // grows with t from nothing, so there is no jump at 0. At t = 1, X goes from about 1.002 to
    // 1.152 and Z from about 0.616 to 0.466, while Y stays at 1.
    if (t > 0) {
        target[0] += 0.15 * t;
        target[2] -= 0.15 * t;
    }
    for (double& v : reference)
        v *= target[1] / reference[1];
    const QVector4D lmsReference = Bradford() * QVector4D(float(reference[0]), float(reference[1]),
                                                          float(reference[2]), 0.0f);
    const QVector4D lmsTarget =
        Bradford() * QVector4D(float(target[0]), float(target[1]), float(target[2]), 0.0f);
    // Only the diagonal is written, so the default matrix has to supply zeros elsewhere. At
    // temperature 0 both white points are equal and the factors are 1, g and 1. At temperature 1
    // and tint 0 they are about 1.28, 0.84 and 0.42, which raises the long-wavelength response and
    // lowers the short one.
    CNvMatrix4x4 scale;
    scale(0, 0) = lmsTarget.x() / lmsReference.x();
    scale(1, 1) = lmsTarget.y() / lmsReference.y() * float(g);
    scale(2, 2) = lmsTarget.z() / lmsReference.z();
    // Applied from right to left: XYZ to cone responses, the scaling, then back to XYZ.
    return InverseBradford() * scale * Bradford();
}

bool CNvTint::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*, int32_t,
                            int32_t* inputIndex)
{
    if (!settings)
        return false;
    // Each value is tested by itself, so a temperature and a tint of opposite sign cannot cancel
    // out. The small tolerance lets a value such as 0.000005 count as 0 and saves the pass.
    if (std::fabs(ReadParam(settings, NV_TINT_PARAM_TEMPERATURE)) > 0.00001 ||
        std::fabs(ReadParam(settings, NV_TINT_PARAM_TINT)) > 0.00001)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

// The uniform size and shader names go to the base class, which also holds m_uniforms, m_nearest
// and m_programs. That is why this class has no InitRenderer or cleanup of its own.
CNvTint::CNvTint() : CNvOnePassGPUVideoEffect(kUniformBytes, kVertexShader, kFragmentShader) {}

void CNvTint::PreparePrograms()
{
    // Builds variant 0 before the first frame. The result is ignored because RenderEffect asks
    // again for the variant its frame needs.
    EnsureProgram(0);
}

// Builds the program of a variant on first use and keeps it in m_programs. It needs a current
// render context even when the program already exists. The variant indexes the array directly, so
// it has to be one that the array holds.
bool CNvTint::EnsureProgram(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_programs[variant]) {
        m_programs[variant] = NvCreateQuadProgram(context, variant == 1, QString::fromLatin1(kVertexShader),
                                                  QString::fromLatin1(kFragmentShader), 2,
                                                  "Failed to build the program of :/shaders/Tint.frag.kvc!",
                                                  EffectName());
        // Counts successful builds only. A failed one leaves the slot null, so the next call tries
        // again.
        m_programBuilds += m_programs[variant] ? 1 : 0;
    }
    return m_programs[variant] != nullptr;
}

// A StartPass error is returned as it is, while later failures go through CopyInputAndFail with
// the error code. The order is fixed: program and quad, then matrix, then draw.
NvResult CNvTint::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                               INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CNvCommonPipelines* pipelines = start.pipelines;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    // Only the vertex quad is borrowed from the shared copy pipeline, chosen to suit the source
    // texture; the program is this effect's own. Without pipelines the quad stays null and the
    // check below ends the render.
    CZebBuffer* quad =
        pipelines ? pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(source, false, false)] : nullptr;
    if (!EnsureProgram(variant) || !quad || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    const CNvMatrix4x4 m = TransformMatrix(ReadParam(settings, NV_TINT_PARAM_TEMPERATURE),
                                           ReadParam(settings, NV_TINT_PARAM_TINT));
    // Twelve floats match the 48 bytes of kUniformBytes, and the two sizes must change together.
    float block[12] = {};
    // Stores the matrix column by column with four floats to a column, so m(1, 2) lands in
    // block[9]. Floats 3, 7 and 11 are the std140 padding and stay 0. Packing nine floats tightly
    // would shift the second and third columns.
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            block[column * 4 + row] = m(row, column);
    if (!NvWriteGpuBufferAt(m_uniforms, 0, block, sizeof(block))) {
        // Drawing now would apply whatever matrix the buffer held from an earlier frame.
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, m_nearest)};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[variant];
    pass.vertices = quad;
    pass.bindings = entries;
    // Has to equal the length of entries, as the pass receives only a bare pointer to the array.
    pass.bindingCount = 2;
    // The helper's own error code is not passed on; callers see NV_E_FAIL for any failure to
    // encode.
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    return NV_NOERROR;
}

NvResult NvCreateTintDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvTintDesc>(name, descriptor);
}

// Names the effect together with its descriptor class, whose parameters are the ones RenderEffect
// reads.
NvResult NvCreateTint(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                      INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvTint, CNvTintDesc>(name, manager, managerFlag, effect);
}
