/*
 * Resolves libcurl's functions by name at run time into one static table, which curl_api() builds
 * on its first call and hands to later callers.
 */
#include "vm/builtins/http/curl_api.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace morlix {

namespace {

const CurlApi* load_curl() {
    static CurlApi api;
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "Http: cannot load libcurl: %s\n", dlerror());
        return nullptr;
    }
// For url_set this looks up "curl_url_set" and stores it in api.url_set; a single missing symbol
// fails the whole load.
#define MORLIX_CURL_LOAD(name)                                                             \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(lib, "curl_" #name));            \
    if (!api.name) {                                                                       \
        std::fprintf(stderr, "Http: libcurl lacks curl_%s\n", #name);                      \
        return nullptr;                                                                    \
    }
    MORLIX_CURL_FUNCTIONS(MORLIX_CURL_LOAD)
#undef MORLIX_CURL_LOAD
    api.global_init(CURL_GLOBAL_DEFAULT);
    return &api;
}

}  // namespace

const CurlApi* curl_api() {
    static std::once_flag once;
    static const CurlApi* api = nullptr;
    // A failed load is remembered too: later calls get nullptr without another dlopen or message.
    std::call_once(once, [] { api = load_curl(); });
    return api;
}

}  // namespace morlix
