// The SQL request command served inside this process: the SQL request library is loaded once
// by name and its export called with the parameter text and the output file.
#pragma once

class HeldLines;

// 0 when the request ran; non-zero when the library or its exports are missing or the
// request failed (the reason is in the message log).
int run_sql_request_in_process(const char* parms, const char* out_file);

// The lines of a request served in process: remembered for the request (those of the last
// request are forgotten unless it failed), held back when they repeat one said while requests
// kept failing.
HeldLines* sql_request_lines();
// The same lines, or none unless the last request failed: the caller's lines after a failed
// request are held back when they repeat those after an earlier one.
HeldLines* failing_sql_request_lines();
