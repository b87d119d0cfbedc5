// Templates 201 (server list), 202 (server properties) and 203 (Oracle server properties).
#include "dialog_templates.h"

namespace jsvsetx {

namespace {

using K = ControlKind;

constexpr ControlTemplate kList[] = {
    {1017, K::Static, 0,
     "Select the database server(s) that you wish to monitor, from the list available servers.",
     7, 10, 458, 17},
    {1015, K::GroupBox, 0, "Servers to Monitor", 7, 31, 189, 127},
    {1016, K::GroupBox, 0, "Database Servers Available", 276, 31, 190, 127},
    {1000, K::ListBox, kNotify | kSorted | kMultiSelect, "", 15, 44, 171, 105},
    {1005, K::ListBox, kNotify | kSorted, "", 284, 44, 173, 105},
    {1001, K::Button, kDisabled, "<<", 206, 44, 60, 14},
    {1003, K::Button, kDisabled, ">>", 206, 63, 60, 14},
    {1002, K::Button, 0, "&New", 206, 97, 60, 14},
    {1006, K::Button, 0, "&Edit", 206, 116, 60, 14},
    {1, K::DefButton, 0, "OK", 338, 164, 60, 14},
    {2, K::Button, 0, "Cancel", 405, 164, 61, 14},
    {1007, K::Button, kHidden, "&Verify", 206, 135, 60, 14},
};

constexpr ControlTemplate kServer[] = {
    {1, K::DefButton, 0, "OK", 278, 7, 60, 14},
    {2, K::Button, 0, "Cancel", 278, 24, 60, 14},
    {1026, K::GroupBox, 0, "Database Server", 7, 7, 263, 107},
    {1017, K::Static, 0, "Server &Name:", 18, 24, 120, 8},
    {1004, K::Edit, 0, "", 147, 21, 116, 14},
    {1018, K::Static, 0, "&Login:", 18, 43, 120, 8},
    {1005, K::Edit, 0, "", 147, 40, 58, 14},
    {1019, K::Static, 0, "&Password:", 18, 62, 120, 8},
    {1006, K::Edit, kPassword, "", 147, 59, 58, 14},
    {1015, K::CheckBox, 0, "", 18, 77, 12, 14},
    {1020, K::Static, 0, "Windows Authentication:", 31, 80, 231, 8},
    {1016, K::CheckBox, 0, "", 18, 92, 12, 14},
    {1021, K::Static, 0, "Support Long Lived Database Connections", 30, 95, 232, 16},
    {1025, K::GroupBox, 0, "Settings", 7, 120, 263, 89},
    {1022, K::Static, 0, "Database &Version:", 18, 132, 122, 8},
    {1007, K::Edit, 0, "", 147, 132, 58, 14},
    {1023, K::Static, 0, "&Home Directory:", 18, 151, 122, 8},
    {1008, K::Edit, 0, "", 147, 150, 116, 14},
    {1024, K::Static, 0, "&Error Log File:", 18, 170, 122, 8},
    {1009, K::Edit, 0, "", 147, 168, 116, 14},
    {1027, K::Static, 0, "E&xtended Parms:", 17, 188, 123, 8},
    {1013, K::Edit, 0, "", 147, 187, 116, 14},
    {1028, K::GroupBox, 0, "Database", 7, 215, 263, 42},
    {1029, K::Static, 0, "&Include:", 18, 226, 64, 12},
    {1014, K::Edit, kMultiLine, "", 87, 225, 175, 21},
    {1030, K::GroupBox, 0, "Table Detail Collection Settings", 7, 263, 263, 86},
    {1031, K::Static, 0, "&Daily Frequency:", 18, 282, 122, 12},
    {1040, K::ComboList, 0, "", 148, 278, 117, 56},
    {1033, K::Static, 0, "&Weekly Frequency:", 18, 299, 122, 12},
    {1042, K::ComboList, 0, "", 148, 294, 85, 56},
    {1039, K::Static, 0, "&Monthly Frequency:", 18, 316, 122, 12},
    {1041, K::ComboList, 0, "", 148, 312, 85, 56},
    {1032, K::Static, 0, "&Collection Start Time:", 18, 332, 122, 14},
    {1037, K::TimePicker, 0, "", 148, 329, 60, 12},
};

constexpr ControlTemplate kOracle[] = {
    {1, K::DefButton, 0, "OK", 224, 7, 50, 14},
    {2, K::Button, 0, "Cancel", 224, 24, 50, 14},
    {IDC_STATIC, K::GroupBox, 0, "Database Server", 7, 7, 209, 77},
    {IDC_STATIC, K::Static, 0, "Server &Name:", 20, 21, 44, 8},
    {1004, K::Edit, 0, "", 87, 21, 92, 14},
    {IDC_STATIC, K::Static, 0, "&Login:", 20, 40, 20, 8},
    {1005, K::Edit, 0, "", 87, 40, 58, 14},
    {IDC_STATIC, K::Static, 0, "&Password:", 20, 59, 34, 8},
    {1006, K::Edit, kPassword, "", 87, 59, 58, 14},
    {IDC_STATIC, K::GroupBox, 0, "Settings", 7, 86, 209, 120},
    {IDC_STATIC, K::Static, 0, "Database &Version:", 20, 102, 59, 8},
    {1007, K::Edit, 0, "", 87, 102, 58, 14},
    {IDC_STATIC, K::Static, 0, "&Home Directory:", 20, 121, 52, 8},
    {1008, K::Edit, 0, "", 87, 121, 116, 14},
    {IDC_STATIC, K::Static, 0, "Error &Log File:", 20, 140, 44, 8},
    {1009, K::Edit, 0, "", 87, 140, 116, 14},
    {IDC_STATIC, K::Static, 0, "&TNS_ADMIN:", 20, 160, 44, 8},
    {1012, K::Edit, 0, "", 87, 160, 116, 14},
    {IDC_STATIC, K::Static, 0, "&Extended Parms:", 20, 180, 59, 8},
    {1013, K::Edit, 0, "", 87, 180, 116, 14},
};

constexpr DialogTemplate kTemplates[] = {
    {IDD_LIST, "Configure Database Agents", 474, 186, "MS Sans Serif", 8, kList},
    {IDD_SERVER, "Database Server Properties", 348, 361, "MS Sans Serif", 8, kServer},
    {IDD_ORACLE, "Oracle Database Server Properties", 281, 253, "MS Sans Serif", 8, kOracle},
};

}  // namespace

const DialogTemplate* find_template(int id) {
  for (const DialogTemplate& t : kTemplates)
    if (t.id == id) return &t;
  return nullptr;
}

}  // namespace jsvsetx
