// Host-variable merge and in_list texts. Values from other cursors and from the agent end up
// inside SQL text: a quoted value has its quotes doubled, and an unquoted one is merged only
// when it cannot change what the statement does, unless it is one of the collector's own.
#include "coll_hostmerge.h"

#include <locale.h>
#include <wctype.h>

#include <cctype>
#include <cstring>
#include <string>

#include "coll_clauses.h"
#include "coll_percent.h"
#include "coll_reference.h"
#include "coll_rows.h"
#include "dict_ctl.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

struct sel_piece {
  sel_piece* next;
  int16_t type;  // 1 literal, 2 reference
  const char* text;  // a literal's text, a cursor reference's word (null for a % variable)
  int32_t length;
  curs* cursor;
  columns* col;
  in_list* list;
};
constexpr int16_t kLiteral = 1;
constexpr int16_t kReference = 2;

// The merged text; a text that would not fit fails the merge rather than being cut.
struct Output {
  char* buffer;
  size_t size;
  size_t length = 0;
  bool overflow = false;
  size_t wanted = 0;  // the whole text's length, past an overflow too

  void put(const char* text, size_t n) {
    wanted += n;
    if (overflow || length + n + 1 > size) {
      overflow = true;
      return;
    }
    std::memcpy(buffer + length, text, n);
    length += n;
  }
  void put(char c) { put(&c, 1); }
  char last() const { return length > 0 ? buffer[length - 1] : '\0'; }
};

size_t trimmed_length(const char* value, size_t length) {
  while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\0')) --length;
  return length;
}

// "'", the value without trailing blanks and its quotes doubled, "'". A value that ends in a
// quote, or holds only blanks, keeps one of its trailing blanks.
void put_quoted(std::string& out, const char* value, size_t length) {
  size_t n = trimmed_length(value, length);
  out += '\'';
  for (size_t i = 0; i < n; ++i) {
    out += value[i];
    if (value[i] == '\'') out += '\'';
  }
  if (n < length && (n == 0 || value[n - 1] == '\'')) out += ' ';
  out += '\'';
}

// A number: blanks, a sign, digits with at most one point, blanks; with `exponent`, the
// digits may end in an exponent ("e" or "E", a sign, digits).
bool reads_as_number(const char* value, size_t length, bool exponent) {
  size_t i = 0;
  while (i < length && value[i] == ' ') ++i;
  if (i < length && (value[i] == '+' || value[i] == '-')) ++i;
  size_t digits = 0;
  int points = 0;
  for (; i < length && value[i] != ' '; ++i) {
    if (std::isdigit(static_cast<unsigned char>(value[i])))
      ++digits;
    else if (value[i] == '.' && ++points == 1)
      continue;
    else
      break;
  }
  if (digits == 0) return false;
  if (exponent && i < length && (value[i] == 'e' || value[i] == 'E')) {
    ++i;
    if (i < length && (value[i] == '+' || value[i] == '-')) ++i;
    size_t power = 0;
    for (; i < length && std::isdigit(static_cast<unsigned char>(value[i])); ++i) ++power;
    if (power == 0) return false;
  }
  while (i < length && value[i] == ' ') ++i;
  return i == length;
}

// Nothing but blanks: a parameter the request did not send, which merges as itself.
bool all_blank(const char* value, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (value[i] != ' ') return false;
  return true;
}

// Letters beyond ASCII are told by the Unicode classes, whatever the process's locale.
locale_t unicode_classes() {
  static locale_t classes = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return classes;
}

// The length of the UTF-8 letter that begins the text (at most room bytes), or 0 when the
// bytes there are no well-formed UTF-8 or no letter. The spacing modifier letters (U+02B0 to
// U+02FF) do not count: some of them look like quotes, and a conversion to a code page may
// make quotes of them.
size_t utf8_letter(const unsigned char* text, size_t room) {
  size_t length = text[0] >= 0xF0 ? 4 : text[0] >= 0xE0 ? 3 : 2;
  if (text[0] < 0xC2 || text[0] > 0xF4 || length > room) return 0;
  // Bounds of the second byte that leave out overlong forms, surrogates and code points
  // beyond U+10FFFF.
  unsigned char low = text[0] == 0xE0 ? 0xA0 : text[0] == 0xF0 ? 0x90 : 0x80;
  unsigned char high = text[0] == 0xED ? 0x9F : text[0] == 0xF4 ? 0x8F : 0xBF;
  if (text[1] < low || text[1] > high) return 0;
  wint_t code = text[0] & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (text[i] & 0x3F);
  }
  if (code >= 0x2B0 && code <= 0x2FF) return 0;
  locale_t classes = unicode_classes();
  return classes != static_cast<locale_t>(nullptr) && iswalpha_l(code, classes) != 0 ? length : 0;
}

// One word of letters (of any alphabet, in UTF-8), digits and "_ @ # $ .", blanks around it:
// a name, which cannot end the statement, open a literal or a comment, or add a condition.
bool reads_as_name(const char* value, size_t length) {
  size_t i = 0;
  while (i < length && value[i] == ' ') ++i;
  size_t begin = i;
  while (i < length && value[i] != ' ') {
    auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      size_t letter = utf8_letter(reinterpret_cast<const unsigned char*>(value) + i, length - i);
      if (letter == 0) return false;
      i += letter;
      continue;
    }
    if (!std::isalnum(c) && std::strchr("_@#$.", c) == nullptr) return false;
    ++i;
  }
  bool word = i > begin;
  while (i < length && value[i] == ' ') ++i;
  return word && i == length;
}

bool names_disable(const columns* col) { return std::strstr(col->col_name, "DISABLE") != nullptr; }

bool is_parm_column(const curs* source, const columns* col) {
  return is_percent_cursor(source) && str_ncasecmp(col->col_name, "%parm", 5) == 0;
}

// The collector's own values, which merge as they are written: its percent variables other
// than the request's parameters (server id, host name, clock, counters), and a dictionary
// variable that still holds the initial value the dictionary gave it (the control file's
// text, a start-up parameter, a setting). Anything else may come from outside.
bool is_own_value(const curs* source, const columns* col, const std::string& value) {
  if (is_percent_cursor(source)) return !is_parm_column(source, col);
  if (source->virtual_ == 0) return false;
  const dict_entry* entry = find_dict_entry(col->col_name);
  if (entry == nullptr || entry->length != col->col_length) return false;
  std::string initial(value.size(), ' ');
  copy_dict_initial(*entry, initial.data());
  return initial == value;
}

// Which ids a run of the merge reports under: the first call and the later ones differ.
struct MergeIds {
  const char* no_last_row;
  const char* bad_type;
  bool bad_type_names_cursor;
  const char* produced;
};
constexpr MergeIds kFirstMerge = {"cmg3235", "cmg3240", true, "cmg3242"};
constexpr MergeIds kRemerge = {"cmg3245", "cmg3250", false, "cmg3255"};

merge_failure refuse(const curs* merging, const curs* source, const columns* col) {
  write_log('E', "cmg3260", "Value of %s.%s not merged into sql for %s\n", source->cur_name,
            col->col_name, merging->cur_name);
  return merge_failure::value;
}

// Whether a value may stand in the statement unquoted: a parameter of the agent's request as
// a number or nothing; a "!" reference or a DISABLE column as one name (or nothing); a number
// column as a number.
bool may_merge_unquoted(const curs* source, const columns* col, bool bang, const char* value,
                        size_t n) {
  if (is_parm_column(source, col)) return reads_as_number(value, n, false) || all_blank(value, n);
  bool number = col->data_type == 2 && reads_as_number(value, n, true);
  if (bang || names_disable(col)) return number || reads_as_name(value, n) || all_blank(value, n);
  return number;
}

// The value of a column reference, written after what the output holds.
merge_failure insert_column(const curs* merging, const curs* source, const columns* col,
                            Output& out, const MergeIds& ids) {
  const char* at = column_value(source, source->last_row, col);
  if (at == nullptr) {
    write_log('E', ids.no_last_row, "No last row for %s.%s, cursor %s\n", source->cur_name,
              col->col_name, merging->cur_name);
    return merge_failure::value;
  }
  if (col->typed != 1) {
    if (ids.bad_type_names_cursor)
      write_log('E', ids.bad_type, "Invalid data_type(%d) for %s.%s, cursor %s\n", col->typed,
                source->cur_name, col->col_name, merging->cur_name);
    else
      write_log('E', ids.bad_type, "Invalid data_type(%d) for %s.%s\n", col->typed,
                source->cur_name, col->col_name);
    return merge_failure::value;
  }
  size_t length = col->col_length > 0 ? static_cast<size_t>(col->col_length) : 0;
  // A zero byte would end the merged statement where it stands: it merges as a blank.
  std::string value(at, length);
  for (char& c : value)
    if (c == '\0') c = ' ';
  bool bang = out.last() == '!';
  bool unquoted = bang || col->data_type == 2 || names_disable(col);
  if (unquoted) {
    size_t n = bang ? trimmed_length(value.data(), length) : length;
    bool own = is_own_value(source, col, value);
    if (!own && !may_merge_unquoted(source, col, bang, value.data(), n))
      return refuse(merging, source, col);
    if (bang) --out.length;
    // A minus value right after a minus would make the two dashes of a comment.
    if (n > 0 && value[0] == '-' && out.last() == '-') out.put(' ');
    out.put(value.data(), n);
    return merge_failure::none;
  }
  std::string quoted;
  put_quoted(quoted, value.data(), length);
  out.put(quoted.data(), quoted.size());
  return merge_failure::none;
}

// Known by its flag, not its text: a list whose one value is the placeholder's word is a list.
bool is_placeholder(const in_list* list) { return list->text == nullptr || list->placeholder; }

void put_in_list(const in_list* list, Output& out) {
  if (list->text != nullptr)
    out.put(list->text, static_cast<size_t>(list->text_len));
  else
    out.put(IN_LIST_INITIAL_TEXT, std::strlen(IN_LIST_INITIAL_TEXT));
}

// An in_list into the statement; refused when a value of its number column is no number.
merge_failure insert_in_list(const curs* merging, const curs* source, const in_list* list,
                             Output& out) {
  if (list->refused) return refuse(merging, source, list->col);
  put_in_list(list, out);
  return merge_failure::none;
}

sel_piece* new_piece(sel_piece*** tail, int16_t type) {
  auto* piece = static_cast<sel_piece*>(MEM_ALLOC(sizeof(sel_piece)));
  if (piece == nullptr) return nullptr;
  std::memset(static_cast<void*>(piece), 0, sizeof(sel_piece));
  piece->type = type;
  **tail = piece;
  *tail = &piece->next;
  return piece;
}

void free_pieces(sel_piece* piece) {
  while (piece != nullptr) {
    sel_piece* next = piece->next;
    MEM_FREE(piece);
    piece = next;
  }
}

columns* column_by_word(curs* cursor, const std::string& word) {
  if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
    int position = std::atoi(word.c_str());
    if (position == 0) position = 1;
    columns* col = cursor->column_list;
    for (int i = 1; col != nullptr && i < position; ++i) col = col->next;
    return col;
  }
  for (columns* col = cursor->column_list; col != nullptr; col = col->next)
    if (word == col->col_name) return col;
  return nullptr;
}

in_list* in_list_by_word(curs* cursor, const std::string& word) {
  for (in_list* list = cursor->in_lists; list != nullptr; list = list->next)
    if (word == list->name) return list;
  return nullptr;
}

struct FirstMerge {
  curs* cursor;
  Output out;
  sel_piece* pieces = nullptr;
  sel_piece** tail = &pieces;
  merge_failure failure = merge_failure::none;

  void literal(const char* from, const char* to) {
    if (to == from) return;
    out.put(from, static_cast<size_t>(to - from));
    if (sel_piece* piece = new_piece(&tail, kLiteral)) {
      piece->text = from;
      piece->length = static_cast<int32_t>(to - from);
    }
  }

  // Resolves and merges the reference read at "["; the position after its word.
  const char* reference(const sql_reference& ref) {
    sel_piece* piece = new_piece(&tail, kReference);
    if (piece == nullptr) {
      failure = merge_failure::value;
      return ref.end;
    }
    const std::string word(ref.word);
    if (ref.form == '%') {
      columns* col = find_percent_variable(word.c_str());
      if (col == nullptr) {
        write_log('E', "cmg3232", "Column %s not found, cursor %s \n", word.c_str(), cursor->cur_name);
        failure = merge_failure::name;
        return ref.end;
      }
      piece->cursor = find_cursor("%CURSOR");
      piece->col = col;
      failure = insert_column(cursor, piece->cursor, col, out, kFirstMerge);
      return ref.end;
    }
    const std::string name(ref.cursor);
    curs* source = find_cursor(name.c_str());
    if (source == nullptr) {
      write_log('E', "cmg3205", "Cursor %s not found for %s.%s in sql for %s\n", name.c_str(),
                name.c_str(), word.c_str(), cursor->cur_name);
      failure = merge_failure::name;
      return ref.end;
    }
    piece->cursor = source;
    piece->text = ref.word.data();
    piece->length = static_cast<int32_t>(ref.word.size());
    if (columns* col = column_by_word(source, word)) {
      piece->col = col;
      failure = insert_column(cursor, source, col, out, kFirstMerge);
      return ref.end;
    }
    in_list* list = in_list_by_word(source, word);
    if (list == nullptr) {
      write_log('E', "cmg3230", "Column %s not found for %s.%s in sql for %s\n", word.c_str(),
                name.c_str(), word.c_str(), cursor->cur_name);
      failure = merge_failure::name;
      return ref.end;
    }
    piece->list = list;
    if (is_placeholder(list)) {
      write_log('I', "cmg3210", "Merging %s for sel in %s, in_list not initialized\n", list->name,
                cursor->cur_name);
      write_log('W', "cmg3215", "Cursor %s not yet executed\n", source->cur_name);
      write_log('W', "cmg3220", "Holding cursor %s\n", cursor->cur_name);
      cursor->hold = 'Y';
    }
    if (source->trace != 0) write_log('T', "cmg3225", "matched to in_list %s\n", list->name);
    failure = insert_in_list(cursor, source, list, out);
    return ref.end;
  }

  void run(const char* text) {
    const char* from = text;
    const char* p = text;
    while (*p != '\0' && failure == merge_failure::none) {
      const sql_reference ref = *p == '[' ? read_reference(p) : sql_reference{};
      if (ref.form == 0) {
        ++p;
        continue;
      }
      literal(from, p);
      p = reference(ref);
      from = p;
    }
    if (failure == merge_failure::none) literal(from, p);
  }
};

// The piece's in_list as the source's active version has it: a version switch since the first
// merge may have brought the lists of another version, which its runs build now.
merge_failure insert_active_list(curs* cursor, sel_piece* piece, Output& out) {
  in_list* list = in_list_by_word(piece->cursor, piece->list->name);
  if (list == nullptr) {
    write_log('E', "cmg3230", "Column %s not found for %s.%s in sql for %s\n", piece->list->name,
              piece->cursor->cur_name, piece->list->name, cursor->cur_name);
    return merge_failure::name;
  }
  piece->list = list;
  return insert_in_list(cursor, piece->cursor, list, out);
}

// The piece's column where the source's active version keeps it: a version switch since the
// first merge may have brought another layout of its rows. A % variable's column stays.
merge_failure insert_active_column(curs* cursor, sel_piece* piece, Output& out) {
  if (piece->text != nullptr) {
    std::string word(piece->text, static_cast<size_t>(piece->length));
    columns* col = column_by_word(piece->cursor, word);
    if (col == nullptr) {
      write_log('E', "cmg3230", "Column %s not found for %s.%s in sql for %s\n", word.c_str(),
                piece->cursor->cur_name, word.c_str(), cursor->cur_name);
      return merge_failure::name;
    }
    piece->col = col;
  }
  return insert_column(cursor, piece->cursor, piece->col, out, kRemerge);
}

int finish(curs* cursor, Output& out, const char* id, merge_failure* failure, size_t* needed) {
  if (out.overflow) {
    if (needed != nullptr)
      *needed = out.wanted + 1;
    else
      write_log('E', "cmg3265", "Merged sql for %s exceeds %zu characters\n", cursor->cur_name,
                out.size - 1);
    if (failure != nullptr) *failure = merge_failure::value;
    return 0;
  }
  out.buffer[out.length] = '\0';
  if (cursor->trace != 0)
    write_log('T', id, "HV merge produced: %s\n", quote_text(out.buffer, 0, 0, 5));
  if (failure != nullptr) *failure = merge_failure::none;
  return static_cast<int>(out.length);
}

int remerge_host_variables(curs* cursor, char* buffer, size_t size, merge_failure* failure,
                           size_t* needed) {
  Output out{buffer, size};
  for (auto* piece = static_cast<sel_piece*>(cursor->sel_piece); piece != nullptr;
       piece = piece->next) {
    if (piece->type == kLiteral) {
      out.put(piece->text, static_cast<size_t>(piece->length));
    } else {
      merge_failure f = piece->list != nullptr
                            ? insert_active_list(cursor, piece, out)
                            : insert_active_column(cursor, piece, out);
      if (f != merge_failure::none) {
        if (failure != nullptr) *failure = f;
        return 0;
      }
    }
  }
  return finish(cursor, out, "cmg3255", failure, needed);
}

}  // namespace

int merge_host_variables(curs* cursor, char* buffer, size_t size, merge_failure* failure,
                         size_t* needed) {
  if (failure != nullptr) *failure = merge_failure::none;
  if (needed != nullptr) *needed = 0;
  if (buffer == nullptr || size == 0 || cursor->raw_insert_select == nullptr) return 0;
  if (cursor->sel_piece != nullptr)
    return remerge_host_variables(cursor, buffer, size, failure, needed);
  FirstMerge merge{cursor, Output{buffer, size}};
  merge.run(cursor->raw_insert_select);
  if (merge.failure != merge_failure::none) {
    free_pieces(merge.pieces);
    if (failure != nullptr) *failure = merge.failure;
    return 0;
  }
  int length = finish(cursor, merge.out, "cmg3242", failure, needed);
  if (length == 0) {
    free_pieces(merge.pieces);
    return 0;
  }
  cursor->sel_piece = merge.pieces;
  return length;
}

void free_sel_pieces(curs* cursor) {
  free_pieces(static_cast<sel_piece*>(cursor->sel_piece));
  cursor->sel_piece = nullptr;
}

int build_in_list_texts(curs* cursor) {
  for (in_list* list = cursor->in_lists; list != nullptr; list = list->next) {
    list->refused = false;
    if (!is_placeholder(list) || list->text == nullptr) clear_in_list(list);
    // Every list of a cursor without current rows goes back to the placeholder, not only the
    // first; an empty list would not be valid SQL.
    if (first_current_row(cursor) == nullptr || list->col == nullptr) continue;
    const columns* col = list->col;
    size_t width = col->col_length > 0 ? static_cast<size_t>(col->col_length) : 0;
    std::string text = "( ";
    // Room for every value with each of its quotes doubled.
    text.reserve(static_cast<size_t>(cursor->row_count) * (2 * width + 10) + 4);
    bool first = true;
    for (cursor_row* row = first_current_row(cursor); row != nullptr;
         row = next_current_row(cursor, row)) {
      char* value = row->text + col->offset;
      for (size_t i = 0; i < width; ++i)
        if (value[i] == '\0') value[i] = ' ';
      if (!first) text += " , ";
      first = false;
      if (col->data_type == 2) {
        if (!reads_as_number(value, width, true)) list->refused = true;
        text.append(value, width);
      } else {
        put_quoted(text, value, width);
      }
    }
    text += " )";
    char* copy = static_cast<char*>(MEM_ALLOC(text.size() + 1));
    if (copy == nullptr) continue;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    MEM_FREE(list->text);
    list->text = copy;
    list->text_len = static_cast<int32_t>(text.size());
    list->placeholder = false;
    if (cursor->trace != 0)
      write_log('T', "cin3280", "In_list(%s(%d)) for %s = %.100s\n", list->name, list->text_len,
                cursor->cur_name, list->text);
  }
  return 0;
}
