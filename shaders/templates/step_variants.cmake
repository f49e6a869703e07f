# Step variants of the basic image adjustment's two passes, written at configure time from one
# template each and added to the shader sources the container compiler reads: the first pass by the
# mask of its steps (1 highlight, 2 shadow, 4 brightness, 8 exposure, 16 black point) and the sides
# of its signed steps (below), the second as BasicImageAdjust2ndPass<mask>.frag for
# every mask 0 … 7 (1 contrast, 2 saturation, 4 vibrance). The effect draws with the program of the
# steps its settings use.
set(_step_template_dir ${CMAKE_SOURCE_DIR}/shaders/templates)
set(_step_output_dir ${CMAKE_CURRENT_BINARY_DIR}/generated_shaders)
file(MAKE_DIRECTORY ${_step_output_dir})

# Sets each step name after `on` and `off` to `on` when its bit of the mask is set (the first name's
# is bit 0), else to `off`, in the caller's scope.
function(vantrel_steps_of_mask mask on off)
    set(_bit 0)
    foreach(_step IN LISTS ARGN)
        math(EXPR _set "(${mask} >> ${_bit}) & 1")
        if(_set)
            set(${_step} ${on} PARENT_SCOPE)
        else()
            set(${_step} ${off} PARENT_SCOPE)
        endif()
        math(EXPR _bit "${_bit} + 1")
    endforeach()
endfunction()

# Writes <name><mask><suffix>.frag from <name>.frag.in for masks `first` … 2^n − 1, where bit i of
# the mask turns the template's @STEP_i@ (the i-th of the given step names) into true.
function(vantrel_step_shader_variants name suffix first)
    list(LENGTH ARGN _count)
    math(EXPR _last "(1 << ${_count}) - 1")
    foreach(_mask RANGE ${first} ${_last})
        vantrel_steps_of_mask(${_mask} true false ${ARGN})
        set(_output ${_step_output_dir}/${name}${_mask}${suffix}.frag)
        configure_file(${_step_template_dir}/${name}.frag.in ${_output} @ONLY)
        list(APPEND VANTREL_SHADER_SOURCES ${_output})
    endforeach()
    set(VANTREL_SHADER_SOURCES ${VANTREL_SHADER_SOURCES} PARENT_SCOPE)
endfunction()

# The first pass also has a program per side of its signed steps: BasicImageAdjust1stPass<mask>.frag
# for every mask whose bits 0 … 4 are its steps (as above) and whose bits 5 … 8 say that highlight,
# shadow, brightness or exposure holds its negative side only (else its positive side only; only for
# a step in the mask), and BasicImageAdjust1stPassGeneral.frag with every step and both sides. The
# masked programs are 8-bit pictures'; half floats draw with BasicImageAdjust1stPass<mask>Hdr.frag
# (their storage a constant of the program, not the block's flag), whose highlight's growth above 0
# keeps pow() where the 8-bit programs use the host's polynomial.
function(vantrel_first_pass_variants)
    set(_steps HIGHLIGHT SHADOW BRIGHTNESS EXPOSURE BLACKPOINT)
    set(_signed HIGHLIGHT SHADOW BRIGHTNESS EXPOSURE)
    list(TRANSFORM _signed APPEND _SIDE OUTPUT_VARIABLE _sides)
    foreach(_mask RANGE 0 511)
        math(EXPR _steps_on "${_mask} & 31")
        math(EXPR _negative "(${_mask} >> 5) & 15")
        math(EXPR _stray "${_negative} & ~${_steps_on}")
        if(NOT _stray EQUAL 0)
            continue()
        endif()
        vantrel_steps_of_mask(${_mask} true false ${_steps})
        vantrel_steps_of_mask(${_negative} -1 1 ${_sides})
        set(HIGHLIGHT_GROWTH_POLYNOMIAL true)
        set(HALF_FLOATS false)
        set(_output ${_step_output_dir}/BasicImageAdjust1stPass${_mask}.frag)
        configure_file(${_step_template_dir}/BasicImageAdjust1stPass.frag.in ${_output} @ONLY)
        list(APPEND VANTREL_SHADER_SOURCES ${_output})
        # Half floats: BasicImageAdjust1stPass<mask>Hdr.frag, whose highlight above 0 keeps pow().
        set(HIGHLIGHT_GROWTH_POLYNOMIAL false)
        set(HALF_FLOATS true)
        set(_output ${_step_output_dir}/BasicImageAdjust1stPass${_mask}Hdr.frag)
        configure_file(${_step_template_dir}/BasicImageAdjust1stPass.frag.in ${_output} @ONLY)
        list(APPEND VANTREL_SHADER_SOURCES ${_output})
    endforeach()
    foreach(_step IN LISTS _steps)
        set(${_step} true)
    endforeach()
    foreach(_step IN LISTS _signed)
        set(${_step}_SIDE 0)
    endforeach()
    set(HIGHLIGHT_GROWTH_POLYNOMIAL false)
    set(HALF_FLOATS "(kHdrFlag > 0.5)")
    set(_output ${_step_output_dir}/BasicImageAdjust1stPassGeneral.frag)
    configure_file(${_step_template_dir}/BasicImageAdjust1stPass.frag.in ${_output} @ONLY)
    list(APPEND VANTREL_SHADER_SOURCES ${_output})
    set(VANTREL_SHADER_SOURCES ${VANTREL_SHADER_SOURCES} PARENT_SCOPE)
endfunction()

vantrel_first_pass_variants()
# The second pass's template leaves room for the channel curve (below); these variants hold none.
set(CURVE_SAMPLER "")
set(CURVE_FUNCTION "")
set(CURVE_READ "")
# These draw 8-bit pictures; half floats draw with the same programs suffixed Hdr (their scalings by a
# tenth in and ten times out are constants of the program).
foreach(_half IN ITEMS false true)
    set(HALF_FLOATS ${_half})
    if(_half)
        set(_hdr Hdr)
    else()
        set(_hdr "")
    endif()
    set(VIBRANCE_POLYNOMIAL true)
    vantrel_step_shader_variants(BasicImageAdjust2ndPass "${_hdr}" 0 CONTRAST SATURATION VIBRANCE)
    # The vibrance's power is the host's polynomial in these, close for vibrance from -0.5 up; below,
    # the effect draws with BasicImageAdjust2ndPass<mask>Pow.frag (masks 4 … 7, with pow()), as the
    # general drawing always does (BasicImageAdjust2ndPass7Pow.frag).
    set(VIBRANCE_POLYNOMIAL false)
    vantrel_step_shader_variants(BasicImageAdjust2ndPass Pow${_hdr} 4 CONTRAST SATURATION VIBRANCE)
endforeach()

# The second pass that first maps the straight colour of an 8-bit picture through the first pass's
# channel curve (BasicImageAdjustCurve.frag) and rounds it as that pass's 8-bit result would be,
# drawn instead of both passes when no mean is needed: BasicImageAdjust2ndPass<mask>Curve.frag for
# masks 1 … 7.
function(vantrel_second_pass_curve_variants)
    set(CURVE_SAMPLER
        "layout(binding = 3) uniform sampler2D curveSampler; // 4096 x 1: value, next value - value")
    set(CURVE_FUNCTION [=[
const float kLastPoint = 4095.0;

// The first pass's channel curve, read between its two nearest points (one fetch: each texel holds
// its point's value and the step to the next).
float curve(float x)
{
    float p = clamp(x, 0.0, 1.0) * kLastPoint;
    float i = min(floor(p), kLastPoint - 1.0);
    // The point's texel by a nearest read at its centre: an integer fetch costs a software rasteriser
    // more, as it looks up the texture level's place lane by lane.
    vec2 point = texture(curveSampler, vec2((i + 0.5) * (1.0 / 4096.0), 0.5)).rg;
    return point.x + point.y * (p - i);
}]=])
    # The curve's result as the first pass would have stored it (premultiplied, in 8 bits), so that
    # the one drawing draws what the two did.
    set(CURVE_READ [=[colour = vec3(curve(colour.r), curve(colour.g), curve(colour.b));
    colour = floor(colour * (c.a * 255.0) + 0.5) * (1.0 / 255.0) * (1.0 / max(c.a, 0.001));]=])
    set(HALF_FLOATS false)
    set(VIBRANCE_POLYNOMIAL true)
    vantrel_step_shader_variants(BasicImageAdjust2ndPass Curve 1 CONTRAST SATURATION VIBRANCE)
    # …and with pow() for vibrance below -0.5: BasicImageAdjust2ndPass<mask>CurvePow.frag.
    set(VIBRANCE_POLYNOMIAL false)
    vantrel_step_shader_variants(BasicImageAdjust2ndPass CurvePow 4 CONTRAST SATURATION VIBRANCE)
    set(VANTREL_SHADER_SOURCES ${VANTREL_SHADER_SOURCES} PARENT_SCOPE)
endfunction()
vantrel_second_pass_curve_variants()

# The mean's first level for pictures of whole 8 × 8 blocks: BasicImageAdjustMeanBlocks.frag reads
# texels as they are, BasicImageAdjustMeanBlocksLimited.frag limits each straight colour to 1 first
# (an 8-bit picture the first pass did not clamp).
foreach(_limited IN ITEMS false true)
    set(LIMIT_COLOUR ${_limited})
    if(_limited)
        set(_output ${_step_output_dir}/BasicImageAdjustMeanBlocksLimited.frag)
    else()
        set(_output ${_step_output_dir}/BasicImageAdjustMeanBlocks.frag)
    endif()
    configure_file(${_step_template_dir}/BasicImageAdjustMeanBlocks.frag.in ${_output} @ONLY)
    list(APPEND VANTREL_SHADER_SOURCES ${_output})
endforeach()
