// Interned source names: one string per distinct name for the life of the
// process (a run names a handful of texts).
#include <mutex>
#include <string>
#include <unordered_set>

#include "vm/interp/reg_method.hpp"

namespace morlix {

SourceName::SourceName(std::string_view name) {
    static std::mutex lock;
    static std::unordered_set<std::string> names;
    std::lock_guard<std::mutex> guard(lock);
    name_ = &*names.emplace(name).first;
}

}  // namespace morlix
