#pragma once
// Runs `lanternix-bridge` as a child process and talks JSON lines with it: requests go to its
// standard input, answers and events come from its standard output, its log goes to a file.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lanternix::e2e {

class BridgeProcess {
public:
    // Starts the bridge with exactly these environment variables (plus PATH) and arguments.
    BridgeProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::filesystem::path& log_file) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> env_text;
        for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
        if (const char* path = std::getenv("PATH")) env_text.push_back(std::string("PATH=") + path);
        std::vector<char*> envp, argv;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> arg_text{program};
        arg_text.insert(arg_text.end(), args.begin(), args.end());
        for (auto& a : arg_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int log_fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // The signals as a shell leaves them: this process ignores SIGPIPE, which a child would keep.
            ::signal(SIGPIPE, SIG_DFL);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (log_fd >= 0) ::dup2(log_fd, 2);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        if (log_fd >= 0) ::close(log_fd);
        to_child_ = in[1];
        from_child_ = out[0];
    }

    ~BridgeProcess() {
        close_input();
        if (pid_ > 0 && !wait_for_exit(std::chrono::seconds(10))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        close_output();
    }
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    void send_line(const std::string& line) {
        std::string text = line + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(to_child_, text.data() + done, text.size() - done);
            if (n <= 0) throw std::runtime_error("the bridge closed its input");
            done += static_cast<std::size_t>(n);
        }
    }

    // The next whole line of its output, or nothing when none came in time or the output ended.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{from_child_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void close_input() {
        if (to_child_ >= 0) ::close(to_child_);
        to_child_ = -1;
    }

    // Stops reading its output: the bridge's next write finds no reader.
    void close_output() {
        if (from_child_ >= 0) ::close(from_child_);
        from_child_ = -1;
    }

    // Ends the process at once (SIGKILL) and waits for it.
    void kill_now() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = 128 + SIGKILL;
        signal_ = SIGKILL;
        pid_ = -1;
    }

    // The exit status once the process has ended within the time (128 + the signal when a signal
    // ended it), else nothing.
    std::optional<int> exit_status(std::chrono::milliseconds timeout) {
        if (!wait_for_exit(timeout)) return std::nullopt;
        return status_;
    }

    // The signal that ended the process, 0 when it exited (or has not ended).
    int end_signal() const { return signal_; }

    // The process's id while it runs, else -1.
    pid_t pid() const { return pid_; }

private:
    bool wait_for_exit(std::chrono::milliseconds timeout) {
        if (pid_ <= 0) return true;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                pid_ = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            ::usleep(10'000);
        }
    }

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    int status_ = -1;
    int signal_ = 0;
    std::string buffer_;
};

}  // namespace lanternix::e2e
