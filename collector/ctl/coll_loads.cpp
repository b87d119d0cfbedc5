// The loads of the collection file, resolved once every cursor is known: each load text
// becomes a load record that names its source column, its virtual target cursor and column,
// and its where-condition or its min/max column.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coll_chain.h"
#include "coll_clauses.h"
#include "coll_decode.h"
#include "coll_hostvar.h"
#include "jmbutil.h"

namespace {

// The longest source a load may name.
constexpr int LOAD_SOURCE_MAX = 39;

// A word that sets a switch when the text begins with it.
struct LoadWord {
  const char* upper;
  const char* lower;
  int16_t load::*flag;
};
constexpr LoadWord kAggregations[] = {
    {"AVERAGE ", "average ", &load::average},
    {"SUM ", "sum ", &load::sum},
    {"COUNT ", "count ", &load::count},
};
constexpr LoadWord kDirectives[] = {
    {"where ", "WHERE ", &load::where},
    {"from ", "FROM ", &load::from},
};
constexpr LoadWord kExtremes[] = {
    {"MIN ", "min ", &load::min},
    {"MAX ", "max ", &load::max},
    {"MAX_OCCURANCE ", "max_occurance ", &load::max_occurance},
};

bool begins(const char* text, const char* word) {
  return std::strncmp(text, word, std::strlen(word)) == 0;
}

template <size_t N>
const LoadWord* take_word(const char** text, const LoadWord (&table)[N]) {
  for (const LoadWord& w : table) {
    for (const char* spelling : {w.upper, w.lower}) {
      if (begins(*text, spelling)) {
        *text += std::strlen(spelling);
        return &w;
      }
    }
  }
  return nullptr;
}

void skip_blanks(const char** text) {
  while (**text == ' ') ++*text;
}

std::string up_to(const char** text, const char* stops) {
  size_t n = std::strcspn(*text, stops);
  std::string word(*text, n);
  *text += n;
  return word;
}

bool same_name(const columns* col, const std::string& name) {
  char field[COL_NAME_MAX + 1] = {};
  std::memcpy(field, name.data(), name.size());
  return std::memcmp(col->col_name, field, sizeof field) == 0;
}

const columns* column_named(const curs* c, const std::string& name, int pass_over) {
  for (const columns* col = c->column_list; col != nullptr; col = col->next)
    if (same_name(col, name) && pass_over-- <= 0) return col;
  return nullptr;
}

// A target column: a position from 1 (0 counts as 1) or a name.
const columns* target_column(const curs* target, const std::string& name) {
  if (!std::isdigit(static_cast<unsigned char>(name[0]))) return column_named(target, name, 0);
  int position = std::max(1, std::atoi(name.c_str()));
  const columns* col = target->column_list;
  for (int i = 1; col != nullptr && i < position; ++i) col = col->next;
  return col;
}

// The where-condition as a decode of its own, the cursor's decodes set aside meanwhile.
decode* parse_condition(curs* c, const char* condition, bool* ok) {
  decode* own = c->decodes;
  c->decodes = nullptr;
  *ok = parse_decode(c, condition) == 0;
  decode* built = c->decodes;
  c->decodes = own;
  return built;
}

enum class LoadResult { built, refused, out_of_memory };

// One load text of the cursor; the error count is raised for each message that is an error.
LoadResult edit_load(curs* c, load_text* lt_ptr, int* errors) {
  const char* name = c->cur_name;
  const char* p = lt_ptr->text;
  load l{};
  skip_blanks(&p);
  if (const LoadWord* w = take_word(&p, kAggregations)) l.*w->flag = 1;
  skip_blanks(&p);
  size_t n = 0;
  while (p[n] != '\0' && p[n] != ' ' && std::strncmp(p + n, "->", 2) != 0) ++n;
  std::string source(p, n);
  p += n;
  auto refuse = [&](const char* id, const char* fmt, auto... args) {
    write_log('E', id, fmt, args...);
    ++*errors;
    return LoadResult::refused;
  };
  if (source.empty()) return refuse("plo3010", "No source column found for load in cursor %s\n", name);
  // Words longer than the fields that would take them are refused (logged by word_fits).
  auto too_long = [&]() {
    ++*errors;
    return LoadResult::refused;
  };
  if (!word_fits(c, source, LOAD_SOURCE_MAX + 1)) return too_long();
  // The source parsed as a host variable into a record of its own: the cursor is untouched.
  curs scratch{};
  std::memcpy(scratch.cur_name, c->cur_name, sizeof scratch.cur_name);
  bool bad_number = parse_host_var(source.c_str(), &scratch) != 0;
  columns* parsed = scratch.column_list;
  const columns* found = parsed->col_name[0] == '\0'
                             ? c->column_list
                             : column_named(c, parsed->col_name, parsed->occurrence);
  auto refuse_parsed = [&](auto... args) {
    MEM_FREE(parsed);
    return refuse(args...);
  };
  auto too_long_parsed = [&]() {
    MEM_FREE(parsed);
    return too_long();
  };
  if (bad_number) return too_long_parsed();
  if (found == nullptr)
    return refuse_parsed("plo3020", "Column %s not found in cursor %s for load %s\n",
                         source.c_str(), name, lt_ptr->text);
  skip_blanks(&p);
  if (!begins(p, "->"))
    return refuse_parsed("plo3025", "Bad syntax in load for cursor %s : %s\n", name, lt_ptr->text);
  p += 2;
  skip_blanks(&p);
  std::string target_name = up_to(&p, " .");
  if (target_name.empty())
    return refuse_parsed("plo3030", "Target cursor name not found in cursor %s for load %s\n",
                         name, lt_ptr->text);
  curs* target = target_name.size() <= CURSOR_NAME_MAX ? find_cursor(target_name.c_str()) : nullptr;
  if (target == nullptr)
    return refuse_parsed("plo3035", "Target cursor (%s) not found for load %s in %s\n",
                         target_name.c_str(), lt_ptr->text, name);
  if (target->virtual_ == 0)
    return refuse_parsed("plo3040", "Target cursor (%s) in %s for %s is not virtual\n",
                         target_name.c_str(), lt_ptr->text, name);
  skip_blanks(&p);
  if (*p != '.')
    return refuse_parsed("plo3045", "Bad target cursor.column syntax in load %s for cursor %s\n",
                         lt_ptr->text, name);
  ++p;
  skip_blanks(&p);
  std::string target_col = up_to(&p, " ");
  if (target_col.empty())
    return refuse_parsed("plo3050", "No target column name in cursor %s load %s\n", name,
                         lt_ptr->text);
  if (!word_fits(c, target_col, COL_NAME_MAX + 1)) return too_long_parsed();
  const columns* to = target_column(target, target_col);
  if (to == nullptr)
    return refuse_parsed("plo3055", "Target column (%s) not found for cursor %s load %s\n",
                         target_col.c_str(), name, lt_ptr->text);
  skip_blanks(&p);
  if (const LoadWord* w = take_word(&p, kDirectives)) l.*w->flag = 1;
  skip_blanks(&p);
  if ((l.where != 0 || l.from != 0) && found->col_function != 0) {
    // An error of the file, but the load is still built.
    write_log('E', "plo3060", "Column function and load_where or load_from are incompatable\n");
    ++*errors;
  }
  const columns* min_max = nullptr;
  if (l.from != 0) {
    if (l.count != 0 || l.sum != 0 || l.average != 0)
      return refuse_parsed("plo3065", "%s", "Cannot have FROM directive with count/sum/average in load\n");
    const LoadWord* w = take_word(&p, kExtremes);
    if (w == nullptr)
      return refuse_parsed("plo3070", "%s", "From requires min/max/max_occurance in load\n");
    l.*w->flag = 1;
    skip_blanks(&p);
    std::string extreme = up_to(&p, " ");
    if (extreme.empty())
      return refuse_parsed("plo3075", "No min_max column name in cursor %s load %s\n", name,
                           lt_ptr->text);
    if (!word_fits(c, extreme, COL_NAME_MAX + 1)) return too_long_parsed();
    min_max = column_named(c, extreme, 0);
    if (min_max == nullptr)
      return refuse_parsed("plo3080", "MIN-MAX column (%s) not found for cursor %s load %s\n",
                           extreme.c_str(), name, lt_ptr->text);
  }
  decode* where_decode = nullptr;
  if (l.where != 0) {
    size_t at = static_cast<size_t>(p - lt_ptr->text);
    auto* copy = static_cast<char*>(
        MEM_ALLOC(strlen(lt_ptr->text)+strlen(LOAD_TEXT_TAIL)+1));
    if (copy == nullptr) {
      MEM_FREE(parsed);
      write_log('E', "plo3083", "Insufficient memory\n");
      ++*errors;
      return LoadResult::out_of_memory;
    }
    std::strcpy(copy, lt_ptr->text);
    std::strcat(copy, LOAD_TEXT_TAIL);
    MEM_FREE(lt_ptr->text);
    lt_ptr->text = copy;
    bool ok = false;
    where_decode = parse_condition(c, copy + at, &ok);
    if (!ok) {
      MEM_FREE(parsed);
      ++*errors;
      return LoadResult::refused;
    }
  }
  auto* lp_ptr = new_record<load>("sizeof(*lp_ptr)");
  *lp_ptr = l;
  lp_ptr->next = nullptr;
  lp_ptr->source_col = const_cast<columns*>(found);
  lp_ptr->source = parsed;
  lp_ptr->target_cursor = target;
  lp_ptr->target_col = const_cast<columns*>(to);
  lp_ptr->where_decode = where_decode;
  lp_ptr->min_max_col = const_cast<columns*>(min_max);
  append_record(&c->loads, lp_ptr);
  return LoadResult::built;
}

}  // namespace

int edit_loads() {
  int errors = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    if (c->load_texts == nullptr || c->loads != nullptr) continue;
    for (load_text* t = c->load_texts; t != nullptr; t = t->next)
      if (edit_load(c, t, &errors) == LoadResult::out_of_memory) break;
  }
  if (errors != 0)
    write_log('E', "plo3085", "Load parsing ended with errors.\n");
  else
    write_log('I', "plo3090", "Load parsing ended ok.\n");
  std::fflush(output_file());
  return errors != 0 ? 1 : 0;
}
