// SPDX-License-Identifier: GPL-2.0-or-later
// The JSON report's strings (sim/json_report.h): UTF-8 text as it is,
// every byte that JSON does not take raw escaped, and every byte that is
// not part of UTF-8 as U+FFFD. Built 64-bit, as v64sim is.
#include <string>

#include <gtest/gtest.h>

#include "sim/json_report.h"

namespace {

TEST(JsonString, EscapesWhatJsonNeedsAndKeepsUtf8)
{
    struct Case {
        const char *name;
        std::string text, json;
    };
    const std::string bad = "\\ufffd";
    const Case cases[] = {
        {"plain text", "Game z64", "\"Game z64\""},
        {"a quote and a backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"the short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"other control characters and DEL", std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"a slash stays", "a/b", "\"a/b\""},
        {"UTF-8 of two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"a byte that begins no sequence", "a\xff" "b", "\"a" + bad + "b\""},
        {"a continuation byte alone", "\x80", "\"" + bad + "\""},
        {"a sequence cut short by the end", "\xe2\x82", "\"" + bad + bad + "\""},
        {"a sequence cut short by another character", "\xe2" "a", "\"" + bad + "a\""},
        {"an overlong form", "\xc0\xaf\xe0\x80\xaf", "\"" + bad + bad + bad + bad + bad + "\""},
        {"a surrogate", "\xed\xa0\x80", "\"" + bad + bad + bad + "\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"" + bad + bad + bad + bad + "\""},
        {"the last code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sim::json_string(c.text), c.json);
    }
}

}  // namespace
