# Step variants of the basic image adjustment's two passes, written at configure time from one
# template each and added to the shader sources the container compiler reads: the first pass as
# BasicImageAdjust1stPass<mask>.frag for every mask 0 … 31 of its steps (1 highlight, 2 shadow,
# 4 brightness, 8 exposure, 16 black point), the second as BasicImageAdjust2ndPass<mask>.frag for
# every mask 0 … 7 (1 contrast, 2 saturation, 4 vibrance). The effect draws with the program of the
# steps its settings use.
set(_step_template_dir ${CMAKE_SOURCE_DIR}/shaders/templates)
set(_step_output_dir ${CMAKE_CURRENT_BINARY_DIR}/generated_shaders)
file(MAKE_DIRECTORY ${_step_output_dir})

# Writes <name><mask>.frag from <name>.frag.in for masks 0 … 2^n − 1, where bit i of the mask turns
# the template's @STEP_i@ (the i-th of the given step names) into true.
function(vantrel_step_shader_variants name)
    list(LENGTH ARGN _count)
    math(EXPR _last "(1 << ${_count}) - 1")
    foreach(_mask RANGE 0 ${_last})
        set(_bit 0)
        foreach(_step IN LISTS ARGN)
            math(EXPR _on "(${_mask} >> ${_bit}) & 1")
            if(_on)
                set(${_step} true)
            else()
                set(${_step} false)
            endif()
            math(EXPR _bit "${_bit} + 1")
        endforeach()
        set(_output ${_step_output_dir}/${name}${_mask}.frag)
        configure_file(${_step_template_dir}/${name}.frag.in ${_output} @ONLY)
        list(APPEND VANTREL_SHADER_SOURCES ${_output})
    endforeach()
    set(VANTREL_SHADER_SOURCES ${VANTREL_SHADER_SOURCES} PARENT_SCOPE)
endfunction()

vantrel_step_shader_variants(BasicImageAdjust1stPass HIGHLIGHT SHADOW BRIGHTNESS EXPOSURE BLACKPOINT)
vantrel_step_shader_variants(BasicImageAdjust2ndPass CONTRAST SATURATION VIBRANCE)
