// The chunked heap store, the inline upvalue-id list of Blocks and the
// elements of Arrays.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vm/object/chunked_store.hpp"
#include "vm/object/heap.hpp"

using namespace morlix;

namespace {

// Records its destruction order.
struct Tracked {
    int id;
    // Not owned: the vector must outlive the object, since the destructor writes to it. Null means
    // that the destruction goes unrecorded.
    std::vector<int>* log;
    Tracked(int i, std::vector<int>* l) : id(i), log(l) {}
    // Clearing the source's pointer means one logical element logs its id once, however often it
    // is moved; without it the emptied source would log the same id too.
    Tracked(Tracked&& o) noexcept : id(o.id), log(o.log) { o.log = nullptr; }
    ~Tracked() {
        if (log) log->push_back(id);
    }
};

}  // namespace

// Eleven elements at four per chunk fill two chunks and put three in a third. The addresses are
// recorded during growth and compared afterwards, so a store that relocated its elements when
// adding a chunk would fail.
TEST(ChunkedStore, GrowthKeepsElementsInPlaceAcrossChunks) {
    ChunkedStore<std::string, 2> store;  // four elements per chunk
    std::vector<const std::string*> where;
    for (int i = 0; i < 11; ++i) where.push_back(&store.emplace_back(std::to_string(i)));
    EXPECT_EQ(store.size(), 11u);
    EXPECT_EQ(store.chunk_count(), 3u);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(&store[i], where[i]) << i;
        EXPECT_EQ(store[i], std::to_string(i));
    }
    EXPECT_EQ(store.back(), "10");
    int n = 0;
    for (const std::string& s : store) EXPECT_EQ(s, std::to_string(n++));
    EXPECT_EQ(n, 11);
}

// The log accumulates over the whole test, so each expectation includes the earlier destructions.
// It is declared before the store and therefore outlives it.
TEST(ChunkedStore, ClearDestroysInIndexOrderAndReusesChunks) {
    std::vector<int> log;
    ChunkedStore<Tracked, 2> store;
    for (int i = 0; i < 6; ++i) store.emplace_back(i, &log);
    // Six elements become five: only the one at index 5 is destroyed.
    store.truncate(5);
    EXPECT_EQ(log, (std::vector<int>{5}));
    store.clear();
    EXPECT_EQ(log, (std::vector<int>{5, 0, 1, 2, 3, 4}));
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(store.chunk_count(), 2u);  // kept for reuse
    store.emplace_back(9, nullptr);
    // One element is left, so asking for zero chunks drops the second and keeps the first.
    store.trim_chunks(0);  // never below what the elements use
    EXPECT_EQ(store.chunk_count(), 1u);
    EXPECT_EQ(store[0].id, 9);
}

// The element type cannot be copied, so this compiles only if growth, swap and move get by without
// copying. Five elements at two per chunk span three chunks, and the indexes read back lie beyond
// the first.
TEST(ChunkedStore, SwapAndMoveTransferTheElements) {
    ChunkedStore<std::unique_ptr<int>, 1> a, b;
    for (int i = 0; i < 5; ++i) a.emplace_back(std::make_unique<int>(i));
    a.swap(b);
    EXPECT_TRUE(a.empty());
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(*b[4], 4);
    ChunkedStore<std::unique_ptr<int>, 1> c(std::move(b));
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(*c[3], 3);
}

TEST(UpvalueIdList, InlineAndSpilledListsCopyAndMove) {
    for (uint32_t n : {0u, 1u, 3u, 4u, 16u, 40u}) {
        UpvalueIdList l;
        l.reset(n);
        for (uint32_t i = 0; i < n; ++i) l[i] = 100 + i;
        // The copy has to come first, because the move leaves the source with size 0.
        UpvalueIdList copy(l);
        UpvalueIdList moved(std::move(l));
        EXPECT_EQ(l.size(), 0u);
        ASSERT_EQ(copy.size(), n);
        ASSERT_EQ(moved.size(), n);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(copy[i], 100 + i);
            EXPECT_EQ(moved[i], 100 + i);
        }
        if (n > 0) {
            copy[0] = 7;
            EXPECT_EQ(moved[0], 100u) << "a copy owns its ids";
        }
        UpvalueIdList assigned;
        // Starting with two ids makes the assignment replace existing contents, both with shorter
        // lists (0 and 1) and with longer ones.
        assigned.reset(2);
        assigned = moved;
        EXPECT_EQ(assigned.size(), n);
        uint32_t sum = 0;
        for (uint32_t id : assigned) sum += id;
        // The ids are 100 to 100 + n - 1; for n = 4 that is 400 + 6 = 406. For n = 0 the unsigned
        // n - 1 wraps around, but multiplying by n makes the term 0 again.
        EXPECT_EQ(sum, n * 100 + n * (n - 1) / 2);
    }
}

// The original is changed after copying: its last id goes from 4 * 3 = 12 to 99, and the copy must
// still read 12. Shared storage would show 99.
TEST(UpvalueIdList, BlockCopyDuplicatesSpilledIds) {
    RegHeapObject::Block b;
    b.upvalue_ids.reset(5);
    for (uint32_t i = 0; i < 5; ++i) b.upvalue_ids[i] = i * 3;
    RegHeapObject o(std::move(b));
    RegHeapObject c = o.copy();
    o.as<RegHeapObject::Block>()->upvalue_ids[4] = 99;
    EXPECT_EQ(c.as<RegHeapObject::Block>()->upvalue_ids[4], 12u);
}

// Array elements are held in the slot up to four and in a block beyond:
// every edit gives what a std::vector gives, across that boundary both ways
// (sizes 0..9 cover empty, in place, exactly full and spilled).
TEST(ArrayElements, EditsMatchAVectorAcrossTheInPlaceLimit) {
    using Edit = void (*)(ArrayElements&, std::vector<NanValue>&);
    const NanValue x = NanValue::small_int(-1), y = NanValue::small_int(-2);
    const std::vector<std::pair<const char*, Edit>> edits = {
        {"push_back", [](ArrayElements& a, std::vector<NanValue>& v) {
             a.push_back(NanValue::small_int(77));
             v.push_back(NanValue::small_int(77));
         }},
        {"insert at front", [](ArrayElements& a, std::vector<NanValue>& v) {
             a.insert(a.begin(), NanValue::small_int(5));
             v.insert(v.begin(), NanValue::small_int(5));
         }},
        {"insert in the middle", [](ArrayElements& a, std::vector<NanValue>& v) {
             a.insert(a.begin() + a.size() / 2, NanValue::small_int(6));
             v.insert(v.begin() + v.size() / 2, NanValue::small_int(6));
         }},
        {"insert itself at the end", [](ArrayElements& a, std::vector<NanValue>& v) {
             // The source range lies in the Array being grown, so the elements must still be read
             // correctly if the insertion moves them: size 3 becomes 6, then 12.
             a.insert(a.end(), a.begin(), a.end());
             // std::vector does not allow a range insert from itself, so the expected value is
             // built from a separate copy.
             const std::vector<NanValue> copy = v;
             v.insert(v.end(), copy.begin(), copy.end());
         }},
        {"erase the first", [](ArrayElements& a, std::vector<NanValue>& v) {
             // The edit runs twice, so an Array of one element arrives here empty the second time.
             if (v.empty()) return;
             a.erase(a.begin());
             v.erase(v.begin());
         }},
        {"erase all but two", [](ArrayElements& a, std::vector<NanValue>& v) {
             if (v.size() < 2) return;
             // Keeps the first and last elements. With exactly two the range is empty and nothing
             // may change.
             a.erase(a.begin() + 1, a.end() - 1);
             v.erase(v.begin() + 1, v.end() - 1);
         }},
        {"grow by resize", [](ArrayElements& a, std::vector<NanValue>& v) {
             a.resize(a.size() + 3, NanValue::boolean(true));
             v.resize(v.size() + 3, NanValue::boolean(true));
         }},
        {"shrink by resize", [](ArrayElements& a, std::vector<NanValue>& v) {
             a.resize(a.size() / 2);
             v.resize(v.size() / 2);
         }},
        {"pop_back", [](ArrayElements& a, std::vector<NanValue>& v) {
             if (v.empty()) return;
             a.pop_back();
             v.pop_back();
         }},
    };
    for (std::size_t n = 0; n <= 9; ++n) {
        for (const auto& [name, edit] : edits) {
            SCOPED_TRACE(testing::Message() << name << " on " << n);
            std::vector<NanValue> want;
            for (std::size_t i = 0; i < n; ++i) want.push_back(NanValue::small_int(int32_t(i)));
            ArrayElements got(want);
            edit(got, want);
            // Halving nine elements, for example, gives 4 and then 2: the first edit crosses the
            // limit, the second works within it.
            edit(got, want);  // twice: the second edit starts from the other side of the limit
            EXPECT_TRUE(got == want);
            EXPECT_EQ(got.size(), want.size());
            if (!want.empty()) {
                EXPECT_EQ(got.front(), want.front());
                EXPECT_EQ(got.back(), want.back());
            }
            ArrayElements copy(got);
            ArrayElements moved(std::move(got));
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(moved == want);
            if (!want.empty()) {
                copy[0] = x;
                EXPECT_EQ(moved[0], want[0]) << "a copy owns its elements";
            }
            ArrayElements assigned{x, y};
            assigned = moved;
            EXPECT_TRUE(assigned == moved);
            // Overwriting the source after the assignment replaces contents of whatever size the
            // edits left with three elements.
            moved = ArrayElements(3, y);
            EXPECT_TRUE(moved == std::vector<NanValue>(3, y));
        }
    }
}

// Texts of up to 16 bytes are kept in the string-table entry itself; longer
// ones and views share a buffer.  Both forms read, move and window alike.
TEST(StringObject, InlineAndSharedEntriesReadMoveAndWindowAlike) {
    // The lengths cover empty, short, exactly 16 and one beyond. The last text has multi-byte
    // UTF-8 characters, and its length is counted in bytes.
    for (std::string text : {std::string(), std::string("k1"), std::string(16, 'x'), std::string(17, 'y'),
                             std::string("h\xC3\xA9llo w\xC3\xB6rld, longer than sixteen")}) {
        StringObject s(text);
        EXPECT_EQ(s.is_inline(), text.size() <= StringObject::kInlineBytes) << text;
        EXPECT_EQ(s.as_str(), text);
        EXPECT_EQ(s.length(), text.size());
        StringObject moved(std::move(s));
        EXPECT_EQ(moved.as_str(), text);
        // An inline entry must supply a buffer as well, even for the empty text. The text is
        // located through buffer_start() and length(), not assumed to fill the buffer.
        StrBuffer buf = moved.shared_buffer();
        ASSERT_TRUE(buf);
        EXPECT_EQ(buf->substr(moved.buffer_start(), moved.length()), text);
        StringObject assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.as_str(), text);
    }
    auto big = std::make_shared<const std::string>("0123456789");
    // Offset 2 and length 3 select "234". Three bytes would fit inline, yet a view stays on the
    // buffer it was given, which the pointer comparison below confirms.
    StringObject view(big, 2, 3);
    EXPECT_FALSE(view.is_inline());
    EXPECT_EQ(view.as_str(), "234");
    EXPECT_EQ(view.shared_buffer(), big);
    EXPECT_EQ(view.buffer_start(), 2u);
}

// Entries are built over the memory of earlier ones when the collector
// reuses a store: nothing of an old inline entry may leak into a new one.
TEST(StringObject, EntryBuiltOverAnOldInlineEntryIsWhole) {
    ChunkedStore<StringObject, 2> store;
    store.emplace_back(std::string("short"));
    // Clearing keeps the chunk, so the 40-byte text, too long for the inline form, is constructed
    // in the slot that held "short".
    store.clear();
    store.emplace_back(std::string(40, 'z'));
    EXPECT_EQ(store[0].as_str(), std::string(40, 'z'));
}
