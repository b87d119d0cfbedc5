// The SQL request command served inside this process: the SQL request library is loaded once
// by name and its export called with the parameter text and the output file.
#pragma once

// 0 when the request ran; non-zero when the library or its exports are missing or the
// request failed (the reason is in the message log).
int run_sql_request_in_process(const char* parms, const char* out_file);
