#pragma once
// HttpBuiltins: blocking HTTP/1.1 requests for the Http class, made with
// libcurl.
//
// A request answers the response body as text, or nil for every failure:
// name resolution, connection, TLS (certificates are checked against the
// system's trusted roots), a status of 400 or above, a body beyond 10 MiB.
// Only http and https are spoken.  The URL is parsed once, by libcurl's own
// parser, and the same parsed URL makes the request, so the host the
// sandbox judged is the host that is contacted.  Redirects are followed by
// hand, each new host put to the sandbox's network check first; a refused
// hop is not followed and the request answers nil.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vm/vm.hpp"

namespace morlix {

struct HttpBuiltins {
    // The request methods, in the order of their codes.
    enum Method : uint8_t { Get = 0, Post = 1, Put = 2, Delete = 3 };
    // A longer response body fails the request.
    static constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;
    // Redirects followed at most per request.
    static constexpr int kMaxRedirects = 20;

    // The body of a successful response as a new string, or nil.  The body
    // value must be a string for POST and PUT; `headers` (when given) is a
    // Dictionary whose entries become header lines.  May collect.
    static NanValue request_with_headers(RegVM& vm, Method method, NanValue url, bool has_body, NanValue body,
                                         bool has_headers, NanValue headers);
    // GET: a new Dictionary with "headers" (lower-case names → first value)
    // and "body" (nil when the body could not be read), or nil.  May collect.
    static NanValue get_with_full_response(RegVM& vm, NanValue url);
};

// The host that a request to `url` contacts, as libcurl's URL parser reads
// it (user information, letter case of the scheme and a missing scheme make
// no difference); the whole text when it cannot be parsed.
std::string extract_host_from_url(std::string_view url);

// The "headers" entry (a string key) of an options Dictionary, when there
// is one.
std::optional<NanValue> extract_http_headers_from_options(RegVM& vm, NanValue options);

}  // namespace morlix
