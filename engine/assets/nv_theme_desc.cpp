/*
 * Parses a theme's XML into filter entries and later turns those entries into effect instances.
 * Load prepares the folder, the element names and the context, then hands one XML reader down from
 * ReadTheme to the list, filter and parameter readers; caption styles come from separate files
 * next to theme.xml. Each reader method begins on a start tag and consumes through the matching
 * end tag, which lets its caller simply carry on. The getters work from the stored entries:
 * MatchesOccurrence picks those that fit a clip or gap, and the context passed to the getter
 * creates the effects.
 */
#include "engine/assets/nv_theme_desc.h"

#include "engine/assets/nv_asset_package_metadata.h"
#include "engine/captions/nv_caption_style_info.h"
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_value_parsers.h"
#include "engine/project/nv_app_fx_desc.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_context.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

// Indexes into m_names. The order must match kNames in Load, or ReadTheme would send an element to
// the wrong reader.
enum
{
    kTitle = 0,
    kTrailer,
    kClips,
    kTimeline,
    kTransitions
};

// A path named by the theme, which must stay inside the theme folder.
CNvString ThemePath(const CNvString& folder, const CNvString& name)
{
    return NvPackageFilePath(folder, name);
}

} // namespace

// Fails on an empty directory, an unreadable theme.xml or a null context; missing caption files do
// not make it fail. Call it once per object: a second call would keep the first title and trailer
// and add to the music list.
bool CNvThemeDescImpl::Load(const CNvString& directory, int32_t aspectFlag, CNvProjContext* context,
                            const CNvHash<CNvString, CNvString>& translations)
{
    if (directory.isEmpty())
        return false;
    m_folder = directory + QLatin1Char('/');
    const CNvString suffix = NvAspectRatioSuffix(aspectFlag);
    QFile file(directory + QStringLiteral("/theme.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const CNvByteArray text = file.readAll();
    file.close();
    static const char* const kNames[5] = {"title", "trailer", "clips", "timelineFilterList", "transitionList"};
    // The suffix picks the aspect ratio. Elements written for another ratio carry a different
    // name, so ReadTheme skips them as unknown.
    for (int i = 0; i < 5; ++i)
        m_names[i] = QLatin1String(kNames[i]) + suffix;
    if (!context)
        return false;
    // ReadFilter looks effects up through this pointer, so it is set before parsing. It is cleared
    // afterwards because the getters use the context they are given.
    m_context = context;
    QXmlStreamReader reader(text);
    // atEnd() also turns true after a parse error, so the loop ends on broken XML as well.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("theme"))
            ReadTheme(reader);
        else
            reader.skipCurrentElement();
    }
    m_context = nullptr;
    m_headCaptionStyle = ReadCaptionStyleFile(directory + QStringLiteral("/head-caption-style") + suffix +
                                                  QStringLiteral(".xml"),
                                              translations, &m_headCaptionText);
    m_tailCaptionStyle = ReadCaptionStyleFile(directory + QStringLiteral("/tail-caption-style") + suffix +
                                                  QStringLiteral(".xml"),
                                              translations, &m_tailCaptionText);
    // The null argument means that no caption text is taken from the clip style, just the style
    // itself.
    m_clipCaptionStyle = ReadCaptionStyleFile(directory + QStringLiteral("/clip-caption-style") + suffix +
                                                  QStringLiteral(".xml"),
                                              translations, nullptr);
    return true;
}

CNvString CNvThemeDescImpl::GetThemeDirectory() const
{
    // Removes the slash that Load added; before Load the result is empty.
    return m_folder.endsWith(QLatin1Char('/')) ? m_folder.left(m_folder.size() - 1) : m_folder;
}

// Returns the whole file as the style description. A missing or unreadable file gives an empty
// string and leaves captionText as it was.
CNvString CNvThemeDescImpl::ReadCaptionStyleFile(const CNvString& path,
                                                 const CNvHash<CNvString, CNvString>& translations,
                                                 CNvString* captionText) const
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return CNvString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return CNvString();
    const CNvString text = QString::fromUtf8(file.readAll());
    if (captionText) {
        // The source text is both the lookup key and the fallback, so a caption without a
        // translation appears as the theme wrote it.
        const CNvString source = NvGetCaptionTextSource(text);
        *captionText = translations.value(source, source);
    }
    return text;
}

// Sends each direct child of the theme element to its reader. Order in the file does not matter,
// since no section depends on another.
void CNvThemeDescImpl::ReadTheme(QXmlStreamReader& reader)
{
    m_replace = NvStringRefToBool(reader.attributes().value(QLatin1String("replace")));
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("theme"))
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        if (name == m_names[kTitle])
            ReadTitleOrTrailer(reader, true);
        else if (name == m_names[kTrailer])
            ReadTitleOrTrailer(reader, false);
        else if (name == m_names[kClips]) {
            // A fresh list is filled and then assigned, so if the same section appears twice the
            // later one replaces the earlier. The timeline and transition sections work the same
            // way.
            QVector<SNvThemeFilterDesc> list;
            ReadFilterLists(reader, m_names[kClips], &list);
            m_clipFilters = list;
        } else if (name == m_names[kTimeline]) {
            QVector<SNvThemeFilterDesc> list;
            ReadEntryList(reader, m_names[kTimeline], "filter", &list);
            m_timelineFilters = list;
        } else if (name == m_names[kTransitions]) {
            QVector<SNvThemeFilterDesc> list;
            ReadEntryList(reader, m_names[kTransitions], "transition", &list);
            m_transitions = list;
        } else if (name == QLatin1String("musicTrack"))
            ReadMusicTrack(reader);
        else
            reader.skipCurrentElement();
    }
}

// Reads one end clip with its filters. The first accepted element wins; one whose path is refused
// leaves the flag false, so a later element can still supply the clip.
void CNvThemeDescImpl::ReadTitleOrTrailer(QXmlStreamReader& reader, bool title)
{
    bool& has = title ? m_hasTitle : m_hasTrailer;
    const CNvString file = reader.attributes().value(QLatin1String("file")).toString();
    if (has || file.isEmpty()) {
        reader.skipCurrentElement();
        return;
    }
    QVector<SNvThemeFilterDesc> list;
    // The element is consumed before its path is judged, which leaves the reader on the end tag in
    // either case.
    ReadFilterLists(reader, m_names[title ? kTitle : kTrailer], &list);
    // A clip file outside the theme folder is refused: the theme then has no such clip.
    const CNvString path = ThemePath(m_folder, file);
    if (path.isEmpty())
        return;
    has = true;
    (title ? m_titleFile : m_trailerFile) = path;
    (title ? m_titleFilters : m_trailerFilters) = list;
}

// Gathers the entries of all filterList children into one list, in file order; several such
// children are joined.
void CNvThemeDescImpl::ReadFilterLists(QXmlStreamReader& reader, const CNvString& endName,
                                       QVector<SNvThemeFilterDesc>* list)
{
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement && reader.name() == endName)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("filterList"))
            ReadEntryList(reader, QStringLiteral("filterList"), "filter", list);
        else
            reader.skipCurrentElement();
    }
}

// Appends the entries that ReadFilter accepts. Children are consumed whole, so a nested tag that
// shares endName cannot end the loop early.
void CNvThemeDescImpl::ReadEntryList(QXmlStreamReader& reader, const CNvString& endName, const char* entryName,
                                     QVector<SNvThemeFilterDesc>* list)
{
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement && reader.name() == endName)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String(entryName)) {
            SNvThemeFilterDesc entry;
            if (ReadFilter(reader, &entry))
                list->append(entry);
        } else {
            reader.skipCurrentElement();
        }
    }
}

// Reads one effect or transition entry: name, occurrence rule, then settings. False means the
// entry is to be dropped; its element has been consumed by then too, so the list goes on with the
// next one.
bool CNvThemeDescImpl::ReadFilter(QXmlStreamReader& reader, SNvThemeFilterDesc* entry)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    const CNvString name = attributes.value(QLatin1String("name")).toString();
    if (name.isEmpty()) {
        reader.skipCurrentElement();
        return false;
    }
    entry->name = name.toLatin1();
    CNvAppFxDesc* desc = m_context->GetVideoAppFxDesc(entry->name);
    // "None" in any letter case is kept without a description. It still takes part in occurrence
    // matching, but its param and menu children are skipped because there is nothing to check them
    // against.
    if (!desc && name.compare(QLatin1String("None"), Qt::CaseInsensitive) != 0) {
        NvError() << "Unknown video App FX " << name;
        reader.skipCurrentElement();
        return false;
    }
    const QStringRef occurrence = attributes.value(QLatin1String("occurrence"));
    // Any other occurrence value, or none, leaves kind at 0, which matches every position.
    if (occurrence == QLatin1String("indices")) {
        entry->occurrence.kind = 1;
        for (const QString& part :
             attributes.value(QLatin1String("indices")).toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
            entry->occurrence.indices.insert(part.toInt());
    } else if (occurrence == QLatin1String("period")) {
        entry->occurrence.kind = 2;
        entry->occurrence.firstIndex = attributes.value(QLatin1String("firstIndex")).toInt();
        entry->occurrence.period = attributes.value(QLatin1String("period")).toInt();
        // A missing period also reads as 0. Making it 1 avoids a division by zero in
        // MatchesOccurrence and selects every position from firstIndex on.
        if (entry->occurrence.period == 0)
            entry->occurrence.period = 1;
    }
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // No name check is needed: children consume their own end tags, so the first one seen here
        // closes this entry.
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (desc && reader.name() == QLatin1String("param"))
            ReadParam(reader, desc, entry);
        else if (desc && reader.name() == QLatin1String("menu"))
            ReadMenu(reader, desc, entry);
        else
            reader.skipCurrentElement();
    }
    return true;
}

// Stores one parameter if the effect declares its id and no earlier value was stored for it. The
// effect's declared type decides how the text is read, not the XML: "2.5" for a float parameter
// becomes the number, for a string parameter it stays text.
void CNvThemeDescImpl::ReadParam(QXmlStreamReader& reader, const CNvAppFxDesc* desc, SNvThemeFilterDesc* entry)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    const CNvByteArray id = attributes.value(QLatin1String("id")).toLatin1();
    SNvAppFxParamInfo info;
    if (!id.isEmpty() && desc->GetParamDesc(id, &info) && !entry->params.contains(id)) {
        const QStringRef value = attributes.value(QLatin1String("value"));
        SNvFxParamVal parsed;
        switch (info.def.type) {
        case NV_FX_PARAM_TYPE_INT: parsed = SNvFxParamVal::Int(value.toInt()); break;
        case NV_FX_PARAM_TYPE_FLOAT: parsed = SNvFxParamVal::Float(value.toDouble()); break;
        case NV_FX_PARAM_TYPE_BOOL: parsed = SNvFxParamVal::Bool(NvStringRefToBool(value)); break;
        case NV_FX_PARAM_TYPE_STRING:
            if (NvStringRefToBool(attributes.value(QLatin1String("isPath")))) {
                // A path value stays inside the theme folder; outside it, the parameter is empty.
                parsed = SNvFxParamVal::String(ThemePath(m_folder, value.toString()));
            } else {
                parsed = SNvFxParamVal::String(value.toString());
            }
            break;
        case NV_FX_PARAM_TYPE_COLOR: {
            const SNvColor c = NvStringRefToColor(value);
            parsed = SNvFxParamVal::Color(c.r, c.g, c.b, c.a);
            break;
        }
        case NV_FX_PARAM_TYPE_POSITION2D: {
            const SNvVec2f v = NvStringRefToVec2(value);
            parsed = SNvFxParamVal::Position2D(v.x, v.y);
            break;
        }
        case NV_FX_PARAM_TYPE_POSITION3D: {
            const SNvVec3f v = NvStringRefToVec3(value);
            parsed = SNvFxParamVal::Position3D(v.x, v.y, v.z);
            break;
        }
        default: break;
        }
        // A type without a case above never assigns parsed; the check keeps values that are not
        // valid out of the entry.
        if (parsed.IsValid())
            entry->params.insert(id, parsed);
    }
    // Runs for refused parameters as well, since ReadFilter counts on the end tag being consumed.
    reader.skipCurrentElement();
}

void CNvThemeDescImpl::ReadMenu(QXmlStreamReader& reader, const CNvAppFxDesc* desc, SNvThemeFilterDesc* entry)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    const CNvByteArray id = attributes.value(QLatin1String("id")).toLatin1();
    SNvAppFxMenuInfo info;
    if (!id.isEmpty() && desc->GetMenuDesc(id, &info) && !entry->menus.contains(id)) {
        const CNvByteArray value = attributes.value(QLatin1String("value")).toLatin1();
        // A choice is stored only if the effect's menu lists it; otherwise the entry has no
        // setting for this menu.
        for (const SNvAppFxMenuItem& item : info.items)
            if (item.id == value) {
                entry->menus.insert(id, value);
                break;
            }
    }
    reader.skipCurrentElement();
}

// Collects music paths in file order, repeats included. A refused path drops that one file, and
// the others stay.
void CNvThemeDescImpl::ReadMusicTrack(QXmlStreamReader& reader)
{
    m_repeatLast = NvStringRefToBool(reader.attributes().value(QLatin1String("repeatLast")));
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("musicTrack"))
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("music")) {
            const CNvString file = reader.attributes().value(QLatin1String("file")).toString();
            if (!file.isEmpty()) {
                const CNvString path = ThemePath(m_folder, file);
                if (!path.isEmpty())
                    m_musicFiles.append(path);
            }
        }
        reader.skipCurrentElement();
    }
}

// Decides whether an entry applies to position i of n, counted from 0. An index outside the range
// matches no rule, not even kind 0.
bool CNvThemeDescImpl::MatchesOccurrence(const SNvThemeFilterDesc& entry, uint32_t n, uint32_t i)
{
    if (i >= n)
        return false;
    const SNvThemeOccurrenceRule& rule = entry.occurrence;
    if (rule.kind == 1) {
        if (rule.indices.isEmpty())
            return false;
        // The second test counts from the end. For n = 5 and i = 4, i - n wraps to 4294967295,
        // which converts to -1, so an index of -1 means the last position.
        return rule.indices.contains(int32_t(i)) || rule.indices.contains(int32_t(i - n));
    }
    if (rule.kind == 2) {
        // This test must come before the subtraction, which would wrap for a smaller i. With
        // firstIndex 1 and period 3, positions 1, 4 and 7 match: (4 - 1) % 3 is 0.
        if (i < uint32_t(rule.firstIndex))
            return false;
        return (i - uint32_t(rule.firstIndex)) % uint32_t(rule.period) == 0;
    }
    return true;
}

// Creates the effects in list order and gives them their stored settings. An entry for which the
// context makes no instance is skipped, so the result can be shorter than the list.
void CNvThemeDescImpl::AppendFilterFx(CNvProjContext* context, const QVector<SNvThemeFilterDesc>& list,
                                      InstanceList* instances)
{
    for (const SNvThemeFilterDesc& entry : list) {
        CNvAppFxInstance* made = context->CreateVideoAppFxInstance(entry.name.constData());
        if (!made)
            continue;
        CNvComPtr<CNvAppFxInstance> instance = CNvComPtr<CNvAppFxInstance>::Adopt(made);
        for (auto it = entry.params.begin(); it != entry.params.end(); ++it)
            instance->SetParamValueByName(it.key(), it.value());
        for (auto it = entry.menus.begin(); it != entry.menus.end(); ++it)
            instance->SetParamMenu(it.key(), it.value());
        instances->append(instance);
    }
}

void CNvThemeDescImpl::GetTitleFilters(CNvProjContext* context, InstanceList* instances) const
{
    if (!instances)
        return;
    if (!context || !m_hasTitle) {
        instances->clear();
        return;
    }
    // Adds to what the list already holds; the list is cleared just on the early exit above.
    // Callers who want the title's effects alone pass an empty list.
    AppendFilterFx(context, m_titleFilters, instances);
}

void CNvThemeDescImpl::GetTrailerFilters(CNvProjContext* context, InstanceList* instances) const
{
    if (!instances)
        return;
    if (!context || !m_hasTrailer) {
        instances->clear();
        return;
    }
    AppendFilterFx(context, m_trailerFilters, instances);
}

void CNvThemeDescImpl::GetTimelineFilters(CNvProjContext* context, InstanceList* instances) const
{
    if (!instances)
        return;
    if (!context || m_timelineFilters.isEmpty()) {
        instances->clear();
        return;
    }
    AppendFilterFx(context, m_timelineFilters, instances);
}

void CNvThemeDescImpl::GetClipFilters(CNvProjContext* context, int32_t clipIndex, int32_t clipCount,
                                      InstanceList* instances) const
{
    if (!instances)
        return;
    const uint32_t n = uint32_t(clipCount);
    // A negative index becomes a very large number, so the single test i >= n rejects it too: with
    // 5 clips, -1 turns into 4294967295.
    const uint32_t i = uint32_t(clipIndex);
    if (!context || n == 0 || i >= n || m_clipFilters.isEmpty()) {
        instances->clear();
        return;
    }
    QVector<SNvThemeFilterDesc> matching;
    for (const SNvThemeFilterDesc& entry : m_clipFilters)
        if (MatchesOccurrence(entry, n, i))
            matching.append(entry);
    AppendFilterFx(context, matching, instances);
}

// Picks one transition for a gap and returns its name, or an empty string when no entry matches.
// Here n counts gaps: 4 clips give lastClipIndex 3 and cuts 0 to 2, so an index rule of -1 means
// cut 2.
CNvString CNvThemeDescImpl::GetTransition(CNvProjContext* context, int32_t lastClipIndex, int32_t cutIndex,
                                          CNvAppFxInstance** instance) const
{
    if (!instance)
        return CNvString();
    *instance = nullptr;
    const uint32_t n = uint32_t(lastClipIndex);
    const uint32_t i = uint32_t(cutIndex);
    if (!context || n == 0 || i >= n)
        return CNvString();
    const SNvThemeFilterDesc* chosen = nullptr;
    int priority = 0;
    for (const SNvThemeFilterDesc& entry : m_transitions) {
        if (!MatchesOccurrence(entry, n, i))
            continue;
        // The more specific rule wins: listed indices over a period, a period over "all". If cut 2
        // of 3 matches "all" (100), a period of 2 from 0 (200) and index -1 (300), the last is
        // chosen.
        const int p = entry.occurrence.kind == 1 ? 300 : entry.occurrence.kind == 2 ? 200 : 100;
        // The strict comparison lets the earlier entry win among rules of the same kind.
        if (p > priority) {
            priority = p;
            chosen = &entry;
        }
    }
    if (!chosen)
        return CNvString();
    CNvAppFxInstance* made = context->CreateVideoAppFxInstance(chosen->name.constData());
    // The name is returned even if no instance could be made, so callers must check the pointer
    // separately. Nothing here releases a made instance; it is handed to the caller as a raw
    // pointer.
    if (made) {
        for (auto it = chosen->params.begin(); it != chosen->params.end(); ++it)
            made->SetParamValueByName(it.key(), it.value());
        for (auto it = chosen->menus.begin(); it != chosen->menus.end(); ++it)
            made->SetParamMenu(it.key(), it.value());
    }
    *instance = made;
    return QString::fromLatin1(chosen->name);
}
