// The frame the collector's exit programs share: the family pre-pass and settings, the
// programs' own option words, fall-backs to the settings, the checks of required values, the
// one connection to the server, and rows on standard output.
#pragma once

#include <cstddef>
#include <string>

#include "jsvutil.h"

namespace exits {

// Every password field holds the longest stored form of a password, so that an encrypted
// value always arrives whole (a cut one never decrypts).
constexpr size_t PASSWORD_LIMIT = MAX_ENCRYPTED_PASSWORD;

// One option word of a program and the value it gathered.
struct ExitOption {
  const char* word;   // as compared after folding: "-S" (frame) or "-u" (own scan)
  size_t limit;       // longest value the program keeps
  std::string value;  // empty: not given
  bool given = false; // the word was seen with a value after it
};

// How a program folds its words before comparing them with its option words.
enum class WordCase { upper, lower };

// The words the program reads itself after the pre-pass.
struct OwnWords {
  int count = 0;
  char** words = nullptr;
};

// Locale set-up of every exit: the user's locale for texts, "C" for numbers, so that "%.2f"
// never writes a comma.
void start_program();

// Frame steps 1 and 2: the family pre-pass and the settings block; the words left to the
// program.
OwnWords prepass(int argc, char** argv);

// Frame step 3: "-h" in any case, exactly "/?", or "--help" as the first own word.
bool usage_asked(const OwnWords& own);

// Writes the usage lines byte for byte on standard output.
void print_usage(const char* const* lines);

// Frame step 4: each word folded in place; an option word takes the next word as its value;
// an option that is the last word takes none. Values longer than their option's limit are
// refused with a warning and left empty.
void take_options(const OwnWords& own, WordCase fold, ExitOption* options, size_t count);

// Frame step 5 for one option: an empty value takes the setting (refused like a value given
// on the command line when it is longer than the option's limit).
void fall_back(ExitOption* option, const char* setting);

// Refuses a value longer than the limit with a warning naming the option: true when it fits.
bool value_fits(const char* option_word, const std::string& value, size_t limit);

// A required value and the warning its absence gives.
struct Required {
  const ExitOption* option;
  const char* id;
  const char* text;
};
// Frame steps 1 to 4 with the program's usage lines and options: false once the usage lines
// were printed (the program then ends with 1).
bool take_frame_options(int argc, char** argv, const char* const* usage, ExitOption* options,
                        size_t count);

// Frame step 5: server name, user id and password fall back to the settings' server id, logon
// and password; a null option has no fall-back.
void fall_back_to_settings(ExitOption* server, ExitOption* user, ExitOption* password);

// Frame step 6: false after the warning of the first empty value.
bool check_required(const Required* list, size_t count);

// Whether JSV_NAMED_INSTANCE, read as a number, is not 0.
bool named_instance();
// Frame step 7.1: COLL_CLUSTERSERVER, a backslash and the name for a named instance (an
// unset cluster giving "\NAME"), else the name.
std::string server_text(const std::string& server_name);

// Frame steps 7.2 and 7.3 with a ready server text: 0 connected (*out holds the connection),
// 1 no connection record, 2 the connection failed (everything released).
int exit_connect(const std::string& server, const std::string& user, const std::string& password,
                 dbx** out);

// Frame step 9: closes and frees the connection; null is ignored.
void release_connection(dbx** d);

// A program's main: the locale set up, the program run, the password buffers wiped and the
// rows flushed; the program's exit code, or 4 when the rows were not all written.
int run_main(int argc, char** argv, int (*program)(int, char**));

// The first column of the current result set's first row, or null without one.
const char* first_value(dbx* d, int column = 0);

}  // namespace exits
