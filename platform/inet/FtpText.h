#pragma once
// The FTP client's reading of what a server sends, on bytes: where a reply ends and with which
// code, the port of a passive reply, what a listing names and the size it gives a file. No
// sockets: the connection hands over a reply's lines, a reply's text or a listing's bytes.
#include "platform/base/Types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The most lines one reply may have, and the most bytes of a reply's text kept (for the caller
// and for exception texts): a reply that never ends cannot make memory grow.
inline constexpr size_t FTP_MAX_REPLY_LINES = 1000;
inline constexpr size_t FTP_MAX_REPLY_TEXT = 2048;

// What one line did to the reply it was fed to.
enum class FtpReplyStep {
    More,      // the reply goes on: feed the next line
    Ended,     // the line ended the reply
    NotAReply, // the first line is no reply: not a code of 100 to 599 alone or before ' ' or '-'
    NoEnd,     // the reply has FTP_MAX_REPLY_LINES lines, and none ended it
};

// One reply of the server, built from its lines by Feed: a single line ("226 Done", or the code
// alone), or a multi-line reply from "211-Features" through the first later line that starts
// with the same code and a space, or is that code alone. The lines between are text, whatever
// they hold: other codes, "211-" lines, blanks. One FtpReply per reply: once Feed has returned
// anything but More, the reply is done and takes no more lines.
struct FtpReply {
    int nCode = 0;           // 100 to 599, once the first line is in
    std::string strText;     // its lines joined by "\n", at most FTP_MAX_REPLY_TEXT bytes: a
                             // line that would pass that is left out, and a long first line cut
    std::string strLastLine; // the first line, then the line that ended a multi-line reply; at
                             // most FTP_MAX_REPLY_TEXT bytes
    size_t nLines = 0;       // lines fed

    // Takes one line as read from the control connection, without its CR LF.
    FtpReplyStep Feed(std::string_view line);

    bool IsPreliminary() const { return nCode / 100 == 1; }
    bool IsCompletion() const { return nCode / 100 == 2; }
    bool IsIntermediate() const { return nCode / 100 == 3; }
};

// The port of a 229 reply, "(|||port|)" with any printable delimiter that is not a digit in
// place of "|"; text is the reply as read, code included. False when it has none, or a port of
// 0 or above 65535, leaving nPort unchanged.
bool ParseEpsvPort(std::string_view text, INTERNET_PORT& nPort);

// The port of a 227 reply: the last two of six comma-separated numbers h1,h2,h3,h4,p1,p2 (each
// at most 255), the first such group from text's fifth byte on that gives a port other than 0;
// text is the reply as read, code included. False when there is none, leaving nPort unchanged.
// The address in it is not used: data connections go to the control connection's peer.
bool ParsePasvPort(std::string_view text, INTERNET_PORT& nPort);

// True when a listing has a line (ending in LF, CR LF or the end of the listing) that names an
// entry: a line that is neither blank nor "total" followed by a number.
bool ListingNamesEntry(std::string_view listing);

// The first line of a listing (ending in LF, CR LF, CR or the end of the listing) that names
// the entry strName: the line ends with a space and the name, and names an entry (a "total"
// line does not); empty when there is none. A longer name that ends with strName ("a 10MB.bin"
// for "10MB.bin") also ends such a line: the finder asks only whether the folder has the file.
// An empty name is never found.
std::string_view ListingLineNaming(std::string_view listing, std::string_view strName);

// True when ListingLineNaming finds a line.
bool ListingHasName(std::string_view listing, std::string_view strName);

// True when a listing line shows a folder: its first character after blanks is "d" (Unix
// permissions, "drwxr-xr-x"), or a field of its own is "<DIR>" (the date-first form).
bool IsFolderLine(std::string_view line);

// True when a FEAT reply's text (its lines joined by LF) offers the feature, a line of its own
// that starts with the feature's name, letter case aside ("MLST" in " MLST size*;type*;").
bool FeatOffers(std::string_view featReply, std::string_view strFeature);

// Splits an object path at its last "/" or "\": the directory is what comes before it ("/"
// when the separator is the first character), the file name what follows it (empty when the
// path ends with the separator). A path without a separator gives two empty strings.
void SplitFtpPath(const std::string& strObject, std::string& strDirectory,
                  std::string& strFileName);

// What an MLST answer says of its entry.
struct FtpEntryFacts {
    bool fFound = false;     // the answer has a line of facts
    bool fDirectory = false; // type=dir, cdir or pdir
    std::string strSize;     // the size fact's value as sent, when the entry is a file (type=file,
                             // or no type fact) and the value is all decimal digits; else empty
};

// The facts of an MLST answer: its lines joined by LF, code lines included. The entry's line
// starts with one space, then facts "name=value;" (names in any letter case), a space and the
// path; the first such line is read.
FtpEntryFacts ParseMlstEntry(std::string_view reply);

// A size as a server writes it, in decimal digits, read for a test.
struct FtpFileSize {
    DWORD dwSize = SIZE_UNKNOWN;              // what the test counts: MAX_TEST_SIZE at most
    std::uint64_t qwSize = FILE_SIZE_UNKNOWN; // the size itself
    bool fTooLarge = false; // 2^64 - 1 or more: no file's size (and 2^64 - 1 is "unknown")
};

// Reads digits (nothing else) as a file's size: 0xFFFFFFFF or more gives a dwSize of
// MAX_TEST_SIZE. 2^64 - 1 or more gives no size and fTooLarge; so does text that is not all
// digits, or empty, without fTooLarge.
FtpFileSize ReadFtpFileSize(std::string_view digits);

// The line of strFileName in a directory listing, by the size probe's rule; empty when there
// is none. listing is the bytes of the probe's one read; it ends at its first NUL. The file's
// line is the one where the name ends the line with a space before it (the first such place
// whose line names an entry). An empty name has no line.
std::string_view ListedLineOf(std::string_view listing, std::string_view strFileName);

// The fifth space-separated field of a listing line (runs of spaces count as one separator,
// leading spaces are skipped); empty when the line has fewer fields.
std::string_view ListedSizeField(std::string_view line);

// The size a directory listing gives for strFileName, or SIZE_UNKNOWN: the fifth field of its
// ListedLineOf line, read by ReadFtpFileSize (0xFFFFFFFF or more gives MAX_TEST_SIZE; 2^64 - 1
// or more no size). When pqwListed is given, it gets the listed size itself (FILE_SIZE_UNKNOWN
// when there is none).
DWORD ListedFileSize(std::string_view listing, std::string_view strFileName,
                     std::uint64_t* pqwListed = nullptr);
