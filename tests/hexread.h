// A strict Intel HEX reader for the tests only. It shares nothing with the
// writer: it checks the text the way a careful programmer's loader would.
#ifndef RECSMITH_TESTS_HEXREAD_H
#define RECSMITH_TESTS_HEXREAD_H

#include <cstdint>
#include <string>
#include <vector>

namespace hexread {

struct record {
    unsigned addr;
    std::vector<std::uint8_t> data;
    bool operator==(const record& o) const { return addr == o.addr && data == o.data; }
};

struct file {
    std::string error;            // empty when the text is well formed
    std::vector<record> records;  // the data records, in file order
};

// Reads the whole text: every line ':' and upper-case hex digits, CR LF,
// count and checksum right, only type 00 records then one ":00000001FF".
file read(const std::string& text);

// The records that an image gives when converted from start: one for each
// 32-byte block (the last may be short) with a non-zero byte.
std::vector<record> expected(const std::string& image, unsigned start);

// The one text that read() takes for these records: each record's line,
// then the end-of-file record. What a test expects of a file, made without
// the program.
std::string text(const std::vector<record>& records);

}  // namespace hexread

#endif
