// The SQL text table: the generic sample, asked for one server process at a time. The
// process id comes from the request's situation (an EQ element on PID that nothing joins by
// OR) and goes to the collector as the request's first parameter; every element of the
// situation is traced before the anchor is taken.
#pragma once

#include <cstddef>

#include "table_defs.h"
#include "table_family.h"

namespace jsv {

// The names that the filter trace gives a compare or logical operator and a function type;
// "illegal" outside the known numbers, negative ones included.
const char* operator_name(int number);
const char* function_name(int number);

// The value of a filter element as the trace shows it: an integer (data type 496, four bytes
// or more) as "%d", anything else as its bytes up to its length, at most 19 of them. An
// integer element too short to hold one shows nothing.
void filter_value_text(const PRD1_FILTERINFO& element, char (&text)[20]);

// The process id that an element on PID asks for, as decimal text: an integer element of
// four bytes or more, or characters that are all decimal digits and fit 32 bits. False, and
// text empty, for any other value.
bool process_id_text(const PRD1_FILTERINFO& element, char (&text)[16]);

// The sample routine of the table.
void take_sql_sample(TableBase& table);

}  // namespace jsv

using jsv_jsvsql_base = ::jsv::GenericBase<::jsv::JSVSQL>;
using jsv_jsvsql_agent = ::jsv::GenericAgent<::jsv::JSVSQL, ::jsv::take_sql_sample>;
using jsv_jsvsql_manager = ::jsv::GenericManager<::jsv::JSVSQL, jsv_jsvsql_agent>;
unsigned long jsvsql_init();
