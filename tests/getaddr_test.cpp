// The starting-address argument, read by the lenient rules.
#include <gtest/gtest.h>

#include <optional>

#include "getaddr.h"

namespace {

constexpr std::optional<std::uint16_t> rejected = std::nullopt;

TEST(getaddr, readsByTheLenientRules) {
    const struct {
        std::string arg;
        std::optional<std::uint16_t> addr;
    } cases[] = {
        {"8000", 0x8000},       {"1f", 0x001F},         {"0x1F", 0x001F},     {"0X1f", 0x001F},
        {"0", 0x0000},          {"0x", 0x0000},         {"0xg", 0x0000},      {"00x10", 0x0000},
        {"8000h", 0x8000},      {"12345", 0x2345},      {"FFFF0", 0xFFF0},    {"12345678", 0x5678},
        {"123456789", 0xFFFF},  {"00000FFFF", 0xFFFF},  {"+10", 0x0010},      {"-1", 0xFFFF},
        {"-0x10", 0xFFF0},      {"-FFFFFFFF", 0x0001},  {" 7f", 0x007F},      {"1 2", 0x0001},
        {"0x 5", 0x0000},       {"", rejected},         {" \t\n\v\f\r", rejected},
        {"+", rejected},        {"-", rejected},        {"zz", rejected},     {"-z", rejected},
        {"x10", rejected},      {"+-5", rejected},      {"- 5", rejected},    {"G", rejected},
        // Past the nine characters a short buffer would hold, the same rules.
        {"0000000000001234", 0x1234},  {"-123456789", 0x0000},  {"\t\t\t\t\t\t\t\t\t\t+ABCD", 0xABCD},
        {"FFFFFFFF", 0xFFFF},   {"100000000", 0xFFFF},  {"-100000000", 0x0000}, {"-0", 0x0000},
        {"0x0x5", 0x0000},      {"\xA0" "5", rejected},  {"5\xA0", 0x0005},   {std::string("7\0" "8", 3), 0x0007},
        // Every white space the C library knows, each on its own.
        {"\n5", 0x0005},        {"\v5", 0x0005},        {"\f5", 0x0005},      {"\r5", 0x0005},  {"\t5", 0x0005},
    };
    for (const auto& c : cases) EXPECT_EQ(recsmith::getaddr(c.arg), c.addr) << '"' << c.arg << '"';
}

}  // namespace
