# Twin of sqlite_insert.st: the same statements through Python's sqlite3
# (run with /usr/bin/python3).
import sqlite3
import sys
import time

db = sqlite3.connect(sys.argv[1] if len(sys.argv) > 1 else ":memory:", isolation_level=None)
db.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, price REAL)")
t0 = time.monotonic()
db.execute("BEGIN")
for i in range(1, 1000001):
    db.execute("INSERT INTO items (id, name, price) VALUES (?, ?, ?)", (i, "item", 1.5))
db.execute("COMMIT")
t1 = time.monotonic()
print(db.execute("SELECT count(*) FROM items WHERE price > 1").fetchone()[0])
t2 = time.monotonic()
rows = db.execute("SELECT id, name, price FROM items WHERE id % 10 = 0").fetchall()
print(len(rows))
t3 = time.monotonic()
print("insert ms: %d" % ((t1 - t0) * 1000))
print("count ms: %d" % ((t2 - t1) * 1000))
print("query ms: %d" % ((t3 - t2) * 1000))
