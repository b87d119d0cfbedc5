// The edits of the clauses whose records the parser does not build yet (maths and column
// exits): the parser refuses those clauses, so no cursor holds a name for them to resolve.
#include "coll_edit.h"

int edit_maths() { return 0; }
int edit_column_exits() { return 0; }
