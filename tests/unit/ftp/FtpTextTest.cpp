// The FTP client's readings of server text apart from the socket: where a reply ends, the port
// of a passive reply (229 and 227) and whether a find's listing names an entry.
#include "platform/inet/FtpText.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Feeds lines until the reply is done; returns the last step and how many lines it took.
std::pair<FtpReplyStep, size_t> feedAll(FtpReply& reply, const std::vector<std::string>& lines) {
    FtpReplyStep step = FtpReplyStep::More;
    size_t taken = 0;
    // Feeding stops at the first step other than More, so the reply never sees the lines behind
    // its end. The count includes the line that ended or refused it: "220 Ready" followed by "230
    // next" gives 1.
    while (step == FtpReplyStep::More && taken < lines.size())
        step = reply.Feed(lines[taken++]);
    return {step, taken};
}

// Lines fed to one reply, one table row per framing rule.
using enum FtpReplyStep;
// For a NotAReply row only the step and the line count are compared. The text of the other rows is
// the lines taken, joined by line feeds with none after the last.
struct ReplyCase {
    const char* what;
    std::vector<std::string> lines; // as read, without CR LF
    FtpReplyStep step;              // the step of the last line taken
    size_t taken;                   // lines taken
    int code;                       // 0 when not a reply
    std::string text;
};
// The fourth character decides. After "230-Welcome" the lines "230-still", "2300 more" and "230x"
// go on, since only the same code followed by a space or by nothing ends the reply, here "230
// Done" as the seventh line. A first line needs a code from 100 to 599 followed by a space, a
// hyphen or nothing. In "\26220 x" the octal escape takes three digits, so the line is the byte
// 0xB2 and then "20 x".
const std::vector<ReplyCase> REPLY_CASES{
    {"one line", {"220 Ready", "230 next"}, Ended, 1, 220, "220 Ready"},
    {"the code alone", {"200"}, Ended, 1, 200, "200"},
    {"lowest code", {"100 x"}, Ended, 1, 100, "100 x"},
    {"highest code", {"599-a", "599"}, Ended, 2, 599, "599-a\n599"},
    {"multi-line",
     {"211-Features:", " MLST size*;", " SIZE", "211 End", "200 next"},
     Ended,
     4,
     211,
     "211-Features:\n MLST size*;\n SIZE\n211 End"},
    {"ends with the code alone", {"211-a", "211", "x"}, Ended, 2, 211, "211-a\n211"},
    {"lines that look like codes go on",
     {"230-Welcome", "230-still", "2300 more", "230x", "230\t", " 230 indented", "230 Done"},
     Ended,
     7,
     230,
     "230-Welcome\n230-still\n2300 more\n230x\n230\t\n 230 indented\n230 Done"},
    {"another code's end is text",
     {"220-Hi", "221 Bye", "500 no", "220 Ready"},
     Ended,
     4,
     220,
     "220-Hi\n221 Bye\n500 no\n220 Ready"},
    {"blank and short lines are text",
     {"211-a", "", "2", "21", "211 e"},
     Ended,
     5,
     211,
     "211-a\n\n2\n21\n211 e"},
    {"a CR left in a line is text",
     {"211-a\rb", "211 end\r"},
     Ended,
     2,
     211,
     "211-a\rb\n211 end\r"},
    {"a first line with a CR after the code", {"220\r"}, NotAReply, 1, 0, ""},
    {"HTTP", {"HTTP/1.1 400 Bad Request", "220 x"}, NotAReply, 1, 0, ""},
    {"code above 599", {"600 x"}, NotAReply, 1, 0, ""},
    {"code below 100", {"099 x"}, NotAReply, 1, 0, ""},
    {"four digits", {"2200 x"}, NotAReply, 1, 0, ""},
    {"letters after the code", {"220x"}, NotAReply, 1, 0, ""},
    {"two digits", {"22"}, NotAReply, 1, 0, ""},
    {"blank", {""}, NotAReply, 1, 0, ""},
    {"indented code", {" 220 x"}, NotAReply, 1, 0, ""},
    {"signed code", {"+220 x"}, NotAReply, 1, 0, ""},
    {"a byte above ASCII", {"\26220 x"}, NotAReply, 1, 0, ""},
    {"unended multi-line", {"211-a", "b"}, More, 2, 211, "211-a\nb"},
};

TEST(FtpReply, EndsAtTheLineThatRepeatsTheCodeWithASpace) {
    for (const ReplyCase& c : REPLY_CASES) {
        SCOPED_TRACE(c.what);
        FtpReply reply;
        const auto [step, taken] = feedAll(reply, c.lines);
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(reply.nLines, c.taken);
        if (step != FtpReplyStep::NotAReply) {
            EXPECT_EQ(reply.nCode, c.code);
            EXPECT_EQ(reply.strText, c.text);
            // An ended reply holds its closing line here, an unfinished one still its first: after
            // "211-a" and "b" the value is "211-a", although "b" is already in the text.
            EXPECT_EQ(reply.strLastLine,
                      step == FtpReplyStep::Ended ? c.lines[taken - 1] : c.lines[0]);
        }
    }
}

// A reply keeps at most FTP_MAX_REPLY_TEXT bytes of text and takes at most FTP_MAX_REPLY_LINES
// lines, whatever the server sends.
TEST(FtpReply, TextAndLinesAreBounded) {
    const std::string longLine = "220 " + std::string(3000, 'x');
    FtpReply single;
    EXPECT_EQ(single.Feed(longLine), FtpReplyStep::Ended);
    EXPECT_EQ(single.strText, longLine.substr(0, FTP_MAX_REPLY_TEXT));
    EXPECT_EQ(single.strLastLine, single.strText);

    // A line that does not fit is left out; a later one that fits is kept.
    const std::string first = "211-" + std::string(FTP_MAX_REPLY_TEXT - 8, 'a');
    // The first line has FTP_MAX_REPLY_TEXT - 4 bytes, so 4 are free. "too long to fit" needs 16
    // with its line feed and is left out, while "ok" needs 3 and is kept. The closing line does
    // not fit either but still ends the reply, because framing does not depend on the text kept.
    FtpReply multi;
    const auto [step, taken] =
        feedAll(multi, {first, "too long to fit", "ok", "211 " + longLine, "x"});
    EXPECT_EQ(step, FtpReplyStep::Ended);
    EXPECT_EQ(taken, 4U);
    EXPECT_EQ(multi.strText, first + "\nok");
    EXPECT_EQ(multi.strLastLine, ("211 " + longLine).substr(0, FTP_MAX_REPLY_TEXT));

    // The FTP_MAX_REPLY_LINES-th line ends the reply or fails it; the first line stays the
    // last one kept.
    for (const bool fEnds : {true, false}) {
        SCOPED_TRACE(fEnds ? "ends at the limit" : "no end at the limit");
        // One line more than the limit is on offer, so a reply that ran past it would show in the
        // count. The filler has a hyphen after its code and cannot end the reply early.
        std::vector<std::string> lines(FTP_MAX_REPLY_LINES + 1, "211-more");
        lines[0] = "211-start";
        // This index is the last line allowed. "212 end" carries another code than the opening
        // 211, so it is text and the reply runs out of lines without an end.
        lines[FTP_MAX_REPLY_LINES - 1] = fEnds ? "211 end" : "212 end";
        FtpReply reply;
        const auto [endStep, endTaken] = feedAll(reply, lines);
        EXPECT_EQ(endStep, fEnds ? FtpReplyStep::Ended : FtpReplyStep::NoEnd);
        EXPECT_EQ(endTaken, FTP_MAX_REPLY_LINES);
        EXPECT_EQ(reply.strLastLine, fEnds ? "211 end" : "211-start");
    }
}

struct PortCase {
    std::string reply;
    std::optional<INTERNET_PORT> port;
};

void expectPorts(bool (*parse)(std::string_view, INTERNET_PORT&),
                 const std::vector<PortCase>& cases) {
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.reply);
        // No row expects 4321, so a parser that returns true without storing a port fails its row.
        INTERNET_PORT port = 4321; // stays when there is none
        const bool ok = parse(c.reply, port);
        EXPECT_EQ(ok ? std::optional(port) : std::nullopt, c.port);
        if (!ok)
            EXPECT_EQ(port, 4321);
    }
}

// The character after the first parenthesis sets the delimiter, which must stand three times
// before the number and once after it: "(!!!65535!)" is read, "(|!|6446|)" and "(|||6446)" are
// not. The port has to be from 1 to 65535. The \xff row splits its literal because a hex escape
// takes in every hex digit that follows and would swallow the 6446.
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

// The port is the fifth number times 256 plus the sixth: 4,1 gives 4 * 256 + 1 = 1025. Of
// "0000001" only six zeros are read, hence 5 * 256 + 0 = 1280. No number may exceed 255, and a
// seventh number is ignored. A group whose port is 0 does not end the search, so the row with two
// groups yields 21. The 999 row shows that the search does not start again inside a number, where
// 99,0,0,1,4,1 would pass.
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
    // A total is the word followed by a number and nothing else, blanks around it aside. The
    // number may be too long for 64 bits, while "total" alone, "total x" and "total 12 a" count as
    // entries. The zero-byte row needs the s suffix: without it the literal would end at the zero
    // byte and the listing would be empty.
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
    // "xa b.bin" fails on the character before the name and "a b.bin.old" on the end of the line;
    // for a link, the part before the arrow does not count. The total line does not match either,
    // though "total 8" ends with a space and the 8 asked for.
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
        const std::string_view naming = ListingLineNaming(c.listing, c.name);
        EXPECT_EQ(!naming.empty(), c.found);
        // The line returned ends with the name itself, so a CR LF behind it is not part of the
        // result.
        if (c.found)
            EXPECT_EQ(naming.substr(naming.size() - c.name.size()), c.name);
    }
}

TEST(IsFolderLine, PermissionsThatStartWithDOrADirField) {
    struct Case {
        const char* line;
        bool folder;
    };
    // Leading blanks are skipped before the permissions, and a link, which starts with l, is no
    // folder. In the other layout <DIR> has to be a field of its own, so "<DIR>x.bin" as a file
    // name does not count.
    const std::vector<Case> cases{
        {"drwxr-xr-x    2 ftp      ftp          4096 Jan 01 12:00 speed", true},
        {"  dr-x------ 2 u g 512 Jan 01 12:00 speed", true},
        {"-rw-r--r--   1 ftp      ftp      10485760 Jan 01 12:00 dir.bin", false},
        {"lrwxrwxrwx 1 ftp ftp 7 Jan 01 12:00 d -> x", false},
        {"01-01-26  12:00PM       <DIR>          speed", true},
        {"01-01-26  12:00PM            10485760 <DIR>x.bin", false},
        {"01-01-26  12:00PM            10485760 10MB.bin", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsFolderLine(c.line), c.folder) << c.line;
}

TEST(FeatOffers, AFeatureLineOfItsOwn) {
    struct Case {
        std::string reply;
        bool mlst;
    };
    // The feature has to be the whole first word of an indented line, in upper or lower case:
    // "MLSTX" is too long, and the MLST in the opening line is no feature. What follows the word,
    // as in "MLST type*;size*;", is ignored.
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

TEST(ParseMlstEntry, TheFactsOfTheEntrysLine) {
    struct Case {
        std::string reply;
        bool found;
        bool directory;
        const char* size;
    };
    // The size stays text, so one too long for 64 bits comes through whole; "12a" and an empty
    // value give none. It is dropped for directories (dir, cdir) and for the slink type, but kept
    // when no type is given. Fact names match in either case, and a line without a path still
    // counts. A second leading space leaves no facts, so nothing is found.
    const std::vector<Case> cases{
        {"250-Listing /pub/f.bin\n type=file;size=10485760;modify=20260101120000; /pub/f.bin\n250 "
         "End",
         true, false, "10485760"},
        {"250-Listing\n Size=42;Type=File; f.bin\n250 End", true, false, "42"},
        {"250-Listing\n size=42; f.bin\n250 End", true, false, "42"},
        {"250-Listing\n type=dir;size=4096; /pub/speed\n250 End", true, true, ""},
        {"250-Listing\n type=cdir; /pub\n250 End", true, true, ""},
        {"250-Listing\n type=OS.unix=slink:/x;size=7; link\n250 End", true, false, ""},
        {"250-Listing\n type=file;size=12a; f.bin\n250 End", true, false, ""},
        {"250-Listing\n type=file;size=; f.bin\n250 End", true, false, ""},
        {"250-Listing\n type=file;size=99999999999999999999999; f.bin\n250 End", true, false,
         "99999999999999999999999"},
        {"250-Listing\n type=file; f.bin\n250 End", true, false, ""},
        {"250-Listing\n type=file;size=5;\n250 End", true, false, "5"},
        {"250 Done", false, false, ""},
        {"250-Listing\n  two spaces\n250 End", false, false, ""},
        {"", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const FtpEntryFacts facts = ParseMlstEntry(c.reply);
        EXPECT_EQ(facts.fFound, c.found);
        EXPECT_EQ(facts.fDirectory, c.directory);
        EXPECT_EQ(facts.strSize, c.size);
    }
}

} // namespace
