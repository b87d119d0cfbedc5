// The operator table of the expression language: operations, functions and the separator, in
// lookup order (the first match by name wins).
#include "jmbif.h"

const OperatorEntry operator_table[] = {
    {LEXEME_OPERATOR, "(", OP_OPERATION, 0, 0, nullptr, 0},
    {LEXEME_OPERATOR, ")", OP_OPERATION, 0, 1, nullptr, 0},
    {LEXEME_OPERATOR, "OR", OP_OPERATION, 2, 20, op_or, 4},
    {LEXEME_OPERATOR, "AND", OP_OPERATION, 2, 30, op_and, 4},
    {LEXEME_OPERATOR, "NOT", OP_OPERATION, 1, 40, op_not, 4},
    {LEXEME_OPERATOR, "=", OP_OPERATION, 2, 50, op_eq, 4},
    {LEXEME_OPERATOR, "^=", OP_OPERATION, 2, 50, op_ne, 4},
    {LEXEME_OPERATOR, "<", OP_OPERATION, 2, 50, op_lt, 4},
    {LEXEME_OPERATOR, ">=", OP_OPERATION, 2, 50, op_ge, 4},
    {LEXEME_OPERATOR, ">", OP_OPERATION, 2, 50, op_gt, 4},
    {LEXEME_OPERATOR, "<=", OP_OPERATION, 2, 50, op_le, 4},
    {LEXEME_OPERATOR, ":=", OP_OPERATION, 2, 50, op_assign, 6},
    {LEXEME_OPERATOR, "+", OP_OPERATION, 2, 60, op_add, 5},
    {LEXEME_OPERATOR, "-", OP_OPERATION, 2, 60, op_sub, 5},
    {LEXEME_OPERATOR, "*", OP_OPERATION, 2, 70, op_mul, 5},
    {LEXEME_OPERATOR, "/", OP_OPERATION, 2, 70, op_div, 5},
    {LEXEME_OPERATOR, "-", OP_OPERATION, 1, 80, op_neg, 5},
    {LEXEME_OPERATOR, "func1", OP_FUNCTION, 1, 100, op_neg, 5},
    {LEXEME_OPERATOR, "func2", OP_FUNCTION, 2, 100, op_add, 5},
    {LEXEME_OPERATOR, "func3", OP_FUNCTION, 3, 100, op_add, 5},
    {LEXEME_OPERATOR, ",", OP_SEPARATOR, 0, 2, nullptr, 0},
    {LEXEME_OPERATOR, "ROW", OP_FUNCTION, -1, 100, op_row, 6},
    {LEXEME_OPERATOR, "SUM", OP_FUNCTION, 1, 100, op_sum, 5},
    {LEXEME_OPERATOR, "LIKE", OP_OPERATION, 2, 50, op_like, 4},
    {LEXEME_TABLE_END, nullptr, 0, 0, 0, nullptr, 0},
};
