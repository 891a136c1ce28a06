// The readers of the servers' logs that the interop and soak verdicts rest on, fed lines that
// nginx, lighttpd, vsftpd and pyftpdlib wrote while veltrano-cli tested them on loopback with
// the configurations the tests give them (scripts/testsite, InteropServer).
#include "InteropServer.h"
#include "TestSite.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Feeds three server-log parsers fixed text and compares what they return with values spelled out
// in the tests. Access-log rows pass through ParseAccessLog one line at a time and are checked
// field by field. The two FTP logs go in whole, and summary flattens the resulting sessions into
// strings, so that a single comparison covers the number of sessions, their order, and the
// commands, replies and transfers in each. The parsers take the log as text, so no server has to
// run, and the tests share nothing but constants, so they can run in any order.
struct AccessRow {
    // Held without its line break, which the loop adds before parsing; the same text labels a
    // failure.
    const char* line;
    // Filled by position in the rows below: method, target, status, bytes, range. Reordering the
    // members of AccessEntry would put these values in the wrong fields.
    AccessEntry expected;
};

// Parses each row on its own, so a wrong field can be traced to one log line. The rows cover both
// line forms: the longer one with conn, req, ua and accept after the range, and the shorter one
// that ends at the range. Both have to give the same fields, so the parser may not depend on the
// trailing ones being there.
TEST(AccessLog, ReadsEachRequestFromARealLine) {
    // A logged range of "-" means the request had none and is expected back as an empty string.
    // The byte count is what was sent, not the length of the range: "bytes=0-1165083" was served
    // in full with 1165084 bytes, but "bytes=0-119304646" asks for 119304647 and only 2162688 went
    // out. The target keeps its query, as in "/10MiB.bin?soak=7".
    const std::vector<AccessRow> rows{
        {R"(127.0.0.1 [16/Dec/2026:17:45:29 +0000] "HEAD /10MiB.bin HTTP/1.1" 200 0 range="-" conn=2 req=1 ua="Corvantis/1.0" accept="image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*")",
         {"HEAD", "/10MiB.bin", 200, 0, ""}},
        {R"(127.0.0.1 [16/Dec/2026:17:45:29 +0000] "GET /10MiB.bin HTTP/1.1" 206 1165084 range="bytes=0-1165083" conn=3 req=1 ua="Corvantis/1.0" accept="image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*")",
         {"GET", "/10MiB.bin", 206, 1165084, "bytes=0-1165083"}},
        {R"(127.0.0.1 [16/Dec/2026:17:45:29 +0000] "GET /10MiB.bin HTTP/1.1" 206 4 range="bytes=10485756-10485759" conn=12 req=1 ua="Corvantis/1.0" accept="image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*")",
         {"GET", "/10MiB.bin", 206, 4, "bytes=10485756-10485759"}},
        {R"(127.0.0.1 [16/Dec/2026:17:45:29 +0000] "HEAD /missing.bin HTTP/1.1" 404 0 range="-" conn=13 req=1 ua="Corvantis/1.0" accept="image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*")",
         {"HEAD", "/missing.bin", 404, 0, ""}},
        {R"(127.0.0.1 [16/Dec/2026:17:45:30 +0000] "GET /1GiB.bin HTTP/1.1" 206 2162688 range="bytes=0-119304646" conn=15 req=1 ua="Corvantis/1.0" accept="image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*")",
         {"GET", "/1GiB.bin", 206, 2162688, "bytes=0-119304646"}},
        {R"(127.0.0.1 [16/Dec/2026:17:45:56 +0000] "GET /10MiB.bin?soak=7 HTTP/1.1" 206 5242880 range="bytes=0-5242879" conn=27 req=1 ua="Corvantis/1.0" accept="image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*")",
         {"GET", "/10MiB.bin?soak=7", 206, 5242880, "bytes=0-5242879"}},
        // lighttpd, in the shorter form of the servers the interop tests configure.
        {R"(127.0.0.1 [16/Dec/2026:17:45:44 +0000] "HEAD /10MiB.bin HTTP/1.1" 200 0 range="-")",
         {"HEAD", "/10MiB.bin", 200, 0, ""}},
        {R"(127.0.0.1 [16/Dec/2026:17:45:44 +0000] "GET /10MiB.bin HTTP/1.1" 206 5242880 range="bytes=0-5242879")",
         {"GET", "/10MiB.bin", 206, 5242880, "bytes=0-5242879"}},
    };
    for (const auto& row : rows) {
        // Adds the log line to any failure reported in this pass; without it the message would
        // show the two values but not which row they came from.
        SCOPED_TRACE(row.line);
        // The line break marks the line as finished. Converting to std::string first is needed
        // because a char pointer and a literal can't be joined with +.
        const auto entries = ParseAccessLog(std::string(row.line) + "\n");
        // ASSERT rather than EXPECT, because the checks below index entries[0] and would read past
        // the end of an empty result. It leaves the whole test, so the rows after a failing one
        // are not tried.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].method, row.expected.method);
        EXPECT_EQ(entries[0].target, row.expected.target);
        EXPECT_EQ(entries[0].status, row.expected.status);
        // Tells a full answer from a cut one only together with the range: the row for
        // "bytes=10485756-10485759" expects 4, the last four bytes of a file of 10485760.
        EXPECT_EQ(entries[0].bytes, row.expected.bytes);
        // For rows logged with range="-" this compares with an empty string, so a parser that
        // passed the dash through would fail here.
        EXPECT_EQ(entries[0].range, row.expected.range);
    }
}

// Runs several lines through one call, which the row-by-row test can't cover: the entries must
// come back in log order, and a line that doesn't parse must be passed over without ending the
// scan, since a good request follows the bad ones.
TEST(AccessLog, KeepsTheOrderAndSkipsWhatIsNoRequest) {
    // A line still being written (no closing quote yet) and an empty one are no requests.
    const std::string text =
        R"(127.0.0.1 [16/Dec/2026:17:45:44 +0000] "HEAD /10MiB.bin HTTP/1.1" 200 0 range="-")"
        "\n\n"
        R"(127.0.0.1 [16/Dec/2026:17:45:44 +0000] "GET /10MiB.bin HT)"
        "\n"
        R"(127.0.0.1 [16/Dec/2026:17:45:44 +0000] "GET /10MiB.bin HTTP/1.1" 206 5242880 range="bytes=0-5242879")"
        "\n";
    // Four lines go in: a complete HEAD, an empty line, a GET that breaks off inside "HT", and a
    // complete GET. Two entries should come out.
    const auto entries = ParseAccessLog(text);
    // Three entries would mean that the empty or the broken line was counted, and one that reading
    // stopped at it. The indexing below relies on this check.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].method, "HEAD");
    // Checks the range and not the method, because the broken line is a GET for the same target
    // too; only the range shows that the entry came from the complete line.
    EXPECT_EQ(entries[1].range, "bytes=0-5242879");
}

// One line per command, reply and transfer, a session a line, for comparing whole sessions.
std::vector<std::vector<std::string>> summary(const std::vector<FtpSession>& sessions) {
    std::vector<std::vector<std::string>> out;
    for (const FtpSession& s : sessions) {
        // Adds the row before looking at the session's contents, so a session with no commands and
        // no transfers still shows up as an empty row. The vsftpd test expects such rows, and
        // out.back() below needs a row to exist.
        out.emplace_back();
        // A command that got no reply in its session ends in "-> " with nothing after it, as "PASS
        // <password> -> " does in the vsftpd test.
        for (const FtpExchange& e : s.exchanges)
            out.back().push_back(e.command + " -> " + e.reply);
        // Transfers go after all the exchanges, whatever their place in the log, so a row doesn't
        // show which command a transfer belongs to or whether its log line came before or after
        // the final reply.
        for (const FtpTransfer& t : s.transfers)
            out.back().push_back("sent " + t.path + " " + std::to_string(t.bytes) +
                                 (t.completed ? " completed" : " cut"));
    }
    return out;
}

// A test of a 10 MiB file with three connections: the size probe's connection, then two
// segments' (one cut off when the test ended). vsftpd logs a session from two processes, one
// before the log-on and one after; the privileged parent logs the log-on itself.
constexpr const char* VSFTPD_LOG =
    R"log(Wed Dec 16 17:45:29 2026 [pid 19213] CONNECT: Client "127.0.0.1"
Wed Dec 16 17:45:29 2026 [pid 19213] FTP response: Client "127.0.0.1", "220 Veltrano test site"
Wed Dec 16 17:45:29 2026 [pid 19213] FTP command: Client "127.0.0.1", "USER anonymous"
Wed Dec 16 17:45:29 2026 [pid 19213] [anonymous] FTP response: Client "127.0.0.1", "331 Please specify the password."
Wed Dec 16 17:45:29 2026 [pid 19213] [anonymous] FTP command: Client "127.0.0.1", "PASS <password>"
Wed Dec 16 17:45:29 2026 [pid 19212] [ftp] OK LOGIN: Client "127.0.0.1", anon password "veltrano@"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", "230 Login successful."
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP command: Client "127.0.0.1", "FEAT"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", "211-Features:"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", " EPSV??"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", " MDTM??"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", " PASV??"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", " REST STREAM??"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", " SIZE??"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", " TVFS??"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", "211 End"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP command: Client "127.0.0.1", "TYPE A"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", "200 Switching to ASCII mode."
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP command: Client "127.0.0.1", "EPSV"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", "229 Entering Extended Passive Mode (|||18515|)"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP command: Client "127.0.0.1", "LIST /pub/speed"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", "150 Here comes the directory listing."
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", "226 Directory send OK."
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP command: Client "127.0.0.1", "EPSV"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", "229 Entering Extended Passive Mode (|||18517|)"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP command: Client "127.0.0.1", "LIST /pub/speed"
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", "150 Here comes the directory listing."
Wed Dec 16 17:45:29 2026 [pid 19214] [ftp] FTP response: Client "127.0.0.1", "226 Directory send OK."
Wed Dec 16 17:45:29 2026 [pid 19224] CONNECT: Client "127.0.0.1"
Wed Dec 16 17:45:29 2026 [pid 19224] FTP response: Client "127.0.0.1", "220 Veltrano test site"
Wed Dec 16 17:45:29 2026 [pid 19224] FTP command: Client "127.0.0.1", "USER anonymous"
Wed Dec 16 17:45:29 2026 [pid 19224] [anonymous] FTP response: Client "127.0.0.1", "331 Please specify the password."
Wed Dec 16 17:45:29 2026 [pid 19224] [anonymous] FTP command: Client "127.0.0.1", "PASS <password>"
Wed Dec 16 17:45:29 2026 [pid 19219] [ftp] OK LOGIN: Client "127.0.0.1", anon password "veltrano@"
Wed Dec 16 17:45:29 2026 [pid 19227] [ftp] FTP response: Client "127.0.0.1", "230 Login successful."
Wed Dec 16 17:45:29 2026 [pid 19226] [ftp] FTP response: Client "127.0.0.1", "230 Login successful."
Wed Dec 16 17:45:29 2026 [pid 19226] [ftp] FTP command: Client "127.0.0.1", "CWD /pub/speed"
Wed Dec 16 17:45:29 2026 [pid 19226] [ftp] FTP response: Client "127.0.0.1", "250 Directory successfully changed."
Wed Dec 16 17:45:29 2026 [pid 19226] [ftp] FTP command: Client "127.0.0.1", "TYPE I"
Wed Dec 16 17:45:29 2026 [pid 19226] [ftp] FTP response: Client "127.0.0.1", "200 Switching to Binary mode."
Wed Dec 16 17:45:29 2026 [pid 19226] [ftp] FTP command: Client "127.0.0.1", "REST 6990508"
Wed Dec 16 17:45:29 2026 [pid 19226] [ftp] FTP response: Client "127.0.0.1", "350 Restart position accepted (6990508)."
Wed Dec 16 17:45:29 2026 [pid 19227] [ftp] FTP command: Client "127.0.0.1", "CWD /pub/speed"
Wed Dec 16 17:45:29 2026 [pid 19227] [ftp] FTP response: Client "127.0.0.1", "250 Directory successfully changed."
Wed Dec 16 17:45:29 2026 [pid 19227] [ftp] FTP command: Client "127.0.0.1", "TYPE I"
Wed Dec 16 17:45:29 2026 [pid 19227] [ftp] FTP response: Client "127.0.0.1", "200 Switching to Binary mode."
Wed Dec 16 17:45:29 2026 [pid 19227] [ftp] FTP command: Client "127.0.0.1", "REST 0"
Wed Dec 16 17:45:29 2026 [pid 19227] [ftp] FTP response: Client "127.0.0.1", "350 Restart position accepted (0)."
Wed Dec 16 17:45:29 2026 [pid 19227] [ftp] FTP command: Client "127.0.0.1", "EPSV"
Wed Dec 16 17:45:29 2026 [pid 19227] [ftp] FTP response: Client "127.0.0.1", "229 Entering Extended Passive Mode (|||18567|)"
Wed Dec 16 17:45:29 2026 [pid 19226] [ftp] FTP command: Client "127.0.0.1", "EPSV"
Wed Dec 16 17:45:29 2026 [pid 19226] [ftp] FTP response: Client "127.0.0.1", "229 Entering Extended Passive Mode (|||18504|)"
Wed Dec 16 17:45:29 2026 [pid 19226] [ftp] FTP command: Client "127.0.0.1", "RETR 10MiB.bin"
Wed Dec 16 17:45:29 2026 [pid 19226] [ftp] FTP response: Client "127.0.0.1", "150 Opening BINARY mode data connection for 10MiB.bin (10485760 bytes)."
Wed Dec 16 17:45:29 2026 [pid 19227] [ftp] FTP command: Client "127.0.0.1", "RETR 10MiB.bin"
Wed Dec 16 17:45:29 2026 [pid 19227] [ftp] FTP response: Client "127.0.0.1", "150 Opening BINARY mode data connection for 10MiB.bin (10485760 bytes)."
Wed Dec 16 17:45:29 2026 [pid 19226] [ftp] OK DOWNLOAD: Client "127.0.0.1", "/pub/speed/10MiB.bin", 3495252 bytes, 221933.16Kbyte/sec
Wed Dec 16 17:45:29 2026 [pid 19226] [ftp] FTP response: Client "127.0.0.1", "226 Transfer complete."
Wed Dec 16 17:45:29 2026 [pid 19227] [ftp] FTP response: Client "127.0.0.1", "426 Failure writing network stream."
Wed Dec 16 17:45:29 2026 [pid 19227] [ftp] FAIL DOWNLOAD: Client "127.0.0.1", "/pub/speed/10MiB.bin", 8047861 bytes, 641099.54Kbyte/sec)log";

// Sessions are told apart by pid and listed in the order in which each pid first appears. That is
// why 19227, whose "230" line comes first, stands before 19226 although 19226 sends the first
// command. A reply is paired with the command before it in the same process, and only the first
// reply counts: FEAT keeps "211-Features:" and not "211 End", and RETR keeps its "150" and not the
// later "226" or "426". Replies that precede any command, such as the "220" greeting, are dropped.
TEST(VsftpdLog, ReadsSessionsPerProcessWithTheirRepliesAndTransfers) {
    // The empty rows are pids 19212 and 19219, which log nothing but the "OK LOGIN" line: it opens
    // a session but is neither a command nor a transfer. "OK DOWNLOAD" becomes completed and "FAIL
    // DOWNLOAD" becomes cut. The completed size fits its restart position: 10485760 - 6990508 =
    // 3495252.
    const std::vector<std::vector<std::string>> expected{
        // The probe's connection before the log-on: its PASS is answered by the next process.
        {"USER anonymous -> 331 Please specify the password.", "PASS <password> -> "},
        {},
        {"FEAT -> 211-Features:", "TYPE A -> 200 Switching to ASCII mode.",
         "EPSV -> 229 Entering Extended Passive Mode (|||18515|)",
         "LIST /pub/speed -> 150 Here comes the directory listing.",
         "EPSV -> 229 Entering Extended Passive Mode (|||18517|)",
         "LIST /pub/speed -> 150 Here comes the directory listing."},
        {"USER anonymous -> 331 Please specify the password.", "PASS <password> -> "},
        {},
        {"CWD /pub/speed -> 250 Directory successfully changed.",
         "TYPE I -> 200 Switching to Binary mode.", "REST 0 -> 350 Restart position accepted (0).",
         "EPSV -> 229 Entering Extended Passive Mode (|||18567|)",
         "RETR 10MiB.bin -> 150 Opening BINARY mode data connection for 10MiB.bin (10485760 "
         "bytes).",
         "sent /pub/speed/10MiB.bin 8047861 cut"},
        {"CWD /pub/speed -> 250 Directory successfully changed.",
         "TYPE I -> 200 Switching to Binary mode.",
         "REST 6990508 -> 350 Restart position accepted (6990508).",
         "EPSV -> 229 Entering Extended Passive Mode (|||18504|)",
         "RETR 10MiB.bin -> 150 Opening BINARY mode data connection for 10MiB.bin (10485760 "
         "bytes).",
         "sent /pub/speed/10MiB.bin 3495252 completed"},
    };
    // Compares all sessions at once, so an extra, missing or reordered one fails as well. The log
    // text ends without a line break and its last line is the failed download of 19227, so the
    // parser also has to read an unterminated last line, or that session loses its "cut" entry.
    EXPECT_EQ(summary(ParseVsftpdLog(VSFTPD_LOG)), expected);
}

// Two segments' connections of a test of a 1 MiB file ended by --duration: one retrieval
// completed, one cut off. pyftpdlib's own debug lines are interleaved.
constexpr const char* PYFTPDLIB_LOG = R"log(127.0.0.1:59972-[] FTP session opened (connect)
127.0.0.1:59972-[] -> 220 pyftpdlib 1.5.7 ready.
127.0.0.1:59992-[] FTP session opened (connect)
127.0.0.1:59992-[] -> 220 pyftpdlib 1.5.7 ready.
127.0.0.1:59972-[] <- USER anonymous
127.0.0.1:59972-[] -> 331 Username ok, send password.
127.0.0.1:59992-[] <- USER anonymous
127.0.0.1:59992-[] -> 331 Username ok, send password.
127.0.0.1:59972-[anonymous] <- PASS ******
127.0.0.1:59972-[anonymous] -> 230 Login successful.
127.0.0.1:59972-[anonymous] USER 'anonymous' logged in.
127.0.0.1:59992-[anonymous] <- PASS ******
127.0.0.1:59992-[anonymous] -> 230 Login successful.
127.0.0.1:59992-[anonymous] USER 'anonymous' logged in.
127.0.0.1:59972-[anonymous] <- CWD /pub
127.0.0.1:59972-[anonymous] -> 250 "/pub" is the current directory.
127.0.0.1:59992-[anonymous] <- CWD /pub
127.0.0.1:59992-[anonymous] -> 250 "/pub" is the current directory.
127.0.0.1:59972-[anonymous] <- TYPE I
127.0.0.1:59972-[anonymous] -> 200 Type set to: Binary.
127.0.0.1:59992-[anonymous] <- TYPE I
127.0.0.1:59992-[anonymous] -> 200 Type set to: Binary.
127.0.0.1:59972-[anonymous] <- rest 233016
127.0.0.1:59972-[anonymous] -> 350 Restarting at position 233016.
127.0.0.1:59992-[anonymous] <- rest 466032
127.0.0.1:59992-[anonymous] -> 350 Restarting at position 466032.
127.0.0.1:59972-[anonymous] <- EPSV
127.0.0.1:59972-[anonymous] -> 229 Entering extended passive mode (|||57133|).
127.0.0.1:59972-[anonymous] <- RETR f.bin
127.0.0.1:59972-[anonymous] -> 125 Data connection already open. Transfer starting.
127.0.0.1:59992-[anonymous] <- EPSV
127.0.0.1:59992-[anonymous] -> 229 Entering extended passive mode (|||47655|).
127.0.0.1:59992-[anonymous] <- RETR f.bin
127.0.0.1:59992-[anonymous] -> 150 File status okay. About to open data connection.
[debug] call: close() (<DTPHandler(id=139883920113104, addr='127.0.0.1:59992', user='anonymous', receiving-file=<_io.BufferedReader name='/tmp/veltrano-interop-Xq7Lm2/root/pub/f.bin'>, bytes-trans=62352)>)
127.0.0.1:59992-[anonymous] -> 426 Transfer aborted; 62352 bytes transmitted.
127.0.0.1:59992-[anonymous] RETR /tmp/veltrano-interop-Xq7Lm2/root/pub/f.bin completed=0 bytes=62352 seconds=0.001
[debug] call: close() (<DTPHandler(id=139883920110992, addr='127.0.0.1:59972', user='anonymous', receiving-file=<_io.BufferedReader name='/tmp/veltrano-interop-Xq7Lm2/root/pub/f.bin'>, bytes-trans=815560)>)
127.0.0.1:59972-[anonymous] -> 226 Transfer complete.
127.0.0.1:59972-[anonymous] RETR /tmp/veltrano-interop-Xq7Lm2/root/pub/f.bin completed=1 bytes=815560 seconds=0.014
[debug] call: recv(), err: [Errno 104] Connection reset by peer (<Handler(id=139883920110992, addr='127.0.0.1:59972', user='anonymous')>)
[debug] call: close() (<Handler(id=139883920110992, addr='127.0.0.1:59972', user='anonymous')>)
127.0.0.1:59972-[anonymous] FTP session closed (disconnect).
[debug] call: recv(), err: [Errno 104] Connection reset by peer (<Handler(id=139883920113104, addr='127.0.0.1:59992', user='anonymous')>)
[debug] call: close() (<Handler(id=139883920113104, addr='127.0.0.1:59992', user='anonymous')>)
127.0.0.1:59992-[anonymous] FTP session closed (disconnect).)log";

// Here the client's address and port mark the session, so the lines of 59972 and 59992 are
// separated even though they alternate. The user in brackets changes from empty to "anonymous" at
// the log-on without starting a new session, which is why PASS has its reply here, unlike in the
// vsftpd log. The debug lines name the same addresses but must add nothing.
TEST(PyftpdlibLog, ReadsSessionsPerClientPortWithPathsBelowTheRoot) {
    // Rows follow the order in which the connections opened, not the order in which they finished:
    // 59992 ends its transfer first but stands second. Command text stays as logged, so "rest"
    // remains in lower case. The transfer's state comes from "completed=1" or "completed=0", and
    // 1048576 - 233016 = 815560 confirms the finished one. The "426" of the cut transfer doesn't
    // appear, because RETR already holds its "150".
    const std::vector<std::vector<std::string>> expected{
        {"USER anonymous -> 331 Username ok, send password.",
         "PASS ****** -> 230 Login successful.",
         "CWD /pub -> 250 \"/pub\" is the current directory.", "TYPE I -> 200 Type set to: Binary.",
         "rest 233016 -> 350 Restarting at position 233016.",
         "EPSV -> 229 Entering extended passive mode (|||57133|).",
         "RETR f.bin -> 125 Data connection already open. Transfer starting.",
         "sent /pub/f.bin 815560 completed"},
        {"USER anonymous -> 331 Username ok, send password.",
         "PASS ****** -> 230 Login successful.",
         "CWD /pub -> 250 \"/pub\" is the current directory.", "TYPE I -> 200 Type set to: Binary.",
         "rest 466032 -> 350 Restarting at position 466032.",
         "EPSV -> 229 Entering extended passive mode (|||47655|).",
         "RETR f.bin -> 150 File status okay. About to open data connection.",
         "sent /pub/f.bin 62352 cut"},
    };
    // The second argument is the served directory as it appears in the log. It is taken off the
    // front of each transfer's path, which turns "/tmp/veltrano-interop-Xq7Lm2/root/pub/f.bin"
    // into "/pub/f.bin". It is given without a trailing slash, so the slash that starts the result
    // is kept. It must match the directory written in PYFTPDLIB_LOG; change both together.
    EXPECT_EQ(summary(ParsePyftpdlibLog(PYFTPDLIB_LOG, "/tmp/veltrano-interop-Xq7Lm2/root")),
              expected);
}

} // namespace
