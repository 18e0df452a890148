/*
 * Answers whether the environment asks for the plain run; unset, empty and exactly "0" mean no.
 */
#include "vm/program/plain_run.hpp"

#include <cstdlib>
#include <string_view>

namespace morlix {

bool plain_run_requested() {
    static const bool requested = [] {
        const char* v = std::getenv("MORLIX_ST_NO_OPT");
        return v != nullptr && *v != '\0' && std::string_view(v) != "0";
    }();
    return requested;
}

}  // namespace morlix
