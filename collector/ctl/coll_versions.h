// Conditional versions of a cursor: the "if", "else" and "endif" statements of the collection
// file build a tree of versions whose complete variants form a ring; before each collection
// cycle the conditions choose every cursor's active version and the slot in the cursor list
// takes its content.
#pragma once

#include "curs.h"
#include "jmblex.h"

// One IF statement of a version.
struct IF_NODE {
  IF_NODE* next;          // the next IF of the same version, in source order
  Lexeme* condition;      // postfix, null-terminated; shared by the copies of the node
  curs* then_version;
  curs* else_version;     // none when the IF has no ELSE
  curs* owner;            // the version in which the IF stands
};

// Levels of the version tree.
constexpr int IF_STACK_SIZE = 50;

// The parser's side. cursor is the parser's current-cursor pointer, which the routines move to
// the version that receives the next statements; 0, or 1 after the statement's message.
int open_if(curs** cursor, const char** position);
int open_else(curs** cursor);
int close_if(curs** cursor);
// At a cursor's end, with the parser's current cursor (the slot unless a block is still open):
// the tree expanded, the complete versions inherited and ringed, the slot a copy of the first.
int finish_cursor_versions(curs* slot);
// Forgets the IF blocks of an unfinished cursor (a new parse, a failed one).
void reset_version_parser();

// What a version takes from the version above it.
void inherit_version_fields(curs* version, const curs* above);

// One cursor's choice at the stamp (14 digits): 0 unchanged, 1 switched, -1 failed.
int choose_cursor_version(curs* slot, const char* stamp);
// The choice made again for one cursor that a request runs, once the cursors its conditions
// read (its pre-cursors) have rows: a cursor asked for before a cycle has seen them would
// otherwise run as the version that stood at the start. 0, or 1 when the condition could not be
// evaluated or a redone edit failed (the cursor then runs as the version it has).
int select_version_before_run(curs* slot);
// Clears the links between columns and their decodes, maths and column exits of every cursor
// that is not an aged copy, before the edits bind them anew.
void reset_edit_links();

// The process-wide term memory of all IF conditions; freed when the cursors are.
TERM_TABLE** if_term_memory();
void free_if_term_memory();

// Before the cursors are freed: an inactive version that still shares its rows with its aged
// copy keeps them, the copy lets go.
void unshare_inactive_version_rows();
// The rows held in the homes of the cursor's inactive versions and of the aged copies that
// belong to them (the active home's row references are the slot's, already released).
void release_inactive_version_rows(curs* slot);
// The aged copies of the versions of the target's source (the target's ring), with their rows
// and columns; the target itself is left to the caller.
void release_aged_copy_ring(curs* target);
