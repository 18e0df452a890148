#pragma once
// HostState: the VM's ties to the process it runs in (RegVM::host): script
// arguments, start time, sandbox policy, plug-ins, the interrupt flag and
// handler, and the caches of the text primitives.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vm/object/value.hpp"

namespace morlix {

struct SandboxPolicy;
class PluginManager;
struct CompiledRegex;

// A character-offset cache entry (text primitives): nothing for an all-ASCII
// buffer, else the byte offset of each character.  The weak reference tells
// whether the entry still belongs to a live buffer of that address.
struct CharOffsetEntry {
    std::weak_ptr<const std::string> buffer;
    std::shared_ptr<const std::vector<uint32_t>> offsets;  // null: all ASCII
};

struct HostState {
    std::vector<std::string> script_args;
    std::chrono::steady_clock::time_point start_time = std::chrono::steady_clock::now();
    std::shared_ptr<const SandboxPolicy> sandbox;
    // Made by the first plug-in instruction (vm/interp/plugin_bridge.cpp).
    std::shared_ptr<PluginManager> plugins;
    // The directory plug-ins are searched in besides the plug-in path: the
    // parent of the script's path for `run` of a file (empty for a bare file
    // name), unset otherwise.  The plug-in manager reads it when it loads.
    std::optional<std::string> plugin_base_dir;
    std::shared_ptr<std::atomic<bool>> interrupt_flag = std::make_shared<std::atomic<bool>>(false);
    std::optional<NanValue> interrupt_handler;
    // Set by the interactive loop while an input runs: an interrupt that no
    // handler block takes ends the run as VmError::Paused (Ctrl-C stops a
    // runaway input without ending the session).  Off for `run`, where such
    // an interrupt is dropped.
    bool pause_on_interrupt = false;
    // How long a host service waits for the network: the connect timeout and
    // the stall timeout of HTTP requests, each read and write on a TCP
    // connection.  MORLIX_ST_IO_TIMEOUT_MS can lower it (for tests).
    std::chrono::milliseconds io_timeout{30000};
    // Run after every collection (set once child processes exist): reaps the
    // children that have ended.
    void (*after_collection)() = nullptr;
    std::unordered_map<std::string, std::shared_ptr<CompiledRegex>> regex_cache;
    std::unordered_map<const std::string*, CharOffsetEntry> char_offset_cache;
};

}  // namespace morlix
