/*
 * Finds native plug-in libraries, opens them, calls their functions through the C interface and
 * copies the results into host-owned trees. A load runs from PluginManager::load through
 * Plugin::load_by_name to Plugin::open_path, which resolves the exported functions and reads the
 * name and function list once. A call runs through PluginManager::call_safe and Plugin::call_safe
 * to Plugin::call, and the raw result is copied by to_safe before its blocks go back through
 * free_ffi_value. Failures travel as the PluginError alternative of a PluginResult, so callers
 * test the variant before using the value.
 */
#include "plugin/plugin.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include <fmt/format.h>

#include "lexer/debug_format.hpp"
#include "text/utf8.hpp"

namespace morlix {

namespace fs = std::filesystem;

namespace {

// Counts only the names kept, whereas the byte limit below also counts the bytes of names skipped
// as invalid UTF-8.
constexpr std::size_t kMaxListedNames = 1000;
constexpr std::size_t kMaxListBytes = 0xFFFFF;
// Nested result values deeper than this are refused instead of recursing on.
constexpr int kMaxValueDepth = 256;

// The returned PluginError converts implicitly to any PluginResult, so functions with different
// result types can all return it directly.
PluginError error(PluginError::Kind k, std::string text) {
    return PluginError{k, std::move(text)};
}

const char* kind_name(PluginError::Kind k) {
    switch (k) {
        case PluginError::Kind::LoadFailed: return "LoadFailed";
        case PluginError::Kind::MissingSymbol: return "MissingSymbol";
        case PluginError::Kind::InitFailed: return "InitFailed";
        case PluginError::Kind::PluginNotFound: return "PluginNotFound";
        case PluginError::Kind::NotFound: return "NotFound";
        case PluginError::Kind::CallFailed: return "CallFailed";
        case PluginError::Kind::InvalidArgument: return "InvalidArgument";
    }
    return "Unknown";
}

// The directory of the running executable, when it can be determined.
std::optional<fs::path> executable_dir() {
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return fs::path(std::string(buf, std::size_t(n))).parent_path();
}

bool file_exists(const fs::path& p) {
    // The error_code overload does not throw; a path that cannot be examined counts as absent.
    std::error_code ec;
    return fs::exists(p, ec);
}

// The candidate files of a plug-in searched by name, in search order.
std::vector<fs::path> candidate_paths(std::string_view name, const std::optional<std::string>& base_dir) {
    // Both "foo" and "foo_plugin" lead to the file foo_plugin.so.
    const std::string stem = name.ends_with("_plugin") ? std::string(name) : fmt::format("{}_plugin", name);
    const std::string file = fmt::format("{}.{}", stem, "so");
    std::vector<fs::path> out;
    // The variable is taken as one directory, not split into a list, and is ignored when it is not
    // valid UTF-8.
    if (const char* env = std::getenv("MORLIX_ST_PLUGIN_PATH"); env && utf8::is_valid(env)) {
        out.push_back(fs::path(env) / file);
    }
    if (base_dir) out.push_back(fs::path(*base_dir) / "plugins" / file);
    if (auto exe = executable_dir()) out.push_back(*exe / "plugins" / file);
    out.push_back(fs::path("plugins") / file);
    return out;
}

PluginResult<SafeValue> to_safe(const FfiValue& v, int depth);

// Copies the bytes, so the result stays valid after the plug-in's memory is released. A null
// pointer gives an empty text whatever `len` says.
PluginResult<std::string> checked_text(const char* p, std::size_t len) {
    if (p == nullptr) return std::string();
    std::string_view t(p, len);
    if (!utf8::is_valid(t)) return error(PluginError::Kind::InvalidArgument, "invalid UTF-8 in string");
    return std::string(t);
}

PluginResult<SafeValue> to_safe(const FfiValue& v, int depth) {
    // The outermost value has depth 0, so a value at depth 256 is still accepted and one at 257 is
    // refused. The refusal passes up through every enclosing array or map, and the part already
    // built is dropped.
    if (depth > kMaxValueDepth) return error(PluginError::Kind::InvalidArgument, "value nested too deeply");
    switch (FfiTag(v.tag)) {
        case FfiTag::Nil: return SafeValue{};
        case FfiTag::Int: return SafeValue{v.as.i};
        case FfiTag::Float: return SafeValue{v.as.f};
        case FfiTag::Bool: return SafeValue{v.as.b != 0};
        case FfiTag::CString:
        case FfiTag::String: {
            // A CString is measured up to its NUL and its `len` field is ignored; a String relies
            // on `len` because it has no terminator. The null test comes first, since strlen must
            // not be given a null pointer.
            const std::size_t len = v.as.s == nullptr ? 0 : FfiTag(v.tag) == FfiTag::CString ? std::strlen(v.as.s) : v.len;
            auto t = checked_text(v.as.s, len);
            if (auto* e = std::get_if<PluginError>(&t)) return *e;
            return SafeValue{std::move(std::get<std::string>(t))};
        }
        case FfiTag::Array: {
            SafeArray out;
            if (v.as.array != nullptr) {
                out.reserve(v.len);
                for (std::size_t i = 0; i < v.len; ++i) {
                    auto e = to_safe(v.as.array[i], depth + 1);
                    if (auto* err = std::get_if<PluginError>(&e)) return *err;
                    out.push_back(std::move(std::get<SafeValue>(e)));
                }
            }
            return SafeValue{std::move(out)};
        }
        case FfiTag::Map: {
            SafeMap out;
            if (v.as.map != nullptr) {
                // Maps each key to its position in `out`, which finds duplicates without a scan
                // while `out` keeps the plug-in's order. The entries a=1, b=2, a=3 become a=3,
                // b=2.
                std::unordered_map<std::string, std::size_t> index;
                for (std::size_t i = 0; i < v.len; ++i) {
                    const MapEntry& me = v.as.map[i];
                    auto key = checked_text(me.key, me.key == nullptr ? 0 : me.key_len);
                    if (auto* err = std::get_if<PluginError>(&key)) return *err;
                    auto val = to_safe(me.value, depth + 1);
                    if (auto* err = std::get_if<PluginError>(&val)) return *err;
                    std::string& k = std::get<std::string>(key);
                    if (auto it = index.find(k); it != index.end()) {
                        out[it->second].value = std::move(std::get<SafeValue>(val));
                    } else {
                        // The index copies the key and records the position before the next line
                        // moves the key away and grows `out`.
                        index.emplace(k, out.size());
                        out.push_back(SafeMapEntry{std::move(k), std::move(std::get<SafeValue>(val))});
                    }
                }
            }
            return SafeValue{std::move(out)};
        }
    }
    // Reached only when the tag matches none of the cases, as each of them returns; a tag of 9
    // gives "invalid value tag 9".
    return error(PluginError::Kind::InvalidArgument, fmt::format("invalid value tag {}", v.tag));
}

}  // namespace

std::string PluginError::to_string() const {
    switch (kind) {
        case Kind::LoadFailed: return fmt::format("failed to load plugin: {}", text);
        case Kind::MissingSymbol: return fmt::format("missing symbol: {}", text);
        case Kind::InitFailed: return fmt::format("plugin init failed: {}", text);
        case Kind::PluginNotFound: return fmt::format("plugin not found: {}", text);
        // No prefix here: load_by_name already puts a complete report in the text.
        case Kind::NotFound: return text;
        case Kind::CallFailed: return fmt::format("call failed: {}", text);
        case Kind::InvalidArgument: return fmt::format("invalid argument: {}", text);
    }
    return text;
}

std::string PluginError::debug() const {
    return fmt::format("{}({})", kind_name(kind), debug_quote(text));
}

std::vector<std::string> parse_null_separated_list(const char* p) {
    std::vector<std::string> out;
    if (p == nullptr) return out;
    std::size_t total = 0;
    // Each round steps over one text and its NUL. For "add\0sub\0\0" the total goes to 4, then 8,
    // and the empty text ends the loop. The limits are tested after a name is added, so the one
    // that reaches a limit is still kept.
    for (;;) {
        const std::size_t len = std::strlen(p);
        if (len == 0) break;
        const std::string_view text(p, len);
        if (utf8::is_valid(text)) out.emplace_back(text);
        total += len + 1;
        p += len + 1;
        if (out.size() >= kMaxListedNames || total > kMaxListBytes) break;
    }
    return out;
}

PluginResult<SafeValue> ffi_to_safe(const FfiValue& v) {
    return to_safe(v, 0);
}

// `call_` and `free_` point into the library and must not be used after this. The name and
// function list are the host's own copies.
Plugin::~Plugin() {
    if (library_) ::dlclose(library_);
}

PluginResult<std::unique_ptr<Plugin>> Plugin::open_path(const std::string& path) {
    // RTLD_LOCAL keeps the library's symbols out of the lookup of libraries loaded later, which
    // matters because every plug-in exports the same names.
    void* lib = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = ::dlerror();
        return error(PluginError::Kind::LoadFailed, utf8::to_lossy(why ? why : "unknown loader error"));
    }
    std::unique_ptr<Plugin> p(new Plugin());
    p->library_ = lib;  // closed by the destructor on every failure below
    using TextFn = const char* (*)();
    void* syms[3] = {};
    // The order fixes the meaning of syms[0], syms[1] and syms[2] below. The first name that
    // cannot be resolved is the one reported.
    const char* names[3] = {"morlix_plugin_init", "morlix_plugin_list", "morlix_plugin_call"};
    for (int i = 0; i < 3; ++i) {
        syms[i] = ::dlsym(lib, names[i]);
        if (syms[i] == nullptr) return error(PluginError::Kind::MissingSymbol, names[i]);
    }
    // Init runs before the list function is called, and a null or invalid name ends the load
    // before the list is asked for.
    const char* name = reinterpret_cast<TextFn>(syms[0])();
    if (name == nullptr) return error(PluginError::Kind::InitFailed, "init returned null");
    if (!utf8::is_valid(name)) return error(PluginError::Kind::InitFailed, "invalid UTF-8 in name");
    p->name_ = name;
    p->functions_ = parse_null_separated_list(reinterpret_cast<TextFn>(syms[1])());
    p->call_ = reinterpret_cast<CallFn>(syms[2]);
    // This export is optional: when it is absent the pointer stays null and call_safe skips the
    // release.
    p->free_ = reinterpret_cast<FreeFn>(::dlsym(lib, "morlix_plugin_free"));
    return p;
}

PluginResult<std::unique_ptr<Plugin>> Plugin::load_by_name(std::string_view name,
                                                           const std::optional<std::string>& base_dir) {
    if (name.find_first_of("/\\") != std::string_view::npos) {
        fs::path path(name);
        // With base directory "/s", the name "lib/x.so" opens "/s/lib/x.so" if that exists, and
        // otherwise stays "lib/x.so". The path is used as written, with no "_plugin" or ".so"
        // added.
        if (!name.starts_with("/") && base_dir) {
            fs::path in_base = fs::path(*base_dir) / path;
            if (file_exists(in_base)) path = in_base;
        }
        return open_path(path.string());
    }
    const std::vector<fs::path> candidates = candidate_paths(name, base_dir);
    std::optional<PluginError> last_error;
    for (const fs::path& c : candidates) {
        if (!file_exists(c)) continue;
        auto r = open_path(c.string());
        if (std::holds_alternative<std::unique_ptr<Plugin>>(r)) return r;
        // A candidate that exists but does not open does not end the search. Only the latest such
        // failure is kept, and the report shows it after the list of searched paths.
        last_error = std::get<PluginError>(std::move(r));
    }
    std::string searched;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) searched += "\n  - ";
        searched += utf8::to_lossy(candidates[i].string());
    }
    std::string report = fmt::format("Plugin '{}' not found. Searched:\n  - {}{}", name, searched,
                                     last_error ? "\n\nLast error: " + last_error->debug() : std::string());
    return error(PluginError::Kind::NotFound, std::move(report));
}

PluginResult<FfiValue> Plugin::call(std::string_view function, const FfiValue* args, std::size_t count) const {
    // The name crosses as a NUL-terminated text, so an embedded NUL would cut it short and could
    // select another function.
    if (function.find('\0') != std::string_view::npos) {
        return error(PluginError::Kind::InvalidArgument, "function name contains null");
    }
    const std::string fname(function);
    // The argument pointer is never NULL, even without arguments.
    static const FfiValue kNoArgs{};
    // Zeroed so that a plug-in that leaves the record untouched yields status 0 and tag 0, a
    // successful nil.
    CallResult r{};
    call_(&r, fname.c_str(), args != nullptr ? args : &kNoArgs, count);
    if (r.status == 0) return r.value;
    if (r.error == nullptr) return error(PluginError::Kind::CallFailed, "unknown error");
    if (!utf8::is_valid(r.error)) return error(PluginError::Kind::CallFailed, "invalid error message");
    // The message is copied into the error; the plug-in's own text is not released.
    return error(PluginError::Kind::CallFailed, r.error);
}

PluginResult<SafeValue> Plugin::call_safe(std::string_view function, const FfiValue* args,
                                          std::size_t count) const {
    auto raw = call(function, args, count);
    // A failed call has no result value to read, so nothing is released on this path.
    if (auto* e = std::get_if<PluginError>(&raw)) return *e;
    const FfiValue& v = std::get<FfiValue>(raw);
    // Must come before the release below, because `v` still points into the plug-in's memory while
    // it is being copied.
    auto safe = ffi_to_safe(v);
    // The result's memory goes back to the plug-in whether or not it could
    // be converted: a refused result must not leak.
    if (free_) free_ffi_value(v, free_);
    return safe;
}

void Plugin::free_ffi_value(const FfiValue& v, FreeFn free_fn) {
    if (free_fn == nullptr) return;
    switch (FfiTag(v.tag)) {
        case FfiTag::CString:
        case FfiTag::String:
            if (v.as.s != nullptr) free_fn(const_cast<char*>(v.as.s));
            break;
        case FfiTag::Array:
            if (v.as.array != nullptr && v.len != 0) {
                // Elements are released before the block that holds them, since their records are
                // read from that block. An array of two strings gives both texts back first, then
                // the array. The outermost record itself is not a block and is never passed to
                // `free_fn`.
                for (std::size_t i = 0; i < v.len; ++i) free_ffi_value(v.as.array[i], free_fn);
                free_fn(v.as.array);
            }
            break;
        case FfiTag::Map:
            if (v.as.map != nullptr && v.len != 0) {
                for (std::size_t i = 0; i < v.len; ++i) {
                    if (v.as.map[i].key != nullptr) free_fn(const_cast<char*>(v.as.map[i].key));
                    free_ffi_value(v.as.map[i].value, free_fn);
                }
                free_fn(v.as.map);
            }
            break;
        default: break;
    }
}

PluginResult<const Plugin*> PluginManager::load(std::string_view name, const std::optional<std::string>& base_dir) {
    auto r = Plugin::load_by_name(utf8::to_lossy(name), base_dir);
    // A failed load returns here, leaving the plug-ins already stored unchanged.
    if (auto* e = std::get_if<PluginError>(&r)) return *e;
    std::unique_ptr<Plugin> p = std::get<std::unique_ptr<Plugin>>(std::move(r));
    for (auto& slot : plugins_) {
        // Compares the name reported by the plug-in's init, not the name requested, so later
        // lookups must use the former. Replacing keeps the slot's place in the order but
        // invalidates pointers handed out earlier for that name.
        if (slot->name() == p->name()) {
            slot = std::move(p);  // closes the earlier library of that name
            return slot.get();
        }
    }
    // The vector holds owning pointers, so its growth does not move the Plugin objects, and
    // pointers to other plug-ins stay valid.
    plugins_.push_back(std::move(p));
    return plugins_.back().get();
}

// Load keeps names unique, so the first match is the only one. The manager keeps ownership of the
// plug-in; null means no plug-in of that name is loaded.
const Plugin* PluginManager::get(std::string_view name) const {
    for (const auto& p : plugins_) {
        if (p->name() == name) return p.get();
    }
    return nullptr;
}

std::vector<std::string> PluginManager::list() const {
    std::vector<std::string> out;
    for (const auto& p : plugins_) out.push_back(p->name());
    return out;
}

PluginResult<SafeValue> PluginManager::call_safe(std::string_view plugin, std::string_view function,
                                                 const FfiValue* args, std::size_t count) const {
    const Plugin* p = get(plugin);
    // PluginNotFound means the name is not loaded in this manager; NotFound comes from a file
    // search that opened nothing.
    if (p == nullptr) return error(PluginError::Kind::PluginNotFound, std::string(plugin));
    return p->call_safe(function, args, count);
}

}  // namespace morlix
