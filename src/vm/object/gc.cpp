// The copying collector: finds what is reachable from the roots, moves the
// reachable objects breadth-first into a fresh heap store and the reachable
// strings into a fresh string table, rewrites every reference it knows of and
// drops the rest.  The fresh store is its own work list: the roots' objects
// are moved first, then each moved object in turn has the objects it refers
// to moved after the last one and its references rewritten on the spot, so
// every survivor is visited once.  Objects are moved, never duplicated, so the operating-system
// resources they hold stay open exactly as long as they are reachable.
//
// Roots (vm/object/gc_roots.hpp lists them for users): live register windows and
// frame fields, handler/ensure stacks, open upvalues, pending throw and
// return, globals, the interrupt handler, primitive argument slots, temporary
// roots, and the object being allocated.  Collector::for_each_root is their
// one list: marking and rewriting both walk it.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "vm/interp/host_state.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

namespace {

constexpr uint32_t kUnmoved = 0xFFFFFFFFu;

// Calls `g(uint32_t&)` for every heap index a dictionary key holds, and
// answers whether one of them changed (the key's hash changes with them).
template <class G>
inline bool key_references(DictKey& k, G& g) {
    if (k.kind() == DictKey::Kind::Object) {
        const uint32_t before = k.as_u32();
        uint32_t id = before;
        g(id);
        k.set_object_index(id);
        return id != before;
    }
    if (k.kind() == DictKey::Kind::Contents) {
        uint32_t id = k.as_u32();
        g(id);
        k.set_object_index(id);
        bool changed = false;
        k.for_each_contents_ref([&](uint32_t& ref) {
            const uint32_t before = ref;
            g(ref);
            changed |= ref != before;
        });
        return changed;
    }
    return false;
}

// Calls `f(NanValue&)` for every value field and `g(uint32_t&)` for every
// heap-index field of an object, in field order.  Every kind has its case and
// the switch has no default: a new kind does not compile until it says what
// it references.  Answers true when a Dictionary or Set key that hashes by
// a heap index got a new one (its table must be indexed again).
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
template <class F, class G>
bool for_each_reference(RegHeapObject& o, F&& f, G&& g) {
    bool keys_changed = false;
    switch (o.kind()) {
        case HeapKind::Instance:
            for (NanValue& v : o.as<RegHeapObject::Instance>()->ivars) f(v);
            break;
        case HeapKind::Array:
            for (NanValue& v : o.as<RegHeapObject::Array>()->elements) f(v);
            break;
        case HeapKind::OrderedCollection:
            for (NanValue& v : o.as<RegHeapObject::OrderedCollection>()->elements) f(v);
            break;
        case HeapKind::Block: {
            auto* b = o.as<RegHeapObject::Block>();
            for (uint32_t& id : b->upvalue_ids) g(id);
            f(b->captured_self);
            break;
        }
        case HeapKind::Dictionary:
            o.as<RegHeapObject::Dictionary>()->map.for_each_entry_mut([&](DictKey& k, NanValue& v) {
                f(v);
                keys_changed |= key_references(k, g);
            });
            break;
        case HeapKind::Set:
            o.as<RegHeapObject::Set>()->set.for_each_entry_mut(
                [&](DictKey& k, auto&) { keys_changed |= key_references(k, g); });
            break;
        case HeapKind::Upvalue: {
            auto* u = o.as<RegHeapObject::Upvalue>();
            if (!u->open) f(u->closed);
            break;
        }
        case HeapKind::Interval: {
            auto* iv = o.as<RegHeapObject::Interval>();
            f(iv->from);
            f(iv->to);
            f(iv->by);
            break;
        }
        case HeapKind::Point: {
            auto* p = o.as<RegHeapObject::Point>();
            f(p->x);
            f(p->y);
            break;
        }
        case HeapKind::Message: {
            auto* m = o.as<RegHeapObject::Message>();
            f(m->receiver);
            for (NanValue& v : m->arguments) f(v);
            break;
        }
        case HeapKind::MmapLineStream: {
            auto* s = o.as<RegHeapObject::MmapLineStream>();
            for (uint32_t* slot : {&s->line_slot, &s->first_slot, &s->second_slot}) {
                if (*slot != RegHeapObject::MmapLineStream::kNoSlot) g(*slot);
            }
            break;
        }
        case HeapKind::HeapString:
        case HeapKind::Character:
        case HeapKind::Grammar:
        case HeapKind::Sqlite:
        case HeapKind::Exception:
        case HeapKind::ByteArray:
        case HeapKind::FileHandle:
        case HeapKind::LargeInteger:
        case HeapKind::Fraction:
        case HeapKind::Module:
        case HeapKind::StringStream:
        case HeapKind::ChildProcess:
        case HeapKind::CsvReader:
        case HeapKind::TcpStream:
        case HeapKind::TcpListener:
        case HeapKind::ParseTree:
        case HeapKind::Moved:
            break;  // no references
    }
    return keys_changed;
}
#pragma GCC diagnostic pop

}  // namespace

// The collection itself; a friend of RegVM so that it reaches the private
// bookkeeping (pending allocation).
class Collector {
public:
    explicit Collector(RegVM& vm)
        : vm_(vm),
          old_objects_(vm.heap.size()),
          old_strings_(vm.strings.size()),
          str_fwd_(vm.gc_scratch_.str_fwd),
          to_(vm.heap_spare_),
          str_to_(vm.strings_spare_) {
        str_fwd_.assign(old_strings_, kUnmoved);
        to_.clear();
        str_to_.clear();
    }
    // The strings' forwarding map keeps its storage for the next cycle,
    // unless it is far bigger than the heap that is left.
    ~Collector() {
        const std::size_t keep = 4 * (vm_.heap.size() + vm_.strings.size()) + 65536;
        if (str_fwd_.capacity() > keep) GcScratchVector().swap(str_fwd_);
    }

    void run(bool print) {
        auto t0 = std::chrono::steady_clock::now();
        move_roots();
        scan_moved();
        // The roots find the new places in the old store: rewritten before
        // it is emptied.
        rewrite_roots();
        // Destroying the old objects and strings, in index order, releases
        // everything that was not moved.
        vm_.heap.clear();
        settle(to_, vm_.heap, old_objects_);
        vm_.strings.clear();
        settle(str_to_, vm_.strings, old_strings_);
        // Every object moved: no frame keeps where its self was.
        for (Frame& fr : vm_.frames) fr.self_object = nullptr;
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        if (us < 0) us = 0;
        if (!print) return;
        std::size_t old_total = old_objects_ + old_strings_;
        std::size_t new_total = vm_.heap.size() + vm_.strings.size();
        double pct = old_total == 0 ? 0.0 : double(old_total - new_total) / double(old_total) * 100.0;
        std::string line = fmt::format("[GC] heap: {} → {}, strings: {} → {} ({} µs, {:.1f}% reclaimed)\n",
                                       old_objects_, vm_.heap.size(), old_strings_, vm_.strings.size(), us, pct);
        std::fputs(line.c_str(), stderr);
    }

    // The elements of the Arrays the collection kept.
    uint64_t live_elements() const { return live_elements_; }

private:
    uint64_t live_elements_ = 0;
    // The new index of object `idx`, moving it to the end of the to-space
    // on its first visit and leaving a Moved entry with its new index in its
    // old place (so the forwarding of objects needs no memory of its own);
    // an index beyond the old store stays as it is.  The test for an object
    // already moved is inline, the move is not.
    uint32_t forward_id(uint32_t idx) {
        if (idx >= old_objects_) return idx;
        RegHeapObject& o = vm_.heap[idx];
        if (const auto* m = o.as<RegHeapObject::Moved>()) return m->to;
        return move_object(o);
    }
    [[gnu::noinline]] uint32_t move_object(RegHeapObject& o) {
        const auto fwd = static_cast<uint32_t>(to_.size());
        to_.emplace_back(std::move(o));
        o.data.emplace<RegHeapObject::Moved>(RegHeapObject::Moved{fwd});
        return fwd;
    }
    // The same for entry `idx` of the string table, through a forwarding map.
    template <class Store>
    static uint32_t forward_entry(uint32_t idx, std::size_t old_count, GcScratchVector& fwd_map, Store& from,
                                  Store& to) {
        if (idx >= old_count) return idx;
        const uint32_t fwd = fwd_map[idx];
        return fwd != kUnmoved ? fwd : move_entry(idx, fwd_map, from, to);
    }
    template <class Store>
    [[gnu::noinline]] static uint32_t move_entry(uint32_t idx, GcScratchVector& fwd_map, Store& from, Store& to) {
        const auto fwd = static_cast<uint32_t>(to.size());
        fwd_map[idx] = fwd;
        to.emplace_back(std::move(from[idx]));
        return fwd;
    }
    uint32_t forward_string(uint32_t idx) { return forward_entry(idx, old_strings_, str_fwd_, vm_.strings, str_to_); }
    // Moves what `v` refers to and rewrites `v` to its new place (inline:
    // most values an object holds are no references).
    [[gnu::always_inline]] void forward(NanValue& v) {
        if (v.is_object()) {
            v = NanValue::object(forward_id(v.as_index()));
        } else if (v.is_string()) {
            v = NanValue::string(forward_string(v.as_index()));
        }
    }

    // Which registers the root walk visits: marking traces the windows of
    // the live frames (checking each frame first); rewriting visits the whole
    // register file once, since windows overlap and a slot rewritten twice
    // would be forwarded twice.
    enum class Registers : uint8_t { LiveWindows, WholeFile };

    // The root set, walked by both passes: `f(NanValue&)` for every value and
    // `g(uint32_t&)` for every heap index the VM holds outside the heap,
    // each slot once (apart from overlapping windows when marking).
    template <class F, class G>
    void for_each_root(Registers registers, F&& f, G&& g) {
        RegVM& vm = vm_;
        if (registers == Registers::WholeFile) {
            for (NanValue& v : vm.registers) f(v);
        }
        for (Frame& fr : vm.frames) {
            if (fr.method >= vm.methods.size()) throw VmPanic("frame with an invalid method during collection");
            std::size_t end = std::size_t(fr.base) + vm.methods[fr.method].num_regs;
            if (end > vm.registers.size()) throw VmPanic("frame window beyond the register file during collection");
            if (fr.upvalue_count > kMaxFrameUpvalues) throw VmPanic("frame with too many upvalues during collection");
            if (registers == Registers::LiveWindows) {
                for (std::size_t r = fr.base; r < end; ++r) f(vm.registers[r]);
            }
            for (uint32_t i = 0; i < fr.upvalue_count; ++i) g(fr.upvalue_ids[i]);
            f(fr.receiver);
            f(fr.block_self);
        }
        auto handler = [&](HandlerRecord& h) {
            f(h.handler_block);
            f(h.filter_value);
        };
        auto pending = [&](PendingThrow& pt) {
            handler(pt.handler);
            if (pt.thrown_object) f(*pt.thrown_object);
            for (HandlerRecord& h : pt.removed_handlers) handler(h);
        };
        for (HandlerRecord& h : vm.handlers) handler(h);
        for (EnsureEntry& e : vm.ensures) f(e.block);
        for (uint32_t& id : vm.open_upvalues) g(id);
        if (vm.pending_return) f(vm.pending_return->value);
        if (vm.pending_throw) pending(*vm.pending_throw);
        for (PendingThrow& pt : vm.suspended_throws) pending(pt);
        for (auto& [id, v] : vm.globals) f(v);
        if (vm.host->interrupt_handler) f(*vm.host->interrupt_handler);
        for (NanValue& v : vm.gc_temp_roots) f(v);
        for (auto* vec : vm.gc_rooted_vectors) {
            for (NanValue& v : *vec) f(v);
        }
        for (std::size_t i = 0; i < vm.prim_arg_depth * RegVM::kPrimArgSlots; ++i) f(vm.prim_arg_slots[i]);
        if (vm.gc_pending_object_) for_each_reference(*vm.gc_pending_object_, f, g);
    }

    // Moves what the roots refer to, in root order.  The roots themselves
    // are rewritten afterwards (rewrite_roots): register windows overlap, so
    // a register seen twice here must not be forwarded twice.
    void move_roots() {
        for_each_root(
            Registers::LiveWindows,
            [&](NanValue& v) {
                NanValue copy = v;
                forward(copy);
            },
            [&](uint32_t& id) { forward_id(id); });
    }

    // The to-space is the VM's spare store, which keeps its chunks between
    // cycles: a cycle maps no new memory unless the live set grew.  Each
    // moved object, in order, moves what it refers to and points at the new
    // places; moving appends to the chunked store, which never relocates
    // the object being scanned.
    void scan_moved() {
        auto f = [&](NanValue& v) __attribute__((always_inline)) { forward(v); };
        auto g = [&](uint32_t& id) { id = forward_id(id); };
        for (std::size_t scan = 0; scan < to_.size(); ++scan) {
            RegHeapObject& o = to_[scan];
            if (const auto* a = o.as<RegHeapObject::Array>()) live_elements_ += a->elements.size();
            if (for_each_reference(o, f, g)) rebuild_indexes(o);
        }
    }

    // Where the survivors stay.  Few of them (at most a third of the old
    // count, which covers the small heaps collected at kGcMinTrigger) go
    // back into the emptied store, in order, so that allocation refills
    // memory the heap already has and the to-space is written no further
    // than such small live sets: swapping the stores makes both as big as
    // the heap at its trigger.  Otherwise the to-space becomes the store
    // (moving many survivors back costs more than it saves), and the emptied
    // store the next to-space, keeping as many chunks as the store holds.  A store that moved back keeps the chunks the heap may fill
    // before the next collection (twice the survivors' and at least one), its
    // to-space those the survivors need (at least one): a cycle that leaves
    // nothing alive maps nothing afresh.
    template <class Store>
    static void settle(Store& to, Store& store, std::size_t old_count) {
        if (to.size() <= old_count / 3) {
            const std::size_t used = (to.size() + Store::kChunkElems - 1) / Store::kChunkElems;
            for (std::size_t i = 0; i < to.size(); ++i) store.emplace_back(std::move(to[i]));
            to.clear();
            store.trim_chunks(std::max<std::size_t>(2 * used, 1));
            to.trim_chunks(std::max<std::size_t>(used, 1));
        } else {
            store.swap(to);
            to.trim_chunks(store.chunk_count());
        }
    }

    [[gnu::always_inline]] void update(NanValue& v) const {
        if (v.is_object()) {
            uint32_t i = v.as_index();
            update_id(i);
            v = NanValue::object(i);
        } else if (v.is_string()) {
            uint32_t i = v.as_index();
            if (i < old_strings_ && str_fwd_[i] != kUnmoved) v = NanValue::string(str_fwd_[i]);
        }
    }
    void update_id(uint32_t& id) const {
        if (id >= old_objects_) return;
        if (const auto* m = vm_.heap[id].as<RegHeapObject::Moved>()) id = m->to;
    }

    // Dictionaries and sets hash object keys by index: their indexes are
    // rebuilt once such keys are rewritten (keys by value, such as integers
    // and strings, keep their hashes and places).
    static void rebuild_indexes(RegHeapObject& o) {
        if (auto* d = o.as<RegHeapObject::Dictionary>()) d->map.rebuild_index();
        if (auto* s = o.as<RegHeapObject::Set>()) s->set.rebuild_index();
    }

    void rewrite_roots() {
        auto f = [&](NanValue& v) __attribute__((always_inline)) { update(v); };
        auto g = [&](uint32_t& id) { update_id(id); };
        for_each_root(Registers::WholeFile, f, g);
        if (vm_.gc_pending_object_) rebuild_indexes(*vm_.gc_pending_object_);
    }

    RegVM& vm_;
    std::size_t old_objects_;
    std::size_t old_strings_;
    GcScratchVector& str_fwd_;
    HeapStore& to_;
    StringStore& str_to_;
};

void RegVM::perform_gc() {
    collect(true);
}

void RegVM::collect(bool requested) {
    Collector collector(*this);
    collector.run(requested || gc_log);
    gc_last_live_ = heap.size() + strings.size();
    gc_elements_ = 0;
    gc_live_elements_ = collector.live_elements();
    plan_next_collection();
    if (host->after_collection) host->after_collection();
}

// The trigger grows with what survives: the heap may double its live set
// (starting from kGcMinTrigger), gc_threshold caps that, and a collection
// never follows another before the heap grew by half of what the last one
// left (at least kGcMinGrowth), so a live set at or above the threshold
// does not make every allocation collect; the elements of the live Arrays
// let it grow by as many elements again.  The trigger is compared with
// paced_count (entries plus the elements made since).  In stress mode the
// trigger is the threshold itself.
void RegVM::plan_next_collection() {
    const uint64_t live = gc_last_live_;
    gc_planned_threshold_ = gc_threshold;
    gc_planned_limit_ = heap_limit;
    uint64_t trigger = gc_threshold;
    if (!gc_stress) {
        const uint64_t grown = std::max(live * 2, kGcMinTrigger);
        const uint64_t floor = live + std::max(live / 2, kGcMinGrowth);
        const uint64_t by_elements = live + gc_live_elements_ / kGcElementsPerEntry;
        trigger = std::max({std::min(grown, gc_threshold), floor, by_elements});
    }
    gc_trigger_ = std::min(trigger, heap_limit);
}

// At the heap limit one collection runs; when it leaves less than a
// sixteenth of the limit free, the run ends there instead of collecting
// again every few allocations.  The count reported is the one that reached
// the limit.
void RegVM::alloc_check_slow() {
    if (gc_threshold != gc_planned_threshold_ || heap_limit != gc_planned_limit_) plan_next_collection();
    const uint64_t total = heap.size() + strings.size();
    if (total >= heap_limit) {
        collect(false);
        const uint64_t left = heap.size() + strings.size();
        if (left >= heap_limit || heap_limit - left < std::max<uint64_t>(heap_limit / 16, 1)) {
            throw HeapLimitExceeded{total, heap_limit};
        }
        return;
    }
    if (paced_count() >= gc_trigger_) collect(false);
}

bool RegVM::alloc_fits_without_collection() {
    if (gc_threshold != gc_planned_threshold_ || heap_limit != gc_planned_limit_) plan_next_collection();
    // The trigger is never above the heap limit.
    return paced_count() < gc_trigger_;
}

}  // namespace morlix
