// The shell program as a child process, for tests that need a second
// program on a folder. Included by tests only.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace sqlshell_test {

// The shell program as a child with pipes to its input and from its output.
class TShellChild {
public:
    explicit TShellChild(const std::string& aFolder) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe");
        std::string program = QX_SQLSHELL;
        std::string folder = aFolder;
        char* argv[] = {program.data(), folder.data(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~TShellChild() { Kill(); }

    void Write(const std::string& aBlock) {
        const std::string text = aBlock + "\n;;\n";
        for (size_t done = 0; done < text.size();) {
            const ssize_t count = ::write(input_, text.data() + done, text.size() - done);
            if (count <= 0)
                throw std::runtime_error("the shell does not read");
            done += size_t(count);
        }
    }
    // The output of one block (up to its line "."), without that line.
    std::string ReadBlock() {
        for (;;) {
            const size_t end = pending_.find("\n.\n");
            if (end != std::string::npos) {
                std::string block = pending_.substr(0, end + 1);
                pending_.erase(0, end + 3);
                return block;
            }
            char buffer[4096];
            const ssize_t count = ::read(output_, buffer, sizeof buffer);
            if (count <= 0)
                throw std::runtime_error("the shell ended: " + pending_);
            pending_.append(buffer, size_t(count));
        }
    }
    // Ends the input: the shell finishes its last block, closes the folder
    // and exits; its exit status.
    int Close() {
        ::close(input_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(output_);
        pid_ = -1;
        return status;
    }
    void Kill() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(input_);
        ::close(output_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string pending_;
};

} // namespace sqlshell_test
