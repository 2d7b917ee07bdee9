/*
 * Converts between bytes and Base64 text by packing 24 bits at a time into an integer, as three
 * bytes on one side and four characters on the other. The encoder pads a short last group; the
 * decoder is strict and gives up at the first character or padding that breaks the rules.
 */
#include "platform/xml/qxpBase64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string qxpBase64Encode(std::span<const uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest) {
        // The absent bytes count as zero bits: "f" (0x66) becomes 0x660000, whose first two
        // sextets are 25 and 32, hence "Zg==".
        const uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> qxpBase64Decode(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int filled = 0;  // characters of the current group of four
    int padding = 0; // "=" seen; only white space may follow the group they end
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            // At most two, and only in the last two places of a group.
            if (filled < 2 || ++padding > 2)
                return std::nullopt;
            group <<= 6;
            if (++filled == 4) {
                // Bits that belong to no output byte must be zero, so each byte sequence has one
                // accepted spelling: "Zh==" packs to 0x661000 and is refused for its 0x1000.
                if (padding == 2 && (group & 0xFFFF))
                    return std::nullopt;
                if (padding == 1 && (group & 0xFF))
                    return std::nullopt;
                out.push_back(static_cast<uint8_t>(group >> 16));
                if (padding == 1)
                    out.push_back(static_cast<uint8_t>(group >> 8));
                filled = 0;
                group = 0;
            }
            continue;
        }
        const int v = valueOf(c);
        // padding is never reset, so data after a "=" is refused even when a new group would
        // begin.
        if (v < 0 || padding)
            return std::nullopt;
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++filled == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            filled = 0;
            group = 0;
        }
    }
    // An unfinished group is an error, even if only its padding is absent, as in "Zg=".
    if (filled != 0)
        return std::nullopt;
    return out;
}
