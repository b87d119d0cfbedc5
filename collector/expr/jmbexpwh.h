// The expression warehouse: every parsed expression kept for the process as an object of a
// small class hierarchy, one per text, cursor and sort, so that a select list or condition
// asked for again, or for another cursor, is not lexed again.
#pragma once

#include <cstdint>

#include "jmblex.h"

// Sorts of expressions and of the objects that hold them.
constexpr int32_t EXPR_PLAIN = 1;
constexpr int32_t EXPR_CURSOR = 2;
constexpr int32_t EXPR_WORKED = 3;
constexpr int32_t EXPR_SELECT_LIST = 4;
constexpr int32_t EXPR_CONDITION = 5;

// The text appended to a select list before it is parsed: its row anchor.
constexpr const char* SELECT_LIST_SUFFIX = ",rfa";
constexpr int32_t SELECT_LIST_SUFFIX_LENGTH = 4;

// What the select asks and the warehouse answers.
struct expr_request {
  const char* text;
  int32_t length;  // up to and including the first ";", or the whole text; 0 not yet counted
  const char* cursor_name;
  int32_t sort;
  Lexeme* postfix;
  int32_t size;  // bytes, end marker included
  Lexeme* work;
  TERM_TABLE* memory;
};

// The length of the text that counts in comparisons: up to and including the first ";".
int32_t expr_text_length(const char* text);
// The ROW entry of the operator table, which wraps a select list.
const OperatorEntry* row_operator();
// The number of lexemes before the null end marker.
int32_t lexeme_count(const Lexeme* postfix);

class ParsedExpression {
 public:
  ParsedExpression() { sort_ = EXPR_PLAIN; }
  virtual ~ParsedExpression() = default;
  ParsedExpression(const ParsedExpression&) = delete;
  ParsedExpression& operator=(const ParsedExpression&) = delete;

  // Frees what the object owns; with release, the object itself.
  virtual void Destroy(bool release);
  // false when no memory could be had.
  virtual bool SetText(const char* text);
  // 0 equal, -1 or 1 by byte order, 1 for other lengths or no text. A length of 0 counts the
  // given text.
  virtual int CompareText(const char* text, int32_t length) const;
  virtual void SetCursor(const char* name);
  virtual int CompareCursor(const char* name) const;
  virtual const char* Cursor() const;
  virtual int32_t Sort() const;
  virtual Lexeme* WorkArray() const;
  virtual void SetWorkArray(Lexeme* work);
  virtual bool TakeText(const ParsedExpression& other);
  virtual bool TakeArray(const ParsedExpression& other);
  virtual void Reserved() {}

  // The parsed form as the select uses it (not virtual: the same in every class).
  void SetArray(Lexeme* postfix, int32_t size, bool owned);
  void SetMemory(TERM_TABLE* memory) { memory_ = memory; }
  // The object owns the text it refers to (a select list's extended copy handed over).
  void AdoptText() { owns_text_ = 1; }
  const char* Text() const { return text_; }
  int32_t TextLength() const { return text_length_; }
  Lexeme* Array() const { return postfix_; }
  int32_t Size() const { return size_; }
  TERM_TABLE* Memory() const { return memory_; }
  int32_t StoredSort() const { return sort_; }

 protected:
  void ShareText(const ParsedExpression& other);
  void ReferText(const char* text, int32_t length);
  bool OwnText(const char* text, int32_t length);
  void ShareArray(const ParsedExpression& other);
  bool OwnArray(const Lexeme* postfix, int32_t count, const OperatorEntry* last);

  const char* text_ = nullptr;
  int32_t text_length_ = 0;
  int16_t owns_text_ = 0;
  Lexeme* postfix_ = nullptr;
  int32_t size_ = 0;
  int16_t owns_array_ = 0;
  TERM_TABLE* memory_ = nullptr;
  int32_t sort_ = 0;
};

class CursorExpression : public ParsedExpression {
 public:
  CursorExpression() { sort_ = EXPR_CURSOR; }
  void SetCursor(const char* name) override;
  int CompareCursor(const char* name) const override;
  const char* Cursor() const override;
  int32_t Sort() const override { return EXPR_CURSOR; }

 protected:
  char cursor_[MAX_CURSOR_LEN] = {};
  // Cursor() hands out a terminated copy: the stored name is not terminated when 8 long.
  mutable char cursor_text_[MAX_CURSOR_LEN + 1] = {};
};

class WorkedExpression : public CursorExpression {
 public:
  WorkedExpression() { sort_ = EXPR_WORKED; }
  void Destroy(bool release) override;
  int32_t Sort() const override { return EXPR_WORKED; }
  Lexeme* WorkArray() const override { return work_; }
  void SetWorkArray(Lexeme* work) override { work_ = work; }
  void Reserved() override = 0;

 protected:
  Lexeme* work_ = nullptr;
};

class SelectListExpression : public WorkedExpression {
 public:
  SelectListExpression() { sort_ = EXPR_SELECT_LIST; }
  bool SetText(const char* text) override;
  int CompareText(const char* text, int32_t length) const override;
  int32_t Sort() const override { return EXPR_SELECT_LIST; }
  bool TakeText(const ParsedExpression& other) override;
  bool TakeArray(const ParsedExpression& other) override;
  void Reserved() override {}
};

class ConditionExpression : public WorkedExpression {
 public:
  ConditionExpression() { sort_ = EXPR_CONDITION; }
  int32_t Sort() const override { return EXPR_CONDITION; }
  void Reserved() override {}
};

// 1 found (the request receives text, cursor name, postfix array, size, term memory and work
// array), 0 not found, 2 an object had to be derived and that failed.
int warehouse_lookup(expr_request* request);
// 0 stored (the request receives the object's text, cursor name, work array and size); 1 for
// another sort or no memory.
int warehouse_store(expr_request* request);
// Destroys every object and releases every node (the program's end).
void warehouse_clear();

namespace warehouse_detail {
// The objects from the first to the last.
int object_count();
const ParsedExpression* object_at(int index);
}  // namespace warehouse_detail
