// Where two dashes in a cursor's SQL begin a comment at the server. The lines of a statement
// are joined by blanks before the server gets them, so such a comment would take the rest of
// the statement with it.
#pragma once

// The first "--" in [from, end) that begins a comment in the text as the server may get it: as
// written and, for a text that `merges` (an insert_select), with its references merged (a
// cursor runs its text as written once a reference of it cannot merge); null when there is
// none. A zero ends the text at `end` or after it.
const char* sql_comment(const char* from, const char* end, bool merges);
