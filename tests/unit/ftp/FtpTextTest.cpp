// The FTP client's readings of server text apart from the socket: the port of a passive reply
// (229 and 227) and whether a find's listing names an entry.
#include "platform/inet/FtpText.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct PortCase {
    std::string reply;
    std::optional<INTERNET_PORT> port;
};

void expectPorts(bool (*parse)(std::string_view, INTERNET_PORT&),
                 const std::vector<PortCase>& cases) {
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.reply);
        INTERNET_PORT port = 4321; // stays when there is none
        const bool ok = parse(c.reply, port);
        EXPECT_EQ(ok ? std::optional(port) : std::nullopt, c.port);
        if (!ok)
            EXPECT_EQ(port, 4321);
    }
}

TEST(ParseEpsvPort, ReadsThePortBetweenThreeDelimitersAndOne) {
    expectPorts(&ParseEpsvPort, {
                                    {"229 Entering Extended Passive Mode (|||6446|)", 6446},
                                    {"229 (!!!65535!)", 65535},
                                    {"229 (|||1|)", 1},
                                    {"229-First line\n229 Entering (|||6446|)", 6446},
                                    {"229 (|||006446|)", 6446}, // six digits at most are read ...
                                    {"229 (|||0006446|)", {}},  // ... so a seventh is no delimiter
                                    {"229 (|||6446|) (|||21|)", 6446},
                                    {"229 (|||0|)", {}},
                                    {"229 (|||65536|)", {}},
                                    {"229 (|||x|)", {}},
                                    {"229 (||||)", {}},
                                    {"229 (|||6446)", {}},
                                    {"229 (|||6446", {}},
                                    {"229 (|!|6446|)", {}},
                                    {"229 (1116446|)", {}}, // a digit is no delimiter
                                    {"229 (   6446 )", {}}, // nor a blank
                                    {"229 (\xff\xff\xff"
                                     "6446\xff)",
                                     {}},                      // nor a byte above ASCII
                                    {"229 (x (|||6446|)", {}}, // only the first parenthesis counts
                                    {"229 Entering Extended Passive Mode", {}},
                                    {"", {}},
                                });
}

TEST(ParsePasvPort, ReadsTheLastTwoOfSixNumbers) {
    expectPorts(&ParsePasvPort, {
                                    {"227 Entering Passive Mode (127,0,0,1,4,1)", 1025},
                                    {"227 Entering Passive Mode 127,0,0,1,4,1", 1025},
                                    {"227 Entering Passive Mode (127,0,0,1,4,1", 1025},
                                    {"227 =10,1,2,3,255,255", 65535},
                                    {"227 (000127,0,0,1,4,1)", 1025},
                                    {"227 1,2,3,4,5,0000001", 1280}, // six digits at most are read
                                    {"227 (1,2,3,4,5,6,7)", 1286},
                                    {"227 (127,0,0,1,0,0) (10,0,0,1,0,21)", 21},
                                    {"227 (999,0,0,1,4,1)", {}},
                                    {"227 (127,0,0,1,256,1)", {}},
                                    {"227 (127,0,0,1,0,0)", {}},
                                    {"227 (127,0,0,1,4)", {}},
                                    {"227 (127, 0,0,1,4,1)", {}},
                                    {"227 (127,0,0,1,4,)", {}},
                                    {"1,2,3,4,5,6", {}}, // the first four bytes are the code's
                                    {"227 Entering Passive Mode", {}},
                                    {"", {}},
                                });
}

TEST(ListingNamesEntry, AnyLineButBlanksAndTheTotal) {
    struct Case {
        std::string listing;
        bool names;
    };
    const std::vector<Case> cases{
        {"-rw-r--r-- 1 ftp ftp 5 Jan 01 12:00 a.bin\r\n", true},
        {"total 8\r\n-rw-r--r-- 1 ftp ftp 5 Jan 01 12:00 a.bin\r\n", true},
        {"a.bin", true},
        {"total\r\n", true},
        {"total x\r\n", true},
        {"total 12 a\r\n", true},
        {"\r\n\r\nname\r\n", true},
        {"\0\n"s, true},
        {"", false},
        {"total 0\r\n", false},
        {"total 12\r\n\r\n \t \r\n", false},
        {"  total 12 \t\r\n", false},
        {"total 99999999999999999999999\n", false},
        {"\n\n\n", false},
        {"\r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        EXPECT_EQ(ListingNamesEntry(c.listing), c.names);
    }
}

TEST(ListingHasName, ALineThatEndsWithASpaceAndTheName) {
    const std::string line = "-rw-r--r-- 1 ftp ftp 5 Jan 01 12:00 ";
    struct Case {
        std::string listing;
        std::string name;
        bool found;
    };
    const std::vector<Case> cases{
        {line + "a b.bin\r\n", "a b.bin", true},
        {line + "other.bin\r\n" + line + "a b.bin", "a b.bin", true},
        {"01-01-26  12:00PM  5 a b.bin\r\n", "a b.bin", true}, // another layout, same end
        {line + "b.bin\r\n", "a b.bin", false},
        {line + "xa b.bin\r\n", "a b.bin", false},
        {line + "a b.bin.old\r\n", "a b.bin", false},
        {line + "link.bin -> a b.bin\r\n", "link.bin", false},
        {"total 8\r\n", "8", false},
        {"a b.bin\r\n", "a b.bin", false}, // nothing before the name
        {line + "a b.bin\r\n", "", false},
        {line + "Gr\xC3\xBC\xC3\x9F.bin\n", "Gr\xC3\xBC\xC3\x9F.bin", true},
        {line + "a.bin\r", "a.bin", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing + " / " + c.name);
        EXPECT_EQ(ListingHasName(c.listing, c.name), c.found);
    }
}

TEST(FeatOffers, AFeatureLineOfItsOwn) {
    struct Case {
        std::string reply;
        bool mlst;
    };
    const std::vector<Case> cases{
        {"211-Features:\n EPSV\n MLST type*;size*;\n211 End", true},
        {"211-Features:\n  mlst\n211 End", true},
        {"211-Features:\n MLSD\n REST STREAM\n211 End", false},
        {"211-Features:\n MLSTX\n211 End", false},
        {"211-MLST is not here\n211 End", false},
        {"211 No features", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(FeatOffers(c.reply, "MLST"), c.mlst);
    }
}

} // namespace
