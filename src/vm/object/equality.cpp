#include "vm/object/equality.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vm/object/heap.hpp"
#include "vm/object/interval.hpp"
#include "vm/object/numbers.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

namespace {

using H = RegHeapObject;

// Counts one level deeper into a structure while it lives.
struct Deeper {
    int& n;
    explicit Deeper(int& c) : n(c) { ++n; }
    ~Deeper() { --n; }
};

bool compared_by_contents(HeapKind k) {
    switch (k) {
        case HeapKind::Fraction:
        case HeapKind::Point:
        case HeapKind::Array:
        case HeapKind::OrderedCollection:
        case HeapKind::Interval:
        case HeapKind::ByteArray:
        case HeapKind::Set:
        case HeapKind::Dictionary: return true;
        default: return false;
    }
}

// ---- Equality -------------------------------------------------------------------

// One top-level comparison.  Containers are compared recursively; a pair of
// containers met again while it is being compared is a cycle and compares
// false (as the depth bound would answer), and pairs found equal are
// remembered, so that shared substructure is compared once.  `Asking`
// walks stop at a value that answers = itself (values_equal_unless).
template <bool Asking>
class Equality {
public:
    explicit Equality(const RegVM& vm, const AnswersEqual* answers = nullptr) : vm_(vm), answers_(answers) {}

    // Whether the walk met a value that answers = itself (see
    // values_equal_unless); its answer is then false and means nothing.
    bool asked() const { return asked_; }

    // Whether = would be sent to `a` here: a class, or an Instance, that
    // answers = itself, outside Points, Sets and Dictionaries.
    bool asks(NanValue a) const {
        if (!answers_ || by_value_ != 0) return false;
        if (a.is_class()) return (*answers_)(a);
        const H* o = vm_.object_at(a);
        return o && o->kind() == HeapKind::Instance && (*answers_)(a);
    }
    // Sets asked_ when asks(a) (out of line: the walk rarely gets here).
    [[gnu::noinline, gnu::cold]] bool ask(NanValue a) {
        asked_ = asks(a);
        return asked_;
    }

    bool equal(NanValue a, NanValue b) {
        // A value asked ends the walk: every level answers false at once.
        // Only an Instance or a class is asked, before any answer it could
        // reach: identity, a string, a number (which it is not) or a kind.
        if (a == b) {
            if constexpr (Asking) {
                if (a.is_object_or_class() && ask(a)) return false;
            }
            return true;
        }
        if (a.is_string() && b.is_string() && a.as_index() < vm_.strings.size() &&
            b.as_index() < vm_.strings.size()) {
            const StringObject& x = vm_.strings[a.as_index()];
            const StringObject& y = vm_.strings[b.as_index()];
            return x.length() == y.length() && x.as_str() == y.as_str();
        }
        if (a.is_string() || b.is_string()) {
            if constexpr (Asking) {
                if (a.is_object_or_class() && ask(a)) return false;
            }
            auto x = vm_.get_str(a);
            auto y = vm_.get_str(b);
            return x && y && *x == *y;
        }
        if (auto n = numbers_equal(vm_, a, b)) return *n;
        const H* x = vm_.object_at(a);
        if constexpr (Asking) {
            if ((a.is_class() || (x && x->kind() == HeapKind::Instance)) && ask(a)) return false;
        }
        const H* y = vm_.object_at(b);
        if (!x || !y || x->kind() != y->kind()) return false;
        switch (x->kind()) {
            case HeapKind::Character: return x->as<H::Character>()->code_point == y->as<H::Character>()->code_point;
            case HeapKind::HeapString: return *x->as_str() == *y->as_str();
            case HeapKind::ByteArray: return x->as<H::ByteArray>()->bytes == y->as<H::ByteArray>()->bytes;
            case HeapKind::Point:
            case HeapKind::Array:
            case HeapKind::OrderedCollection:
            case HeapKind::Interval:
            case HeapKind::Set:
            case HeapKind::Dictionary: return containers(a.as_index(), b.as_index(), *x, *y);
            default: return false;
        }
    }

private:
    bool containers(uint32_t ia, uint32_t ib, const H& x, const H& y) {
        const uint64_t pair = (uint64_t(ia) << 32) | ib;
        if (std::find(open_.begin(), open_.end(), pair) != open_.end()) return false;  // a cycle
        if (open_.size() >= std::size_t(kEqualityDepth)) return false;
        if (!open_.empty() && known_.count(pair)) return true;
        open_.push_back(pair);
        const bool eq = contents(x, y);
        open_.pop_back();
        if (eq && !open_.empty()) known_.insert(pair);
        return eq;
    }

    template <class Seq>
    bool sequences(const Seq& xs, const Seq& ys) {
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i) {
            const NanValue x = xs[i], y = ys[i];
            // The same word that is no object or class: equal, nothing to ask.
            if (x == y && !x.is_object_or_class()) continue;
            if (!equal(x, y)) return false;
        }
        return true;
    }

    bool contents(const H& x, const H& y) {
        if (auto* ax = x.as<H::Array>()) return sequences(ax->elements, y.as<H::Array>()->elements);
        if (auto* ox = x.as<H::OrderedCollection>()) {
            return sequences(ox->elements, y.as<H::OrderedCollection>()->elements);
        }
        // Inside the other containers every value is compared by value.
        const Deeper by_value(by_value_);
        if (auto* px = x.as<H::Point>()) {
            auto* py = y.as<H::Point>();
            return equal(px->x, py->x) && equal(px->y, py->y);
        }
        if (auto* ix = x.as<H::Interval>()) {
            // Equal counts, first elements and steps give equal elements.
            auto* iy = y.as<H::Interval>();
            const mpz_class n = interval_count(vm_, ix->from, ix->to, ix->by);
            if (n != interval_count(vm_, iy->from, iy->to, iy->by)) return false;
            if (n == 0) return true;
            return equal(ix->from, iy->from) && (n == 1 || equal(ix->by, iy->by));
        }
        if (auto* sx = x.as<H::Set>()) {
            // Elements are keyed by value: each of one set is a key of the other.
            auto* sy = y.as<H::Set>();
            if (sx->set.size() != sy->set.size()) return false;
            for (const auto& e : sx->set) {
                if (!sy->set.contains(e.key)) return false;
            }
            return true;
        }
        auto* dx = x.as<H::Dictionary>();
        auto* dy = y.as<H::Dictionary>();
        if (!dx || !dy || dx->map.size() != dy->map.size()) return false;
        for (const auto& e : dx->map) {
            const NanValue* other = dy->map.find(e.key);
            if (!other || !equal(e.value, *other)) return false;
        }
        return true;
    }

    const RegVM& vm_;
    const AnswersEqual* answers_;         // values that answer = themselves
    bool asked_ = false;                  // one of them was met
    int by_value_ = 0;                    // inside a Point, a Set or a Dictionary
    std::vector<uint64_t> open_;         // container pairs being compared
    std::unordered_set<uint64_t> known_;  // nested container pairs found equal
};

// ---- Canonical contents text --------------------------------------------------------

// Writes the canonical text of a value: a tag letter and the value's
// payload, containers followed by their elements.  Values equal only to
// themselves are written as "R" and their heap index is listed in `refs`
// (kept apart from the text, so that the text and its hash survive a
// collection).  Set and Dictionary contents are sorted, so the text does not
// depend on insertion order; an element that needs a reference makes such a
// container unkeyable by contents (the references' order would depend on it).
class KeyWriter {
public:
    // Beyond this many values, or this many bytes repeated for containers
    // met again (a shared structure may expand to far more than it holds), a
    // key is made by identity instead.
    static constexpr std::size_t kBudget = std::size_t(1) << 20;
    static constexpr std::size_t kRepeatBytes = std::size_t(1) << 16;

    explicit KeyWriter(const RegVM& vm) : vm_(vm) {}

    // False when the budget ran out or a Set or Dictionary could not be written.
    bool write(NanValue v, std::string& out, std::vector<uint32_t>& refs) {
        if (++nodes_ > kBudget) return false;
        if (v.is_nil()) return out += 'N', true;
        if (v.is_true()) return out += 'T', true;
        if (v.is_false()) return out += 'F', true;
        if (v.is_int()) return number(out, 'I', std::to_string(v.as_int())), true;
        if (v.is_double()) {
            double d = v.as_double();
            if (d == 0.0) d = 0.0;  // -0.0 = 0.0
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            out += 'D';
            out.append(reinterpret_cast<const char*>(&bits), sizeof bits);
            return true;
        }
        if (v.is_symbol()) return number(out, 'Y', std::to_string(v.as_symbol())), true;
        if (v.is_class()) return number(out, 'K', std::to_string(v.as_class())), true;
        if (auto s = vm_.get_str(v)) return text(out, 'S', *s), true;
        const H* o = vm_.object_at(v);
        if (!o) return out += '?', true;
        switch (o->kind()) {
            case HeapKind::Character:
                number(out, 'C', std::to_string(o->as<H::Character>()->code_point));
                return true;
            case HeapKind::LargeInteger: number(out, 'I', o->as<H::LargeInteger>()->value.get_str()); return true;
            case HeapKind::Fraction: number(out, 'Q', o->as<H::Fraction>()->value.get_str()); return true;
            case HeapKind::ByteArray: {
                const auto& b = o->as<H::ByteArray>()->bytes;
                text(out, 'B', std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
                return true;
            }
            case HeapKind::Point:
            case HeapKind::Array:
            case HeapKind::OrderedCollection:
            case HeapKind::Interval:
            case HeapKind::Set:
            case HeapKind::Dictionary: {
                const uint32_t index = v.as_index();
                // One entry per container: open while it is written, then
                // where its text went (inside Set and Dictionary entries the
                // text goes elsewhere and is not repeated).
                if (depth_ >= kEqualityDepth) return ref(out, refs, index);  // too deep: equal only to itself
                auto [it, fresh] = seen_.try_emplace(index, Span{kOpen, 0, 0, 0});
                if (!fresh) {
                    if (it->second.pos == kOpen) return ref(out, refs, index);  // a cycle: equal only to itself
                    if (it->second.pos != kElsewhere && parts_ == 0) return repeat(it->second, out, refs);
                    it->second = Span{kOpen, 0, 0, 0};  // written again in full
                }
                const std::size_t pos = out.size(), ref_pos = refs.size();
                ++depth_;
                const bool ok = container(*o, out, refs);
                --depth_;
                seen_[index] = parts_ == 0 ? Span{pos, out.size() - pos, ref_pos, refs.size() - ref_pos}
                                           : Span{kElsewhere, 0, 0, 0};
                return ok;
            }
            default: return ref(out, refs, v.as_index());
        }
    }

private:
    // Where a container's text (and its references) were written.
    struct Span {
        std::size_t pos, len, ref_pos, ref_len;
    };

    bool repeat(const Span& s, std::string& out, std::vector<uint32_t>& refs) {
        repeated_ += s.len + s.ref_len;
        if (repeated_ > kRepeatBytes) return false;
        // No reallocation while copying from itself; the room grows by doubling.
        if (out.capacity() < out.size() + s.len) out.reserve(std::max(out.size() + s.len, 2 * out.capacity()));
        out.append(out.data() + s.pos, s.len);
        if (refs.capacity() < refs.size() + s.ref_len) {
            refs.reserve(std::max(refs.size() + s.ref_len, 2 * refs.capacity()));
        }
        for (std::size_t k = 0; k < s.ref_len; ++k) refs.push_back(refs[s.ref_pos + k]);
        return true;
    }

    static void number(std::string& out, char tag, const std::string& digits) {
        out += tag;
        out += digits;
        out += ';';
    }
    static void text(std::string& out, char tag, std::string_view bytes) {
        number(out, tag, std::to_string(bytes.size()));
        out += bytes;
    }
    static bool ref(std::string& out, std::vector<uint32_t>& refs, uint32_t index) {
        out += 'R';
        refs.push_back(index);
        return true;
    }

    template <class Seq>
    bool sequence(char tag, const Seq& xs, std::string& out, std::vector<uint32_t>& refs) {
        number(out, tag, std::to_string(xs.size()));
        for (std::size_t i = 0; i < xs.size(); ++i) {
            if (!write(xs[i], out, refs)) return false;
        }
        return true;
    }

    // The sorted texts of a Set's or Dictionary's entries.
    bool sorted_entries(char tag, std::vector<std::string>& parts, std::string& out) {
        std::sort(parts.begin(), parts.end());
        number(out, tag, std::to_string(parts.size()));
        for (const std::string& p : parts) text(out, '.', p);
        return true;
    }

    // The text of the value a key stands for, as write() gives it; false for
    // a key that stands for an object equal only to itself.
    bool key(const DictKey& k, std::string& out) {
        if (++nodes_ > kBudget) return false;
        switch (k.kind()) {
            case DictKey::Kind::Nil: out += 'N'; return true;
            case DictKey::Kind::Bool: out += k.as_bool() ? 'T' : 'F'; return true;
            case DictKey::Kind::Int: number(out, 'I', std::to_string(k.as_int())); return true;
            case DictKey::Kind::BigInt: number(out, 'I', k.as_str()); return true;
            case DictKey::Kind::Symbol: number(out, 'Y', std::to_string(k.as_u32())); return true;
            case DictKey::Kind::Class: number(out, 'K', std::to_string(k.as_u32())); return true;
            case DictKey::Kind::Char: number(out, 'C', std::to_string(k.as_u32())); return true;
            case DictKey::Kind::Str: text(out, 'S', k.as_str()); return true;
            case DictKey::Kind::Float: {
                const uint64_t bits = k.as_float_bits();
                out += 'D';
                out.append(reinterpret_cast<const char*>(&bits), sizeof bits);
                return true;
            }
            case DictKey::Kind::Contents:
                if (k.contents_ref_count() != 0) return false;
                out += k.contents_body();
                return true;
            case DictKey::Kind::Object: return false;
        }
        return false;
    }

    bool container(const H& o, std::string& out, std::vector<uint32_t>& refs) {
        if (auto* p = o.as<H::Point>()) {
            out += 'P';
            return write(p->x, out, refs) && write(p->y, out, refs);
        }
        if (auto* a = o.as<H::Array>()) return sequence('A', a->elements, out, refs);
        if (auto* c = o.as<H::OrderedCollection>()) return sequence('O', c->elements, out, refs);
        if (auto* iv = o.as<H::Interval>()) {
            const mpz_class n = interval_count(vm_, iv->from, iv->to, iv->by);
            number(out, 'V', n.get_str());
            if (n == 0) return true;
            if (!write(iv->from, out, refs)) return false;
            return n == 1 || write(iv->by, out, refs);
        }
        // Entries are written into texts of their own, which are sorted.
        std::vector<std::string> parts;
        std::vector<uint32_t> inner;
        const Deeper nested(parts_);
        if (auto* s = o.as<H::Set>()) {
            parts.reserve(s->set.size());
            for (const auto& e : s->set) {
                std::string part;
                if (!key(e.key, part)) return false;
                parts.push_back(std::move(part));
            }
            return sorted_entries('E', parts, out);
        }
        auto* d = o.as<H::Dictionary>();
        parts.reserve(d->map.size());
        for (const auto& e : d->map) {
            std::string part;
            if (!key(e.key, part) || !write(e.value, part, inner) || !inner.empty()) return false;
            parts.push_back(std::move(part));
        }
        return sorted_entries('M', parts, out);
    }

    const RegVM& vm_;
    std::size_t nodes_ = 0;
    static constexpr std::size_t kOpen = ~std::size_t(0);
    static constexpr std::size_t kElsewhere = ~std::size_t(0) - 1;
    std::unordered_map<uint32_t, Span> seen_;  // containers met so far
    int depth_ = 0;
    int parts_ = 0;  // inside a Set's or Dictionary's entries
    std::size_t repeated_ = 0;
};

}  // namespace

bool values_equal(const RegVM& vm, NanValue a, NanValue b) {
    if (a == b) return true;
    // Strings and numbers need no walk (and no walker).
    if (bool eq; table_strings_equal(vm.strings, a, b, eq)) return eq;
    if (!a.is_object() || !b.is_object()) {
        if (a.is_string() || b.is_string()) {
            auto x = vm.get_str(a);
            auto y = vm.get_str(b);
            return x && y && *x == *y;
        }
        // A Symbol, a class, nil, true or false (no number and no object)
        // equals only itself.
        const auto maybe_number = [](NanValue v) { return v.is_int() || v.is_double() || v.is_object(); };
        if ((!maybe_number(a) || !maybe_number(b)) && !vm.plain_run()) return false;
        return numbers_equal(vm, a, b).value_or(false);
    }
    return Equality<false>(vm).equal(a, b);
}

std::optional<bool> values_equal_unless_walk(const RegVM& vm, NanValue a, NanValue b, const AnswersEqual& answers) {
    Equality<true> walk(vm, &answers);
    if (walk.asks(a)) return std::nullopt;
    if (a != b && a.is_object() && b.is_object()) {
        const bool eq = walk.equal(a, b);
        if (walk.asked()) return std::nullopt;
        return eq;
    }
    return values_equal(vm, a, b);
}

std::optional<DictKey> contents_key(const RegVM& vm, NanValue v) {
    const H* o = vm.object_at(v);
    if (!o || !compared_by_contents(o->kind())) return std::nullopt;
    std::string body;
    std::vector<uint32_t> refs;
    if (!KeyWriter(vm).write(v, body, refs)) return DictKey::object(v.as_index());
    return DictKey::contents(v.as_index(), refs, body);
}

std::optional<uint64_t> contents_hash(const RegVM& vm, NanValue v) {
    const H* o = vm.object_at(v);
    if (!o || !compared_by_contents(o->kind())) return std::nullopt;
    std::string body;
    std::vector<uint32_t> refs;
    // A text cut short by the budget is still the same for equal values.
    KeyWriter(vm).write(v, body, refs);
    return std::hash<std::string_view>{}(body);
}

}  // namespace morlix
