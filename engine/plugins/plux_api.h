#ifndef VANTREL_PLUX_API_H
#define VANTREL_PLUX_API_H
/* The binary contract between the editor and effect plug-in bundles. A bundle is a shared object
 * exporting pluxGetNumberOfPlugins and pluxGetPlugin (unmangled, default visibility); each plug-in
 * describes itself with a PluxPlugin record and is driven through its entry function with the
 * numbered actions below. Everything else travels through typed property sets reached with the
 * three suites the host hands out. Plain C so that plug-ins need nothing of ours but this file. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PLUX_EXPORT __attribute__((visibility("default")))
#else
#define PLUX_EXPORT
#endif

/* Opaque handles. A property set is reached only through the property suite; every other handle
 * is one of the host's objects and carries its kind. */
typedef struct PluxPropertySetOpaque* PluxPropertySetHandle;
typedef struct PluxObjectOpaque* PluxHandle;

/* Object kinds, also the value of property PluxPropObjectKind. */
enum PluxObjectKind {
    PluxKindHost = 0,
    PluxKindEffectDescriptor = 1,
    PluxKindEffectInstance = 2,
    PluxKindPinDescriptor = 3,
    PluxKindPinInstance = 4,
    PluxKindParameterSetDescriptor = 5,
    PluxKindParameterSetInstance = 6,
    PluxKindParameterDescriptor = 7,
    PluxKindParameterInstance = 8,
    PluxKindVideoFrame = 9
};

/* Property value types. */
enum PluxValueType { PluxTypePointer = 0, PluxTypeString = 1, PluxTypeDouble = 2, PluxTypeInt = 3 };

/* Parameter types. */
enum PluxParamType {
    PluxParamInt = 0,
    PluxParamDouble = 1,
    PluxParamBool = 2,
    PluxParamChoice = 3,
    PluxParamColour = 4,
    PluxParamString = 5
};

/* Property ids. */
enum PluxPropertyId {
    PluxPropObjectKind = 1,
    PluxPropName = 2,
    PluxPropLabel = 3,
    PluxPropHostVersion = 1000,
    PluxPropHostRenderContexts = 1001,
    PluxPropEffectKind = 2000,
    PluxPropEffectText = 2001,
    PluxPropInstanceData = 2002,
    PluxPropRenderContexts = 2003,
    PluxPropInstanceRenderContext = 2004,
    PluxPropEffectDuration = 2005,
    PluxPropInputTextureOrientation = 2006,
    PluxPropPinIsInput = 3000,
    PluxPropParamType = 5000,
    PluxPropParamDefault = 5001,
    PluxPropParamMenuItems = 5002,
    PluxPropParamMin = 5003,
    PluxPropParamMax = 5004,
    PluxPropParamStringKind = 5005,
    PluxPropParamExtraInt = 5006,
    PluxPropParamExtraText = 5007,
    PluxPropFramePixelAspect = 6000,
    PluxPropFrameProxyScale = 6001,
    PluxPropFrameMemory = 6002,
    PluxPropFrameReserved = 6003,
    PluxPropFramePixelFormat = 6004,
    PluxPropFrameBounds = 6005,
    PluxPropFramePlanes = 6006,
    PluxPropFramePitches = 6007,
    PluxPropFrameTexture = 6008,
    PluxPropFrameTextureUpsideDown = 6009
};

/* Ids of the action argument sets: the time (in, double) and the identity pin (out, string). */
enum PluxArgumentId { PluxArgTime = 0, PluxArgIdentityPin = 2 };

/* Status codes of the suite functions. */
enum PluxStatus {
    PluxStatusOk = 0,
    PluxStatusFailed = 1,
    PluxStatusUnsupported = 3,
    PluxStatusDuplicate = 6,
    PluxStatusWrongHandle = 9,
    PluxStatusOutOfRange = 10,
    PluxStatusInvalidArgument = 11
};

/* Actions issued to a plug-in's entry function. */
enum PluxAction {
    PluxActionLoad = 0,
    PluxActionUnload = 1,
    PluxActionDescribe = 2,
    PluxActionCreateInstance = 3,
    PluxActionDestroyInstance = 4,
    PluxActionInitInstance = 5,
    PluxActionCleanupInstance = 6,
    PluxActionReleaseCachedResources = 7,
    PluxActionIsIdentity = 8,
    PluxActionRender = 9
};

/* Suite ids for fetchSuite. */
enum PluxSuiteId { PluxSuiteProperty = 0, PluxSuiteParameter = 1, PluxSuiteEffect = 2 };

typedef struct PluxHost {
    PluxPropertySetHandle properties;
    void* (*fetchSuite)(PluxPropertySetHandle hostProperties, int32_t suiteId);
} PluxHost;

typedef int32_t (*PluxEntryFunction)(int32_t action, PluxHandle handle, PluxPropertySetHandle inArgs,
                                     PluxPropertySetHandle outArgs);

typedef struct PluxPlugin {
    int32_t apiType; /* 0 = video effect plug-in */
    int32_t padding;
    const char* identifier;
    uint32_t versionMajor;
    uint32_t versionMinor;
    void (*setHost)(PluxHost* host);
    PluxEntryFunction entry;
} PluxPlugin;

typedef int32_t (*PluxGetNumberOfPluginsFunction)(void);
typedef PluxPlugin* (*PluxGetPluginFunction)(int32_t index);

typedef struct PluxPropertySuite {
    int32_t (*setPointer)(PluxPropertySetHandle set, int32_t id, int32_t index, void* value);
    int32_t (*setString)(PluxPropertySetHandle set, int32_t id, int32_t index, const char* value);
    int32_t (*setDouble)(PluxPropertySetHandle set, int32_t id, int32_t index, double value);
    int32_t (*setInt)(PluxPropertySetHandle set, int32_t id, int32_t index, int32_t value);
    int32_t (*setPointerArray)(PluxPropertySetHandle set, int32_t id, int32_t count, void* const* values);
    int32_t (*setStringArray)(PluxPropertySetHandle set, int32_t id, int32_t count, const char* const* values);
    int32_t (*setDoubleArray)(PluxPropertySetHandle set, int32_t id, int32_t count, const double* values);
    int32_t (*setIntArray)(PluxPropertySetHandle set, int32_t id, int32_t count, const int32_t* values);
    int32_t (*getPointer)(PluxPropertySetHandle set, int32_t id, int32_t index, void** value);
    int32_t (*getString)(PluxPropertySetHandle set, int32_t id, int32_t index, const char** value);
    int32_t (*getDouble)(PluxPropertySetHandle set, int32_t id, int32_t index, double* value);
    int32_t (*getInt)(PluxPropertySetHandle set, int32_t id, int32_t index, int32_t* value);
    int32_t (*getPointerArray)(PluxPropertySetHandle set, int32_t id, int32_t count, void** values);
    int32_t (*getStringArray)(PluxPropertySetHandle set, int32_t id, int32_t count, const char** values);
    int32_t (*getDoubleArray)(PluxPropertySetHandle set, int32_t id, int32_t count, double* values);
    int32_t (*getIntArray)(PluxPropertySetHandle set, int32_t id, int32_t count, int32_t* values);
    int32_t (*reset)(PluxPropertySetHandle set, int32_t id);
    int32_t (*getCount)(PluxPropertySetHandle set, int32_t id, int32_t* count);
} PluxPropertySuite;

typedef struct PluxParameterSuite {
    int32_t (*defineParameter)(PluxHandle parameterSet, const char* name, int32_t type,
                               PluxPropertySetHandle* properties);
    int32_t (*getParameter)(PluxHandle parameterSet, const char* name, PluxHandle* parameter,
                            PluxPropertySetHandle* properties);
    int32_t (*getParameterSetProperties)(PluxHandle parameterSet, PluxPropertySetHandle* properties);
    int32_t (*getParameterProperties)(PluxHandle parameter, PluxPropertySetHandle* properties);
    /* One int* (int, bool, choice), one double* (double), four double* (colour) or one const char**
     * (string), by the parameter's type. */
    int32_t (*getParameterValue)(PluxHandle parameter, ...);
} PluxParameterSuite;

typedef struct PluxEffectSuite {
    int32_t (*getEffectProperties)(PluxHandle effect, PluxPropertySetHandle* properties);
    int32_t (*getEffectParameterSet)(PluxHandle effect, PluxHandle* parameterSet);
    int32_t (*definePin)(PluxHandle effectDescriptor, const char* name, int32_t isInput,
                         PluxPropertySetHandle* properties);
    int32_t (*getPin)(PluxHandle effect, const char* name, PluxHandle* pin, PluxPropertySetHandle* properties);
    int32_t (*getPinProperties)(PluxHandle pin, PluxPropertySetHandle* properties);
    int32_t (*getPinFrame)(PluxHandle pin, PluxPropertySetHandle* frame);
    int32_t (*releaseFrame)(PluxPropertySetHandle frame);
} PluxEffectSuite;

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define PLUX_STATIC_ASSERT static_assert
#else
#define PLUX_STATIC_ASSERT _Static_assert
#endif
#if UINTPTR_MAX == 0xffffffffffffffffu
PLUX_STATIC_ASSERT(sizeof(PluxPlugin) == 40, "PluxPlugin is 40 bytes");
PLUX_STATIC_ASSERT(offsetof(PluxPlugin, identifier) == 8, "identifier at 8");
PLUX_STATIC_ASSERT(offsetof(PluxPlugin, versionMajor) == 16, "version at 16");
PLUX_STATIC_ASSERT(offsetof(PluxPlugin, setHost) == 24, "setHost at 24");
PLUX_STATIC_ASSERT(offsetof(PluxPlugin, entry) == 32, "entry at 32");
PLUX_STATIC_ASSERT(sizeof(PluxHost) == 16, "PluxHost is 16 bytes");
PLUX_STATIC_ASSERT(offsetof(PluxHost, fetchSuite) == 8, "fetchSuite at 8");
PLUX_STATIC_ASSERT(sizeof(PluxPropertySuite) == 18 * sizeof(void*), "18 property functions");
PLUX_STATIC_ASSERT(sizeof(PluxParameterSuite) == 5 * sizeof(void*), "5 parameter functions");
PLUX_STATIC_ASSERT(sizeof(PluxEffectSuite) == 7 * sizeof(void*), "7 effect functions");
#endif

#endif /* VANTREL_PLUX_API_H */
