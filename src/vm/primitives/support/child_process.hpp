#pragma once
// Starting programs and collecting their output and exit status (Process and
// ChildProcess).  A program is the command text as a whole (never split at
// blanks), looked up in PATH when it holds no "/"; the child inherits the
// working directory and the environment.  Waits end early when `stop` (the
// VM's interrupt flag, when a Ctrl-C should end them) is set.  Every child is
// reaped once it has ended: when it is next looked at, at the next sweep
// (reap_ended, after each collection and each start), never left a zombie
// because the object that held it was dropped.  Nothing here touches the VM.
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morlix {

// A started child whose standard output is a pipe read here.  The read end
// is non-blocking between waits, so polling drains it without stalling.
struct ProcessHandle {
    pid_t pid = -1;
    int out_fd = -1;           // read end of the child's standard output
    std::string collected;     // output drained so far
    std::optional<int> status; // the wait status, once the child was reaped

    ProcessHandle() = default;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    // Closes the pipe and reaps the child if it has already ended; a child
    // still running is left running and reaped by a later sweep.
    ~ProcessHandle();
};

namespace child_process {

// How a wait ended.
enum class Waited { Done, Failed, Interrupted };

// What run and output answer: the program ran (`status`, `text`), could not
// be started (errno tells why), or a Ctrl-C ended the wait (the child runs on
// and is reaped by a later sweep).
struct RunResult {
    enum class Kind { Ran, NotStarted, Interrupted } kind = Kind::NotStarted;
    int status = -1;   // run: 0 to 255, 1 when a signal ended the program
    std::string text;  // output: the standard output
};

// Runs the program with the three standard streams inherited and waits for it.
RunResult run(std::string_view command, const std::vector<std::string>& args, const std::atomic<bool>* stop);

// Runs the program with standard input from the null device and error output
// discarded, and collects its standard output.
RunResult output(std::string_view command, const std::vector<std::string>& args, const std::atomic<bool>* stop);

// Starts the program with standard input inherited, standard output to a pipe
// and error output to the null device; null when it could not be started
// (errno tells why).
std::shared_ptr<ProcessHandle> spawn(std::string_view command, const std::vector<std::string>& args);

// Moves whatever output is ready into `collected`, without waiting.
void drain(ProcessHandle& p);

// Whether the child has ended, without waiting (it is reaped when it has);
// nothing when the system cannot say.
std::optional<bool> poll_exit(ProcessHandle& p);

// Reads the output to its end and waits for the child.  Interrupted leaves
// the handle as it was, with the output read so far in `collected`.
Waited finish(ProcessHandle& p, const std::atomic<bool>* stop);

// Reaps every child of this process that has ended and that no wait will
// look at any more, and those of the spawned handles still held.
void reap_ended();

// The exit code of a wait status: the status a program exited with, or -1
// when a signal ended it.
int exit_code(int status);

}  // namespace child_process

}  // namespace morlix
