#pragma once
// A curve y(x) made of keys joined by cubic Bezier segments: clip speed curves and the
// colour-remap curves of colour effects. Keys are kept in x order in a doubly linked list and
// indexed by x in a red-black tree, so lookups by position are logarithmic. Every operation accepts
// a null list and then fails softly (null, 0, −1 or false). A list has no lock: its owner
// serialises access.

#include "engine/foundation/nv_bezier.h"
#include "engine/foundation/nv_types.h"

#include <cstdint>

// One key, one heap block, owned by its list.
struct SNvKeyframeCurveKey
{
    // Index links. Keys of equal x form a run of neighbours in the list and only the first key of
    // a run is in the index; a key outside the index has its parent pointing at itself.
    SNvKeyframeCurveKey* parent;
    SNvKeyframeCurveKey* right; // greater or equal x
    SNvKeyframeCurveKey* left;  // smaller x
    bool black;

    // List links (null at the ends).
    SNvKeyframeCurveKey* next;
    SNvKeyframeCurveKey* prev;

    double x, y;
    double inX, inY;   // raw handles, as the owner set them
    double outX, outY;
    double effectiveInX, effectiveInY;   // the raw handles clamped against the neighbouring keys;
    double effectiveOutX, effectiveOutY; // evaluation, splitting and areas use these
};

class CNvKeyframeCurveList
{
public:
    static CNvKeyframeCurveList* Create();
    static void Destroy(CNvKeyframeCurveList* list);
    static void Clear(CNvKeyframeCurveList* list);
    // Clears the destination and adds every source key (point and raw handles). 0, or −1.
    static int32_t CopyKeys(const CNvKeyframeCurveList* source, CNvKeyframeCurveList* destination);

    // point, inHandle and outHandle are (x, y) pairs. The new key goes after existing keys of equal
    // x. Null for a null argument, a non-finite value or when memory runs out.
    static SNvKeyframeCurveKey* AddKey(CNvKeyframeCurveList* list, const double point[2], const double inHandle[2],
                                       const double outHandle[2]);
    // Frees the key; returns the key that followed it (or null).
    static SNvKeyframeCurveKey* RemoveKey(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* key);
    // First key whose x equals x exactly (a linear walk, for editing).
    static SNvKeyframeCurveKey* FindKeyAt(const CNvKeyframeCurveList* list, double x);
    // Start key of the segment holding x and the curve parameter there; null outside the keys.
    static SNvKeyframeCurveKey* FindSegment(const CNvKeyframeCurveList* list, double x, double* t = nullptr);

    static SNvKeyframeCurveKey* First(const CNvKeyframeCurveList* list);
    static SNvKeyframeCurveKey* Last(const CNvKeyframeCurveList* list);
    static SNvKeyframeCurveKey* Next(const CNvKeyframeCurveList* list, const SNvKeyframeCurveKey* key);
    static SNvKeyframeCurveKey* Prev(const CNvKeyframeCurveList* list, const SNvKeyframeCurveKey* key);
    static int32_t GetKeyData(const CNvKeyframeCurveList* list, const SNvKeyframeCurveKey* key,
                              SNvKeyframeCurveKeyData* data);
    static int32_t GetKeyCount(const CNvKeyframeCurveList* list);

    static double ValueAt(const CNvKeyframeCurveList* list, double x);
    static double Evaluate(const CNvKeyframeCurveList* list, double x, bool extrapolate);

    // Replaces the given raw handles (null keeps one) and recomputes the key's effective handles;
    // a keep-y flag clamps only x of that handle. 0, or −1.
    static int32_t SetKeyControlPoints(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* key, const double inHandle[2],
                                       bool keepInY, const double outHandle[2], bool keepOutY);

    // Two new lists, the curve left and right of x (strictly inside the keys); the source is unchanged.
    static bool SplitAt(const CNvKeyframeCurveList* list, double x, CNvKeyframeCurveList** left,
                        CNvKeyframeCurveList** right);

    // First key, in list order, whose x is not less than x.
    static SNvKeyframeCurveKey* LowerBound(const CNvKeyframeCurveList* list, double x);

    // Checks the list order, the links, the index membership rule and the red-black properties;
    // tests run it after every edit.
    static bool IsConsistent(const CNvKeyframeCurveList* list);

private:
    CNvKeyframeCurveList() = default;
    ~CNvKeyframeCurveList() = default;

    static SNvKeyframeCurveKey* NewKey(CNvKeyframeCurveList* list, const double point[2], const double inHandle[2],
                                       const double outHandle[2]);
    static void InsertKey(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* key);
    static void UnlinkKey(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* key);
    static void UpdateKeyHandles(SNvKeyframeCurveKey* key, bool updateIn, bool keepInY, bool updateOut, bool keepOutY);

    // Red-black index.
    static void IndexInsert(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* key);
    static void IndexErase(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* key);
    static void IndexReplace(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* old, SNvKeyframeCurveKey* replacement);
    static void RotateLeft(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* x);
    static void RotateRight(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* x);

    SNvKeyframeCurveKey* m_first = nullptr;
    SNvKeyframeCurveKey* m_last = nullptr;
    SNvKeyframeCurveKey* m_root = nullptr;
    int32_t m_count = 0;

};

// Parses the text form: parenthesised "x,y" pairs, three pairs (point, in-handle, out-handle) per
// key, anything between pairs ignored. Malformed pairs and a trailing incomplete key are dropped
// with a warning. Null for empty text.
CNvKeyframeCurveList* NvParseKeyframeCurveText(const CNvString& text);
