// The start-up parameters: name and value pairs of the command line and of the settings,
// registered in order before the control files are read and looked up by their parsers.
#pragma once

struct dict_parms {
  dict_parms* next;
  const char* name;   // the caller's text, not copied
  const char* value;  // the caller's text, not copied
};

// Appends a parameter at the end of the list. 0.
int add_dict_parm(const char* name, const char* value);
// The value of the first parameter named so (without regard to case), or null.
const char* find_dict_value(const char* name);
// The first parameter, or null.
const dict_parms* first_dict_parm();

namespace coll_detail {
// Seam for tests: empties the list (its records are freed, the texts are the callers').
void clear_dict_parms();
}  // namespace coll_detail
