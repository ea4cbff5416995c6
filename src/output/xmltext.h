// XML text from untrusted bytes: markup escaped, and every character that
// XML 1.0 cannot hold replaced, so that any name yields a well-formed
// document; the raw bytes can be kept beside in a readable escaped form.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

// `text` with "&" replaced by "&amp;", '"' by "&quot;", "'" by "&apos;", "<"
// by "&lt;" and ">" by "&gt;"; each control character other than tab, line
// feed and carriage return, each byte that is not part of a valid UTF-8
// sequence and U+FFFE and U+FFFF become U+FFFD; every other byte unchanged.
std::string escapeXml(std::string_view text);

// Whether `escapeXml` replaces any character of `text`.
bool needsXmlReplacement(std::string_view text);

// `text` with every byte of a character that `escapeXml` replaces written as
// "\xNN" (two lowercase hex digits) and "\" as "\\": the raw bytes, readable
// back exactly, in characters XML can hold (still to be passed through
// `escapeXml`).
std::string escapeRawBytes(std::string_view text);

// Writes "<name>" + escapeXml(text) + "</name>"; when characters were
// replaced the start tag carries raw="escapeRawBytes(text)" (escaped).
void writeXmlTextElement(std::ostream& out, std::string_view name, std::string_view text);

// Writes ` name="escapeXml(text)"`; when characters were replaced it is
// followed by ` nameRaw="escapeRawBytes(text)"` (escaped).
void writeXmlTextAttribute(std::ostream& out, std::string_view name, std::string_view text);
