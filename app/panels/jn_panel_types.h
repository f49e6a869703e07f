#pragma once
// The kinds the edit panels exchange with the player and the timeline (RECTTYPE, EDITOPERATION,
// ANIMATIONTYPE, CNvPointF) belong to the preview monitor; the panels read them from there.

#include "app/preview/jn_preview_types.h"
