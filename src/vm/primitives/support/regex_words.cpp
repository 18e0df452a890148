/*
 * Turns an RE2-syntax pattern into a small instruction program and runs it over UTF-8 text with a
 * Unicode word test. In compile_word_program(), Parser builds a tree of Nodes, Emitter flattens it
 * into Insts, and classes and escapes become CharSets that put their questions to RE2. Machine
 * then walks the text with a priority-ordered list of threads for the current position. Captures
 * take two passes: word_match() finds the bounds, and word_groups() runs again between them for
 * one window of groups. CharSets are shared between the programs of a thread and change as they
 * answer, so a program must stay on the thread that compiled it.
 */
#include "vm/primitives/support/regex_words.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>

#include "text/utf8.hpp"
#include "vm/primitives/support/regex.hpp"

namespace morlix::regex {

namespace {

// Which characters one class, escape, dot or literal of the pattern stands
// for, as RE2 reads it under the flags in force; answers are remembered
// (all of ASCII at the first question).
class CharSet {
public:
    explicit CharSet(const std::string& atom) {
        // -1 marks an ASCII character not asked about yet; contains() replaces it with 0 or 1 on
        // that character's first use.
        std::fill(std::begin(ascii_), std::end(ascii_), int8_t(-1));
        re2::RE2::Options options;
        // A bad atom shows up through ok() alone, which shared_set() checks before it shares the
        // set.
        options.set_log_errors(false);
        re_ = std::make_unique<re2::RE2>(atom, options);
    }
    bool ok() const { return re_->ok(); }

    // Not const, since an answer is stored on the way out: ASCII in a flat array, other characters
    // in a hash map. RE2 is thus asked at most once per character and set, however long the text
    // is.
    bool contains(char32_t cp) {
        if (cp < 128) {
            if (ascii_[cp] < 0) ascii_[cp] = ask(cp) ? 1 : 0;
            return ascii_[cp] == 1;
        }
        auto it = memo_.find(cp);
        if (it != memo_.end()) return it->second;
        const bool in = ask(cp);
        memo_.emplace(cp, in);
        return in;
    }

private:
    bool ask(char32_t cp) const {
        const std::string one = utf8::encode(cp);
        // FullMatch anchors both ends, so the atom has to account for the whole encoded character.
        return re2::RE2::FullMatch(re2::StringPiece(one.data(), one.size()), *re_);
    }
    std::unique_ptr<re2::RE2> re_;
    int8_t ascii_[128];
    std::unordered_map<char32_t, bool> memo_;
};

// Sets are compiled once per thread and shared by the programs that use
// them (the large Unicode classes cost a millisecond each); the table is
// emptied when it grows past a bound, programs keeping what they hold.
std::shared_ptr<CharSet> shared_set(const std::string& atom) {
    thread_local std::unordered_map<std::string, std::shared_ptr<CharSet>> sets;
    auto it = sets.find(atom);
    if (it != sets.end()) return it->second;
    auto set = std::make_shared<CharSet>(atom);
    // A failed atom is not stored, so asking for it again compiles it again.
    if (!set->ok()) return nullptr;
    // Clearing drops the table's references alone. A set still held by a program lives on through
    // its shared_ptr, and a later request for the same atom compiles a second copy.
    if (sets.size() >= 256) sets.clear();
    sets.emplace(atom, set);
    return set;
}

// Char, Literal and Match are where a thread waits for the main loop of Machine::run(); the other
// operations consume nothing and are followed at once inside Machine::add().
enum class Op : uint8_t { Char, Literal, Split, Jmp, Save, Assert, Match };
enum class Check : uint8_t { TextStart, TextEnd, LineStart, LineEnd, Word, NotWord };

struct Inst {
    Op op;
    int x = 0;  // Char: the set; Literal: the code point; Split/Jmp: target; Save: slot; Assert: Check
    int y = 0;  // Split: the second (lower priority) target
};

// Repeat and Group have exactly one child, which nullable() and Emitter read as kids[0]. Cat may
// have none and then stands for empty text, as for the middle branch of "a||b".
struct Node {
    enum class Kind : uint8_t { Empty, Set, Literal, Assert, Cat, Alt, Repeat, Group };
    Kind kind = Kind::Empty;
    int value = 0;  // Set: index; Literal: code point; Assert: Check; Group: capture index (-1 none)
    int min = 0, max = 0;  // Repeat; max -1 for no bound
    bool greedy = true;
    std::vector<Node> kids;
};

// Counts the final Match too: 49,999 emitted instructions plus Match just fit, while 50,000
// emitted ones are refused. The bound matters because counted repetitions are copied out and
// Machine sizes its tables by program length.
constexpr std::size_t kMaxInsts = 50'000;
// Letters, marks, decimal digits and connector punctuation, the last of which takes in "_". This
// class alone decides what \b and \B see as a word character.
constexpr std::string_view kWordClass = "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";

}  // namespace

// Machine takes the program as const, yet the sets behind these pointers still change while
// matching. Two programs of one thread may hold the same set, so giving each program its own lock
// would not make cross-thread use possible.
struct WordProgram {
    std::vector<Inst> insts;
    std::vector<std::shared_ptr<CharSet>> sets;  // mutable memos: one thread only
    std::shared_ptr<CharSet> word;
    int groups = 0;
};

// Defined here because WordProgram is complete only in this file; the header can then hand out a
// unique_ptr to a type it merely declares.
void WordProgramDeleter::operator()(WordProgram* p) const { delete p; }

namespace {

// The lead byte counts even if it is malformed, so the answer is at least 1 and a caller that adds
// it moves forward.
std::size_t char_len(std::string_view s, std::size_t i) {
    std::size_t j = i + 1;
    while (j < s.size() && utf8::is_continuation(static_cast<unsigned char>(s[j]))) ++j;
    return j - i;
}

// Thrown from any depth of Parser or Emitter and caught in compile_word_program(), which turns it
// into a null program.
struct Unsupported {};

// Reads an RE2-syntax pattern that RE2 has accepted into a tree.
class Parser {
public:
    Parser(std::string_view s, WordProgram& prog) : s_(s), prog_(prog) {}

    // alternation() stops at the end of the pattern or at a ")" that no open group claims; the
    // second case leaves text over and is refused.
    Node parse() {
        Node n = alternation();
        if (i_ < s_.size()) throw Unsupported{};
        return n;
    }
    int captures() const { return captures_; }

private:
    Node alternation() {
        Node alt;
        alt.kind = Node::Kind::Alt;
        alt.kids.push_back(concatenation());
        while (i_ < s_.size() && s_[i_] == '|') {
            ++i_;
            alt.kids.push_back(concatenation());
        }
        // A single branch is returned bare, so the Emitter's Alt case deals with real choices.
        return alt.kids.size() == 1 ? std::move(alt.kids[0]) : alt;
    }

    Node concatenation() {
        Node cat;
        cat.kind = Node::Kind::Cat;
        // Inside \Q...\E the characters "|" and ")" are plain text, so they must not end the
        // sequence there.
        while (i_ < s_.size() && (quoted_ || (s_[i_] != '|' && s_[i_] != ')'))) {
            Node atom = this->atom();
            int repeats = 0;
            while (i_ < s_.size() && !quoted_) {
                int min = 0, max = 0;
                if (!quantifier(min, max)) break;
                // Every further quantifier wraps the node once more, adding a level that
                // nullable() and Emitter recurse through; the fifth one on an atom refuses the
                // pattern.
                if (++repeats > 4) throw Unsupported{};
                bool greedy = true;
                if (i_ < s_.size() && s_[i_] == '?') {
                    greedy = false;
                    ++i_;
                }
                // The U flag swaps the two forms: under (?U), "a*" is lazy and "a*?" is greedy.
                if (ungreedy_) greedy = !greedy;
                Node rep;
                rep.kind = Node::Kind::Repeat;
                rep.min = min;
                rep.max = max;
                rep.greedy = greedy;
                rep.kids.push_back(std::move(atom));
                atom = std::move(rep);
            }
            cat.kids.push_back(std::move(atom));
        }
        return cat;
    }

    bool digits(int& out) {
        const std::size_t from = i_;
        long v = 0;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            v = v * 10 + (s_[i_] - '0');
            // Clamping in each round keeps v from overflowing on long digit runs: the next round
            // reaches at most 1,000,009 before it is cut back. The remaining digits are still
            // consumed.
            if (v > 100000) v = 100000;
            ++i_;
        }
        out = int(v);
        return i_ > from;
    }

    // On success i_ stands after the quantifier. On failure i_ is back where it was, so atom()
    // reads the "{" as a literal next; min and max may have been overwritten and must not be used.
    // "{2,5}" gives 2 and 5, "{2}" gives 2 and 2, "{2,}" gives 2 and -1, and "{,5}" fails because
    // no digit follows the brace.
    bool quantifier(int& min, int& max) {
        const char c = s_[i_];
        if (c == '*') return ++i_, min = 0, max = -1, true;
        if (c == '+') return ++i_, min = 1, max = -1, true;
        if (c == '?') return ++i_, min = 0, max = 1, true;
        if (c != '{') return false;
        // {n}, {n,} or {n,m}; anything else is a literal brace.
        const std::size_t save = i_;
        ++i_;
        if (!digits(min)) return i_ = save, false;
        max = min;
        if (i_ < s_.size() && s_[i_] == ',') {
            ++i_;
            if (!digits(max)) max = -1;
        }
        if (i_ >= s_.size() || s_[i_] != '}') return i_ = save, false;
        ++i_;
        return true;
    }

    Node set(const std::string& atom) {
        std::string key = atom;
        // The flags become part of the key, so RE2 applies them itself and the same atom under
        // other flags is a different set. With i in force, "[a-c]" is compiled as "(?i:[a-c])".
        if (fold_ || dot_nl_) key = std::string("(?") + (fold_ ? "i" : "") + (dot_nl_ ? "s" : "") + ":" + atom + ")";
        auto found = index_.find(key);
        int id;
        if (found != index_.end()) {
            id = found->second;
        } else {
            auto cs = shared_set(key);
            if (!cs) throw Unsupported{};
            // The index into prog_.sets is what the Char instruction carries; index_ lets repeated
            // atoms of one pattern reuse it.
            id = int(prog_.sets.size());
            prog_.sets.push_back(std::move(cs));
            index_.emplace(key, id);
        }
        Node n;
        n.kind = Node::Kind::Set;
        n.value = id;
        return n;
    }

    Node literal(char32_t cp) {
        // Without case folding a literal is a plain code point comparison. With it, RE2 has to say
        // which characters are equal, so the literal becomes a set written as a hex escape, which
        // also spares escaping characters special to the syntax.
        if (fold_) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\x{%X}", unsigned(cp));
            return set(buf);
        }
        Node n;
        n.kind = Node::Kind::Literal;
        n.value = int(cp);
        return n;
    }

    static Node check(Check c) {
        Node n;
        n.kind = Node::Kind::Assert;
        n.value = int(c);
        return n;
    }

    // The escape at i_ (a backslash) as the text RE2 reads as one item.
    std::size_t escape_length() const {
        // The length includes the backslash: 2 for \d, 3 for \pL, 4 for \x41, up to the brace for
        // \p{Greek}, and at most 4 for an octal escape such as \101. Any other escape is the
        // backslash plus one whole UTF-8 character.
        if (i_ + 1 >= s_.size()) return 1;
        const char c = s_[i_ + 1];
        if ((c == 'p' || c == 'P' || c == 'x') && i_ + 2 < s_.size() && s_[i_ + 2] == '{') {
            const std::size_t close = s_.find('}', i_ + 3);
            return close == std::string_view::npos ? s_.size() - i_ : close - i_ + 1;
        }
        if (c == 'p' || c == 'P') return 3;
        if (c == 'x') return 4;
        if (c >= '0' && c <= '7') {
            std::size_t n = 2;
            while (n < 4 && i_ + n < s_.size() && s_[i_ + n] >= '0' && s_[i_ + n] <= '7') ++n;
            return n;
        }
        return 1 + char_len(s_, i_ + 1);
    }

    // One character of \Q...\E text; a repetition after \E repeats the last.
    Node quoted() {
        const char* p = s_.data() + i_;
        const char32_t cp = utf8::decode(p, s_.data() + s_.size());
        i_ = std::size_t(p - s_.data());
        // The closing \E is consumed together with the last quoted character, so that
        // concatenation() finds the quantifier right behind it: in \Qab\E* the star repeats "b"
        // alone.
        if (s_.substr(i_, 2) == "\\E") {
            i_ += 2;
            quoted_ = false;
        }
        return literal(cp);
    }

    Node atom() {
        if (quoted_) return quoted();
        const char c = s_[i_];
        if (c == '(') return group();
        if (c == '[') {
            // class_length() finds the closing bracket, and the whole class goes to RE2 as text;
            // nothing here interprets its ranges or negation.
            const std::size_t len = class_length(s_, i_);
            if (len == 0) throw Unsupported{};
            const std::string text(s_.substr(i_, len));
            i_ += len;
            return set(text);
        }
        if (c == '.') {
            ++i_;
            return set(".");
        }
        if (c == '^') {
            ++i_;
            return check(multiline_ ? Check::LineStart : Check::TextStart);
        }
        if (c == '$') {
            ++i_;
            return check(multiline_ ? Check::LineEnd : Check::TextEnd);
        }
        if (c == '\\') {
            const char e = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
            switch (e) {
                case 'b': i_ += 2; return check(Check::Word);
                case 'B': i_ += 2; return check(Check::NotWord);
                case 'A': i_ += 2; return check(Check::TextStart);
                case 'z': i_ += 2; return check(Check::TextEnd);
                case 'C': throw Unsupported{};  // one byte, not one character
                case 'Q':
                    i_ += 2;
                    // An empty quotation yields an empty node, because quoted() reads a character
                    // before it looks for \E.
                    if (s_.substr(i_, 2) == "\\E") {
                        i_ += 2;
                        return Node{};
                    }
                    // With nothing after \Q there is no character to decode, so quoting is not
                    // turned on at all.
                    quoted_ = i_ < s_.size();
                    return quoted_ ? quoted() : Node{};
                default: {
                    const std::size_t len = escape_length();
                    const std::string text(s_.substr(i_, len));
                    i_ += len;
                    // Even escapes for a single character, such as \. or \n, become sets, so their
                    // meaning comes from RE2 and not from a table kept here.
                    return set(text);
                }
            }
        }
        const char* p = s_.data() + i_;
        const char32_t cp = utf8::decode(p, s_.data() + s_.size());
        i_ = std::size_t(p - s_.data());
        return literal(cp);
    }

    // Sets or clears the flags in "imsU-" at i_, up to ':' or ')'.
    void flags() {
        // A "-" switches every flag after it to off: "i-s" turns folding on and
        // dot-matches-newline off.
        bool on = true;
        while (i_ < s_.size() && s_[i_] != ':' && s_[i_] != ')') {
            switch (s_[i_]) {
                case '-': on = false; break;
                case 'i': fold_ = on; break;
                case 'm': multiline_ = on; break;
                case 's': dot_nl_ = on; break;
                case 'U': ungreedy_ = on; break;
                default: throw Unsupported{};
            }
            ++i_;
        }
    }

    Node group() {
        // The tree is read and emitted by recursion: nesting beyond this is
        // left to RE2 (whose \b is then ASCII) rather than to the stack.
        if (++depth_ > kMaxDepth) throw Unsupported{};
        ++i_;  // '('
        // Saved before the group can change them and put back at its ")". A lone (?i) returns
        // early without restoring, so it lasts to the end of the enclosing group: in "(a(?i)b)c"
        // only b ignores case.
        const bool saved[4] = {fold_, multiline_, dot_nl_, ungreedy_};
        Node g;
        g.kind = Node::Kind::Group;
        g.value = -1;
        if (i_ < s_.size() && s_[i_] == '?') {
            ++i_;
            if (s_.substr(i_, 2) == "P<") {
                const std::size_t close = s_.find('>', i_);
                if (close == std::string_view::npos) throw Unsupported{};
                i_ = close + 1;
                // Numbered at the opening parenthesis, before the body is read, so "(a(b))(c)"
                // gives 1, 2 and 3 from left to right. The name itself is skipped.
                g.value = ++captures_;
            } else {
                flags();
                if (i_ < s_.size() && s_[i_] == ')') {  // (?flags): for the rest of the group
                    ++i_;
                    return Node{};
                }
                ++i_;  // ':'
            }
        } else {
            g.value = ++captures_;
        }
        g.kids.push_back(alternation());
        if (i_ >= s_.size() || s_[i_] != ')') throw Unsupported{};
        ++i_;
        fold_ = saved[0];
        multiline_ = saved[1];
        dot_nl_ = saved[2];
        ungreedy_ = saved[3];
        --depth_;
        return g;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    WordProgram& prog_;
    std::map<std::string, int> index_;
    int captures_ = 0;
    bool fold_ = false, multiline_ = false, dot_nl_ = false, ungreedy_ = false;
    bool quoted_ = false;  // inside \Q...\E
    int depth_ = 0;
    static constexpr int kMaxDepth = 200;
};

// Whether the node can match without consuming a character. Assertions count as nullable, since
// they test a position and take nothing. star() picks its loop shape by this answer.
bool nullable(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Empty:
        case Node::Kind::Assert: return true;
        case Node::Kind::Set:
        case Node::Kind::Literal: return false;
        case Node::Kind::Cat:
            for (const Node& k : n.kids) {
                if (!nullable(k)) return false;
            }
            return true;
        case Node::Kind::Alt:
            for (const Node& k : n.kids) {
                if (nullable(k)) return true;
            }
            return false;
        case Node::Kind::Repeat: return n.min == 0 || nullable(n.kids[0]);
        case Node::Kind::Group: return nullable(n.kids[0]);
    }
    return true;
}

// Emits the tree as instructions, in the order RE2 gives priorities.
class Emitter {
public:
    explicit Emitter(std::vector<Inst>& out) : out_(out) {}

    void emit(const Node& n) {
        switch (n.kind) {
            case Node::Kind::Empty: return;
            case Node::Kind::Set: add({Op::Char, n.value}); return;
            case Node::Kind::Literal: add({Op::Literal, n.value}); return;
            case Node::Kind::Assert: add({Op::Assert, n.value}); return;
            case Node::Kind::Cat:
                for (const Node& k : n.kids) emit(k);
                return;
            // "a|b|c" becomes 0 Split 1,3; 1 a; 2 Jmp 7; 3 Split 4,6; 4 b; 5 Jmp 7; 6 c. Earlier
            // branches are the x targets and so have priority. Targets are patched through
            // indices, because add() may reallocate out_ and invalidate references.
            case Node::Kind::Alt: {
                std::vector<std::size_t> exits;
                for (std::size_t k = 0; k < n.kids.size(); ++k) {
                    std::size_t split = 0;
                    if (k + 1 < n.kids.size()) split = add({Op::Split});
                    if (k + 1 < n.kids.size()) out_[split].x = int(out_.size());
                    emit(n.kids[k]);
                    if (k + 1 < n.kids.size()) {
                        exits.push_back(add({Op::Jmp}));
                        out_[split].y = int(out_.size());
                    }
                }
                for (std::size_t e : exits) out_[e].x = int(out_.size());
                return;
            }
            case Node::Kind::Group:
                // Copies of a repeated group write the same two slots, so the last iteration a
                // thread goes through decides what the group holds.
                if (n.value >= 0) add({Op::Save, 2 * n.value});
                emit(n.kids[0]);
                if (n.value >= 0) add({Op::Save, 2 * n.value + 1});
                return;
            case Node::Kind::Repeat: repeat(n); return;
        }
    }

private:
    std::size_t add(Inst i) {
        if (out_.size() >= kMaxInsts) throw Unsupported{};
        out_.push_back(i);
        return out_.size() - 1;
    }

    std::size_t split_here() { return add({Op::Split}); }
    // Points a split at its body and past it, the body first when greedy.
    void aim(std::size_t split, bool greedy, int body, int skip) {
        out_[split].x = greedy ? body : skip;
        out_[split].y = greedy ? skip : body;
    }

    // As RE2 reads repetitions: x{n,} is n - 1 copies and x+, x{n,m} is n
    // copies and m - n nested optional ones; x* of an x that can match
    // empty text is (x+)?, so that one loop test after the body keeps the
    // priorities of its empty iterations.
    void repeat(const Node& n) {
        // For a literal x, "x{2,4}" gives 0 x; 1 x; 2 Split 3,6; 3 x; 4 Split 5,6; 5 x. Both
        // splits leave to 6, so giving up one optional copy gives up those after it too. "x{0}"
        // emits nothing.
        const Node& kid = n.kids[0];
        if (n.max == -1) {
            if (n.min == 0) return star(kid, n.greedy);
            for (int k = 1; k < n.min; ++k) emit(kid);
            return plus(kid, n.greedy);
        }
        for (int k = 0; k < n.min; ++k) emit(kid);
        std::vector<std::size_t> splits;
        for (int k = n.min; k < n.max; ++k) {
            splits.push_back(split_here());
            out_[splits.back()].x = int(out_.size());  // the body, aimed below
            emit(kid);
        }
        const int end = int(out_.size());
        for (std::size_t s : splits) aim(s, n.greedy, out_[s].x, end);
    }

    // The body comes first and the split after it, aimed back at the body. A body that matched
    // empty text cannot loop forever, as Machine::add() visits an instruction once per position.
    void plus(const Node& kid, bool greedy) {
        const int body = int(out_.size());
        emit(kid);
        const std::size_t back = split_here();
        aim(back, greedy, body, int(out_.size()));
    }

    void star(const Node& kid, bool greedy) {
        if (nullable(kid)) {
            const std::size_t q = split_here();
            const int body = int(out_.size());
            plus(kid, greedy);
            aim(q, greedy, body, int(out_.size()));
            return;
        }
        // "a*" becomes 0 Split 1,3; 1 a; 2 Jmp 0, with the test ahead of the body; a lazy star
        // swaps the two targets of the split.
        const std::size_t loop = split_here();
        const int body = int(out_.size());
        emit(kid);
        add({Op::Jmp, int(loop)});
        aim(loop, greedy, body, int(out_.size()));
    }

    std::vector<Inst>& out_;
};

// One search of a program over the text, as a Pike machine.
class Machine {
public:
    enum class Mode : uint8_t { Any, Leftmost, Bounded };

    // `first`, `count`: the window of groups recorded (0 for none).
    Machine(const WordProgram& prog, std::string_view text, int first, int count)
        : p_(prog), t_(text), first_(first), slots_(2 * std::size_t(count + 1)) {
        // Both lists are sized by the whole program, with slots_ capture offsets per instruction,
        // so memory grows with program length times window size. Two slots are kept even for count
        // 0, for the match's own bounds.
        const std::size_t n = p_.insts.size();
        for (List& l : lists_) {
            l.index.assign(n, 0);
            l.pcs.reserve(n);
            l.caps.assign(n * slots_, -1);
        }
        work_.assign(slots_, -1);
    }

    // Any: true at the first match; Leftmost: the leftmost-first match;
    // Bounded: the highest-priority path from `from` ending exactly at `to`.
    bool run(Mode mode, std::size_t from, std::size_t to, Spans& best) {
        // cur holds the threads at pos and next those at the following character; the two are
        // swapped after each step, so their buffers are reused.
        List* cur = &lists_[0];
        List* next = &lists_[1];
        clear(*cur);
        bool matched = false;
        std::size_t pos = from;
        for (;;) {
            // A new thread at each position until something matches, with
            // less priority than the threads that started further left.
            if (!matched && (mode != Mode::Bounded || pos == from)) {
                std::fill(work_.begin(), work_.end(), -1);
                add(*cur, 0, pos);
            }
            // An empty list ends the run only when no new thread can start; an unbounded search
            // without a match has to go on to the next position.
            if (cur->pcs.empty() && (matched || mode == Mode::Bounded)) break;
            char32_t c = 0;
            std::size_t after = pos;
            if (pos < to) {
                const char* q = t_.data() + pos;
                // Decoding and the assertions look at the whole text, not just up to `to`, so a
                // bounded run judges \b or $ at its edges as the first search did.
                c = utf8::decode(q, t_.data() + t_.size());
                after = std::size_t(q - t_.data());
            }
            clear(*next);
            for (std::size_t k = 0; k < cur->pcs.size(); ++k) {
                const int pc = cur->pcs[k];
                const Inst& in = p_.insts[std::size_t(pc)];
                const std::ptrdiff_t* caps = &cur->caps[std::size_t(pc) * slots_];
                if (in.op == Op::Match) {
                    // A path that ends elsewhere is passed over, and threads of lower priority
                    // still get their chance to end at `to`.
                    if (mode == Mode::Bounded && pos != to) continue;
                    // Threads of higher priority have already moved into next and may replace this
                    // later. For "a+" on "aa", bounds 0 to 1 are recorded first, then overwritten
                    // by 0 to 2.
                    best.assign(caps, caps + slots_);
                    matched = true;
                    if (mode == Mode::Any) return true;
                    break;  // threads of lower priority give way
                }
                // The list also holds the jumps, splits, saves and assertions passed on the way;
                // their capture rows are not filled in and must not be read.
                if (in.op != Op::Char && in.op != Op::Literal) continue;
                if (pos >= to) continue;
                const bool step =
                    in.op == Op::Literal ? char32_t(in.x) == c : p_.sets[std::size_t(in.x)]->contains(c);
                if (!step) continue;
                // add() takes the captures from work_, so this thread's row has to be loaded
                // before it moves on.
                std::copy(caps, caps + slots_, work_.begin());
                add(*next, pc + 1, after);
            }
            std::swap(cur, next);
            // Checked after the threads have run, so that matches ending exactly at `to` are seen
            // and empty text still gets one round.
            if (pos >= to) break;
            pos = after;
        }
        return matched;
    }

private:
    struct List {
        std::vector<int> pcs;            // in priority order
        std::vector<uint32_t> index;     // pc -> position in pcs + 1 (0: absent)
        // One row of slots_ offsets per instruction, found by pc and not by place in pcs. Rows are
        // not reset between positions, so a row counts only while its pc is in the list.
        std::vector<std::ptrdiff_t> caps;
    };
    struct Pending {
        int pc;
        int slot;  // >= 0: restore work_[slot] to `value` instead
        std::ptrdiff_t value;
    };

    static void clear(List& l) {
        // Resets just the entries in use, so the cost follows the number of threads and not the
        // length of the program.
        for (int pc : l.pcs) l.index[std::size_t(pc)] = 0;
        l.pcs.clear();
    }

    bool is_word(std::size_t at) const {
        // The end of the text counts as a non-word character, as does the start in word_before().
        if (at >= t_.size()) return false;
        const char* q = t_.data() + at;
        return p_.word->contains(utf8::decode(q, t_.data() + t_.size()));
    }
    bool word_before(std::size_t pos) const {
        if (pos == 0) return false;
        // Steps back over continuation bytes to the lead byte, so a two-byte letter that ends at
        // pos 2 is decoded from offset 0.
        std::size_t at = pos - 1;
        while (at > 0 && utf8::is_continuation(static_cast<unsigned char>(t_[at]))) --at;
        return is_word(at);
    }
    bool holds(Check c, std::size_t pos) const {
        switch (c) {
            case Check::TextStart: return pos == 0;
            case Check::TextEnd: return pos == t_.size();
            case Check::LineStart: return pos == 0 || t_[pos - 1] == '\n';
            case Check::LineEnd: return pos == t_.size() || t_[pos] == '\n';
            // A boundary has a word character on exactly one side. In "é!", offsets 0 and 2 are
            // boundaries and offset 3 is not.
            case Check::Word: return word_before(pos) != is_word(pos);
            case Check::NotWord: return word_before(pos) == is_word(pos);
        }
        return false;
    }

    // Follows the empty transitions from `pc` at `pos` with the captures in
    // work_, adding the threads that wait for a character (or match) to `l`
    // in priority order.  An explicit stack: programs may be long.
    void add(List& l, int pc0, std::size_t pos) {
        stack_.clear();
        stack_.push_back({pc0, -1, 0});
        while (!stack_.empty()) {
            const Pending e = stack_.back();
            stack_.pop_back();
            if (e.slot >= 0) {
                work_[std::size_t(e.slot)] = e.value;
                continue;
            }
            const std::size_t pc = std::size_t(e.pc);
            // The first arrival at an instruction has the highest priority, so later ones at the
            // same position are dropped. This also ends loops over empty text and bounds the list
            // by the program length.
            if (l.index[pc]) continue;
            l.pcs.push_back(e.pc);
            l.index[pc] = uint32_t(l.pcs.size());
            const Inst& in = p_.insts[pc];
            switch (in.op) {
                case Op::Jmp: stack_.push_back({in.x, -1, 0}); break;
                case Op::Split:
                    // The stack is last in, first out: y goes in first so that x and everything
                    // reachable from it is explored before it.
                    stack_.push_back({in.y, -1, 0});
                    stack_.push_back({in.x, -1, 0});
                    break;
                case Op::Save: {
                    const int group = in.x / 2;
                    int slot = -1;
                    // Groups are shifted into the window, behind the match's own slots 0 and 1.
                    // With first 65 and count 64 there are 130 slots: group 70 uses 12 and 13,
                    // while group 129 would need 130 and is not recorded.
                    if (group == 0) slot = in.x;
                    else if (group >= first_ && std::size_t(2 * (group - first_ + 1)) < slots_)
                        slot = 2 * (group - first_ + 1) + (in.x & 1);
                    if (slot >= 0) {
                        // The old value goes below the continuation on the stack, so it comes back
                        // once all paths through this save are done. In "(a)|b" the thread for b
                        // therefore does not inherit the start of the group.
                        stack_.push_back({0, slot, work_[std::size_t(slot)]});
                        work_[std::size_t(slot)] = std::ptrdiff_t(pos);
                    }
                    stack_.push_back({e.pc + 1, -1, 0});
                    break;
                }
                case Op::Assert:
                    if (holds(Check(in.x), pos)) stack_.push_back({e.pc + 1, -1, 0});
                    break;
                case Op::Char:
                case Op::Literal:
                case Op::Match:
                    std::copy(work_.begin(), work_.end(), l.caps.begin() + std::ptrdiff_t(pc * slots_));
                    break;
            }
        }
    }

    const WordProgram& p_;
    std::string_view t_;
    int first_;
    std::size_t slots_;
    List lists_[2];
    std::vector<std::ptrdiff_t> work_;
    std::vector<Pending> stack_;
};

}  // namespace

// Escapes are stepped over in pairs, so an escaped backslash followed by "b" is not taken for a
// boundary. Quotations and classes are skipped whole; an unterminated one ends the scan with
// false.
bool has_word_boundary(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '\\') {
            if (i + 1 < s.size() && (s[i + 1] == 'b' || s[i + 1] == 'B')) return true;
            if (i + 1 < s.size() && s[i + 1] == 'Q') {
                const std::size_t end = s.find("\\E", i + 2);
                if (end == std::string_view::npos) return false;
                i = end + 2;
                continue;
            }
            i += 2;
        } else if (s[i] == '[') {
            const std::size_t len = class_length(s, i);
            if (len == 0) return false;
            i += len;
        } else {
            ++i;
        }
    }
    return false;
}

WordProgramPtr compile_word_program(std::string_view pattern, int groups) {
    WordProgramPtr prog(new WordProgram);
    try {
        Parser parser(pattern, *prog);
        Node root = parser.parse();
        // A different count would mean that group numbers here and in RE2 do not agree, and
        // captures would land under the wrong keys.
        if (parser.captures() != groups) return nullptr;
        Node whole;
        whole.kind = Node::Kind::Group;
        // The whole pattern is wrapped as group 0, so its start and end are recorded by ordinary
        // saves. The pattern "a" becomes Save 0, a, Save 1, Match.
        whole.value = 0;
        whole.kids.push_back(std::move(root));
        Emitter(prog->insts).emit(whole);
        if (prog->insts.size() >= kMaxInsts) return nullptr;
        prog->insts.push_back({Op::Match});
    } catch (const Unsupported&) {
        return nullptr;
    }
    prog->word = shared_set(std::string(kWordClass));
    if (!prog->word) return nullptr;
    prog->groups = groups;
    return prog;
}

bool word_search(const WordProgram& prog, std::string_view text) {
    Spans best;
    // The window is empty and the run stops at the first match, which need not be the one
    // word_match() would report; `best` is discarded.
    return Machine(prog, text, 1, 0).run(Machine::Mode::Any, 0, text.size(), best);
}

std::optional<Spans> word_match(const WordProgram& prog, std::string_view text) {
    Spans best;
    if (!Machine(prog, text, 1, 0).run(Machine::Mode::Leftmost, 0, text.size(), best)) return std::nullopt;
    return best;
}

Spans word_groups(const WordProgram& prog, std::string_view text, const Spans& match, int first, int count) {
    Spans best;
    // `match` must come from word_match() with the same program and text. Which groups are
    // recorded does not affect priorities, so calls for different windows follow the same path and
    // their captures belong together. If no path fits the bounds, the answer is empty.
    Machine(prog, text, first, count)
        .run(Machine::Mode::Bounded, std::size_t(match[0]), std::size_t(match[1]), best);
    return best;
}

}  // namespace morlix::regex
