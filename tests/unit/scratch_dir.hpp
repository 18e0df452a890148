/*
 * Gives a test a private directory tree and temporary process state, each undone by a destructor,
 * so an assertion that returns early still cleans up. Fixtures are built through the directory
 * object, which turns relative names into full paths. Declare a guard after the directory it
 * enters: destruction runs in reverse, so the process leaves that directory before it is deleted.
 */
#pragma once
// Test helpers: a scratch directory removed afterwards, and guards that
// restore the working directory and an environment variable.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace morlix::test_support {

class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp replaces the six X characters in place, so it needs this writable string, which
        // afterwards holds the created directory's name.
        std::string tmpl = (std::filesystem::temp_directory_path() / "morlix-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        // Canonical, so that policy checks can compare it with realpath results.
        path_ = std::filesystem::canonical(tmpl).string();
    }
    ~ScratchDir() {
        // Errors go into ec because an exception leaving a destructor would end the process.
        std::error_code ec;
        // Unreadable fixtures must become removable again.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

    // Writes `content` to `rel`, creating parent directories.
    std::string write(std::string_view rel, std::string_view content) const {
        const std::string p = *this / rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    std::string mkdir(std::string_view rel) const {
        const std::string p = *this / rel;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    std::string path_;
};

class CwdGuard {
public:
    explicit CwdGuard(const std::string& dir) : saved_(std::filesystem::current_path().string()) {
        std::filesystem::current_path(dir);
    }
    ~CwdGuard() { std::filesystem::current_path(saved_); }

private:
    std::string saved_;
};

class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before set runs, since setenv or unsetenv may invalidate the
        // pointer from getenv. A variable that was unset leaves saved_ empty, and the destructor
        // then unsets it again.
        if (const char* old = std::getenv(name)) saved_ = old;
        set(value);
    }
    ~EnvGuard() { set(saved_); }

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
    const char* name_;
    std::optional<std::string> saved_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace morlix::test_support
