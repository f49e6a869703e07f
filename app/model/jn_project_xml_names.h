/*
 * Holds the texts of the project format's element names in one namespace and of its attribute
 * names in another, as plain character arrays without any logic. Changing a text changes what is
 * written and what is recognised at the same moment, so whatever older documents hold under the
 * former text would no longer match. A constant is called k plus its text with the first letter in
 * upper case, and both lists run alphabetically without regard to case, which is why "audios"
 * stands before "audioTrack".
 */
#pragma once
// The project file's vocabulary: every element and attribute name of project documents, undo
// snapshots and clip fragments, spelled once for all code that writes, reads, checks or indexes them
// (the project writer and reader, the document check, the draft store, the undo history and track
// rebuilds). Names are Latin-1 constants: a QLatin1String for the stream reader and writer, compared
// with a QByteArray as they stand. The texts are the file format's own and never change
// ("animationPeroid" included).

// Element names.
namespace JNXmlTag {

// These are arrays rather than pointers, so sizeof counts the closing zero: kAudio takes 6 bytes
// for 5 letters. Being inline, each is one object however many sources include the header.
inline constexpr char kAttachments[] = "attachments";
inline constexpr char kAudio[] = "audio";
// Audio files have a list of their own beside "footages", as the service takes and returns the two
// lists separately.
inline constexpr char kAudioFootages[] = "audioFootages";
inline constexpr char kAudioFx[] = "audioFx";
inline constexpr char kAudioFxs[] = "audioFxs";
// The list around the "audio" elements. A loop that reads clips up to this end tag must compare
// the whole name: a test for the beginning "audio" would also accept the end of a single clip, of
// "audioFx" or of "audioTrack".
inline constexpr char kAudios[] = "audios";
inline constexpr char kAudioTrack[] = "audioTrack";
inline constexpr char kAudioTracks[] = "audioTracks";
// CJNTimeline::moveCaptionToTrack looks for this element in a fragment by a literal of its own, so
// the two texts have to stay equal.
inline constexpr char kCaption[] = "caption";
// Child of "compoundCaption". Because of these children a compound caption is read from the stream
// up to its end tag, while a plain caption or a sticker is read from its attributes alone.
inline constexpr char kCaptionItem[] = "captionItem";
// Also spelled as a literal in CJNTimeline::moveCompoundCaptionToTrack, which finds the written
// element by it.
inline constexpr char kCompoundCaption[] = "compoundCaption";
inline constexpr char kExprVar[] = "exprVar";
inline constexpr char kExprVarMap[] = "exprVarMap";
inline constexpr char kFootage[] = "footage";
inline constexpr char kFootages[] = "footages";
inline constexpr char kFxParam[] = "fxParam";
inline constexpr char kFxParams[] = "fxParams";
// The root of a project document. XML names are case-sensitive, so "jnproject" would be a
// different element.
inline constexpr char kJNProject[] = "JNProject";
inline constexpr char kMaskShape[] = "maskShape";
inline constexpr char kObj[] = "obj";
inline constexpr char kPositioner[] = "positioner";
// An element, with a final s; the attribute "rawVideoFx" without it is in JNXmlAttr. The compiler
// cannot tell the two apart when they are swapped, as both are character arrays.
inline constexpr char kRawVideoFxs[] = "rawVideoFxs";
// CJNTimeline::moveStickerToTrack finds the written sticker by a literal with this same text.
inline constexpr char kSticker[] = "sticker";
inline constexpr char kTimeline[] = "timeline";
inline constexpr char kTimelineVideoFx[] = "timelineVideoFx";
inline constexpr char kTimelineVideoFxs[] = "timelineVideoFxs";
inline constexpr char kTrackCaptions[] = "trackCaptions";
inline constexpr char kTrackCompoundCaptions[] = "trackCompoundCaptions";
inline constexpr char kTrackStickers[] = "trackStickers";
inline constexpr char kTrackVideoFx[] = "trackVideoFx";
inline constexpr char kTrackVideoFxs[] = "trackVideoFxs";
inline constexpr char kTransition[] = "transition";
// The last child of a "videoTrack" in the reduced form that track rebuilds use, so code reading
// such a fragment cannot count on captions or stickers after it.
inline constexpr char kTransitions[] = "transitions";
inline constexpr char kVideo[] = "video";
inline constexpr char kVideoFx[] = "videoFx";
inline constexpr char kVideoFxs[] = "videoFxs";
// Its end tag closes the clip list for readVideoClips; the clips inside are "video" elements, one
// letter shorter.
inline constexpr char kVideos[] = "videos";
inline constexpr char kVideoTrack[] = "videoTrack";
inline constexpr char kVideoTracks[] = "videoTracks";

} // namespace JNXmlTag

// Attribute names.
namespace JNXmlAttr {

inline constexpr char kA[] = "a";
inline constexpr char kAlign[] = "align";
inline constexpr char kAnchorX[] = "anchorX";
inline constexpr char kAnchorY[] = "anchorY";
inline constexpr char kAngle[] = "angle";
inline constexpr char kAnimationId[] = "animationId";
// Putting the spelling right would make it another attribute, and values stored under this one
// would no longer be found.
inline constexpr char kAnimationPeroid[] = "animationPeroid";
inline constexpr char kAvfileType[] = "avfileType";
inline constexpr char kB[] = "b";
inline constexpr char kBgBlurRadius[] = "bgBlurRadius";
inline constexpr char kBgColor[] = "bgColor";
inline constexpr char kBgImageName[] = "bgImageName";
inline constexpr char kBgImagePan[] = "bgImagePan";
inline constexpr char kBgMode[] = "bgMode";
inline constexpr char kBgRadius[] = "bgRadius";
inline constexpr char kBlankClip[] = "blankClip";
inline constexpr char kBlendingMode[] = "blendingMode";
inline constexpr char kBold[] = "bold";
inline constexpr char kCanReplace[] = "canReplace";
inline constexpr char kCenterX[] = "centerX";
inline constexpr char kCenterY[] = "centerY";
inline constexpr char kClipAffinity[] = "clipAffinity";
inline constexpr char kClipType[] = "clipType";
inline constexpr char kColor[] = "color";
inline constexpr char kContextId[] = "contextId";
inline constexpr char kCropScale[] = "cropScale";
inline constexpr char kCropTransX[] = "cropTransX";
inline constexpr char kCropTransY[] = "cropTransY";
inline constexpr char kCurvesSpeedString[] = "curvesSpeedString";
inline constexpr char kCustomSource[] = "customSource";
inline constexpr char kDefName[] = "defName";
inline constexpr char kDefType[] = "defType";
inline constexpr char kDisplayName[] = "displayName";
inline constexpr char kDuration[] = "duration";
inline constexpr char kEnableClipFreezeFrame[] = "enableClipFreezeFrame";
inline constexpr char kEndROI[] = "endROI";
inline constexpr char kExtraRotation[] = "extraRotation";
inline constexpr char kFadeInDuration[] = "fadeInDuration";
inline constexpr char kFadeOutDuration[] = "fadeOutDuration";
inline constexpr char kFont[] = "font";
inline constexpr char kFontPath[] = "fontPath";
inline constexpr char kFontSize[] = "fontSize";
inline constexpr char kFps[] = "fps";
inline constexpr char kFreezeFrameTrimPos[] = "freezeFrameTrimPos";
inline constexpr char kHorizontalFlip[] = "horizontalFlip";
inline constexpr char kId[] = "id";
inline constexpr char kInAnimationDuration[] = "inAnimationDuration";
inline constexpr char kInAnimationId[] = "inAnimationId";
// In rebuild mode a transition element is bound to the track's existing transition by this number,
// which is also its key in the map handed back.
inline constexpr char kIndex[] = "index";
// More than a position to store: in rebuild mode a clip element finds its engine clip by this
// value, so it has to match the clip's place in the engine at that time.
inline constexpr char kInPoint[] = "inPoint";
inline constexpr char kIntensity[] = "intensity";
inline constexpr char kIsIgnoreBackground[] = "isIgnoreBackground";
inline constexpr char kIsInverseRegion[] = "isInverseRegion";
inline constexpr char kIsRegional[] = "isRegional";
// Written as the integer 0 or 1, like "related", so a comparison with "true" would never match.
inline constexpr char kIsVoiceIdentified[] = "isVoiceIdentified";
inline constexpr char kItalic[] = "italic";
inline constexpr char kKeepAudioPitch[] = "keepAudioPitch";
inline constexpr char kKey[] = "key";
inline constexpr char kLastScrollBarValue[] = "lastScrollBarValue";
inline constexpr char kLastSeekPos[] = "lastSeekPos";
inline constexpr char kLetterSpacing[] = "letterSpacing";
inline constexpr char kLetterSpacingType[] = "letterSpacingType";
inline constexpr char kLineSpacing[] = "lineSpacing";
inline constexpr char kMatchMode[] = "matchMode";
inline constexpr char kMotionAnimationEnabled[] = "motionAnimationEnabled";
inline constexpr char kMotionMode[] = "motionMode";
inline constexpr char kName[] = "name";
inline constexpr char kOpacity[] = "opacity";
inline constexpr char kOutAnimationDuration[] = "outAnimationDuration";
inline constexpr char kOutAnimationId[] = "outAnimationId";
inline constexpr char kOutline[] = "outline";
inline constexpr char kOutlineColor[] = "outlineColor";
inline constexpr char kOutlineWidth[] = "outlineWidth";
inline constexpr char kOutPoint[] = "outPoint";
// The names with "package2" differ from those with "package" by a single digit, as "package2Id"
// does from "packageId"; a swap compiles and shows only in the values read back.
inline constexpr char kPackage2EffectIn[] = "package2EffectIn";
inline constexpr char kPackage2EffectOut[] = "package2EffectOut";
inline constexpr char kPackage2Id[] = "package2Id";
inline constexpr char kPackageEffectIn[] = "packageEffectIn";
inline constexpr char kPackageEffectOut[] = "packageEffectOut";
inline constexpr char kPackageId[] = "packageId";
inline constexpr char kPan[] = "pan";
inline constexpr char kPath[] = "path";
inline constexpr char kPostPackage2Id[] = "postPackage2Id";
inline constexpr char kPostPackageId[] = "postPackageId";
inline constexpr char kRawImgHeight[] = "rawImgHeight";
inline constexpr char kRawImgWidth[] = "rawImgWidth";
inline constexpr char kRawVideoFx[] = "rawVideoFx";
inline constexpr char kRegionalFeatherWidth[] = "regionalFeatherWidth";
inline constexpr char kRegionCoordinateSystemType[] = "regionCoordinateSystemType";
// Written as an integer like "isVoiceIdentified"; a caption that is moved to another track is
// written with 0 here.
inline constexpr char kRelated[] = "related";
inline constexpr char kRendererId[] = "rendererId";
inline constexpr char kResHeight[] = "resHeight";
inline constexpr char kResWidth[] = "resWidth";
inline constexpr char kRotation[] = "rotation";
inline constexpr char kRulerDuration[] = "rulerDuration";
inline constexpr char kRulerSliderValue[] = "rulerSliderValue";
inline constexpr char kSampleRate[] = "sampleRate";
inline constexpr char kScale[] = "scale";
inline constexpr char kScaleX[] = "scaleX";
inline constexpr char kScaleY[] = "scaleY";
inline constexpr char kScan[] = "scan";
inline constexpr char kShadow[] = "shadow";
inline constexpr char kShadowColor[] = "shadowColor";
inline constexpr char kShadowFeather[] = "shadowFeather";
inline constexpr char kShadowOffsetX[] = "shadowOffsetX";
inline constexpr char kShadowOffsetY[] = "shadowOffsetY";
inline constexpr char kSizeInByte[] = "sizeInByte";
inline constexpr char kSpeed[] = "speed";
inline constexpr char kSplitAudio[] = "splitAudio";
inline constexpr char kStartROI[] = "startROI";
inline constexpr char kStyleId[] = "styleId";
inline constexpr char kText[] = "text";
inline constexpr char kTranslationX[] = "translationX";
inline constexpr char kTranslationY[] = "translationY";
inline constexpr char kTrimIn[] = "trimIn";
inline constexpr char kTrimOut[] = "trimOut";
inline constexpr char kTx[] = "tx";
inline constexpr char kTy[] = "ty";
inline constexpr char kType[] = "type";
inline constexpr char kUiIndex[] = "uiIndex";
inline constexpr char kUiType[] = "uiType";
// The L is upper case. Attribute lookup compares names exactly, so asking for "underline" finds
// nothing and gives an empty value.
inline constexpr char kUnderLine[] = "underLine";
inline constexpr char kValue[] = "value";
inline constexpr char kVersion[] = "version";
inline constexpr char kVerticalFlip[] = "verticalFlip";
inline constexpr char kVerticalLayout[] = "verticalLayout";
inline constexpr char kVertices[] = "vertices";
inline constexpr char kVolume[] = "volume";
inline constexpr char kZValue[] = "zValue";

} // namespace JNXmlAttr
