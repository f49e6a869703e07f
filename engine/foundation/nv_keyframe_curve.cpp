/*
 * Holds a curve as keys sorted by x, each joined to the next by a cubic Bezier segment, and
 * evaluates, edits, splits and parses such curves. A doubly linked list owns the keys, while a
 * red-black tree threaded through the same keys indexes the first key of each run of equal x.
 * Insertion and removal change both structures and then recompute the effective handles they
 * affect. Evaluation and splitting read those effective handles, not the requested ones.
 */
#include "engine/foundation/nv_keyframe_curve.h"

#include "engine/foundation/nv_log.h"

#include <QStringRef>
#include <cmath>
#include <new>

namespace {

inline bool IsFinite2(const double v[2]) { return std::isfinite(v[0]) && std::isfinite(v[1]); }

// A key that follows another of the same x is left out of the tree and marked by being its own
// parent. The root has a null parent, so the two states cannot be confused.
inline bool InIndex(const SNvKeyframeCurveKey* key) { return key->parent != key; }

// Null leaves count as black, so the balancing code can ask about a child or an uncle that does
// not exist.
inline bool IsBlack(const SNvKeyframeCurveKey* key) { return !key || key->black; }

} // namespace

CNvKeyframeCurveList* CNvKeyframeCurveList::Create() { return new (std::nothrow) CNvKeyframeCurveList(); }

void CNvKeyframeCurveList::Destroy(CNvKeyframeCurveList* list)
{
    if (!list)
        return;
    Clear(list);
    delete list;
}

// Walks the linked list and not the tree, because keys that repeat an x are missing from the tree.
// Every key pointer handed out earlier is dangling afterwards.
void CNvKeyframeCurveList::Clear(CNvKeyframeCurveList* list)
{
    if (!list)
        return;
    SNvKeyframeCurveKey* key = list->m_first;
    while (key) {
        // Read before the delete, since the link lives inside the key.
        SNvKeyframeCurveKey* next = key->next;
        delete key;
        key = next;
    }
    list->m_first = list->m_last = list->m_root = nullptr;
    list->m_count = 0;
}

// Replaces whatever the destination held. When a key cannot be added the result is -1 and the
// destination keeps the keys copied so far.
int32_t CNvKeyframeCurveList::CopyKeys(const CNvKeyframeCurveList* source, CNvKeyframeCurveList* destination)
{
    if (!source || !destination)
        return -1;
    // Without this check the Clear below would destroy the source.
    if (source == destination)
        return 0;
    Clear(destination);
    // Copies the requested handles; the effective ones are worked out again as each key is
    // inserted. Going in list order also preserves the order within a run of equal x, because a
    // new key joins the end of its run.
    for (const SNvKeyframeCurveKey* key = source->m_first; key; key = key->next) {
        const double point[2] = {key->x, key->y};
        const double in[2] = {key->inX, key->inY};
        const double out[2] = {key->outX, key->outY};
        if (!AddKey(destination, point, in, out))
            return -1;
    }
    return 0;
}

SNvKeyframeCurveKey* CNvKeyframeCurveList::AddKey(CNvKeyframeCurveList* list, const double point[2],
                                                  const double inHandle[2], const double outHandle[2])
{
    if (!list || !point || !inHandle || !outHandle)
        return nullptr;
    // A NaN position would break the ordering every lookup relies on.
    if (!IsFinite2(point) || !IsFinite2(inHandle) || !IsFinite2(outHandle)) {
        NvError() << "A keyframe curve key with a non-finite coordinate is refused.";
        return nullptr;
    }
    return NewKey(list, point, inHandle, outHandle);
}

// Expects finite coordinates, which AddKey has checked. The effective handles start as the
// requested ones, and InsertKey limits them once the neighbours are known. The list owns the
// returned key; null means that the allocation failed and the list is unchanged.
SNvKeyframeCurveKey* CNvKeyframeCurveList::NewKey(CNvKeyframeCurveList* list, const double point[2],
                                                  const double inHandle[2], const double outHandle[2])
{
    SNvKeyframeCurveKey* key = new (std::nothrow) SNvKeyframeCurveKey();
    if (!key)
        return nullptr;
    key->x = point[0];
    key->y = point[1];
    key->inX = inHandle[0];
    key->inY = inHandle[1];
    key->outX = outHandle[0];
    key->outY = outHandle[1];
    key->effectiveInX = key->inX;
    key->effectiveInY = key->inY;
    key->effectiveOutX = key->outX;
    key->effectiveOutY = key->outY;
    InsertKey(list, key);
    return key;
}

// Returns the following key so that a caller can remove keys while walking the list. The key must
// belong to this list, which is not checked.
SNvKeyframeCurveKey* CNvKeyframeCurveList::RemoveKey(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* key)
{
    if (!list || !key)
        return nullptr;
    // Saved first because UnlinkKey clears the key's own links.
    SNvKeyframeCurveKey* next = key->next;
    UnlinkKey(list, key);
    delete key;
    return next;
}

// Linear walk with an exact comparison; of several keys at the same x it returns the first.
SNvKeyframeCurveKey* CNvKeyframeCurveList::FindKeyAt(const CNvKeyframeCurveList* list, double x)
{
    if (!list)
        return nullptr;
    for (SNvKeyframeCurveKey* key = list->m_first; key; key = key->next) {
        if (key->x == x)
            return key;
    }
    return nullptr;
}

SNvKeyframeCurveKey* CNvKeyframeCurveList::First(const CNvKeyframeCurveList* list)
{
    return list ? list->m_first : nullptr;
}

SNvKeyframeCurveKey* CNvKeyframeCurveList::Last(const CNvKeyframeCurveList* list)
{
    return list ? list->m_last : nullptr;
}

SNvKeyframeCurveKey* CNvKeyframeCurveList::Next(const CNvKeyframeCurveList* list, const SNvKeyframeCurveKey* key)
{
    return list && key ? key->next : nullptr;
}

SNvKeyframeCurveKey* CNvKeyframeCurveList::Prev(const CNvKeyframeCurveList* list, const SNvKeyframeCurveKey* key)
{
    return list && key ? key->prev : nullptr;
}

int32_t CNvKeyframeCurveList::GetKeyData(const CNvKeyframeCurveList* list, const SNvKeyframeCurveKey* key,
                                         SNvKeyframeCurveKeyData* data)
{
    if (!list || !key || !data)
        return -1;
    *data = {key->x,          key->y,          key->inX,         key->inY,          key->outX,
             key->outY,       key->effectiveInX, key->effectiveInY, key->effectiveOutX, key->effectiveOutY};
    return 0;
}

int32_t CNvKeyframeCurveList::GetKeyCount(const CNvKeyframeCurveList* list) { return list ? list->m_count : 0; }

// Finds the first key whose x is not less than the given one, or null when all are less. As the
// tree holds only the first key of each run, the result always starts its run, and its prev is the
// last key with a smaller x. With keys at 0, 5, 5 and 9, a search for 5 gives the first 5, and a
// search for 6 gives 9, whose prev is the second 5.
SNvKeyframeCurveKey* CNvKeyframeCurveList::LowerBound(const CNvKeyframeCurveList* list, double x)
{
    if (!list)
        return nullptr;
    SNvKeyframeCurveKey* node = list->m_root;
    SNvKeyframeCurveKey* found = nullptr;
    while (node) {
        if (node->x < x) {
            node = node->right;
        } else {
            // A candidate; only the left subtree can hold a smaller x that still qualifies.
            found = node;
            node = node->left;
        }
    }
    return found;
}

double CNvKeyframeCurveList::ValueAt(const CNvKeyframeCurveList* list, double x)
{
    return list ? Evaluate(list, x, false) : 0;
}

namespace {

// The values are filled in by position, so their order has to follow the fields of the struct.
SNvKeyframeCurveKeyData DataOf(const SNvKeyframeCurveKey* key)
{
    return {key->x,          key->y,          key->inX,         key->inY,          key->outX,
            key->outY,       key->effectiveInX, key->effectiveInY, key->effectiveOutX, key->effectiveOutY};
}

} // namespace

// Outside the keys the curve holds the end value or, with extrapolate, continues along the tangent
// of the end handle. At an x shared by several keys the value is that of the first, while just
// right of it the segment starts from the last, which lets a curve jump.
double CNvKeyframeCurveList::Evaluate(const CNvKeyframeCurveList* list, double x, bool extrapolate)
{
    if (!list || list->m_count == 0)
        return 0;
    const SNvKeyframeCurveKey* first = list->m_first;
    // One key has no segment and therefore no slope, so it gives a constant even when
    // extrapolating.
    if (list->m_count == 1)
        return first->y;
    if (x < first->x) {
        // A handle straight above or below its key (same x) gives no slope: the curve stays flat.
        if (!extrapolate || first->effectiveOutX == first->x)
            return first->y;
        // The first key's out-handle sets the slope. For a key at (0, 1) with its handle at (2, 3)
        // the slope is 1, so x = -2 gives -1.
        return first->y + (first->effectiveOutY - first->y) / (first->effectiveOutX - first->x) * (x - first->x);
    }
    const SNvKeyframeCurveKey* last = list->m_last;
    if (x > last->x) {
        if (!extrapolate || last->effectiveInX == last->x)
            return last->y;
        // Mirrors the left side with the last key's in-handle: a key at (10, 5) with its handle at
        // (8, 4) has slope 0.5, so x = 14 gives 7.
        return last->y + (last->y - last->effectiveInY) / (last->x - last->effectiveInX) * (x - last->x);
    }
    const SNvKeyframeCurveKey* r = LowerBound(list, x);
    if (!r) // x is NaN
        return first->y;
    // A NaN x arrives here too: every comparison with it is false, so LowerBound runs left to the
    // first key, which has no prev.
    if (r->x == x || !r->prev)
        return r->y;
    return NvEvaluateKeyframeSegment(DataOf(r->prev), DataOf(r), x);
}

// Returns the key that starts the segment containing x and, if t is given, the curve parameter
// there. The parameter is not the fraction of the distance in x, because the handles bend x as
// well as y. Null means that x is outside the keys or that there are fewer than two.
SNvKeyframeCurveKey* CNvKeyframeCurveList::FindSegment(const CNvKeyframeCurveList* list, double x, double* t)
{
    if (!list || list->m_count < 2)
        return nullptr;
    // Written as a negated range test so that a NaN x is refused as well.
    if (!(x >= list->m_first->x && x <= list->m_last->x))
        return nullptr;
    SNvKeyframeCurveKey* r = LowerBound(list, x);
    if (!r)
        return nullptr;
    // Only an x equal to that of the first key gets here, so the first segment is reported at its
    // start.
    if (!r->prev) {
        if (t)
            *t = 0;
        return r;
    }
    // An inner key ends one segment and starts another; the earlier segment is chosen, with its
    // end as the parameter.
    if (r->x == x) {
        if (t)
            *t = 1;
        return r->prev;
    }
    SNvKeyframeCurveKey* s = r->prev;
    // Only the x coordinates matter for finding the parameter: the key, its out-handle, the next
    // key's in-handle and the next key.
    const SNvCubicBezier1D xr{s->x, s->effectiveOutX, r->effectiveInX, r->x};
    double roots[3];
    double param;
    if (xr.SolveForValue(x, roots) > 0)
        param = roots[0];
    else
        param = (x - s->x <= r->x - x) ? 0 : 1;
    if (t)
        *t = param;
    return s;
}

// A null handle leaves that side as it is, but at least one must be given. Only this key is
// recomputed, since the limits on a neighbour's handles depend on key positions and not on
// handles.
int32_t CNvKeyframeCurveList::SetKeyControlPoints(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* key,
                                                  const double inHandle[2], bool keepInY, const double outHandle[2],
                                                  bool keepOutY)
{
    if (!list || !key || (!inHandle && !outHandle))
        return -1;
    // Both handles are checked before either is stored, so a refused call changes nothing.
    if ((inHandle && !IsFinite2(inHandle)) || (outHandle && !IsFinite2(outHandle))) {
        NvError() << "A keyframe curve handle with a non-finite coordinate is refused.";
        return -1;
    }
    if (inHandle) {
        key->inX = inHandle[0];
        key->inY = inHandle[1];
    }
    if (outHandle) {
        key->outX = outHandle[0];
        key->outY = outHandle[1];
    }
    UpdateKeyHandles(key, inHandle != nullptr, keepInY, outHandle != nullptr, keepOutY);
    return 0;
}

// Derives the effective handles from the requested ones, which stay untouched, so a handle grows
// back when the neighbour that shortened it goes away. Keeping both inner control points between
// the two keys makes x never decrease along a segment, so it cannot fold back over itself. The
// keep flags are not stored in the key: insertion and removal pass false when they recompute a
// neighbour.
void CNvKeyframeCurveList::UpdateKeyHandles(SNvKeyframeCurveKey* k, bool updateIn, bool keepInY, bool updateOut,
                                            bool keepOutY)
{
    if (updateIn) {
        k->effectiveInX = k->inX;
        k->effectiveInY = k->inY;
        if (k->x >= k->inX) {
            // Left of the key: shortened to end at the previous key, keeping its direction.
            const SNvKeyframeCurveKey* p = k->prev;
            if (p && k->inX < p->x) {
                const double d = p->x;
                k->effectiveInX = d;
                // Scales y by the share of the handle's width that remains. For a key at (10, 0)
                // with an in-handle at (-10, 20) and the previous key at x = 0, half the width
                // remains and the handle becomes (0, 10). The divisor is positive because inX is
                // less than p->x, which is at most k->x. With keepInY the requested height stays
                // and the direction changes.
                if (!keepInY)
                    k->effectiveInY = k->y + (k->inY - k->y) * (k->x - d) / (k->x - k->inX);
            }
        } else if (k->inX > k->x) {
            // An in-handle right of its key would make x run backwards: it collapses onto the key.
            k->effectiveInX = k->x;
            if (!keepInY)
                k->effectiveInY = k->y;
        }
    }
    if (updateOut) {
        k->effectiveOutX = k->outX;
        k->effectiveOutY = k->outY;
        if (k->outX >= k->x) {
            const SNvKeyframeCurveKey* n = k->next;
            // The same limit on the right: a key at (0, 0) with an out-handle at (20, 10) and the
            // next key at x = 10 gets an effective handle at (10, 5).
            if (n && k->outX > n->x) {
                const double d = n->x;
                k->effectiveOutX = d;
                if (!keepOutY)
                    k->effectiveOutY = k->y + (k->outY - k->y) * (d - k->x) / (k->outX - k->x);
            }
        } else if (k->outX < k->x) {
            // Left of its key, the out-handle would also turn x backwards, so it collapses onto
            // the key.
            k->effectiveOutX = k->x;
            if (!keepOutY)
                k->effectiveOutY = k->y;
        }
    }
}

// Links a key into the list by x and, if its x is new, into the tree. Ownership passes to the
// list. The x must not be NaN, and it must not be changed while the key is linked, as both
// structures depend on it.
void CNvKeyframeCurveList::InsertKey(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* key)
{
    key->left = key->right = nullptr;
    key->black = false;
    if (!list->m_first) {
        key->parent = nullptr;
        key->black = true;
        key->next = key->prev = nullptr;
        list->m_root = key;
        list->m_first = list->m_last = key;
    } else {
        // Searched before the tree changes; the result is either the run to join or the key to
        // insert before.
        SNvKeyframeCurveKey* q = LowerBound(list, key->x);
        if (q && q->x == key->x) {
            // Joins the end of the run of equal x and stays out of the index.
            SNvKeyframeCurveKey* end = q;
            while (end->next && end->next->x == key->x)
                end = end->next;
            key->parent = key;
            key->prev = end;
            key->next = end->next;
            if (end->next)
                end->next->prev = key;
            else
                list->m_last = key;
            end->next = key;
        } else {
            // Balancing relinks keys but never moves them in memory, so q is still the list
            // successor afterwards.
            IndexInsert(list, key);
            if (q) {
                key->next = q;
                key->prev = q->prev;
                if (q->prev)
                    q->prev->next = key;
                else
                    list->m_first = key;
                q->prev = key;
            } else {
                // No key has an x as large as the new one, so it goes to the end of the list.
                key->next = nullptr;
                key->prev = list->m_last;
                list->m_last->next = key;
                list->m_last = key;
            }
        }
    }
    // Runs after linking because the limits are read through prev and next. Of the neighbours only
    // the sides facing the new key can change: the out-handle before it and the in-handle after
    // it.
    if (key->prev)
        UpdateKeyHandles(key->prev, false, false, true, false);
    if (key->next)
        UpdateKeyHandles(key->next, true, false, false, false);
    UpdateKeyHandles(key, true, false, true, false);
    ++list->m_count;
}

// Takes the key out of both structures without freeing it, which RemoveKey does afterwards.
void CNvKeyframeCurveList::UnlinkKey(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* key)
{
    SNvKeyframeCurveKey* prev = key->prev;
    SNvKeyframeCurveKey* next = key->next;
    if (InIndex(key)) {
        // When the first key of a run goes, the next key of the run takes over its tree node. The
        // x is the same, so neither the order nor the balance changes.
        if (next && next->x == key->x)
            IndexReplace(list, key, next);
        else
            IndexErase(list, key);
    }
    if (prev)
        prev->next = next;
    else
        list->m_first = next;
    if (next)
        next->prev = prev;
    else
        list->m_last = prev;
    key->next = key->prev = nullptr;
    // Marks the key as outside the index again.
    key->parent = key;
    // With the key gone the neighbours face each other, so their handles may reach further than
    // before.
    if (prev)
        UpdateKeyHandles(prev, false, false, true, false);
    if (next)
        UpdateKeyHandles(next, true, false, false, false);
    --list->m_count;
}

// ---- red-black index ----

void CNvKeyframeCurveList::RotateLeft(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* x)
{
    // The right child must exist. It moves up into the place of x, and its left subtree, whose
    // keys lie between the two, becomes the right subtree of x, so the order by x is kept.
    SNvKeyframeCurveKey* y = x->right;
    x->right = y->left;
    if (y->left)
        y->left->parent = x;
    y->parent = x->parent;
    if (!x->parent)
        list->m_root = y;
    else if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
}

void CNvKeyframeCurveList::RotateRight(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* x)
{
    // The mirror image; here the left child must exist.
    SNvKeyframeCurveKey* y = x->left;
    x->left = y->right;
    if (y->right)
        y->right->parent = x;
    y->parent = x->parent;
    if (!x->parent)
        list->m_root = y;
    else if (x == x->parent->right)
        x->parent->right = y;
    else
        x->parent->left = y;
    y->right = x;
    x->parent = y;
}

// Expects an x not yet in the tree, which InsertKey ensures. The key goes in as a red leaf, which
// leaves the number of black nodes on each path unchanged, so the only rule that may need repair
// is that a red node has no red child.
void CNvKeyframeCurveList::IndexInsert(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* z)
{
    SNvKeyframeCurveKey* parent = nullptr;
    SNvKeyframeCurveKey* node = list->m_root;
    while (node) {
        parent = node;
        node = z->x < node->x ? node->left : node->right;
    }
    z->parent = parent;
    z->left = z->right = nullptr;
    z->black = false;
    if (!parent)
        list->m_root = z;
    else if (z->x < parent->x)
        parent->left = z;
    else
        parent->right = z;

    while (z->parent && !z->parent->black) {
        SNvKeyframeCurveKey* p = z->parent;
        SNvKeyframeCurveKey* g = p->parent; // exists: a red node is never the root
        if (p == g->left) {
            SNvKeyframeCurveKey* uncle = g->right;
            // With a red uncle recolouring is enough: the black moves from the grandparent to both
            // of its children, and the check resumes at the grandparent, now red.
            if (!IsBlack(uncle)) {
                p->black = true;
                uncle->black = true;
                g->black = false;
                z = g;
            } else {
                // An inner grandchild is first turned outward so that the single rotation below
                // can finish. Inserting 1, 2 and 3 needs only that last rotation: 2 becomes the
                // black root with 1 and 3 red beneath it.
                if (z == p->right) {
                    z = p;
                    RotateLeft(list, z);
                    p = z->parent;
                }
                p->black = true;
                g->black = false;
                RotateRight(list, g);
            }
        } else {
            SNvKeyframeCurveKey* uncle = g->left;
            if (!IsBlack(uncle)) {
                p->black = true;
                uncle->black = true;
                g->black = false;
                z = g;
            } else {
                if (z == p->left) {
                    z = p;
                    RotateRight(list, z);
                    p = z->parent;
                }
                p->black = true;
                g->black = false;
                RotateLeft(list, g);
            }
        }
    }
    // Recolouring may have reached the root and made it red; blackening it adds one to every path
    // alike.
    list->m_root->black = true;
}

// Hands the tree position and colour of one key to another with the same x. Assigning the parent
// also ends the replacement's state of being its own parent, which puts it in the index.
void CNvKeyframeCurveList::IndexReplace(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* old,
                                        SNvKeyframeCurveKey* replacement)
{
    replacement->parent = old->parent;
    replacement->left = old->left;
    replacement->right = old->right;
    replacement->black = old->black;
    if (!old->parent)
        list->m_root = replacement;
    else if (old->parent->left == old)
        old->parent->left = replacement;
    else
        old->parent->right = replacement;
    if (old->left)
        old->left->parent = replacement;
    if (old->right)
        old->right->parent = replacement;
}

void CNvKeyframeCurveList::IndexErase(CNvKeyframeCurveList* list, SNvKeyframeCurveKey* z)
{
    // Standard red-black deletion with null leaves: x is the node that moves into the removed
    // position (maybe null) and xParent its parent.
    SNvKeyframeCurveKey* x;
    // Tracked separately because x may be null and then has no parent link to follow.
    SNvKeyframeCurveKey* xParent;
    bool removedBlack;
    // With at most one child, that child or null moves straight into the place of z.
    if (!z->left || !z->right) {
        x = z->left ? z->left : z->right;
        xParent = z->parent;
        removedBlack = z->black;
        if (x)
            x->parent = z->parent;
        if (!z->parent)
            list->m_root = x;
        else if (z->parent->left == z)
            z->parent->left = x;
        else
            z->parent->right = x;
    } else {
        // The successor y (leftmost of the right subtree) takes z's place and colour.
        SNvKeyframeCurveKey* y = z->right;
        while (y->left)
            y = y->left;
        removedBlack = y->black;
        x = y->right;
        // The successor is itself the child of z and moves up with its right subtree, so it
        // becomes the parent of x.
        if (y->parent == z) {
            xParent = y;
        } else {
            xParent = y->parent;
            y->parent->left = x;
            if (x)
                x->parent = y->parent;
            y->right = z->right;
            z->right->parent = y;
        }
        y->left = z->left;
        z->left->parent = y;
        y->parent = z->parent;
        if (!z->parent)
            list->m_root = y;
        else if (z->parent->left == z)
            z->parent->left = y;
        else
            z->parent->right = y;
        y->black = z->black;
    }

    // Losing a red node leaves the black counts intact, so only a removed black one needs repair.
    if (removedBlack) {
        // Paths through x are one black node short. A red x ends the loop and is blackened below,
        // which makes up the missing one; at the root the shortage applies to all paths and no
        // longer matters. The sibling w cannot be null, since its side has more black nodes.
        while (x != list->m_root && IsBlack(x)) {
            if (x == xParent->left) {
                SNvKeyframeCurveKey* w = xParent->right;
                // A red sibling is rotated up, which gives x a black sibling and leads to one of
                // the cases below.
                if (!w->black) {
                    w->black = true;
                    xParent->black = false;
                    RotateLeft(list, xParent);
                    w = xParent->right;
                }
                // Turning the sibling red takes a black node from its side as well, so the
                // shortage moves up to the parent. Removing 1 from a tree of black 1, 2 and 3
                // makes 3 red and ends at the root 2.
                if (IsBlack(w->left) && IsBlack(w->right)) {
                    w->black = false;
                    x = xParent;
                    xParent = x->parent;
                } else {
                    // Only the inner nephew is red; this rotation puts a red node on the outer
                    // side, where the final step needs it.
                    if (IsBlack(w->right)) {
                        w->left->black = true;
                        w->black = false;
                        RotateRight(list, w);
                        w = xParent->right;
                    }
                    // The sibling takes over the parent's colour, and the blackened parent rotates
                    // down to the side of x, supplying its missing black node.
                    w->black = xParent->black;
                    xParent->black = true;
                    if (w->right)
                        w->right->black = true;
                    RotateLeft(list, xParent);
                    // Nothing is short any more; pointing x at the root lets the line after the
                    // loop keep the root black.
                    x = list->m_root;
                    break;
                }
            } else {
                // The same cases with left and right exchanged.
                SNvKeyframeCurveKey* w = xParent->left;
                if (!w->black) {
                    w->black = true;
                    xParent->black = false;
                    RotateRight(list, xParent);
                    w = xParent->left;
                }
                if (IsBlack(w->left) && IsBlack(w->right)) {
                    w->black = false;
                    x = xParent;
                    xParent = x->parent;
                } else {
                    if (IsBlack(w->left)) {
                        w->right->black = true;
                        w->black = false;
                        RotateLeft(list, w);
                        w = xParent->left;
                    }
                    w->black = xParent->black;
                    xParent->black = true;
                    if (w->left)
                        w->left->black = true;
                    RotateRight(list, xParent);
                    x = list->m_root;
                    break;
                }
            }
        }
        if (x)
            x->black = true;
    }
}

namespace {

// Black height of a subtree, or −1 when a red-black or ordering property is broken.
int BlackHeight(const SNvKeyframeCurveKey* node, const SNvKeyframeCurveKey* parent, const double* lo, const double* hi,
                int* nodes)
{
    if (!node)
        return 1;
    ++*nodes;
    if (node->parent != parent)
        return -1;
    // Left descendants must be strictly smaller than their ancestor; right ones must not be
    // smaller.
    if ((lo && node->x < *lo) || (hi && node->x >= *hi))
        return -1;
    if (!node->black && ((node->left && !node->left->black) || (node->right && !node->right->black)))
        return -1;
    // Null leaves count 1, so a black root with two red children gets 1 from each side and returns
    // 2.
    const int l = BlackHeight(node->left, node, lo, &node->x, nodes);
    const int r = BlackHeight(node->right, node, &node->x, hi, nodes);
    if (l < 0 || r < 0 || l != r)
        return -1;
    return l + (node->black ? 1 : 0);
}

} // namespace

// Checks the list links, the order, the count and the tree without changing anything. It visits
// every key, so it costs time linear in their number.
bool CNvKeyframeCurveList::IsConsistent(const CNvKeyframeCurveList* list)
{
    if (!list)
        return false;
    int count = 0;
    int runStarts = 0;
    const SNvKeyframeCurveKey* prev = nullptr;
    for (const SNvKeyframeCurveKey* key = list->m_first; key; key = key->next) {
        if (key->prev != prev)
            return false;
        if (prev && prev->x > key->x)
            return false;
        // Exactly the keys that begin a run of equal x must be in the index.
        const bool runStart = !prev || prev->x != key->x;
        if (runStart != InIndex(key))
            return false;
        runStarts += runStart ? 1 : 0;
        prev = key;
        ++count;
    }
    if (prev != list->m_last || count != list->m_count)
        return false;
    if (list->m_root && !list->m_root->black)
        return false;
    int nodes = 0;
    if (BlackHeight(list->m_root, nullptr, nullptr, nullptr, &nodes) < 0)
        return false;
    // Together with the per-key check above, this finds a key that is marked as indexed but cannot
    // be reached from the root.
    return nodes == runStarts;
}

// ---- splitting ----

namespace {

// Appends keys to one half and remembers the first failure, after which further calls do nothing.
// That lets SplitAt test for success once at the end.
struct SSplitBuilder
{
    CNvKeyframeCurveList* list;
    bool ok = true;

    void Add(double x, double y, double inX, double inY, double outX, double outY)
    {
        if (!ok)
            return;
        const double point[2] = {x, y};
        const double in[2] = {inX, inY};
        const double out[2] = {outX, outY};
        ok = CNvKeyframeCurveList::AddKey(list, point, in, out) != nullptr;
    }
    // The effective handles become the requested ones of the new key, so the half keeps the shape
    // that was evaluated, not the handle lengths asked for originally.
    void AddEffective(const SNvKeyframeCurveKey* k)
    {
        Add(k->x, k->y, k->effectiveInX, k->effectiveInY, k->effectiveOutX, k->effectiveOutY);
    }
};

} // namespace

// Makes two new lists that meet at x and leaves the source alone. The caller owns both and
// releases them with Destroy. The outputs are written only on success.
bool CNvKeyframeCurveList::SplitAt(const CNvKeyframeCurveList* list, double x, CNvKeyframeCurveList** left,
                                   CNvKeyframeCurveList** right)
{
    if (!left || !right || !list || list->m_count == 0)
        return false;
    // Strictly inside, so each half gets at least two keys; a NaN x fails the test too.
    if (!(list->m_first->x < x && x < list->m_last->x))
        return false;
    const SNvKeyframeCurveKey* r = LowerBound(list, x);
    if (!r || !r->prev)
        return false;
    const bool onKey = r->x == x;
    const SNvKeyframeCurveKey* p = r->prev;
    SNvPoint2D leftPart[4];
    SNvPoint2D rightPart[4];
    if (!onKey) {
        const SNvCubicBezier1D xr{p->x, p->effectiveOutX, r->effectiveInX, r->x};
        double roots[3];
        // The parameter is solved from x alone and then used to cut the curve in both coordinates.
        // Failing here happens before any list has been allocated.
        if (xr.SolveForValue(x, roots) <= 0)
            return false;
        const SNvPoint2D segment[4] = {
            {p->x, p->y}, {p->effectiveOutX, p->effectiveOutY}, {r->effectiveInX, r->effectiveInY}, {r->x, r->y}};
        NvSplitCubicBezier2D(segment, roots[0], leftPart, rightPart);
    }

    SSplitBuilder a{Create()};
    SSplitBuilder b{Create()};
    if (!a.list || !b.list) {
        // Either list may be null here, which Destroy accepts.
        Destroy(a.list);
        Destroy(b.list);
        return false;
    }
    if (onKey) {
        // The key belongs to both halves.
        const SNvKeyframeCurveKey* k = list->m_first;
        for (; k != r; k = k->next)
            a.AddEffective(k);
        a.AddEffective(r);
        // k still points at r, so the right half starts with the shared key and takes the rest of
        // any run at that x.
        for (; k; k = k->next)
            b.AddEffective(k);
    } else {
        const SNvPoint2D q1 = leftPart[1], r1 = leftPart[2], s = leftPart[3];
        const SNvPoint2D r2 = rightPart[1], q3 = rightPart[2];
        const SNvKeyframeCurveKey* k = list->m_first;
        for (; k != p; k = k->next)
            a.AddEffective(k);
        // The keys around the cut keep their outer handles, while the inner ones are replaced by
        // those of the two partial segments.
        a.Add(p->x, p->y, p->effectiveInX, p->effectiveInY, q1.x, q1.y);
        // The new key gets the same two handles in both halves: r1 arrives from the left part and
        // r2 leaves into the right part.
        a.Add(s.x, s.y, r1.x, r1.y, r2.x, r2.y);
        b.Add(s.x, s.y, r1.x, r1.y, r2.x, r2.y);
        b.Add(r->x, r->y, q3.x, q3.y, r->effectiveOutX, r->effectiveOutY);
        for (k = r->next; k; k = k->next)
            b.AddEffective(k);
    }
    if (!a.ok || !b.ok) {
        Destroy(a.list);
        Destroy(b.list);
        return false;
    }
    *left = a.list;
    *right = b.list;
    return true;
}

// ---- text form ----

namespace {

// One "x,y" pair; false (with the warning) unless it is exactly two finite numbers.
bool ParsePair(const QChar* begin, const QChar* end, double pair[2])
{
    const QChar* comma = nullptr;
    for (const QChar* c = begin; c != end; ++c) {
        if (*c == QLatin1Char(',')) {
            // A second comma means too many parts, so "1,2,3" is refused just like "5", which has
            // none.
            if (comma) {
                comma = nullptr;
                begin = end; // three or more parts
                break;
            }
            comma = c;
        }
    }
    if (!comma) {
        NvWarning() << "Invalid coordinates!";
        return false;
    }
    // These strings refer to the characters of the source text without copying, so they must not
    // outlive it.
    const QString first = QString::fromRawData(begin, int(comma - begin));
    const QString second = QString::fromRawData(comma + 1, int(end - comma - 1));
    // A part that is not a number reads as 0; infinities and NaN are refused outright.
    pair[0] = first.toDouble();
    pair[1] = second.toDouble();
    if (!IsFinite2(pair)) {
        NvWarning() << "Invalid coordinates!";
        return false;
    }
    return true;
}

} // namespace

// Reads parenthesised pairs in groups of three: the point, its in-handle and its out-handle. Thus
// "(0,0)(-1,0)(1,0)" gives one key at the origin with handles one unit to each side. Text outside
// the parentheses is skipped. The caller owns the result, which is null for empty text but an
// empty list for text without a complete group.
CNvKeyframeCurveList* NvParseKeyframeCurveText(const CNvString& text)
{
    if (text.isEmpty())
        return nullptr;
    CNvKeyframeCurveList* list = CNvKeyframeCurveList::Create();
    if (!list)
        return nullptr;

    const QChar* c = text.constData();
    const QChar* const end = c + text.size();
    double pairs[3][2];
    int pending = 0;
    int valid = 0;
    while (c != end) {
        while (c != end && *c != QLatin1Char('('))
            ++c;
        if (c == end)
            break;
        const QChar* open = c;
        const QChar* close = open + 1;
        while (close != end && *close != QLatin1Char(')'))
            ++close;
        if (close == end)
            break; // an opening parenthesis without a closing one ends the text
        // A refused pair does not advance pending, so the next good pair takes its slot in the
        // group.
        if (ParsePair(open + 1, close, pairs[pending])) {
            ++valid;
            if (++pending == 3) {
                pending = 0;
                CNvKeyframeCurveList::AddKey(list, pairs[0], pairs[1], pairs[2]);
            }
        }
        c = close + 1;
    }
    // One or two pairs left over make no key, while the keys already completed stay in the list.
    if (valid % 3 != 0)
        NvWarning() << "Coordinates count is not multiple of 3!";
    return list;
}
