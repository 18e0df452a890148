// HTTP client (ids 100 to 108) and TCP socket (ids 222 to 229) primitives:
// argument checks and the sandbox's network check here, the work in
// HttpBuiltins and TcpBuiltins.
#include "sandbox/sandbox_policy.hpp"
#include "vm/builtins/http/http_builtins.hpp"
#include "vm/builtins/tcp/tcp_builtins.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/primitives/network_tables.hpp"

namespace morlix::prim {

namespace {

// Turns HTTP and TCP calls from the VM into calls on the builtins. A request, a connect or a
// guarded listen passes through the same stages: the argument count, then for a URL or host that
// it is a string, then the sandbox's answer, and only then the builtin that touches the network.
// Too few arguments or a wrong type end in Fail, a refused host in SandboxViolation, and whatever
// the builtin returns is wrapped by ok. Operations on an existing socket take it as the receiver
// and name no host, so they go straight to the builtin. kEntries binds the functions to their ids,
// and network_primitives hands that table out.
PrimitiveResult ok(NanValue v) { return PrimitiveResult::Success(v); }

// The network check of a host; the denial result when it refuses.
std::optional<PrimitiveResult> network_denial(const RegVM& vm, std::string_view host) {
    // An empty optional means the host is allowed, so a caller enters its `if (auto denied = ...)`
    // branch only on refusal and must return from it.
    if (vm.host->sandbox->network.can_request(host)) return std::nullopt;
    return PrimitiveResult::SandboxViolation(SandboxError::network_request(host));
}

// ---- Http ----------------------------------------------------------------------

// Where a request primitive finds its body and its headers.
enum class HeaderSource : uint8_t { None, Options, Argument };

// Method and header source are template arguments, so one body serves eight table entries and the
// argument layout is settled at compile time.
template <HttpBuiltins::Method M, HeaderSource H>
PrimitiveResult prim_http_request(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    constexpr bool kBody = M == HttpBuiltins::Post || M == HttpBuiltins::Put;
    // The URL is argument 0 and a body, where there is one, argument 1, which puts headers or
    // options at 2 for Post and Put and at 1 for the others.
    constexpr std::size_t kHeaderArg = kBody ? 2 : 1;
    // Post with HeaderSource::Argument needs 2 + 1 = 3 values, Get with Options just 1. This
    // minimum is what keeps the later reads of args[1] and args[kHeaderArg] in range.
    constexpr std::size_t kMinArgs = (kBody ? 2 : 1) + (H == HeaderSource::Argument ? 1 : 0);
    if (argc < kMinArgs) return PrimitiveResult::Fail();
    auto url = vm.get_str(args[0]);
    if (!url) return PrimitiveResult::Fail();
    // The policy judges hosts, not URLs, so the host is cut out first. This has to stay ahead of
    // the builtin call, which performs the request.
    if (auto denied = network_denial(vm, extract_host_from_url(*url))) return std::move(*denied);
    bool has_headers = false;
    NanValue headers = NanValue::nil();
    // An explicit headers argument counts as present whatever its value, even nil; its kind is not
    // examined here.
    if (H == HeaderSource::Argument) {
        has_headers = true;
        headers = args[kHeaderArg];
    } else if (H == HeaderSource::Options && argc > kHeaderArg) {
        // Options may be left out, and options that yield no headers are no error: has_headers
        // stays false and the request is still made.
        if (auto h = extract_http_headers_from_options(vm, args[kHeaderArg])) {
            has_headers = true;
            headers = *h;
        }
    }
    // args[1] is read only for methods with a body, so a Get called with a single argument does
    // not read past the end.
    const NanValue body = kBody ? args[1] : NanValue::nil();
    // kBody and has_headers travel beside their values, which lets a nil that was passed be told
    // apart from nothing passed.
    return ok(HttpBuiltins::request_with_headers(vm, M, args[0], kBody, body, has_headers, headers));
}

PrimitiveResult prim_http_get_with_headers(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto url = vm.get_str(args[0]);
    if (!url) return PrimitiveResult::Fail();
    if (auto denied = network_denial(vm, extract_host_from_url(*url))) return std::move(*denied);
    return ok(HttpBuiltins::get_with_full_response(vm, args[0]));
}

// ---- Tcp -----------------------------------------------------------------------

PrimitiveResult prim_tcp_connect(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 2) return PrimitiveResult::Fail();
    auto host = vm.get_str(args[0]);
    if (!host) return PrimitiveResult::Fail();
    // The host argument is already a bare host string, so it goes to the check without URL
    // parsing. The second argument reaches the builtin unexamined.
    if (auto denied = network_denial(vm, *host)) return std::move(*denied);
    return ok(TcpBuiltins::connect(vm, args[0], args[1]));
}

PrimitiveResult prim_tcp_connect_timeout(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    // The third argument is mandatory here; a call with two fails instead of falling back to a
    // plain connect.
    if (argc < 3) return PrimitiveResult::Fail();
    auto host = vm.get_str(args[0]);
    if (!host) return PrimitiveResult::Fail();
    if (auto denied = network_denial(vm, *host)) return std::move(*denied);
    return ok(TcpBuiltins::connect_timeout(vm, args[0], args[1], args[2]));
}

PrimitiveResult prim_tcp_send(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    return ok(TcpBuiltins::send(vm, receiver, args[0]));
}

PrimitiveResult prim_tcp_recv(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    // The argument is optional: without it the builtin receives nil, and args[0] is not touched.
    return ok(TcpBuiltins::recv(vm, receiver, argc >= 1 ? args[0] : NanValue::nil()));
}

PrimitiveResult prim_tcp_recv_timeout(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    if (argc < 2) return PrimitiveResult::Fail();
    return ok(TcpBuiltins::recv_timeout(vm, receiver, args[0], args[1]));
}

PrimitiveResult prim_tcp_recv_line(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    return ok(TcpBuiltins::recv_line(vm, receiver));
}

PrimitiveResult prim_tcp_close(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    return ok(TcpBuiltins::close(vm, receiver));
}

// The host a listener is reported under when the sandbox refuses it.
constexpr std::string_view kListenHost = "0.0.0.0";

PrimitiveResult prim_tcp_listen(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    // Where the policy guards listening, it asks the network check for the
    // address a listener binds to.
    if (vm.host->sandbox->network.check_listen) {
        if (auto denied = network_denial(vm, kListenHost)) return std::move(*denied);
    }
    return ok(TcpBuiltins::listen(vm, args[0]));
}

PrimitiveResult prim_tcp_accept(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    return ok(TcpBuiltins::accept(vm, receiver));
}

// Pairs ids with functions of one shared signature, most of them inside a wrapper template;
// tcp_recv_timeout and tcp_close are entered bare. The request entries differ only in their
// template arguments, so a wrong Method or HeaderSource here compiles without complaint.
constexpr PrimEntry kEntries[] = {
    {PRIM(http_get), kBlockingHostCall<prim_http_request<HttpBuiltins::Get, HeaderSource::Options>>},
    {PRIM(http_post), kBlockingHostCall<prim_http_request<HttpBuiltins::Post, HeaderSource::Options>>},
    {PRIM(http_put), kBlockingHostCall<prim_http_request<HttpBuiltins::Put, HeaderSource::Options>>},
    {PRIM(http_delete), kBlockingHostCall<prim_http_request<HttpBuiltins::Delete, HeaderSource::Options>>},
    {PRIM(http_get_headers), kBlockingHostCall<prim_http_request<HttpBuiltins::Get, HeaderSource::Argument>>},
    {PRIM(http_post_headers), kBlockingHostCall<prim_http_request<HttpBuiltins::Post, HeaderSource::Argument>>},
    {PRIM(http_put_headers), kBlockingHostCall<prim_http_request<HttpBuiltins::Put, HeaderSource::Argument>>},
    {PRIM(http_delete_headers), kBlockingHostCall<prim_http_request<HttpBuiltins::Delete, HeaderSource::Argument>>},
    {PRIM(http_get_with_headers), kBlockingHostCall<prim_http_get_with_headers>},
    {PRIM(tcp_connect), kBlockingHostCall<prim_tcp_connect>},
    {PRIM(tcp_connect_timeout), kBlockingHostCall<prim_tcp_connect_timeout>},
    {PRIM(tcp_send), interruptible<prim_tcp_send>},
    {PRIM(tcp_recv), interruptible<prim_tcp_recv>},
    {PRIM(tcp_recv_timeout), prim_tcp_recv_timeout},
    {PRIM(tcp_recv_line), kBlockingHostCall<prim_tcp_recv_line>},
    {PRIM(tcp_close), prim_tcp_close},
    {PRIM(tcp_listen), retrying_on_exhaustion<prim_tcp_listen>},
    {PRIM(tcp_accept), kBlockingHostCall<prim_tcp_accept>},
};

}  // namespace

// The span points into a constexpr array of static lifetime, so it stays valid after the call.
std::span<const PrimEntry> network_primitives() { return kEntries; }

}  // namespace morlix::prim
