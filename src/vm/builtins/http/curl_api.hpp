// libcurl, loaded on the first HTTP request instead of at start-up: the
// library and its dozens of dependencies (TLS, Kerberos, LDAP, SSH, ...)
// would otherwise be mapped and relocated by every run of every script.
#pragma once

#include <curl/curl.h>

namespace morlix {

// The entry points the HTTP client uses, with libcurl's own signatures.
#define MORLIX_CURL_FUNCTIONS(X) \
    X(global_init)               \
    X(url)                       \
    X(url_cleanup)               \
    X(url_set)                   \
    X(url_get)                   \
    X(free)                      \
    X(easy_init)                 \
    X(easy_cleanup)              \
    X(easy_setopt)               \
    X(easy_perform)              \
    X(easy_getinfo)              \
    X(easy_nextheader)           \
    X(slist_append)              \
    X(slist_free_all)            \
    X(multi_init)                \
    X(multi_add_handle)          \
    X(multi_remove_handle)       \
    X(multi_perform)             \
    X(multi_poll)                \
    X(multi_info_read)           \
    X(multi_cleanup)

struct CurlApi {
#define MORLIX_CURL_FIELD(name) decltype(&curl_##name) name = nullptr;
    MORLIX_CURL_FUNCTIONS(MORLIX_CURL_FIELD)
#undef MORLIX_CURL_FIELD
};

// The loaded library (global initialisation done once), or nullptr when
// libcurl cannot be loaded; the reason is printed once on standard error.
const CurlApi* curl_api();

}  // namespace morlix
