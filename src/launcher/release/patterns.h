// The text patterns signed files are held to, each written once.
#pragma once

#include <string_view>

namespace tessaron::launcher {

bool isKeyID(std::string_view s);      // ^[0-9A-Za-z][0-9A-Za-z._-]{0,31}$
bool isChannel(std::string_view s);    // ^[a-z][a-z0-9-]{0,23}$
bool isVersion(std::string_view s);    // ^[0-9A-Za-z][0-9A-Za-z._+-]{0,63}$
bool isSHA256Hex(std::string_view s);  // ^[0-9a-f]{64}$
bool isGameID(std::string_view s);     // ^[a-z][a-z0-9_]{1,31}$
bool isProductID(std::string_view s);  // ^pro_[a-z0-9]{1,60}$

}  // namespace tessaron::launcher
