// Base64 of RFC 4648 (the standard alphabet, "=" padding), as xsd:base64Binary
// carries bytes in XML.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

std::string qxpBase64Encode(std::span<const uint8_t> bytes);

// The bytes of text, ignoring XML white space; none when text holds another
// character, a wrong padding or a length that is not a whole number of groups.
std::optional<std::vector<uint8_t>> qxpBase64Decode(std::string_view text);
