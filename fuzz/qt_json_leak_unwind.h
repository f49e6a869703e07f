#pragma once
// For fuzz targets whose input reaches the toolkit's JSON parser. The parser leaks what a repeated
// key held (suppressed in cmake/sanitizers/lsan.supp by the exported call it happens in). The
// toolkit is built without frame pointers: only the slow unwinder sees past its frames to that
// call, as deep as the stack record goes, so without this the suppression never matches and the
// run stops on the toolkit's leak. Include it in the target's one source file.

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0:malloc_context_size=255";
}
