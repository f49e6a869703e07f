// The web services' string accessor on arbitrary replies and keys: the first byte gives the key's
// length, the key follows, the rest is the reply. Whatever the reply (any JSON value, any member
// type, a missing member), nothing is thrown, and a non-empty answer is exactly the member's string.

#include "app/model/jn_app_settings.h"
#include "fuzz/qt_json_leak_unwind.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The failure line goes to the standard output on every miss: keep the fuzzer's output readable.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size == 0)
        return 0;
    const size_t keyLength = data[0] < size - 1 ? data[0] : size - 1;
    const std::string key(reinterpret_cast<const char*>(data + 1), keyLength);
    const char* reply = reinterpret_cast<const char*>(data + 1 + keyLength);
    const nlohmann::json object =
        nlohmann::json::parse(reply, reply + (size - 1 - keyLength), nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded())
        return 0;

    std::string value;
    try {
        value = JsonGetString(object, key);
    } catch (...) {
        std::abort();
    }
    const bool isString = object.is_object() && object.contains(key) && object[key].is_string();
    if (isString ? value != object[key].get<std::string>() : !value.empty())
        std::abort();
    return 0;
}
