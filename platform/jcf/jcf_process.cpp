#include "jcf_process.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstring>

#include "jcf_internal.h"

namespace JCF {

bool OutputStream::write(const char* bytes, size_t length) {
  if (fd_ < 0 || closed_) return false;
  pending_.append(bytes, length);
  return true;
}

bool OutputStream::close() {
  if (fd_ < 0 || closed_) return false;
  closed_ = true;
  if (pending_.empty()) win::close_fd(&fd_);
  return true;
}

int InputStream::read(char* buffer, int size) {
  if (size <= 0 || position_ >= data_.size()) return 0;
  size_t count = std::min(static_cast<size_t>(size), data_.size() - position_);
  memcpy(buffer, data_.data() + position_, count);
  position_ += count;
  return static_cast<int>(count);
}

Process::Process(const String& command_line)
    : command_line_(StringAccess::text(command_line)) {}

Process::~Process() {
  if (running_) win::kill_child(&child_);
  win::close_fd(&in_.fd_);
  win::close_fd(&out_fd_);
  win::close_fd(&err_fd_);
}

bool Process::start() {
  if (running_ || child_.pid >= 0) return false;
  std::vector<std::string> words = win::split_command_line(command_line_);
  if (words.empty()) return false;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) win::close_fd(fd);
  };
  if (win::create_pipe(in) != 0 || win::create_pipe(out) != 0 || win::create_pipe(err) != 0) {
    close_all();
    return false;
  }
  win::ChildSpec spec;
  spec.program = words[0];
  spec.argv = words;
  spec.in = spec.out = spec.err = win::ChildStream::fd;
  spec.in_fd = in[0];
  spec.out_fd = out[1];
  spec.err_fd = err[1];
  int rc = win::spawn_child(spec, &child_);
  win::close_fd(&in[0]);
  win::close_fd(&out[1]);
  win::close_fd(&err[1]);
  if (rc != 0) {
    close_all();
    child_ = win::ChildProcess{};
    return false;
  }
  in_.fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  running_ = true;
  return true;
}

bool Process::wait(int& exit_code) {
  if (!running_) return false;
  running_ = false;
  // The input goes in while the output comes out; the child's input ends with what was
  // written, closed or not, since nothing more can be written once the child is waited for.
  size_t sent = 0;
  win::ChildInput input;
  input.fd = &in_.fd_;
  input.data = in_.pending_.data();
  input.size = in_.pending_.size();
  input.sent = &sent;
  input.keep_open = false;
  auto to = [](InputStream& stream) {
    return [&stream](const char* data, size_t size) { stream.data_.append(data, size); };
  };
  int error = 0;
  win::WaitOutcome outcome =
      win::wait_child(&child_, -1, &out_fd_, to(out_), &err_fd_, to(err_), &error,
                      in_.fd_ >= 0 ? &input : nullptr);
  win::close_fd(&in_.fd_);
  in_.closed_ = true;
  in_.pending_.clear();
  if (outcome != win::WaitOutcome::ended) return false;
  int status = child_.status;
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status)
              : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                    : -1;
  return true;
}

}  // namespace JCF
