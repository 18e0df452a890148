#pragma once
// Starting programs and collecting their output and exit status (Process and
// ChildProcess).  A program is the command text as a whole (never split at
// blanks), looked up in PATH when it holds no "/"; the child inherits the
// working directory and the environment.  Nothing here touches the VM.
#include <sys/types.h>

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
    // still running is left running.
    ~ProcessHandle();
};

namespace child_process {

// Runs the program with the three standard streams inherited and waits for
// it: its exit status (0 to 255), 1 when a signal ended it, -1 when it could
// not be started.
int run(std::string_view command, const std::vector<std::string>& args);

// Runs the program with standard input from the null device and error output
// discarded; its standard output, or nothing when it could not be started
// (errno tells why).
std::optional<std::string> output(std::string_view command, const std::vector<std::string>& args);

// Starts the program with standard input inherited, standard output to a pipe
// and error output to the null device; null when it could not be started
// (errno tells why).
std::shared_ptr<ProcessHandle> spawn(std::string_view command, const std::vector<std::string>& args);

// Moves whatever output is ready into `collected`, without waiting.
void drain(ProcessHandle& p);

// Whether the child has ended, without waiting (it is reaped when it has);
// nothing when the system cannot say.
std::optional<bool> poll_exit(ProcessHandle& p);

// Reads the output to its end and waits for the child; false on an error.
bool finish(ProcessHandle& p);

// The exit code of a wait status: the status a program exited with, or -1
// when a signal ended it.
int exit_code(int status);

}  // namespace child_process

}  // namespace morlix
