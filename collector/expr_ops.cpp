// The operator table of the expression language: operations, functions and the separator, in
// lookup order (the first match by name wins).
#include "jmblex.h"

// Gives the parser each operator's name, kind, number of operands and binding strength, where a
// higher strength binds first: in X + 2 * 3 the 70 of * beats the 60 of +, and NOT at 40 takes in
// a whole comparison at 50. The minus stands twice, with two operands before one, so a search by
// name alone gives the two-operand form. ROW has -1 for its operands, as its list has no fixed
// length. The last entry has no name, so a search must stop at its kind.
const OperatorEntry operator_table[] = {
    {LEXEME_OPERATOR, "(", OP_OPERATION, 0, 0, nullptr, 0},
    {LEXEME_OPERATOR, ")", OP_OPERATION, 0, 1, nullptr, 0},
    {LEXEME_OPERATOR, "OR", OP_OPERATION, 2, 20, nullptr, 4},
    {LEXEME_OPERATOR, "AND", OP_OPERATION, 2, 30, nullptr, 4},
    {LEXEME_OPERATOR, "NOT", OP_OPERATION, 1, 40, nullptr, 4},
    {LEXEME_OPERATOR, "=", OP_OPERATION, 2, 50, nullptr, 4},
    {LEXEME_OPERATOR, "^=", OP_OPERATION, 2, 50, nullptr, 4},
    {LEXEME_OPERATOR, "<", OP_OPERATION, 2, 50, nullptr, 4},
    {LEXEME_OPERATOR, ">=", OP_OPERATION, 2, 50, nullptr, 4},
    {LEXEME_OPERATOR, ">", OP_OPERATION, 2, 50, nullptr, 4},
    {LEXEME_OPERATOR, "<=", OP_OPERATION, 2, 50, nullptr, 4},
    {LEXEME_OPERATOR, ":=", OP_OPERATION, 2, 50, nullptr, 6},
    {LEXEME_OPERATOR, "+", OP_OPERATION, 2, 60, nullptr, 5},
    {LEXEME_OPERATOR, "-", OP_OPERATION, 2, 60, nullptr, 5},
    {LEXEME_OPERATOR, "*", OP_OPERATION, 2, 70, nullptr, 5},
    {LEXEME_OPERATOR, "/", OP_OPERATION, 2, 70, nullptr, 5},
    {LEXEME_OPERATOR, "-", OP_OPERATION, 1, 80, nullptr, 5},
    {LEXEME_OPERATOR, "func1", OP_FUNCTION, 1, 100, nullptr, 5},
    {LEXEME_OPERATOR, "func2", OP_FUNCTION, 2, 100, nullptr, 5},
    {LEXEME_OPERATOR, "func3", OP_FUNCTION, 3, 100, nullptr, 5},
    {LEXEME_OPERATOR, ",", OP_SEPARATOR, 0, 2, nullptr, 0},
    {LEXEME_OPERATOR, "ROW", OP_FUNCTION, -1, 100, nullptr, 6},
    {LEXEME_OPERATOR, "SUM", OP_FUNCTION, 1, 100, nullptr, 5},
    {LEXEME_OPERATOR, "LIKE", OP_OPERATION, 2, 50, nullptr, 4},
    {LEXEME_TABLE_END, nullptr, 0, 0, 0, nullptr, 0},
};
