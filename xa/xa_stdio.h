// The program's standard descriptors, recorded before its entry runs: standard input is read
// through them and a child's output copied to the other two. Reading goes through a function
// of the program's own, never one named read, which would take the C library's place for
// every library linked into the program.
#pragma once

#include <cstddef>
#include <string_view>

namespace xa {

struct StdDescriptors {
  int in = 0;
  int out = 1;
  int err = 2;
};

// The recorded descriptors.
const StdDescriptors& std_descriptors();
// Records the run-time's descriptors of stdin, stdout and stderr.
void record_std_descriptors();
// Up to count bytes from the descriptor: the count, 0 at the end, -1 on failure.
long read_input(int fd, void* buffer, size_t count);
// All of the text to the descriptor; false when it could not be written.
bool write_all(int fd, std::string_view text);

namespace detail {
// Seam for tests: sends the program's standard streams elsewhere.
void set_std_descriptors(const StdDescriptors& fds);
}  // namespace detail

}  // namespace xa
