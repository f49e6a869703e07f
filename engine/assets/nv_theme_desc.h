/*
 * Declares the parsed form of a theme and the object that serves it. Load fills the members
 * through the Read... methods, and from then on the getters answer from them. Title, trailer,
 * clip, timeline and transition effects share one entry type with a name, settings and an
 * occurrence rule. The rule counts for clips and transitions; title, trailer and timeline filters
 * are used whatever their rule says. Effect instances are not kept here but made anew for each
 * request, in the caller's context.
 */
#pragma once
// A theme's description for one aspect ratio, read from its theme.xml: title and trailer clips with
// their filters, clip filters chosen by position, timeline filters, transitions chosen by gap,
// caption styles and music. Built once per package and ratio, then only read.

#include "engine/effects/nv_fx_param_val.h"
#include "engine/project/nv_asset_package_manager.h"

#include <QSet>
#include <unordered_map>

class QXmlStreamReader;
class CNvAppFxDesc;

struct SNvThemeOccurrenceRule
{
    int32_t kind = 0; // 0 all, 1 indices, 2 period
    // Used when kind is 1. Positions start at 0, and negative ones count from the end, so -1 is
    // the last clip or gap.
    QSet<int32_t> indices;
    // Used when kind is 2: firstIndex 1 with period 3 selects 1, 4, 7 and so on.
    int32_t firstIndex = 0;
    // Must not be 0, because matching divides by it; the XML reader turns 0 into 1.
    int32_t period = 1;
};

struct SNvThemeFilterDesc
{
    CNvByteArray name;
    // Keyed by parameter ids the effect declares, with values already converted to the declared
    // type.
    QHash<CNvByteArray, SNvFxParamVal> params;
    QHash<CNvByteArray, CNvByteArray> menus;
    SNvThemeOccurrenceRule occurrence;
};

class CNvThemeDescImpl : public CNvThemeDesc
{
public:
    CNvThemeDescImpl() = default;

    // Reads directory + "/theme.xml" for the aspect flag; effect names resolve in the context.
    bool Load(const CNvString& directory, int32_t aspectFlag, CNvProjContext* context,
              const CNvHash<CNvString, CNvString>& translations);

    bool HasTitle() const override { return m_hasTitle; }
    bool HasTrailer() const override { return m_hasTrailer; }
    // Empty unless HasTitle() is true; the trailer path follows HasTrailer() in the same way.
    CNvString GetTitleFilePath() const override { return m_titleFile; }
    CNvString GetTrailerFilePath() const override { return m_trailerFile; }
    CNvString GetTitleCaptionText() const override { return m_headCaptionText; }
    CNvString GetTrailerCaptionText() const override { return m_tailCaptionText; }
    CNvString GetCaptionStyleDescription() const override { return m_clipCaptionStyle; }
    CNvString GetTitleCaptionStyleDescription() const override { return m_headCaptionStyle; }
    CNvString GetTrailerCaptionStyleDescription() const override { return m_tailCaptionStyle; }
    CNvStringList GetMusicFiles() const override { return m_musicFiles; }
    bool IsMusicRepeatLast() const override { return m_repeatLast; }
    CNvString GetThemeDirectory() const override;
    // The project model counts gaps as (clip count - 1) and asks for gap `cutIndex`.
    CNvString GetTransition(CNvProjContext* context, int32_t lastClipIndex, int32_t cutIndex,
                            CNvAppFxInstance** instance) const override;
    // This and the three filter getters below ignore a null list.
    void GetTimelineFilters(CNvProjContext* context, InstanceList* instances) const override;
    void GetTitleFilters(CNvProjContext* context, InstanceList* instances) const override;
    void GetTrailerFilters(CNvProjContext* context, InstanceList* instances) const override;
    void GetClipFilters(CNvProjContext* context, int32_t clipIndex, int32_t clipCount,
                        InstanceList* instances) const override;

    bool IsReplace() const { return m_replace; }
    const CNvString& GetHeadCaptionStyle() const { return m_headCaptionStyle; }
    const CNvString& GetTailCaptionStyle() const { return m_tailCaptionStyle; }
    const QVector<SNvThemeFilterDesc>& ClipFilterList() const { return m_clipFilters; }
    const QVector<SNvThemeFilterDesc>& TransitionList() const { return m_transitions; }
    const QVector<SNvThemeFilterDesc>& TimelineFilterList() const { return m_timelineFilters; }
    const QVector<SNvThemeFilterDesc>& TitleFilterList() const { return m_titleFilters; }

    // Whether the entry's rule selects position i of n.
    static bool MatchesOccurrence(const SNvThemeFilterDesc& entry, uint32_t n, uint32_t i);

protected:
    // Being protected, it stops outside code from placing an object on the stack or deleting it
    // through this type.
    ~CNvThemeDescImpl() override = default;

private:
    // The reader methods share a rule: start on an element's start tag, finish on its end tag,
    // unless the document ends or breaks off first.
    void ReadTheme(QXmlStreamReader& reader);
    void ReadTitleOrTrailer(QXmlStreamReader& reader, bool title);
    void ReadEntryList(QXmlStreamReader& reader, const CNvString& endName, const char* entryName,
                       QVector<SNvThemeFilterDesc>* list);
    void ReadFilterLists(QXmlStreamReader& reader, const CNvString& endName, QVector<SNvThemeFilterDesc>* list);
    bool ReadFilter(QXmlStreamReader& reader, SNvThemeFilterDesc* entry);
    void ReadParam(QXmlStreamReader& reader, const CNvAppFxDesc* desc, SNvThemeFilterDesc* entry);
    void ReadMenu(QXmlStreamReader& reader, const CNvAppFxDesc* desc, SNvThemeFilterDesc* entry);
    void ReadMusicTrack(QXmlStreamReader& reader);
    CNvString ReadCaptionStyleFile(const CNvString& path, const CNvHash<CNvString, CNvString>& translations,
                                   CNvString* captionText) const;
    // Shared by the four filter getters; it applies no occurrence rule, so GetClipFilters selects
    // its entries beforehand.
    static void AppendFilterFx(CNvProjContext* context, const QVector<SNvThemeFilterDesc>& list,
                               InstanceList* instances);

    CNvString m_folder; // with a trailing '/'
    bool m_replace = false;
    CNvString m_titleFile;
    QVector<SNvThemeFilterDesc> m_titleFilters;
    CNvString m_trailerFile;
    QVector<SNvThemeFilterDesc> m_trailerFilters;
    // Set together with the path once that was accepted, so true means a path is stored.
    bool m_hasTitle = false;
    bool m_hasTrailer = false;
    QVector<SNvThemeFilterDesc> m_clipFilters;
    QVector<SNvThemeFilterDesc> m_timelineFilters;
    QVector<SNvThemeFilterDesc> m_transitions;
    CNvString m_headCaptionStyle;
    CNvString m_headCaptionText;
    CNvString m_tailCaptionStyle;
    CNvString m_tailCaptionText;
    // No text member goes with this style, since Load asks for caption text just for head and
    // tail.
    CNvString m_clipCaptionStyle;
    CNvStringList m_musicFiles;
    bool m_repeatLast = false;
    // While loading only.
    CNvProjContext* m_context = nullptr;
    // Element names with the loaded ratio's suffix, set in Load before parsing because ReadTheme
    // compares tags with them.
    CNvString m_names[5];
};
