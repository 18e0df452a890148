"""The python3 twin of scaling.st where python has the same operation:
str.split (words), a comprehension (select:), iteration (do:), sorted."""
import sys, time

def ms(f):
    s = time.perf_counter(); f(); return int((time.perf_counter() - s) * 1000)

size, rows = int(sys.argv[1]), int(sys.argv[2])
texts = {"ascii": "lorem ipsum dolor sit amet " * (size // 27), "cjk": "日本語のテキスト " * (size // 25)}
for name, s in texts.items():
    print(f"words {name} {ms(lambda: len(s.split()))}")
    print(f"select: {name} {ms(lambda: len(''.join(c for c in s if ord(c) > 110)))}")
    print(f"do: {name} {ms(lambda: sum(1 for c in s))}")
ints = [(i * 7919) % 1000003 for i in range(1, rows * 10 + 1)]
print(f"sort {len(ints)} {ms(lambda: sorted(ints))}")
