// The expression warehouse: the classes of parsed expressions and the ordered list that keeps
// them for the process.
#include "jmbexpwh.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "jmbutil.h"

namespace {

bool is_select_list(const ParsedExpression& expression) {
  return expression.Sort() == EXPR_SELECT_LIST;
}

int byte_order(const char* a, const char* b, size_t length) {
  const int answer = std::memcmp(a, b, length);
  return answer < 0 ? -1 : answer > 0 ? 1 : 0;
}

}  // namespace

int32_t expr_text_length(const char* text) {
  const char* semicolon = std::strchr(text, ';');
  return static_cast<int32_t>(semicolon != nullptr ? semicolon + 1 - text : std::strlen(text));
}

const OperatorEntry* row_operator() {
  static const OperatorEntry* row = [] {
    const OperatorEntry* e = operator_table;
    while (e->lexeme_code != LEXEME_TABLE_END && std::strcmp(e->name, "ROW") != 0) ++e;
    return e;
  }();
  return row;
}

int32_t lexeme_count(const Lexeme* postfix) {
  int32_t count = 0;
  while (postfix[count] != nullptr) ++count;
  return count;
}

// ---------------------------------------------------------------------------------------------
// ParsedExpression

void ParsedExpression::Destroy(bool release) {
  if (owns_array_ != 0) MEM_FREE(postfix_);
  if (owns_text_ != 0) MEM_FREE(const_cast<char*>(text_));
  postfix_ = nullptr;
  text_ = nullptr;
  owns_array_ = 0;
  owns_text_ = 0;
  if (release) delete this;
}

bool ParsedExpression::SetText(const char* text) { return OwnText(text, expr_text_length(text)); }

int ParsedExpression::CompareText(const char* text, int32_t length) const {
  if (text == nullptr || text_ == nullptr) return 1;
  const int32_t counted = length != 0 ? length : expr_text_length(text);
  if (counted != text_length_) return 1;
  return byte_order(text, text_, static_cast<size_t>(counted));
}

void ParsedExpression::SetCursor(const char*) {}
int ParsedExpression::CompareCursor(const char*) const { return 1; }
const char* ParsedExpression::Cursor() const { return ""; }
int32_t ParsedExpression::Sort() const { return EXPR_PLAIN; }
Lexeme* ParsedExpression::WorkArray() const { return nullptr; }
void ParsedExpression::SetWorkArray(Lexeme*) {}

bool ParsedExpression::TakeText(const ParsedExpression& other) {
  if (!is_select_list(other)) {
    ShareText(other);
    return true;
  }
  // The list's text without its row anchor, and its final ";" when it had one.
  const int32_t length = other.text_length_;
  const bool ended = length > 0 && other.text_[length - 1] == ';';
  const int32_t plain = length - SELECT_LIST_SUFFIX_LENGTH - (ended ? 1 : 0);
  char* copy = static_cast<char*>(MEM_ALLOC(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, other.text_, static_cast<size_t>(plain));
  int32_t used = plain;
  if (ended) copy[used++] = ';';
  copy[used] = '\0';
  text_ = copy;
  text_length_ = used;
  owns_text_ = 1;
  return true;
}

bool ParsedExpression::TakeArray(const ParsedExpression& other) {
  if (!is_select_list(other)) {
    ShareArray(other);
    return true;
  }
  return OwnArray(other.postfix_, lexeme_count(other.postfix_) - 1, nullptr);
}

void ParsedExpression::SetArray(Lexeme* postfix, int32_t size, bool owned) {
  postfix_ = postfix;
  size_ = size;
  owns_array_ = owned ? 1 : 0;
}

void ParsedExpression::ShareText(const ParsedExpression& other) {
  ReferText(other.text_, other.text_length_);
}

void ParsedExpression::ReferText(const char* text, int32_t length) {
  text_ = text;
  text_length_ = length;
  owns_text_ = 0;
}

bool ParsedExpression::OwnText(const char* text, int32_t length) {
  char* copy = static_cast<char*>(MEM_ALLOC(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = '\0';
  text_ = copy;
  text_length_ = length;
  owns_text_ = 1;
  return true;
}

void ParsedExpression::ShareArray(const ParsedExpression& other) {
  SetArray(other.postfix_, other.size_, false);
}

bool ParsedExpression::OwnArray(const Lexeme* postfix, int32_t count, const OperatorEntry* last) {
  const int32_t entries = count + (last != nullptr ? 1 : 0) + 1;
  const size_t len = static_cast<size_t>(entries) * sizeof(Lexeme);
  auto* copy = static_cast<Lexeme*>(MEM_ALLOC(len));
  if (copy == nullptr) return false;
  std::memcpy(copy, postfix, static_cast<size_t>(count) * sizeof(Lexeme));
  if (last != nullptr) copy[count] = as_lexeme(last);
  copy[entries - 1] = nullptr;
  SetArray(copy, static_cast<int32_t>(len), true);
  return true;
}

// ---------------------------------------------------------------------------------------------
// CursorExpression and WorkedExpression

void CursorExpression::SetCursor(const char* name) {
  std::memset(cursor_, 0, sizeof cursor_);
  // A name of the field's full width has no terminating zero.
  if (name != nullptr) std::memcpy(cursor_, name, strnlen(name, sizeof cursor_));
}

int CursorExpression::CompareCursor(const char* name) const {
  char given[MAX_CURSOR_LEN] = {};
  if (name != nullptr) std::memcpy(given, name, strnlen(name, sizeof given));
  return std::memcmp(cursor_, given, sizeof given) == 0 ? 0 : 1;
}

const char* CursorExpression::Cursor() const {
  std::memcpy(cursor_text_, cursor_, sizeof cursor_);
  cursor_text_[MAX_CURSOR_LEN] = '\0';
  return cursor_text_;
}

void WorkedExpression::Destroy(bool release) {
  MEM_FREE(work_);
  work_ = nullptr;
  CursorExpression::Destroy(release);
}

// ---------------------------------------------------------------------------------------------
// SelectListExpression: its text is the list with its row anchor appended (before a final ";").

bool SelectListExpression::SetText(const char* text) {
  ReferText(text, expr_text_length(text));
  return true;
}

int SelectListExpression::CompareText(const char* text, int32_t length) const {
  if (text == nullptr || text_ == nullptr) return 1;
  const int32_t counted = length != 0 ? length : expr_text_length(text);
  if (counted != text_length_ - SELECT_LIST_SUFFIX_LENGTH) return 1;
  const bool ended = text_[text_length_ - 1] == ';';
  const int32_t plain = counted - (ended ? 1 : 0);
  const int head = byte_order(text, text_, static_cast<size_t>(plain));
  if (head != 0 || !ended) return head;
  return text[plain] == ';' ? 0 : byte_order(text + plain, ";", 1);
}

bool SelectListExpression::TakeText(const ParsedExpression& other) {
  if (is_select_list(other)) {
    ShareText(other);
    return true;
  }
  return SetText(other.Text());
}

bool SelectListExpression::TakeArray(const ParsedExpression& other) {
  if (is_select_list(other)) {
    ShareArray(other);
    return true;
  }
  return OwnArray(other.Array(), lexeme_count(other.Array()), row_operator());
}

// ---------------------------------------------------------------------------------------------
// The warehouse

namespace {

struct Node {
  ParsedExpression* object;
  Node* previous;
  Node* next;
};

Node* g_first = nullptr;
Node* g_current = nullptr;
Node* g_last = nullptr;
// The next insertion goes before the first node (the place found has no node before it).
bool g_insert_first = false;

ParsedExpression* new_object(int32_t sort) {
  switch (sort) {
    case EXPR_PLAIN:
      return new (std::nothrow) ParsedExpression;
    case EXPR_CURSOR:
      return new (std::nothrow) CursorExpression;
    case EXPR_SELECT_LIST:
      return new (std::nothrow) SelectListExpression;
    case EXPR_CONDITION:
      return new (std::nothrow) ConditionExpression;
    default:
      return nullptr;
  }
}

// A new work array of the postfix array's size: false without memory.
bool add_work_array(ParsedExpression* object) {
  if (object->Sort() < EXPR_WORKED) return true;
  auto* work = static_cast<Lexeme*>(MEM_ALLOC(static_cast<size_t>(object->Size())));
  if (work == nullptr) return false;
  object->SetWorkArray(work);
  return true;
}

// A select list and any other sort hold their texts and arrays in forms that do not convert
// cleanly into each other: such a request is parsed anew.
bool derivable(const ParsedExpression& source, int32_t sort) {
  return is_select_list(source) == (sort == EXPR_SELECT_LIST);
}

ParsedExpression* derive(int32_t sort, const ParsedExpression& source) {
  ParsedExpression* object = new_object(sort);
  if (object == nullptr) return nullptr;
  object->SetMemory(source.Memory());
  bool made = object->TakeText(source) && object->TakeArray(source);
  if (made && sort >= EXPR_CURSOR) object->SetCursor(source.Cursor());
  if (made) made = add_work_array(object);
  if (!made) {
    object->Destroy(true);
    return nullptr;
  }
  return object;
}

void release_at_exit() { warehouse_clear(); }

// Inserts the object after the place (at the end when none, at the front when asked).
Node* insert_after(Node* place, ParsedExpression* object) {
  static const bool registered = [] { return std::atexit(release_at_exit) == 0; }();
  (void)registered;
  Node* node = new (std::nothrow) Node{object, nullptr, nullptr};
  if (node == nullptr) return nullptr;
  if (place == nullptr && !g_insert_first) place = g_last;
  g_insert_first = false;
  node->previous = place;
  node->next = place != nullptr ? place->next : g_first;
  if (node->next != nullptr) {
    node->next->previous = node;
  } else {
    g_last = node;
  }
  if (place != nullptr) {
    place->next = node;
  } else {
    g_first = node;
  }
  g_current = node;
  return node;
}

void answer_found(expr_request* request, const ParsedExpression& object) {
  request->text = object.Text();
  request->cursor_name = object.Cursor();
  request->postfix = object.Array();
  request->size = object.Size();
  request->memory = object.Memory();
  request->work = object.WorkArray();
}

// Derives an object of the sort from the source (with the cursor when given), puts it after
// the place and answers with it: 1, or 2 without memory. A source of another form leaves the
// place for the store of a freshly parsed request: 0.
int derive_at(expr_request* request, Node* place, const ParsedExpression& source,
              const char* cursor) {
  if (!derivable(source, request->sort)) {
    g_current = place;
    g_insert_first = place == nullptr;
    return 0;
  }
  ParsedExpression* object = derive(request->sort, source);
  if (object == nullptr) return 2;
  if (cursor != nullptr) object->SetCursor(cursor);
  g_insert_first = place == nullptr;
  if (insert_after(place, object) == nullptr) {
    object->Destroy(true);
    return 2;
  }
  answer_found(request, *object);
  return 1;
}

}  // namespace

int warehouse_lookup(expr_request* request) {
  if (request->length == 0) request->length = expr_text_length(request->text);
  const char* text = request->text;
  const int32_t length = request->length;
  const int32_t sort = request->sort;
  const char* cursor = request->cursor_name;
  const bool with_cursor = cursor != nullptr && cursor[0] != '\0' && sort != EXPR_PLAIN;
  g_insert_first = false;
  g_current = g_first;
  while (g_current != nullptr && g_current->object->CompareText(text, length) != 0)
    g_current = g_current->next;
  if (g_current == nullptr) return 0;

  if (with_cursor) {
    Node* node = g_current;
    Node* place = nullptr;
    for (;;) {
      if (node == nullptr) {
        place = g_last;
        break;
      }
      if (node->object->CompareText(text, length) != 0) {
        place = node->previous;
        break;
      }
      if (node->object->CompareCursor(cursor) == 0) break;
      node = node->next;
    }
    if (place != nullptr) return derive_at(request, place, *place->object, cursor);
    g_current = node;
  }

  Node* node = g_current;
  for (;;) {
    if (node == nullptr) return derive_at(request, g_last, *g_last->object, nullptr);
    const ParsedExpression& object = *node->object;
    if (object.CompareText(text, length) != 0 ||
        (with_cursor && object.CompareCursor(cursor) != 0))
      return derive_at(request, node->previous, *node->previous->object, nullptr);
    if (object.Sort() == sort) {
      g_current = node;
      answer_found(request, object);
      return 1;
    }
    if (object.Sort() > sort) return derive_at(request, node->previous, object, nullptr);
    node = node->next;
  }
}

int warehouse_store(expr_request* request) {
  ParsedExpression* object = new_object(request->sort);
  if (object == nullptr) return 1;
  object->SetMemory(request->memory);
  object->SetArray(request->postfix, request->size, false);
  bool made = object->SetText(request->text);
  if (made) object->SetCursor(request->cursor_name);
  if (made) made = add_work_array(object);
  if (!made || insert_after(g_current, object) == nullptr) {
    object->Destroy(true);  // the caller keeps its text and array
    return 1;
  }
  // The parsed array is the object's now, and so is a select list's extended text.
  object->SetArray(request->postfix, request->size, true);
  if (request->sort == EXPR_SELECT_LIST) object->AdoptText();
  request->text = object->Text();
  request->cursor_name = object->Cursor();
  request->work = object->WorkArray();
  request->size = object->Size();
  return 0;
}

void warehouse_clear() {
  while (g_first != nullptr) {
    Node* next = g_first->next;
    g_first->object->Destroy(true);
    delete g_first;
    g_first = next;
  }
  g_current = nullptr;
  g_last = nullptr;
  g_insert_first = false;
}

namespace warehouse_detail {
int object_count() {
  int count = 0;
  for (Node* node = g_first; node != nullptr; node = node->next) ++count;
  return count;
}
const ParsedExpression* object_at(int index) {
  Node* node = g_first;
  while (node != nullptr && index-- > 0) node = node->next;
  return node != nullptr ? node->object : nullptr;
}
}  // namespace warehouse_detail
