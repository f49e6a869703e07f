#pragma once
// Result codes of the engine. Every failure is negative with 0x8666 in its upper 16 bits, so callers
// test for failure with a comparison below zero. General failures carry 0x86666 in the upper 20 bits,
// failures of the capture, recording and export paths 0x86667.

#include "engine/foundation/nv_types.h"

namespace nv_detail {
constexpr NvResult Code(uint32_t value) { return static_cast<NvResult>(value); }
} // namespace nv_detail

constexpr NvResult NV_NOERROR = 0;

constexpr NvResult NV_E_OUT_OF_MEMORY = nv_detail::Code(0x86666000u);
constexpr NvResult NV_E_INVALID_ARGUMENT = nv_detail::Code(0x86666001u);
constexpr NvResult NV_E_NULL_POINTER = nv_detail::Code(0x86666002u);
constexpr NvResult NV_E_NOT_READY = nv_detail::Code(0x86666006u);
constexpr NvResult NV_E_NOT_IMPLEMENTED = nv_detail::Code(0x86666009u);
constexpr NvResult NV_E_NOT_FOUND = nv_detail::Code(0x8666600Au);
constexpr NvResult NV_E_FILE_OPEN_FAILED = nv_detail::Code(0x8666600Bu);
constexpr NvResult NV_E_WRONG_THREAD = nv_detail::Code(0x8666600Du);
constexpr NvResult NV_E_NO_RENDER_CONTEXT = nv_detail::Code(0x8666600Eu);
constexpr NvResult NV_E_GPU_RESOURCES_UNAVAILABLE = nv_detail::Code(0x86666010u);
constexpr NvResult NV_E_END_OF_STREAM = nv_detail::Code(0x86666013u);
constexpr NvResult NV_E_INTERRUPTED = nv_detail::Code(0x86666014u);
constexpr NvResult NV_E_CANCELLED = nv_detail::Code(0x86666015u);
constexpr NvResult NV_E_OUTSIDE_RANGE = nv_detail::Code(0x86666016u);
constexpr NvResult NV_E_INVALID_MEDIA = nv_detail::Code(0x86666017u);
constexpr NvResult NV_E_NO_INTERFACE = nv_detail::Code(0x86666FFEu);
constexpr NvResult NV_E_FAIL = nv_detail::Code(0x86666FFFu);

constexpr NvResult NV_E_CAPTURE_DEVICE_ERROR = nv_detail::Code(0x86667002u);
constexpr NvResult NV_E_RECORDING_OUTCOME = nv_detail::Code(0x86667003u);
constexpr NvResult NV_E_UNSUPPORTED_CAPTURE_INPUT = nv_detail::Code(0x86667004u);
constexpr NvResult NV_E_OUTPUT_FILE_START_REFUSED = nv_detail::Code(0x86667007u);
constexpr NvResult NV_E_MEDIA_OPEN_REFUSED = nv_detail::Code(0x86667008u);
constexpr NvResult NV_E_MEDIA_READ_REFUSED = nv_detail::Code(0x8666700Au);
// A capture device accepted the start and delivers frames later: not a failure for the caller,
// although the value is negative like the codes above.
constexpr NvResult NV_S_CAPTURE_START_PENDING = nv_detail::Code(0x86667010u);

constexpr bool NV_SUCCEEDED(NvResult r) { return r >= 0; }
constexpr bool NV_FAILED(NvResult r) { return r < 0; }
