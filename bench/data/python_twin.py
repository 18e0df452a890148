"""Python's json and csv modules on the same inputs: parse and generate
milliseconds for the JSON document, parse milliseconds for the CSV file."""
import csv, io, json, sys, time

def ms(f):
    s = time.perf_counter(); r = f(); return (time.perf_counter() - s) * 1000, r

kind, path = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
if kind == "json":
    t1, v = ms(lambda: json.loads(text))
    t2, out = ms(lambda: json.dumps(v, ensure_ascii=False, separators=(",", ":"), sort_keys=True))
    print(round(t1)); print(round(t2))
else:
    t1, rows = ms(lambda: list(csv.DictReader(io.StringIO(text, newline=""))))
    print(round(t1))
