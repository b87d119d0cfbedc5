// Values and records that the agent framework and its tables exchange: operators, sample
// types, attribute descriptors, situation filter elements, take-action capsules, status codes.
#pragma once

#include <cstdint>
#include <string>

class avix;

// Operators of a situation: compare operators and the logical operators that join elements.
enum _IntfOper : short {
  INTF_OP_NONE = 0,
  INTF_OP_EQ = 1,
  INTF_OP_NE = 2,
  INTF_OP_GE = 3,
  INTF_OP_LE = 4,
  INTF_OP_LT = 5,
  INTF_OP_GT = 6,
  INTF_OP_OR = 7,
  INTF_OP_AND = 8,
  INTF_OP_NOT = 9,
  INTF_OP_LIKE = 10,
};

// What a request asks of a table object.
enum _IntfSampleType : int {
  INTF_SAMPLE_NONE = 0,    // the framework only reads the table's attributes
  INTF_SAMPLE_DEMAND = 3,  // one on-demand sample
  INTF_SAMPLE_EVENT = 4,   // a request that stays open and receives rows as events happen
};

// Attribute type codes of AttributeInfo.
constexpr short ATTR_INTEGER = 3;      // signed 32-bit, machine byte order, width 4
constexpr short ATTR_CHARACTER = 9;    // fixed-width characters, blank padded
constexpr short ATTR_UTF8 = 12;        // UTF-8 text in a fixed-width field
constexpr short ATTR_INTEGER64 = 13;   // signed 64-bit, width 8

// One attribute of a table's row, as GetAttributeInfo gives it.
struct AttributeInfo {
  const char* name;  // lower case, a constant text
  short offset;      // byte offset in the row
  short length;      // field width in bytes
  short type;        // ATTR_*
};

// Data types of a filter element's value.
constexpr int FILTER_DATA_INTEGER = 496;  // value points to a 32-bit integer
constexpr int FILTER_DATA_CHAR = 452;     // value points to valLen characters

// One element of a request's situation filter, as GetFilterInfo gives it. The pointers stay
// valid for the life of the table object.
struct PRD1_FILTERINFO {
  short logicalOp;      // INTF_OP_NONE for the first element, INTF_OP_AND or INTF_OP_OR after
  short compareOp;      // INTF_OP_EQ ... INTF_OP_LIKE
  int funcType;         // 0: the attribute's own value
  const char* colName;  // attribute name in upper case
  int dataType;         // FILTER_DATA_*
  short valLen;         // bytes of the value (4 for an integer)
  const void* value;    // the value's bytes; terminated for characters
  const char* text;     // the value as the request wrote it, terminated
};

// A take-action command handed to a table object; the handler sets the result and tells the
// framework with FinishedAutomationCommand on the owner.
struct AvixAutomationCapsule {
  avix* owner = nullptr;
  std::string command;   // the command text
  long result = -1;      // result code set by the handler
  bool finished = false; // set by FinishedAutomationCommand
};

// Framework status codes (0 is success).
constexpr unsigned long JAF_STATUS_OK = 0;
constexpr unsigned long JAF_STATUS_BAD_ARGUMENT = 0x21060001;
constexpr unsigned long JAF_STATUS_NO_MEMORY = 0x21060002;
constexpr unsigned long JAF_STATUS_DUPLICATE_TABLE = 0x21060003;
constexpr unsigned long JAF_STATUS_NO_REQUEST = 0x21060004;
constexpr unsigned long JAF_STATUS_DELIVERY_FAILED = 0x21060005;
constexpr unsigned long JAF_STATUS_BAD_ATTRIBUTE_INDEX = 0x21060007;
