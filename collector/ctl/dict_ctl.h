// The dictionary file: named elements with a type, a length and an initial value, read once
// at start-up and looked up by name by the cursors' host variables, loads and script exits.
#pragma once

#include <cstdint>

constexpr int DICT_NAME_SIZE = 32;  // a name of at most 31 characters and its zero
constexpr int DICT_CHAR_MAX = 2048;
constexpr int DICT_NUMERIC_LENGTH = 21;
constexpr int16_t DICT_NUMERIC = 2;

struct dict_entry {
  dict_entry* next;
  char name[DICT_NAME_SIZE];
  int16_t numeric;  // DICT_NUMERIC when numeric, else 0
  int16_t typed;    // 1 once a type was accepted
  int16_t length;   // of the element's field in characters
  char* initial;    // or null
  // The initial value came from a secret (the password parameter, a setting named like a
  // password): it is never written to the log.
  bool secret;
};

// Keyword codes of the dictionary file.
enum dict_keyword_code { DICT_NAME = 1, DICT_TYPE = 2, DICT_INITIAL = 3, DICT_NUMBER = 4, DICT_END = 5 };
// The code of a keyword in all lower or all upper case; 0 for anything else.
int dict_keyword(const char* word, int length);

// Reads the dictionary file: 0 without errors, 1 when the file is missing or in error.
int parse_dict_ctl();

// The element of that name, or null: declared under that exact name, else under another
// name that a release delivered for the same element.
const dict_entry* find_dict_entry(const char* name);
// The first element, or null.
const dict_entry* first_dict_entry();
// Fills the element's field (length characters, no terminator) as a user copies its initial
// value: right-aligned when numeric, else left-aligned, cut to the length; blanks without an
// initial value.
void copy_dict_initial(const dict_entry& entry, char* field);
// Frees every element.
void free_dict_entries();
