#pragma once
// Caption package description texts are written for their own folder, reference duration and role.
// Before a caption uses one it is rewritten here: file paths get the package folder as prefix,
// animation times are stretched to the caption's timing, in- and out-animations are marked with
// their role, a renderer gets its reference font height, a context the caption's markers, and
// fragments are split and merged. All are stateless text functions over one streaming rewrite.
//
// Package files are outside input. A path in them must stay inside its package: one with a ".."
// segment or an absolute one is refused (logged) and left out. Malformed XML is never cut short:
// the rewrite logs it and returns its input unchanged.

#include "engine/captions/nv_caption_description_edit.h"

#include <functional>

class QXmlStreamWriter;
class QXmlStreamAttributes;

// Called per start element with its name and attributes; entries put into the map replace or add
// attributes of that element in the output.
using NvCaptionElementCallback =
    std::function<void(const QStringRef& name, const QXmlStreamAttributes& attributes, NvAttributeMap* out)>;

// `wholeDocument` false reads the text as a fragment of sibling elements. Comments are dropped:
// " hasConstraint " sets *constraint, " hasKaraoke " sets *karaoke, and (when asked) any other
// comment, trimmed, becomes *comment.
CNvString RewriteCaptionXml(const CNvString& text, bool wholeDocument,
                            const NvCaptionElementCallback& callback, bool writeDeclaration,
                            bool* constraint = nullptr, bool* karaoke = nullptr,
                            CNvString* comment = nullptr);

// Package types of the animation rewrite: period, in and out.
enum ENvCaptionAnimationType : int32_t
{
    NV_CAPTION_ANIMATION_PERIOD = 10,
    NV_CAPTION_ANIMATION_IN = 11,
    NV_CAPTION_ANIMATION_OUT = 12,
};

struct SNvCaptionAnimationTiming
{
    int32_t referenceDurationMs = 0;
    int32_t captionDurationMs = 0;
    int32_t periodMs = 0;
    int32_t inDurationMs = 0;
    int32_t outDurationMs = 0;
};

struct SNvCaptionAnimationFlags
{
    bool charAnimation = false;
    bool constraint = false;
    bool karaoke = false;
    CNvString karaokeMode;
};

CNvString NvAdaptCaptionAnimationDescription(int32_t type, const CNvString& description,
                                             const CNvString& prefix, const SNvCaptionAnimationTiming& timing,
                                             SNvCaptionAnimationFlags* flags);
CNvString NvAdaptCaptionRendererDescription(const CNvString& description, const CNvString& prefix,
                                            int32_t fontSize);
CNvString NvAdaptCaptionContextDescription(const CNvString& description, const CNvString& prefix,
                                           const NvAttributeMap& attributes);
CNvString NvReadCharAnimationAttribute(const CNvString& fragment, const CNvString& name);
// Whether a word-art (caption renderer) package's description can be used: well-formed XML whose
// root element is "complexRender". Otherwise the reason is logged and false returned.
bool NvCheckCaptionRendererDescription(const CNvString& description);
// The renderer's "complexRender" in place of the description's first one (further ones dropped),
// or as the last child of the first text track.
CNvString NvMergeComplexRender(const CNvString& description, const CNvString& rendererFragment);
// (track elements, everything else) of a fragment.
void NvSplitTrackElements(const CNvString& fragment, CNvString* tracks, CNvString* rest);
// Copies the fragment's first top-level element into the writer; false (nothing copied past the
// error, logged) for malformed XML.
bool NvCopyXmlFragment(QXmlStreamWriter* writer, const CNvString& fragment);
// Each comma-separated item, trimmed, with the prefix in front; an item that would leave its
// package is dropped (logged).
CNvString NvPrefixPathList(const CNvString& list, const CNvString& prefix);
// The package folder relative to the install root, ending in '/'. False (logged) for a folder that
// does not lie inside the root or climbs out of it with "..".
bool NvPackageRelativePrefix(const CNvString& folder, const CNvString& root, CNvString* prefix);
// Whether a path from a package stays inside it: relative and without a ".." segment.
bool NvIsPackageInternalPath(const CNvString& path);
