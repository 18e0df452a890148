"""Writes the benchmark inputs: a ~20 MB JSON document and a ~50 MB CSV file."""
import json, random, sys

def main(out_dir):
    rng = random.Random(7)
    words = ["alpha", "beta", "gamma", "delta", "naïve", "x\"y", "tab\there", "long text " * 3]
    records = []
    size = 0
    while size < 20_000_000:
        rec = {"id": len(records), "name": rng.choice(words), "score": rng.random() * 1000,
               "tags": [rng.choice(words) for _ in range(rng.randint(0, 4))],
               "active": rng.random() < 0.5, "parent": None,
               "nested": {"a": rng.randint(-10**6, 10**6), "b": [1.5, 2, "three"]}}
        records.append(rec)
        size += 200
    with open(f"{out_dir}/doc.json", "w", encoding="utf-8") as f:
        json.dump({"records": records}, f, ensure_ascii=False)
    with open(f"{out_dir}/data.csv", "w", encoding="utf-8", newline="") as f:
        f.write("id,name,city,amount,note\n")
        i, total = 0, 0
        while total < 50_000_000:
            note = rng.choice(["plain", "\"quoted, with comma\"", "\"line\nbreak\"", "", "naïve"])
            line = f"{i},{rng.choice(words[:5])},City{rng.randint(1, 999)},{rng.random() * 100:.2f},{note}\n"
            f.write(line)
            total += len(line.encode())
            i += 1

if __name__ == "__main__":
    main(sys.argv[1])
