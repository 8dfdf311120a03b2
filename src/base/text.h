#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirra {

// Strips leading and trailing Unicode white space (UTF-8 in, UTF-8 out).
std::string trim(std::string_view text);

// Every run of Unicode white space becomes one space, and both ends are trimmed.
std::string collapse_whitespace(std::string_view text);

// Full Unicode lower-casing of UTF-8 text.
std::string to_lower(std::string_view text);

// Changes only the ASCII letters: for protocol tokens (schemes, host names, methods) and labels,
// where other bytes must stay exactly as they are.
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);

// Lower-cased and trimmed: the read rule of most text settings and variables.
std::string trim_lower(std::string_view text);

// Whole-string integer parse (surrounding white space allowed); nullopt otherwise.
std::optional<long long> parse_int(std::string_view text);

// Whole-string decimal parse (surrounding white space allowed); nullopt otherwise, and for
// "nan", "inf" and numbers out of range: callers get finite values only.
std::optional<double> parse_double(std::string_view text);

// printf("%.6g"): 2.0 -> "2", 1.25 -> "1.25".
std::string format_g6(double value);

// Shortest text that reads back as the same number, without a trailing ".0" for whole numbers:
// 60 -> "60", 2.5 -> "2.5".
std::string format_shortest(double value);

// Like Python's str(float): always keeps one decimal for whole numbers (2 -> "2.0").
std::string format_float(double value);

// Fixed number of decimals ("%.{n}f").
std::string format_fixed(double value, int decimals);

// True when the text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view text);

// The last `count` characters (code points) of UTF-8 text.
std::string last_chars(std::string_view text, size_t count);

// The first `count` code points of UTF-8 text (all of it when shorter).
std::string first_chars(std::string_view text, size_t count);

// Number of code points in UTF-8 text.
size_t char_count(std::string_view text);

// True when every byte is ASCII.
bool is_ascii(std::string_view text);

// Text from outside made fit to show on one line of a terminal or a menu: invalid UTF-8
// replaced, control characters (C0, DEL, C1) and the marks that reorder text (bidi controls)
// left out, trimmed, and cut to its first `max_chars` characters.
std::string display_text(std::string_view text, size_t max_chars);

// Splits on '\n' (a trailing '\r' is dropped from each line).
std::vector<std::string> split_lines(std::string_view text);

}  // namespace lirra
