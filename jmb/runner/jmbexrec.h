// Exit record lines: the lines in which a child of the family talks to its parent ("!" and a
// record letter, then fields in fixed columns), and the child's side of the line dialogue.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Bytes of a record buffer: the longest line of the dialogue (3001 characters) and its
// terminator. make_exit_record never writes more; longer texts are cut.
constexpr int EXIT_RECORD_SIZE = 3002;

// Formats a record into buffer (EXIT_RECORD_SIZE bytes) and returns 0. The values follow the
// record's columns:
//   'A', 'Z'  none
//   'C'       name, type letter, number
//   'D', 'O'  text
//   'I'       sub-letter; 'I': two numbers; 'P': none; 'S': three numbers, name or null, letter
//   'M'       level letter, message id, printf format, the format's arguments
//   'S'       sub-letter, text; 'P': a second text or null
//   'X'       sub-letter; 'I', 'R': a number; 'X': none; others: a text
// Letters (record letter, sub-letters, type and level letters) are passed as int.
int make_exit_record(char* buffer, int letter, ...);
int vmake_exit_record(char* buffer, int letter, va_list ap);

// Writes number in decimal, zero-filled on the left to width characters, without a
// terminator. A number too wide keeps its leading digits and writes the E line "uex4900".
char* pad_number(char* dest, int number, int width);

// Writes the record and a line feed to the stream and flushes it: 0, or 4 when that fails.
int send_to_collector(const char* record, FILE* stream);

// The end of an exit program: its rows on standard output are flushed, and the exit code is
// rc, or 4 (with the E line "uex5996" on standard error) when they were not all written (a
// full disk, a closed pipe), since rows cut short are no answer.
int finish_exit_output(int rc);

// What read_from_collector does when standard input cannot be read.
enum class CollectorRead {
  end_process,  // a program of its own: it ends with exit code 2
  library,      // code inside another program (the collector): the call returns -1
};

// Reads one line (at most 3001 bytes) from the stream, standard input unless given, into
// buffer (at least EXIT_RECORD_SIZE bytes), without its line end and followed by a zero byte;
// returns the line's second character (the record letter), 0 at the end of the input, -1 on a
// read error in library mode. The rest of a longer line is passed over; *cut, when given,
// tells whether that happened. *length, when given, is the count of bytes kept: a line may hold
// zero bytes of its own, which its length still counts.
int read_from_collector(char* buffer, CollectorRead mode = CollectorRead::end_process,
                        bool* cut = nullptr, size_t* length = nullptr, FILE* in = stdin);
