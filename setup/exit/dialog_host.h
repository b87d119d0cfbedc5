// The front ends that show the exit's dialogs: a script of events (JSVSETX_SCRIPT) for
// unattended installs and tests, else a full-screen form on the controlling terminal.
#pragma once

#include <memory>
#include <string>

#include "dialog.h"

namespace jsvsetx {

// The host for one call: the script when JSVSETX_SCRIPT is set, else the terminal when
// /dev/tty opens and TERM names a terminal. Null when neither, with *error the errno of the
// terminal's open (ENOTTY when TERM is unset, "dumb", or unknown to the terminal library).
std::unique_ptr<DialogHost> open_dialog_host(int* error);

std::unique_ptr<DialogHost> make_script_host(const std::string& path);
// Null, with *error set, when the terminal cannot be used.
std::unique_ptr<DialogHost> make_terminal_host(int* error);

// One line per control, as the script's "show" prints it.
std::string describe_dialog(CDialog& dialog);

}  // namespace jsvsetx
