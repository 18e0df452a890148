// Ctrl-C end to end: `morlix-st run` on a script, SIGINT sent to the process.
// With an onInterrupt: handler the handler runs (and here ends the script);
// without one the process ends as SIGINT ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The morlix-st next to this test binary's directory (build/tests/../morlix-st).
std::string morlix_exe() {
    char buf[4096];
    // readlink writes no terminating NUL, so the string below is built from the returned length.
    // An error gives an empty path, with which execl fails in the child.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string self(buf, static_cast<std::size_t>(n));
    std::string dir = self.substr(0, self.rfind('/'));
    // Two trailing components are cut: /b/tests/t becomes /b/tests and then /b, which gives
    // /b/morlix-st.
    return dir.substr(0, dir.rfind('/')) + "/morlix-st";
}

// When setup fails before the fork, both flags stay false, so a case expecting an exit fails as
// surely as one expecting a signal.
struct Outcome {
    bool exited = false;
    int exit_code = -1;
    bool signaled = false;
    int signal = 0;
    std::string out;
};

// Runs the script, waits until it has printed `ready`, sends SIGINT and
// collects the rest of its output and its end.
Outcome run_and_interrupt(const std::string& script_text) {
    Outcome o;
    char path[] = "/tmp/morlix_int_XXXXXX.st";
    // mkstemps fills in the X characters in place, so path must be a writable array; 3 is the
    // length of the .st suffix it leaves alone.
    int fd = mkstemps(path, 3);
    if (fd < 0) return o;
    if (write(fd, script_text.data(), script_text.size()) < 0) return o;
    close(fd);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return o;
    std::string exe = morlix_exe();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        // Descriptor 1 now holds the write end, so both original descriptors can go before the
        // program starts.
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        // The child must start with SIGINT at its default action.
        signal(SIGINT, SIG_DFL);
        execl(exe.c_str(), exe.c_str(), "run", path, static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and 127 matches no expected code.
        _exit(127);
    }
    // The parent has to drop its own write end: while any copy is open, read never reports end of
    // file and the loop would run to the deadline.
    close(pipe_fds[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool sent = false;
    char buf[256];
    for (;;) {
        // The whole output so far is searched, because one read may deliver only part of the word.
        // The flag keeps the signal to a single one.
        if (!sent && o.out.find("ready\n") != std::string::npos) {
            // Give the loop a moment to reach its backward jumps.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(pid, SIGINT);
            sent = true;
        }
        // Past the deadline the child is killed, so a hung script shows up as ended by SIGKILL,
        // which satisfies neither kind of case.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        // select changes both the set and, on Linux, the timeout, so they are rebuilt on each
        // pass. Waiting at most 100 ms brings the loop back to the deadline check even when the
        // script prints nothing.
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(pipe_fds[0], &fds);
        timeval tv{0, 100000};
        if (select(pipe_fds[0] + 1, &fds, nullptr, nullptr, &tv) <= 0) continue;
        ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n <= 0) break;
        o.out.append(buf, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    unlink(path);
    o.exited = WIFEXITED(status);
    // The exit code and the signal number have a meaning only under their matching WIF test, hence
    // the fallback values.
    o.exit_code = o.exited ? WEXITSTATUS(status) : -1;
    o.signaled = WIFSIGNALED(status);
    o.signal = o.signaled ? WTERMSIG(status) : 0;
    return o;
}

}  // namespace

TEST(InterruptRun, CtrlCOutcomes) {
    struct Case {
        const char* name;
        const char* script;
        int exit_code;  // -1: ended by SIGINT
        const char* out;
    };
    const Case cases[] = {
        {"the handler runs",
         "| n |\n"
         "n := 0.\n"
         "System onInterrupt: ['handled' printNl. System exit: 3].\n"
         "'ready' printNl.\n"
         "[true] whileTrue: [n := n + 1].\n",
         3, "ready\nhandled\n"},
        {"a later handler replaces an earlier one",
         "System onInterrupt: ['first' printNl. System exit: 1].\n"
         "System onInterrupt: ['second' printNl. System exit: 0].\n"
         "'ready' printNl.\n"
         "[true] whileTrue: [nil].\n",
         0, "ready\nsecond\n"},
        {"a cleared handler swallows Ctrl-C",
         "| stop |\n"
         "System onInterrupt: ['handled' printNl].\n"
         "System clearInterruptHandler.\n"
         "'ready' printNl.\n"
         "stop := Time millisecondClock + 1500.\n"
         "[Time millisecondClock < stop] whileTrue: [nil].\n"
         "'survived' printNl.\n",
         0, "ready\nsurvived\n"},
        {"the handler runs from a loop in machine code",
         "Object subclass: #Spin instanceVariableNames: ''.\n"
         "Spin class >> from: n\n"
         "    | k |\n"
         "    k := n.\n"
         "    [true] whileTrue: [k := k + 1 \\\\ 1000].\n"
         "    ^k\n"
         "!\n"
         "System onInterrupt: ['handled' printNl. System exit: 4].\n"
         "'ready' printNl.\n"
         "Spin from: 0.\n",
         4, "ready\nhandled\n"},
        {"without a handler SIGINT ends the process",
         "'ready' printNl.\n"
         "[true] whileTrue: [nil].\n",
         -1, "ready\n"},
    };
    // A fresh process per case keeps a handler from reaching the next one. In the cleared-handler
    // case the script loops for 1500 ms, well beyond the 50 ms pause, so the signal lands while it
    // still runs.
    for (const Case& c : cases) {
        Outcome o = run_and_interrupt(c.script);
        if (c.exit_code < 0) {
            EXPECT_TRUE(o.signaled) << c.name;
            EXPECT_EQ(o.signal, SIGINT) << c.name;
        } else {
            EXPECT_TRUE(o.exited) << c.name;
            EXPECT_EQ(o.exit_code, c.exit_code) << c.name;
        }
        // The comparison is exact, so a line from a replaced or cleared handler would fail the
        // case.
        EXPECT_EQ(o.out, c.out) << c.name;
    }
}
