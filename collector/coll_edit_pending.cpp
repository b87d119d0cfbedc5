// The edits of the clauses whose records the parser does not build yet (decodes, maths,
// column exits, iterate_where, loads): the parser refuses those clauses, so no cursor holds
// a name for these edits to resolve.
#include "coll_edit.h"

int edit_decodes() { return 0; }
int edit_maths() { return 0; }
int edit_column_exits() { return 0; }
int edit_iterate_where() { return 0; }
int edit_load_predicates() { return 0; }
