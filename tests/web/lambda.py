"""The Lambda runtime against a Python mock of the runtime interface on
127.0.0.1: invocations are fetched, handled and answered (responses and
errors), the trace id does not leak into an invocation without one, and
an event that is no JSON is answered as that invocation's error and the
loop goes on, the runtime ends with its error line and status 1 when the next
invocation cannot be fetched; without AWS_LAMBDA_RUNTIME_API it ends at
once."""
import http.server
import json


def mock(events, posts):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, body, headers=()):
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path != "/2018-06-01/runtime/invocation/next" or not events:
                self.reply(500, b"no more events")
                return
            request_id, trace, event = events.pop(0)
            headers = [("lambda-runtime-aws-request-id", request_id),
                       ("Lambda-Runtime-Deadline-Ms", "1700000000000"),
                       ("LAMBDA-RUNTIME-INVOKED-FUNCTION-ARN", "arn:aws:lambda:test")]
            if trace:
                headers.append(("Lambda-Runtime-Trace-Id", trace))
            # bytes are sent as they are: an event body that is no JSON
            body = event if isinstance(event, bytes) else json.dumps(event).encode()
            self.reply(200, body, headers)

        def do_POST(self):
            n = int(self.headers.get("Content-Length") or 0)
            posts.append((self.path, json.loads(self.rfile.read(n).decode())))
            self.reply(202, b"")

    return Handler


def run(t, mode, events):
    posts = []
    server = t.serve(mock(list(events), posts))
    t.start("lambda_app.st", [mode], wait_port=False,
            env={"AWS_LAMBDA_RUNTIME_API": "127.0.0.1:%d" % server.server_port,
                 "AWS_LAMBDA_FUNCTION_NAME": "fn-test", "_X_AMZN_TRACE_ID": None})
    t.procs[-1].wait(timeout=30)
    for path, body in posts:
        t.out("%s %s" % (path, json.dumps(body, sort_keys=True)))
    t.finish(kill=False)


def scenario(t):
    run(t, "plain", [("req-1", "Root=1-abc", {"x": 1}),
                     ("req-2", None, {"x": 2}),
                     ("req-3", "Root=1-def", {"fail": True}),
                     ("req-4", None, b"not json {"),
                     ("req-5", None, {"x": 5})])
    run(t, "simple", [("s-1", None, {"value": [1, "two"]})])
    run(t, "http", [("h-1", None, {"httpMethod": "GET", "path": "/items/7",
                                   "queryStringParameters": {"q": "x", "id": "9"},
                                   "pathParameters": {"id": "7"}}),
                    ("h-2", None, {"path": "/nowhere"})])
    t.start("lambda_app.st", ["plain"], wait_port=False, env={"AWS_LAMBDA_RUNTIME_API": None})
    t.procs[-1].wait(timeout=30)
    t.finish(kill=False)
