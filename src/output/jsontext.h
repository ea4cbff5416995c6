// JSON text pieces shared by the JSON results file and the HTML report: strings
// escaped from untrusted bytes, numbers in their shortest exact form,
// addresses as hex strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where the JSON text ends up. Inside an HTML page (a <script> element or a
// script file the page loads) "<", ">" and "&" are escaped as well, so that no
// input can end the element or start markup, and U+2028/U+2029 too.
enum class EJsonTarget { File, HtmlScript };

// Appends `text` as a quoted JSON string. The bytes are read as UTF-8: valid
// sequences are kept, every byte that is not part of one becomes U+FFFD;
// quotation mark, backslash and control characters are escaped.
void appendJsonString(std::string& out, std::string_view text,
                      EJsonTarget target = EJsonTarget::File);

// Appends `value` as the shortest JSON number that reads back to the same
// double; `null` for infinities and NaN, which JSON cannot state.
void appendJsonNumber(std::string& out, double value);

// Appends `value` as a quoted lower-case hex string with "0x" ("0x401000").
void appendJsonAddress(std::string& out, uint64_t value);

// Appends the key of a member of an object, "key":, after a comma unless the
// member is the object's first (`out` ends with "{"); the key is the
// writer's own, not escaped. The ...Member functions append the value too.
void appendJsonKey(std::string& out, const char* key);
void appendJsonStringMember(std::string& out, const char* key, std::string_view value);
void appendJsonNumberMember(std::string& out, const char* key, double value);

// The value of an address string as appendJsonAddress writes it (without
// the quotes). Throws std::runtime_error "not an address: <text>".
uint64_t parseJsonAddress(const std::string& text);

// The same without "0x" ("401000"), the shorter form of the report's detail.
void appendJsonHexDigits(std::string& out, uint64_t value);
