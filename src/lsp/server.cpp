// The server's loop: a reader thread turns standard input into message
// bodies; the main thread keeps the protocol's state, applies document
// notifications at once (so edits take effect in arrival order) and hands
// each request, with a snapshot of what it reads, to a small pool of
// workers.  At most kMaxInProgress requests run at once; a further one waits.
#include "lsp/server.hpp"

#include <condition_variable>
#include <csignal>
#include <malloc.h>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "lsp/backend.hpp"
#include "lsp/framing.hpp"

namespace morlix::lsp {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxInProgress = 4;

// Serialised writes of whole frames.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}
    void send(const json& message) { send_text(message.dump(-1, ' ', false, json::error_handler_t::replace)); }
    void send_text(const std::string& body) {
        const std::string frame = frame_message(body);
        std::lock_guard lock(mutex_);
        if (!gone_) gone_ = !write_all(fd_, frame);
    }

private:
    int fd_;
    std::mutex mutex_;
    bool gone_ = false;
};

json response(const json& id, json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json error_response(const json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// What the reader thread hands over: a message body, a refused header
// block, or the end of input.
struct Incoming {
    enum class Kind { Body, Fault, End };
    Kind kind = Kind::End;
    std::string body;
    FrameFault fault;
};

struct Inbox {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Incoming> queue;

    void push(Incoming item) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(item));
        }
        ready.notify_one();
    }
    Incoming pop() {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !queue.empty(); });
        auto body = std::move(queue.front());
        queue.pop_front();
        return body;
    }
};

// Fixed workers running request jobs; `submit` waits while kMaxInProgress
// jobs are in progress.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
    }
    ~WorkerPool() { stop(); }

    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return in_progress_ < kMaxInProgress; });
        ++in_progress_;
        jobs_.push_back(std::move(job));
        work_.notify_one();
    }
    // Finishes the jobs in progress, then ends the workers.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<std::function<void()>> jobs_;
    std::size_t in_progress_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;

    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
            {
                std::lock_guard lock(mutex_);
                --in_progress_;
            }
            room_.notify_one();
        }
    }
};

enum class State { Uninitialized, Initialized, ShutDown };

class Server {
public:
    Server(Output& out, WorkerPool& pool) : out_(out), pool_(pool) {}

    // A header block was refused and skipped: one line on standard error,
    // and an error answer when the skipped message names its id.
    void refused(const FrameFault& fault) {
        std::fprintf(stderr, "lsp: skipped a message: %s\n", fault.reason.c_str());
        if (!fault.skipped_whole) return;
        const json msg = json::parse(fault.skipped, nullptr, false);
        if (!msg.is_object()) return;
        const auto id = msg.find("id");
        if (id == msg.end() || !(id->is_number_integer() || id->is_string())) return;
        out_.send(error_response(*id, kParseError, "parse error: " + fault.reason));
    }

    // Handles one message body; false once `exit` has arrived.
    bool handle(const std::string& body) {
        json msg;
        try {
            msg = json::parse(body);
        } catch (const json::exception&) {
            out_.send(error_response(nullptr, kParseError, "parse error: the message is not JSON"));
            return true;
        }
        if (!msg.is_object()) {
            out_.send(error_response(nullptr, kInvalidRequest, "invalid request: not a JSON-RPC message"));
            return true;
        }
        const bool has_id = msg.contains("id") && (msg["id"].is_number_integer() || msg["id"].is_string());
        const auto method_it = msg.find("method");
        if (method_it == msg.end()) {
            // A response to a request of ours (we send none), or garbage.
            if (!has_id || !(msg.contains("result") || msg.contains("error"))) {
                out_.send(error_response(has_id ? msg["id"] : json(nullptr), kInvalidRequest,
                                         "invalid request: no method"));
            }
            return true;
        }
        if (!method_it->is_string()) {
            if (has_id) out_.send(error_response(msg["id"], kInvalidRequest, "invalid request: method is not a string"));
            return true;
        }
        const std::string method = method_it->get<std::string>();
        static const json kNoParams = json::object();
        const auto params_it = msg.find("params");
        const json& params = params_it != msg.end() ? *params_it : kNoParams;
        if (has_id) {
            request(msg["id"], method, params);
            return true;
        }
        if (msg.contains("id")) {
            // An id of another type (null, a fraction, an object): not a
            // notification either.
            out_.send(error_response(nullptr, kInvalidRequest, "invalid request: bad id"));
            return true;
        }
        return notification(method, params);
    }

private:
    Output& out_;
    WorkerPool& pool_;
    Backend backend_;
    State state_ = State::Uninitialized;

    void request(const json& id, const std::string& method, const json& params) {
        if (method == "initialize") {
            if (state_ != State::Uninitialized) {
                out_.send(error_response(id, kInvalidRequest, "invalid request: already initialized"));
                return;
            }
            out_.send(response(id, initialize_result(backend_, params)));
            state_ = State::Initialized;
            return;
        }
        if (state_ == State::Uninitialized) {
            out_.send(error_response(id, kServerNotInitialized, "server not initialized"));
            return;
        }
        if (state_ == State::ShutDown) {
            out_.send(error_response(id, kInvalidRequest, "invalid request: the server is shut down"));
            return;
        }
        if (method == "shutdown") {
            state_ = State::ShutDown;
            out_.send(response(id, nullptr));
            return;
        }
        std::optional<RequestJob> job;
        try {
            job = prepare_request(backend_, method, params);
        } catch (const RpcError& e) {
            out_.send(error_response(id, e.code, e.what()));
            return;
        }
        if (!job) {
            out_.send(error_response(id, kMethodNotFound, "method not found: " + method));
            return;
        }
        pool_.submit([this, id, job = std::move(*job)] {
            try {
                const std::string result = job();
                out_.send_text("{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() + ",\"result\":" + result + "}");
            } catch (const RpcError& e) {
                out_.send(error_response(id, e.code, e.what()));
            } catch (const std::exception& e) {
                out_.send(error_response(id, kInternalError, std::string("internal error: ") + e.what()));
            }
        });
    }

    bool notification(const std::string& method, const json& params) {
        if (method == "exit") return false;
        if (state_ != State::Initialized) return true;  // dropped before initialize and after shutdown
        try {
            if (method == "initialized") {
                out_.send({{"jsonrpc", "2.0"},
                           {"method", "window/logMessage"},
                           {"params", {{"type", 3}, {"message", "morlix-smalltalk LSP initialized"}}}});
            } else if (is_document_notification(method)) {
                out_.send(handle_document_notification(backend_, method, params));
            }
        } catch (const std::exception& e) {
            // A notification has no answer: note the fault and go on.
            std::fprintf(stderr, "lsp: %s: %s\n", method.c_str(), e.what());
        }
        return true;
    }
};

}  // namespace

int run_lsp_on(int in_fd, int out_fd) {
    auto inbox = std::make_shared<Inbox>();
    std::unique_ptr<WorkerPool> pool;
    try {
        pool = std::make_unique<WorkerPool>(kMaxInProgress);
        // The reader may stay blocked in read() after `exit`; it owns its
        // share of the inbox and is left to end with the process.
        std::thread([inbox, in_fd] {
            FrameReader reader(in_fd, [&inbox](FrameFault fault) {
                inbox->push({Incoming::Kind::Fault, {}, std::move(fault)});
            });
            for (;;) {
                auto body = reader.next();
                if (!body) {
                    inbox->push({});
                    return;
                }
                inbox->push({Incoming::Kind::Body, std::move(*body), {}});
            }
        }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "lsp: failed to start the asynchronous runtime: %s\n", e.what());
        return 1;
    }
    Output out(out_fd);
    {
        Server server(out, *pool);
        for (;;) {
            const Incoming item = inbox->pop();
            if (item.kind == Incoming::Kind::End) break;
            if (item.kind == Incoming::Kind::Fault) {
                server.refused(item.fault);
            } else if (!server.handle(item.body)) {
                break;
            }
        }
        pool->stop();  // answers every request in progress before the server goes
    }
    return 0;
}

int run_lsp() {
    std::signal(SIGPIPE, SIG_IGN);  // an editor that went away must not kill us mid-write
    // Every request lexes whole documents into large token lists: keep freed
    // memory in the heap instead of handing it back and faulting it in anew.
    // One arena for all threads: the arenas of worker threads are at most
    // 64 MB each, so a worker's token list of a large document was mapped
    // and faulted in afresh on every request (a third of its time).
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_ARENA_MAX, 1);
    return run_lsp_on(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace morlix::lsp
