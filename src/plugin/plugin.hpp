#pragma once
// Native plug-ins: finding and opening plug-in libraries, calling their
// functions and turning results into owned host values.
//
// The loader knows nothing of the VM: arguments arrive as FfiValue records
// (the C layout of plug-in/morlix_plugin.h) and results leave as SafeValue
// trees; the VM's bridge (vm/interp/plugin_bridge.cpp) converts both ways.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "plugin/morlix_plugin.h"

namespace morlix {

using FfiValue = ::MorlixFfiValue;
using MapEntry = ::MorlixMapEntry;
using CallResult = ::MorlixCallResult;

static_assert(sizeof(FfiValue) == 24);
static_assert(sizeof(MapEntry) == 40);
static_assert(sizeof(CallResult) == 40);

// The tags of FfiValue, by name.
enum class FfiTag : uint32_t { Nil = 0, Int = 1, Float = 2, Bool = 3, CString = 4, String = 5, Array = 6, Map = 7 };

// The host's owned copy of a plug-in result.
struct SafeValue;
struct SafeMapEntry;
using SafeArray = std::vector<SafeValue>;
// Map entries in the plug-in's order, keys unique (a later equal key
// replaced the earlier one's value in place).
using SafeMap = std::vector<SafeMapEntry>;
struct SafeValue {
    std::variant<std::monostate, int64_t, double, bool, std::string, SafeArray, SafeMap> v;
};
struct SafeMapEntry {
    std::string key;
    SafeValue value;
};

// Every failure of loading or calling.
struct PluginError {
    enum class Kind : uint8_t { LoadFailed, MissingSymbol, InitFailed, PluginNotFound, NotFound, CallFailed,
                                InvalidArgument };
    Kind kind;
    std::string text;

    // "failed to load plugin: {}", "missing symbol: {}", ... ("{}" for NotFound).
    std::string to_string() const;
    // The kind's name and the text as a quoted literal: MissingSymbol("x").
    std::string debug() const;
};

template <class T>
using PluginResult = std::variant<T, PluginError>;

// The function-name list of morlix_plugin_list: texts up to an empty one,
// invalid UTF-8 skipped, at most 1000 names and about 1 MiB.
std::vector<std::string> parse_null_separated_list(const char* p);

// One loaded plug-in library (closed when dropped).
class Plugin {
public:
    using CallFn = void (*)(CallResult*, const char*, const FfiValue*, std::size_t);
    using FreeFn = void (*)(void*);

    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Finds and opens a plug-in by name (searched) or by path (a name with
    // "/" or "\").  `base_dir` is the script's directory, when known.
    static PluginResult<std::unique_ptr<Plugin>> load_by_name(std::string_view name,
                                                               const std::optional<std::string>& base_dir);
    // Opens one library file.
    static PluginResult<std::unique_ptr<Plugin>> open_path(const std::string& path);

    // Calls a function; the raw result value (the caller owns its memory).
    PluginResult<FfiValue> call(std::string_view function, const FfiValue* args, std::size_t count) const;
    // Calls and converts the result, then gives the result's memory back to
    // the plug-in (also when the conversion failed).
    PluginResult<SafeValue> call_safe(std::string_view function, const FfiValue* args, std::size_t count) const;

    const std::string& name() const { return name_; }
    const std::vector<std::string>& functions() const { return functions_; }

    // Releases every block of a result through `free_fn`.
    static void free_ffi_value(const FfiValue& v, FreeFn free_fn);

private:
    Plugin() = default;
    std::string name_;
    std::vector<std::string> functions_;
    CallFn call_ = nullptr;
    void* library_ = nullptr;
    FreeFn free_ = nullptr;
};

// The owned copy of a result value.
PluginResult<SafeValue> ffi_to_safe(const FfiValue& v);

// The loaded plug-ins of one VM, by their own names, in load order.
class PluginManager {
public:
    // Loads a plug-in and stores it under its own name (replacing, and so
    // closing, an earlier plug-in of that name); answers the stored plug-in.
    PluginResult<const Plugin*> load(std::string_view name, const std::optional<std::string>& base_dir);
    const Plugin* get(std::string_view name) const;
    std::vector<std::string> list() const;
    // PluginNotFound for a name that is not loaded, else Plugin::call_safe.
    PluginResult<SafeValue> call_safe(std::string_view plugin, std::string_view function, const FfiValue* args,
                                      std::size_t count) const;

private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace morlix
