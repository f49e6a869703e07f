#include "app/model/jn_material_path.h"

#include <algorithm>

namespace {
const char kBuiltinPrefix[] = "builtin:";
constexpr int64_t kTransitionLength = 1000000;
} // namespace

bool JNIsBuiltinMaterial(const QString& pathOrId)
{
    return pathOrId.size() > int(sizeof(kBuiltinPrefix) - 1) &&
           pathOrId.startsWith(QLatin1String(kBuiltinPrefix));
}

QString JNBuiltinMaterialName(const QString& pathOrId)
{
    return JNIsBuiltinMaterial(pathOrId) ? pathOrId.mid(int(sizeof(kBuiltinPrefix) - 1)) : QString();
}

QString JNBuiltinMaterialPath(const QString& name)
{
    return QLatin1String(kBuiltinPrefix) + name;
}

int64_t JNDefaultTransitionLength(int64_t before, int64_t after)
{
    const int64_t shorter = std::min(before, after);
    return std::max<int64_t>(0, std::min(kTransitionLength, shorter / 2));
}
