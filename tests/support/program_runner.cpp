/*
 * Runs test programs as child processes, with output either redirected into temporary files or
 * read from a pseudo-terminal. Both paths fork and then use execProgram, which sets standard input
 * to /dev/null, drops the display variables, changes directory and execs; exit status 126 means
 * the directory change failed, 127 that exec failed. runProgram is a BackgroundProgram waited for
 * at once.
 */
#include "support/program_runner.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantrel::test {

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string captureFile(const char* kind) {
    std::string path = std::string("/tmp/vantrel_program_") + kind + "_XXXXXX";
    // mkstemp creates the file under a unique name; it is closed at once and the child reopens it
    // by path.
    const int fd = mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("cannot create capture files");
    close(fd);
    return path;
}

// In the child: the environment and directory of every run, then exec.
[[noreturn]] void execProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workDir) {
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    // No window may open: a program that tried would fail loudly.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
}

void collectStatus(pid_t pid, ProgramRun& run) {
    int status = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // When waitpid fails for any reason but EINTR, `status` stays -1 and `signal` 0.
    if (waited != pid) return;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
}

pid_t startWithCapture(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                       const std::string& outPath, const std::string& errPath) {
    const pid_t pid = fork();
    if (pid == 0) {
        // No O_CREAT: this relies on captureFile having created both files; O_TRUNC empties them
        // for the run.
        const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execProgram(program, args, workDir);
    }
    // Only the parent gets here, since execProgram never returns in the child.
    if (pid < 0) throw std::runtime_error("cannot fork");
    return pid;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& workDir) {
    BackgroundProgram running(program, args, workDir);
    return running.wait();
}

ProgramRun runProgramOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                const std::string& workDir) {
    int terminal = -1;
    // forkpty gives the child the terminal as its standard streams, and execProgram then points
    // standard input back at /dev/null.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) execProgram(program, args, workDir);
    if (pid < 0) throw std::runtime_error("cannot open a pseudo-terminal");
    ProgramRun run;
    char buffer[4096];
    while (true) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n > 0) {
            run.out.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program and its children closed the terminal
        }
    }
    // The status is collected only after reading ends, so a child writing more than the terminal
    // buffers is never left blocked.
    close(terminal);
    collectStatus(pid, run);
    return run;
}

BackgroundProgram::BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& workDir)
    : outPath_(captureFile("out")), errPath_(captureFile("err")) {
    pid_ = startWithCapture(program, args, workDir, outPath_, errPath_);
}

BackgroundProgram::~BackgroundProgram() {
    if (pid_ > 0) {
        // SIGKILL and then reaping, so no running or zombie child outlives the object.
        kill(pid_, SIGKILL);
        ProgramRun ignored;
        collectStatus(pid_, ignored);
    }
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
}

// The child may still be writing, so this can end mid-line.
std::string BackgroundProgram::outputSoFar() const { return readAll(outPath_); }

void BackgroundProgram::signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
}

ProgramRun BackgroundProgram::wait() {
    ProgramRun run;
    // pid_ is cleared afterwards so the destructor no longer kills; a second call skips waiting
    // and reports status -1 and signal 0 with the output read again.
    if (pid_ > 0) collectStatus(pid_, run);
    pid_ = -1;
    run.out = readAll(outPath_);
    run.err = readAll(errPath_);
    return run;
}

}  // namespace vantrel::test
