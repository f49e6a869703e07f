# Warnings for the project's own targets (not for dependencies).
function(vantrel_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()
