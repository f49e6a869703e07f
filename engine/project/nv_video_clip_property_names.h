#pragma once
// The names of the properties a video clip answers through SNvClipCallback::GetProperty and the
// video pipeline asks for. One spelling for both sides: a name mistyped on either would read as a
// missing property, silently.

constexpr const char NV_VIDEOCLIP_PROPERTY_DECODE_SOFTWARE_USED[] = "videoclip-decode-software-used";
constexpr const char NV_VIDEOCLIP_PROPERTY_DISABLE_AMBIGUOUS_CROP[] = "videoclip-disable-ambiguous-crop";
constexpr const char NV_VIDEOCLIP_PROPERTY_ENABLE_ROI[] = "videoclip-enable-roi";
constexpr const char NV_VIDEOCLIP_PROPERTY_ENABLE_BLEND_SLOW_MOTION[] = "videoclip-enable-blend-slow-motion";
constexpr const char NV_VIDEOCLIP_PROPERTY_BLENDING_MODE[] = "videoclip-blending-mode";
constexpr const char NV_VIDEOCLIP_PROPERTY_OPACITY[] = "videoclip-opacity";
constexpr const char NV_VIDEOCLIP_PROPERTY_ORIGINAL_RENDER[] = "videoclip-original-render";
constexpr const char NV_VIDEOCLIP_PROPERTY_PROXY_SCALE[] = "videoclip-proxy-scale";
constexpr const char NV_VIDEOCLIP_PROPERTY_HAS_RAW_FILTER[] = "videoclip-has-raw-filter";
