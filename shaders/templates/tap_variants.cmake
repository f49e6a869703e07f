# Tap-count variants of the separable neighbourhood shaders, written at build time from one template
# each (expand_tap_template.cmake) and added to the shader sources the container compiler reads.
# Highpass and inflation draw with six variants (3, 7, … 23 taps); the surface blur uses every odd
# count from 3 to 23 with the same vertex stage and first-pass fragment stage.
set(_tap_template_dir ${CMAKE_SOURCE_DIR}/shaders/templates)
set(_tap_output_dir ${CMAKE_CURRENT_BINARY_DIR}/generated_shaders)
file(MAKE_DIRECTORY ${_tap_output_dir})

function(vantrel_tap_shader_variants template)
    get_filename_component(_file ${template} NAME)
    string(REGEX REPLACE "\\.in$" "" _file ${_file})
    string(REGEX MATCH "^[^.]+" _stem ${_file})
    string(REGEX REPLACE "^[^.]+" "" _suffix ${_file})
    foreach(_taps IN LISTS ARGN)
        set(_output ${_tap_output_dir}/${_stem}${_taps}${_suffix})
        add_custom_command(OUTPUT ${_output}
            COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${_tap_template_dir}/${template} -DOUTPUT=${_output}
                    -DTAPS=${_taps} -P ${_tap_template_dir}/expand_tap_template.cmake
            DEPENDS ${_tap_template_dir}/${template} ${_tap_template_dir}/expand_tap_template.cmake
            COMMENT "Writing shader variant ${_stem}${_taps}${_suffix}"
            VERBATIM)
        list(APPEND VANTREL_SHADER_SOURCES ${_output})
    endforeach()
    set(VANTREL_SHADER_SOURCES ${VANTREL_SHADER_SOURCES} PARENT_SCOPE)
endfunction()

# One variant under a name of its own (for shaders loaded by a quality name rather than a count).
function(vantrel_tap_shader_named template name taps)
    set(_output ${_tap_output_dir}/${name})
    add_custom_command(OUTPUT ${_output}
        COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${_tap_template_dir}/${template} -DOUTPUT=${_output}
                -DTAPS=${taps} -P ${_tap_template_dir}/expand_tap_template.cmake
        DEPENDS ${_tap_template_dir}/${template} ${_tap_template_dir}/expand_tap_template.cmake
        COMMENT "Writing shader variant ${name}"
        VERBATIM)
    list(APPEND VANTREL_SHADER_SOURCES ${_output})
    set(VANTREL_SHADER_SOURCES ${VANTREL_SHADER_SOURCES} PARENT_SCOPE)
endfunction()

set(_every_odd_tap_count 3 5 7 9 11 13 15 17 19 21 23)
set(_highpass_tap_counts 3 7 11 15 19 23)
vantrel_tap_shader_variants(HighpassSample.vert.in ${_every_odd_tap_count})
vantrel_tap_shader_variants(Highpass1stPassSample.frag.in ${_every_odd_tap_count})
vantrel_tap_shader_variants(Highpass2ndPassSample.frag.in ${_highpass_tap_counts})
vantrel_tap_shader_variants(InflationSample.vert.in ${_highpass_tap_counts})
vantrel_tap_shader_variants(InflationSample.frag.in ${_highpass_tap_counts})
# Basic neat: 7 taps, and 5 in its low-quality programs.
foreach(_pass 1st 2nd)
    foreach(_stage vert frag)
        vantrel_tap_shader_named(BasicNeat${_pass}Pass.${_stage}.in BasicNeat${_pass}Pass.${_stage} 7)
        vantrel_tap_shader_named(BasicNeat${_pass}Pass.${_stage}.in BasicNeat${_pass}PassLow.${_stage} 5)
    endforeach()
endforeach()
