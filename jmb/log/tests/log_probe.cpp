// Test peer of the message log: a second process that writes lines, holds the instance's log
// mutex, reopens or wraps its message file (also in a directory made read-only between
// wraps, or with its file system full or its size limited for a while), or shows its
// settings block.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>
#include <vector>

#include "jmbutil.h"
#include "named_mutex.h"

namespace {

struct WriterArgs {
  const char* tag;
  int thread;
  int lines;
  std::atomic<int>* dropped;
};

void* writer(void* arg) {
  auto* a = static_cast<WriterArgs*>(arg);
  static const std::string payload(100, 'p');
  for (int i = 0; i < a->lines; ++i)
    if (write_log('i', "tst0001", "%s %d %05d %s\n", a->tag, a->thread, i, payload.c_str()) < 0)
      ++*a->dropped;
  return nullptr;
}

int cmd_write(int threads, int lines, const char* tag) {
  // Unbuffered: each line reaches the shared output as one write, as a line of a message
  // file does at its flush.
  setvbuf(stdout, nullptr, _IONBF, 0);
  load_env_vars(&env_vars);
  std::atomic<int> dropped{0};
  std::vector<pthread_t> ids(threads);
  std::vector<WriterArgs> args(threads);
  for (int t = 0; t < threads; ++t) {
    args[t] = {tag, t, lines, &dropped};
    pthread_create(&ids[t], nullptr, writer, &args[t]);
  }
  for (auto id : ids) pthread_join(id, nullptr);
  fprintf(stderr, "dropped %d\n", dropped.load());
  return 0;
}

int cmd_hold(const char* name) {
  win::NamedMutex mutex(name);
  if (mutex.Wait(INFINITE) != WAIT_OBJECT_0) return 2;
  printf("held\n");
  fflush(stdout);
  for (;;) pause();
}

int cmd_reopen(int times, const char* name) {
  load_env_vars(&env_vars);
  if (!open_output_file(name)) return 2;
  for (int i = 1; i < times; ++i) open_output_file(nullptr);
  printf("%s\n", output_file_path());
  return 0;
}

// Lines through write_log, or through write_log_at when at is set.
int cmd_wrap(int lines, bool at) {
  load_env_vars(&env_vars);
  if (!open_output_file("agt.out")) return 2;
  for (int i = 1; i <= lines; ++i) {
    if (at)
      write_log_at(nullptr, nullptr, 0, "i", "tst0002", "line %d\n", i);
    else
      write_log('i', "tst0002", "line %d\n", i);
  }
  printf("%s\n", output_file_path());
  close_output_file();
  return 0;
}

// Lines through write_log in three runs; between them the message file's directory is made
// read-only and then writable again, as its owner (this process) can do whoever it is.
int cmd_wrap_readonly(int first, int second, int third, const char* dir) {
  load_env_vars(&env_vars);
  if (!open_output_file("agt.out")) return 2;
  int line = 0;
  auto write = [&line](int count) {
    for (int i = 0; i < count; ++i) write_log('i', "tst0002", "line %d\n", ++line);
  };
  write(first);
  if (chmod(dir, 0555) != 0) return 3;
  write(second);
  if (chmod(dir, 0755) != 0) return 3;
  write(third);
  printf("%s\n", output_file_path());
  close_output_file();
  return 0;
}

// Makes writing the message file fail, by "fsize" (a file-size limit a little above the
// file's size, SIGXFSZ ignored) or by "fill" (a file beside it filling the file system), and
// returns a step that lets writing work again; none when the failure could not be made.
std::function<bool()> make_writing_fail(const std::string& how, const std::string& dir) {
  struct stat st{};
  if (output_file() == nullptr || fstat(fileno(output_file()), &st) != 0) return nullptr;
  if (how == "fsize") {
    struct rlimit old{};
    if (getrlimit(RLIMIT_FSIZE, &old) != 0) return nullptr;
    signal(SIGXFSZ, SIG_IGN);
    // Room for part of one line: the first line of the gap would be cut.
    struct rlimit limited = old;
    limited.rlim_cur = static_cast<rlim_t>(st.st_size) + 60;
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0) return nullptr;
    return [old] { return setrlimit(RLIMIT_FSIZE, &old) == 0; };
  }
  if (how == "fill") {
    std::string filler = dir + "/filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return nullptr;
    // Blocks, then single bytes: every free byte is taken.
    static char block[4096];
    for (size_t size : {sizeof block, size_t{1}})
      while (write(fd, block, size) == static_cast<ssize_t>(size)) {
      }
    close(fd);
    return [filler] { return unlink(filler.c_str()) == 0; };
  }
  return nullptr;
}

// Lines through write_log in three runs: writing the message file fails during the second
// (make_writing_fail) and works again for the third.
int cmd_gap(int first, int second, int third, const std::string& how, const std::string& dir) {
  load_env_vars(&env_vars);
  if (!open_output_file("agt.out")) return 2;
  static const std::string payload(100, 'p');
  int line = 0;
  auto write = [&line](int count) {
    for (int i = 0; i < count; ++i) write_log('i', "tst0002", "line %d %s\n", ++line, payload.c_str());
  };
  write(first);
  auto restore = make_writing_fail(how, dir);
  if (!restore) return 3;
  write(second);
  if (!restore()) return 3;
  write(third);
  printf("%s\n", output_file_path());
  close_output_file();
  return 0;
}

// Lines through write_log, then the process is killed at once: what was written stays.
int cmd_killed(int lines) {
  load_env_vars(&env_vars);
  if (!open_output_file("agt.out")) return 2;
  printf("%s\n", output_file_path());
  fflush(stdout);
  for (int i = 1; i <= lines; ++i) write_log('i', "tst0002", "line %d\n", i);
  raise(SIGKILL);
  return 0;
}

int cmd_env() {
  load_env_vars(&env_vars);
  set_env("COLL_PASSWORD", env_vars.password);
  auto show = [](const char* name, const char* value) {
    printf("%s=%s\n", name, value ? value : "(none)");
  };
  show("home", env_vars.home);
  show("ctl_home", env_vars.ctl_home);
  show("out", env_vars.out);
  show("hostname", env_vars.hostname);
  show("user", env_vars.user);
  show("version", env_vars.version);
  show("prefix", env_vars.prefix);
  show("prefix_local", env_vars.prefix_local);
  show("cfgdir", env_vars.cfgdir);
  printf("maxreadsz=%d\n", env_vars.maxreadsz);
  printf("password_read=%d\n", env_vars.password && strcmp(env_vars.password, "s3cret") == 0);
  printf("same_out_home=%d\n", env_vars.out == env_vars.home);
  char cwd[4096];
  printf("cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "");
  return 0;
}

// With the message file open: a note the code marks for the console ("l"), a start-up note
// (level A) and an error, each also where the log copies it.
int cmd_copies() {
  load_env_vars(&env_vars);
  if (!open_output_file("col.out")) return 2;
  write_log_at(nullptr, nullptr, 0, "wl", "tst0003", "a note for the console\n");
  write_log('a', "tst0004", "a start-up note\n");
  write_log('e', "tst0005", "an error\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "write" && argc == 5) return cmd_write(atoi(argv[2]), atoi(argv[3]), argv[4]);
  if (cmd == "hold" && argc == 3) return cmd_hold(argv[2]);
  if (cmd == "reopen" && argc == 4) return cmd_reopen(atoi(argv[2]), argv[3]);
  if (cmd == "wrap" && argc == 3) return cmd_wrap(atoi(argv[2]), false);
  if (cmd == "wrapat" && argc == 3) return cmd_wrap(atoi(argv[2]), true);
  if (cmd == "wrapro" && argc == 6)
    return cmd_wrap_readonly(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), argv[5]);
  if (cmd == "gap" && argc == 7)
    return cmd_gap(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), argv[5], argv[6]);
  if (cmd == "killed" && argc == 3) return cmd_killed(atoi(argv[2]));
  if (cmd == "env") return cmd_env();
  if (cmd == "copies") return cmd_copies();
  fprintf(stderr,
          "usage: jmb_log_probe write N LINES TAG | hold NAME | reopen N NAME | wrap[at] LINES |"
          " wrapro N N N DIR | gap N N N fsize|fill DIR |"
          " killed LINES | env\n");
  return 64;
}
