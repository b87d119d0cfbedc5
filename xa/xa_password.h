// The stored password as the stream carries it: get hands it out only encrypted, and put
// stores a clear or scrambled one only encrypted, so that no clear password reaches a file.
#pragma once

#include <string>

#include "jcf_string.h"

namespace xa {

// The password in the encrypted form, as the collector reads it back. A value already marked
// stays as it is; "NONE" and an empty value (no password) stay too. A 64-character value is
// unscrambled in the legacy form, any other with the login and the instance name. False,
// with the reason in *why and the password untouched, when it does not unscramble or cannot
// be encrypted (no key file): a lost password is never handed on as an empty one.
bool convertFromJMBPassword(JCF::String& password, const std::string& login,
                            const std::string& instance, std::string* why);

// The default password of an instance that connects with Windows authentication.
std::string default_password();

}  // namespace xa
