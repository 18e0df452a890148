# Twin of json_server.st: the same JSON answer from Python's http.server.
import http.server
import json
import sys

BODY = json.dumps({"status": "ok", "items": [1, 2, 3], "name": "morlix"}, separators=(",", ":")).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)


http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
