/*
 * Hands the parent to QFrame; the item type stays JNItemType_None until a subclass sets it.
 */
#include "app/widgets/common/jn_base_item.h"

CJNBaseItem::CJNBaseItem(QWidget* parent) : QFrame(parent) {}
