#include "vm/builtins/http/http_builtins.hpp"


#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "sandbox/sandbox_policy.hpp"
#include "vm/builtins/http/curl_api.hpp"
#include "text/utf8.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/primitives/prim_helpers.hpp"
#include "vm/primitives/support/host_wait.hpp"

namespace morlix {

namespace {

using namespace std::literals;

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_api()->url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// The parsed form of a URL text, as the request will use it; null when it
// cannot be parsed.  A text without a scheme is read as http, as libcurl
// does for a request.
CurlUrl parse_url(std::string_view text) {
    // Without libcurl no URL parses, so no request is ever made.
    if (!curl_api()) return nullptr;
    if (text.find('\0') != std::string_view::npos) return nullptr;
    CurlUrl u(curl_api()->url());
    if (!u) return nullptr;
    const std::string z(text);
    if (curl_api()->url_set(u.get(), CURLUPART_URL, z.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK) return nullptr;
    return u;
}

// One part of a parsed URL ("" when absent).
std::string url_part(CURLU* u, CURLUPart part) {
    char* p = nullptr;
    if (curl_api()->url_get(u, part, &p, 0) != CURLUE_OK || p == nullptr) return {};
    std::string out(p);
    curl_api()->free(p);
    return out;
}

bool is_web_scheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https";
}

// The host a parsed URL contacts; for a scheme other than http and https
// (which no request speaks) the whole text, as for an unparsable one.
std::string host_of(CURLU* u, std::string_view text) {
    if (!is_web_scheme(url_part(u, CURLUPART_SCHEME))) return std::string(text);
    return url_part(u, CURLUPART_HOST);
}

// Where a request goes, for deciding whether a redirect leaves the origin.
std::string origin_of(CURLU* u) {
    return url_part(u, CURLUPART_SCHEME) + "://" + url_part(u, CURLUPART_HOST) + ":" +
           url_part(u, CURLUPART_PORT);
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    }
    return s;
}

struct HeaderLine {
    std::string name;
    std::string value;
};

// A header name is a token: no separators that would change how the line
// is read, no line breaks.
bool valid_header_name(std::string_view n) {
    if (n.empty()) return false;
    return n.find_first_of(":\r\n\t \0"sv) == std::string_view::npos;
}

// A header value may not break the line (a CR or LF would start a header or
// a request of its own).
bool valid_header_value(std::string_view v) {
    return v.find_first_of("\r\n\0"sv) == std::string_view::npos;
}

// The header lines of a headers Dictionary, in its order; nothing when a
// name or a value could split the request.
std::optional<std::vector<HeaderLine>> header_lines(RegVM& vm, NanValue headers) {
    std::vector<HeaderLine> out;
    const auto* dict = vm.object_as<RegHeapObject::Dictionary>(headers);
    if (!dict) return out;
    for (const auto& e : dict->map) {
        std::string name;
        switch (e.key.kind()) {
            case DictKey::Kind::Str:
            case DictKey::Kind::BigInt: name = e.key.as_str(); break;
            case DictKey::Kind::Int: name = std::to_string(e.key.as_int()); break;
            case DictKey::Kind::Symbol:
                if (e.key.as_u32() >= vm.symbol_names.size()) continue;
                name = vm.symbol_names[e.key.as_u32()];
                break;
            default: continue;
        }
        std::string value;
        if (e.value.is_int()) {
            value = std::to_string(e.value.as_int());
        } else if (auto t = vm.get_str(e.value)) {
            value = std::string(*t);
        } else {
            continue;
        }
        if (!valid_header_name(name) || !valid_header_value(value)) return std::nullopt;
        out.push_back({std::move(name), std::move(value)});
    }
    return out;
}

struct Request {
    HttpBuiltins::Method method = HttpBuiltins::Get;
    std::string body;
    std::vector<HeaderLine> headers;
};

// What bounds a transfer: the connect timeout, and as long again without a
// byte received or sent once connected (the stall timeout); `stop` is the
// VM's interrupt flag when a Ctrl-C should end it.
struct Limits {
    std::chrono::milliseconds timeout;
    const std::atomic<bool>* stop;
};

// Whether the process has no file descriptor left (a transfer that failed
// to connect may have failed for that).
bool descriptors_exhausted() {
    const int fd = ::open("/", O_PATH | O_CLOEXEC);
    if (fd < 0) return prim::out_of_descriptors();
    ::close(fd);
    return false;
}

// One transfer: the easy handle, its header list and what came back.
class Transfer {
public:
    Transfer() : easy_(curl_api()->easy_init()) {}
    ~Transfer() {
        if (list_) curl_api()->slist_free_all(list_);
        if (easy_) curl_api()->easy_cleanup(easy_);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Sends the request to the parsed URL and reads the response.
    void perform(CURLU* url, const Request& req, const Limits& limits) {
        if (!easy_) return;
        bool has_type = false;
        bool has_expect = false;
        for (const HeaderLine& h : req.headers) {
            has_type = has_type || iequals(h.name, "content-type");
            has_expect = has_expect || iequals(h.name, "expect");
            // libcurl reads "Name:" as "remove Name"; "Name;" sends it empty.
            append_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
        }
        const bool with_body = req.method == HttpBuiltins::Post || req.method == HttpBuiltins::Put;
        if (with_body && !has_type) append_header("Content-Type: application/json");
        // No "100 Continue" round trip before a body.
        if (!has_expect) append_header("Expect:");

        curl_api()->easy_setopt(easy_, CURLOPT_CURLU, url);
        curl_api()->easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_api()->easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_api()->easy_setopt(easy_, CURLOPT_FAILONERROR, 1L);
        curl_api()->easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_api()->easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.timeout.count()));
        curl_api()->easy_setopt(easy_, CURLOPT_HTTPHEADER, list_);
        curl_api()->easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_api()->easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_api()->easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_api()->easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        switch (req.method) {
            case HttpBuiltins::Get: curl_api()->easy_setopt(easy_, CURLOPT_HTTPGET, 1L); break;
            case HttpBuiltins::Delete: curl_api()->easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
            case HttpBuiltins::Post:
            case HttpBuiltins::Put:
                curl_api()->easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
                curl_api()->easy_setopt(easy_, CURLOPT_POSTFIELDS, req.body.data());
                if (req.method == HttpBuiltins::Put) curl_api()->easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "PUT");
                break;
        }
        rc_ = run(limits);
        curl_api()->easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
        if (rc_ == CURLE_COULDNT_CONNECT || rc_ == CURLE_OUT_OF_MEMORY) {
            long os_errno = 0;
            curl_api()->easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno);
            no_descriptors_ = os_errno == EMFILE || os_errno == ENFILE || descriptors_exhausted();
        }
    }

    bool ok() const { return easy_ && rc_ == CURLE_OK && status_ > 0 && status_ < 400; }
    // A Ctrl-C ended the transfer.
    bool interrupted() const { return interrupted_; }
    // The transfer could not connect for lack of file descriptors.
    bool no_descriptors() const { return no_descriptors_; }
    long status() const { return status_; }
    // The header block of a response ended (the body may still have failed).
    bool headers_done() const { return headers_done_; }
    bool is_redirect() const {
        return rc_ == CURLE_OK && (status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307 ||
                                   status_ == 308);
    }
    // The absolute URL a redirect points to, or "".
    std::string redirect_url() const {
        char* loc = nullptr;
        if (curl_api()->easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &loc) != CURLE_OK || loc == nullptr) return {};
        return loc;
    }
    // The body as text (invalid UTF-8 replaced).
    std::string body_text() {
        if (utf8::is_valid(body_)) return std::move(body_);
        return utf8::to_lossy(body_);
    }
    // Lower-case name and first value of each header of the last response,
    // in the order received, one entry per name.
    std::vector<HeaderLine> response_headers() const {
        std::vector<HeaderLine> out;
        curl_header* prev = nullptr;
        while (curl_header* h = curl_api()->easy_nextheader(easy_, CURLH_HEADER, -1, prev)) {
            prev = h;
            std::string name = lower_ascii(h->name);
            bool seen = false;
            for (const HeaderLine& l : out) seen = seen || l.name == name;
            if (!seen) out.push_back({std::move(name), h->value ? h->value : ""});
        }
        return out;
    }

private:
    // Runs the transfer to its end, the connect timeout (curl's own), the
    // stall timeout or a Ctrl-C.
    CURLcode run(const Limits& limits) {
        const CurlApi& api = *curl_api();
        CURLM* multi = api.multi_init();
        if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
        if (api.multi_add_handle(multi, easy_) != CURLM_OK) {
            api.multi_cleanup(multi);
            return CURLE_FAILED_INIT;
        }
        using Clock = host_wait::Clock;
        CURLcode result = CURLE_OK;
        auto last = Clock::now();  // of the last progress, or of the connect
        bool connected = false;
        uint64_t seen = 0;
        for (;;) {
            int running = 0;
            if (api.multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            bool done = false;
            int left = 0;
            while (CURLMsg* m = api.multi_info_read(multi, &left)) {
                if (m->msg == CURLMSG_DONE) {
                    result = m->data.result;
                    done = true;
                }
            }
            if (done) break;
            const auto now = Clock::now();
            const uint64_t progress = received_ + uploaded();
            if (!connected) {
                curl_off_t connect_us = 0;
                api.easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connect_us);
                connected = connect_us > 0 || progress > 0;
                if (connected) last = now;
            }
            if (progress != seen) {
                seen = progress;
                last = now;
            }
            // Until connected, curl's connect timeout applies; the stall
            // timeout, counted from the start, bounds it too.
            const auto idle = now - last;
            if (idle >= limits.timeout) {
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            if (host_wait::stopped(limits.stop)) {
                interrupted_ = true;
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(limits.timeout - idle);
            wait = std::min(wait, limits.stop ? host_wait::kSlice : std::chrono::milliseconds(1000));
            api.multi_poll(multi, nullptr, 0, static_cast<int>(std::max<int64_t>(wait.count(), 1)), nullptr);
        }
        api.multi_remove_handle(multi, easy_);
        api.multi_cleanup(multi);
        return result;
    }
    uint64_t uploaded() const {
        curl_off_t n = 0;
        curl_api()->easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &n);
        return n > 0 ? uint64_t(n) : 0;
    }
    void append_header(const std::string& line) {
        if (curl_slist* l = curl_api()->slist_append(list_, line.c_str())) list_ = l;
    }
    static size_t on_body(char* data, size_t size, size_t n, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const size_t bytes = size * n;
        if (self->body_.size() + bytes > HttpBuiltins::kMaxBodyBytes) return 0;  // aborts the transfer
        self->body_.append(data, bytes);
        self->received_ += bytes;
        return bytes;
    }
    static size_t on_header(char* data, size_t size, size_t n, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const size_t bytes = size * n;
        const std::string_view line(data, bytes);
        self->received_ += bytes;
        if (line == "\r\n" || line == "\n") self->headers_done_ = true;
        else if (line.starts_with("HTTP/")) self->headers_done_ = false;  // a new response begins
        return bytes;
    }

    CURL* easy_;
    curl_slist* list_ = nullptr;
    CURLcode rc_ = CURLE_FAILED_INIT;
    long status_ = 0;
    bool headers_done_ = false;
    bool interrupted_ = false;
    bool no_descriptors_ = false;
    uint64_t received_ = 0;  // bytes of headers and body
    std::string body_;
};

// Sends the request and follows redirects whose hosts the sandbox allows;
// the transfer of the last response, or null when the request cannot be
// made or a redirect is refused or endless.
std::unique_ptr<Transfer> send_following(RegVM& vm, std::string_view url_text, Request req) {
    CurlUrl url = parse_url(url_text);
    if (!url) return nullptr;
    const Limits limits{vm.host->io_timeout, prim::interrupt_watch(vm)};
    for (int hop = 0;; ++hop) {
        auto t = std::make_unique<Transfer>();
        t->perform(url.get(), req, limits);
        if (!t->is_redirect()) return t;
        const std::string target = t->redirect_url();
        if (target.empty()) return t;  // no Location: the 3xx is the answer
        if (hop >= HttpBuiltins::kMaxRedirects) return nullptr;
        CurlUrl next = parse_url(target);
        if (!next || !vm.host->sandbox->network.can_request(host_of(next.get(), target))) return nullptr;
        // 303 (and 301/302 after a POST) go on as a GET without a body.
        const long status = t->status();
        if (status == 303 || ((status == 301 || status == 302) && req.method == HttpBuiltins::Post)) {
            req.method = HttpBuiltins::Get;
            req.body.clear();
        }
        // Credentials are meant for the origin they were given for.
        if (origin_of(next.get()) != origin_of(url.get())) {
            std::erase_if(req.headers, [](const HeaderLine& h) {
                return iequals(h.name, "authorization") || iequals(h.name, "cookie") ||
                       iequals(h.name, "proxy-authorization");
            });
        }
        url = std::move(next);
    }
}

}  // namespace

std::string extract_host_from_url(std::string_view url) {
    CurlUrl u = parse_url(url);
    if (!u) return std::string(url);
    return host_of(u.get(), url);
}

std::optional<NanValue> extract_http_headers_from_options(RegVM& vm, NanValue options) {
    const auto* dict = vm.object_as<RegHeapObject::Dictionary>(options);
    if (!dict) return std::nullopt;
    if (const NanValue* v = dict->map.find(DictKey::str("headers"))) return *v;
    return std::nullopt;
}

NanValue HttpBuiltins::request_with_headers(RegVM& vm, Method method, NanValue url, bool has_body, NanValue body,
                                            bool has_headers, NanValue headers) {
    auto url_text = vm.get_str(url);
    if (!url_text) return NanValue::nil();
    const std::string url_copy(*url_text);
    Request req;
    req.method = method;
    if (method == Post || method == Put) {
        auto b = has_body ? vm.get_str(body) : std::nullopt;
        if (!b) return NanValue::nil();
        req.body = std::string(*b);
    }
    if (has_headers) {
        auto lines = header_lines(vm, headers);
        if (!lines) return NanValue::nil();
        req.headers = std::move(*lines);
    }
    auto t = send_following(vm, url_copy, std::move(req));
    if (!t || !t->ok()) {
        // Tells the primitive to collect and try once more.
        if (t && t->no_descriptors()) errno = EMFILE;
        return NanValue::nil();
    }
    return vm.alloc_string(t->body_text());
}

NanValue HttpBuiltins::get_with_full_response(RegVM& vm, NanValue url) {
    auto url_text = vm.get_str(url);
    if (!url_text) return NanValue::nil();
    auto t = send_following(vm, std::string(*url_text), Request{});
    if (!t || t->interrupted()) return NanValue::nil();
    if (t->no_descriptors()) {
        errno = EMFILE;
        return NanValue::nil();
    }
    // A body that failed after a good header block still gives the headers.
    const bool body_ok = t->ok();
    if (!body_ok && !(t->headers_done() && t->status() >= 200 && t->status() < 400)) return NanValue::nil();

    GcRoot head(vm, vm.alloc_object(RegHeapObject::Dictionary{}));
    for (HeaderLine& h : t->response_headers()) {
        const NanValue v = vm.alloc_string(std::move(h.value));
        vm.object_as<RegHeapObject::Dictionary>(head.get())->map.insert_or_assign(DictKey::str(std::move(h.name)), v);
    }
    GcRoot text(vm, body_ok ? vm.alloc_string(t->body_text()) : NanValue::nil());
    const NanValue out = vm.alloc_object(RegHeapObject::Dictionary{});
    auto& map = vm.object_as<RegHeapObject::Dictionary>(out)->map;
    map.insert_or_assign(DictKey::str("headers"), head.get());
    map.insert_or_assign(DictKey::str("body"), text.get());
    return out;
}

}  // namespace morlix
