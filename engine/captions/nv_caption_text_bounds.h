#pragma once
// Where a caption's text lands in the scene before the renderer draws it: the layout rectangle
// (the box the lines occupy) and the bounding rectangle (tight around the glyphs on the cross
// axis), grown by the outline or layered-render padding; and the caption constraints, expressions
// in a description that place tracks and set effect values relative to the measured rectangle.
// Scene coordinates, y up. Sizes that are zero or not finite measure as the empty rectangle and
// never reach a division; constraint results that are not finite are not written.

#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_types.h"

#include <memory>

struct SNvCaptionTextStyle;
class CNvStoryboardExpression;

// A frame caption: the text fitted into `textFrame`'s size, the result placed in the style's own
// textFrame. Empty when the frame has no area or no layout can be made (the bounding output too).
CNvRectF NvMeasureFramedCaptionText(const CNvString& text, const SNvCaptionTextStyle& style,
                                    const CNvRectF& textFrame, float outlineWidth, CNvRectF* boundingRect);
// A point caption: the text at the style's font size, placed at (posX, posY) by alignX and alignY.
CNvRectF NvMeasureCaptionText(const CNvString& text, const SNvCaptionTextStyle& style, float outlineWidth,
                              CNvRectF* boundingRect);

// `count` expressions separated by colons into `out` (each replaced as it parses); false for an
// empty value, another number of parts, or a part that does not parse.
bool NvParseConstraintExpressions(const CNvString& value, int32_t count,
                                  std::shared_ptr<CNvStoryboardExpression>* out);
// The expression over the caption ("cl", "cr", "ct", "cb", "chc", "cvc", "cw", "ch") and container
// ("ccl" … "cch") rectangles; 0 for a null expression.
float NvEvaluateCaptionConstraint(const std::shared_ptr<CNvStoryboardExpression>& expression,
                                  const CNvRectF& caption, const CNvRectF& container);
// The widest text a caption of `description` may have so that every track its constraints fit
// round the text (a bubble and its pads) is at most `room` wide: `room` when no track is
// constrained or none grows with the text. The constraints are taken as linear in the text's
// width; never below 1 for a positive room, 0 for another room or malformed XML.
float NvCaptionTextWidthWithinConstraints(const CNvString& description, float room);
// The constraint rewrite keeps each distinct expression text it parses, per thread; turning that
// off (or on again) empties the calling thread's store. On by default; tests compare both ways.
void NvSetCaptionConstraintCacheEnabled(bool enabled);
// Writes the evaluated "captionConstraint" attributes: track centres and sizes, and values of keys
// and params inside a constrained transform effect. Malformed XML returns the input unchanged,
// logged. `written` (optional) tells whether the answer is the rewrite's writing (false for
// malformed XML).
CNvString NvApplyCaptionConstraints(const CNvString& description, const CNvRectF& caption,
                                    const CNvRectF& container, bool* written = nullptr);

// As NvApplyCaptionConstraints, for a description that reads back to itself through that rewrite:
// one it returned, changed since only by the attribute setters of nv_caption_description_edit.h
// (which write tags as its writer does). Only the constrained tags are written again, in place; the
// rest is copied unparsed. A text that does not read as the writer writes is rewritten whole.
CNvString NvReapplyCaptionConstraints(const CNvString& description, const CNvRectF& caption,
                                      const CNvRectF& container, bool* written = nullptr);

class CNvExpressionVarCtx;
class CNvTransform;
// The transform of the description's first text layer at its poster time for text, the caption
// lasting `durationMs` with in- and out-animations of the given lengths; the identity for a
// description that does not read or has no text layer.
CNvTransform NvEvaluateTextTrackTransform(const CNvString& description, double durationMs,
                                          double inDurationMs, double outDurationMs,
                                          CNvExpressionVarCtx* variables);
