// The least a client of the agent's socket can do, as the whole-process floor for jafq:
// connect, send one request line, copy the answer's bytes to standard output as they come and
// stop after the end line. No parsing, no checks beyond that.
//   jaf_plain_client SOCKET 'SAMPLE BENCH1000'
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char kUsage[] = "usage: jaf_plain_client SOCKET 'REQUEST LINE' (docs/agent.md)\n";
  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3 || strlen(argv[1]) >= sizeof(sockaddr_un::sun_path)) {
    fputs(kUsage, stderr);
    return 1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, argv[1]);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
  size_t length = strlen(argv[2]);
  argv[2][length] = '\n';  // the line end in place of the terminator
  if (send(fd, argv[2], length + 1, MSG_NOSIGNAL) != static_cast<ssize_t>(length + 1)) return 2;
  static char buf[1 << 16];
  const char kEnd[] = "{\"end\":";
  const size_t kEndLength = sizeof kEnd - 1;
  char head[sizeof kEnd];  // the first bytes of the line being read
  size_t head_length = 0;
  while (true) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 3;
    const char* p = buf;
    const char* end = buf + n;
    bool last = false;
    while (p < end && !last) {
      const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = nl ? nl : end;
      size_t take = static_cast<size_t>(stop - p);
      if (take > kEndLength - head_length) take = kEndLength - head_length;
      memcpy(head + head_length, p, take);
      head_length += take;
      if (!nl) break;
      last = head_length == kEndLength && memcmp(head, kEnd, kEndLength) == 0;
      head_length = 0;
      p = nl + 1;
      if (last) end = p;
    }
    if (write(STDOUT_FILENO, buf, static_cast<size_t>(end - buf)) != end - buf) return 4;
    if (last) return 0;
  }
}
