// The FTP path split and the listing rule of the size probe: which line gives the size, and
// which listings give none; and the path the FTP variant hands them.
#include "engine/FtpDownloader.h"
#include "platform/inet/FtpText.h"

#include <array>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::string_literals;

const std::string LINE_10MB = "-rw-r--r--   1 ftp      ftp      10485760 Jan 01 12:00 10MB.bin";

TEST(SplitFtpPath, SplitsAtTheLastSeparator) {
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
    };
    const std::array cases{
        Case{"/10MB.bin", "/", "10MB.bin"},
        Case{"/pub/speed/10MB.bin", "/pub/speed", "10MB.bin"},
        Case{"/pub/speed/", "/pub/speed", ""},
        Case{"/", "/", ""},
        Case{"10MB.bin", "", ""},
        Case{"", "", ""},
        Case{"/pub\\speed\\10MB.bin", "/pub\\speed", "10MB.bin"},
        Case{"/a/b\\", "/a/b", ""},
    };
    for (const Case& c : cases) {
        std::string directory = "junk", name = "junk";
        SplitFtpPath(c.path, directory, name);
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST(ListedFileSize, TakesTheFifthFieldOfTheLineThatEndsWithTheName) {
    struct Case {
        const char* what;
        std::string listing;
        const char* name;
        DWORD expected;
    };
    const std::array cases{
        Case{"one line, CR LF", LINE_10MB + "\r\n", "10MB.bin", 10485760},
        Case{"no line end", LINE_10MB, "10MB.bin", 10485760},
        Case{"LF only, among others",
             "-rw-r--r-- 1 ftp ftp 5 Jan 01 12:00 a.bin\n" + LINE_10MB + "\n", "10MB.bin",
             10485760},
        Case{"runs of spaces and leading spaces",
             "   -rw-r--r--      1   ftp  ftp     42    Jan 01 12:00 f.bin\r\n", "f.bin", 42},
        Case{"a longer name listed earlier",
             "-rw-r--r-- 1 ftp ftp 999 Jan 01 12:00 010MB.bin\r\n"
             "-rw-r--r-- 1 ftp ftp 777 Jan 01 12:00 10MB.bin.old\r\n" +
                 LINE_10MB + "\r\n",
             "10MB.bin", 10485760},
        Case{"only longer names", "-rw-r--r-- 1 ftp ftp 999 Jan 01 12:00 x10MB.bin\r\n", "10MB.bin",
             SIZE_UNKNOWN},
        Case{"date first", "12-01-26  12:00PM  10485760 10MB.bin\r\n", "10MB.bin", SIZE_UNKNOWN},
        Case{"fifth field with a letter", "-rw-r--r-- 1 ftp ftp 1048576O Jan 01 12:00 10MB.bin\r\n",
             "10MB.bin", SIZE_UNKNOWN},
        Case{"fewer than five fields", "ftp ftp 10MB.bin\r\n", "10MB.bin", SIZE_UNKNOWN},
        Case{"a NUL before the name", "-rw-r--r-- 1 ftp ftp 1 Jan 01 12:00 a\r\n\0"s + LINE_10MB,
             "10MB.bin", SIZE_UNKNOWN},
        Case{"a NUL after the line", LINE_10MB + "\r\n\0garbage"s, "10MB.bin", 10485760},
        Case{"size zero", "-rw-r--r-- 1 ftp ftp 0 Jan 01 12:00 empty.bin\r\n", "empty.bin", 0},
        Case{"largest size that fits", "-r 1 u g 4294967294 Jan 01 12:00 big\r\n", "big",
             0xFFFFFFFE},
        Case{"2^32 - 1 is cut", "-r 1 u g 4294967295 Jan 01 12:00 big\r\n", "big", MAX_TEST_SIZE},
        Case{"the largest 64-bit size below 2^64 - 1 is cut",
             "-r 1 u g 18446744073709551614 Jan 01 12:00 big\r\n", "big", MAX_TEST_SIZE},
        // No file has these sizes, and 2^64 - 1 is what stands for "unknown".
        Case{"2^64 - 1 is no size", "-r 1 u g 18446744073709551615 Jan 01 12:00 big\r\n", "big",
             SIZE_UNKNOWN},
        Case{"beyond 64 bits is no size", "-r 1 u g 99999999999999999999999 Jan 01 12:00 big\r\n",
             "big", SIZE_UNKNOWN},
        Case{"no space before the name", "-r 1 u g 7 Jan 01 12:00\t10MB.bin\r\n", "10MB.bin",
             SIZE_UNKNOWN},
        Case{"empty name", LINE_10MB + "\r\n", "", SIZE_UNKNOWN},
        Case{"empty name, a line that ends in a blank", LINE_10MB + " \r\n" + LINE_10MB + " ", "",
             SIZE_UNKNOWN},
        Case{"empty listing", "", "10MB.bin", SIZE_UNKNOWN},
        Case{"a file named as the total's number", "total 8\r\n-r 1 u g 5 Jan 01 12:00 8\r\n", "8",
             5},
        Case{"only the total line ends with the name", "total 8\r\n", "8", SIZE_UNKNOWN},
        Case{"a blank name after a total line", "\t\t \t total 8  ", " ", SIZE_UNKNOWN},
        Case{"bytes of every value", std::string("\xff\xfe\r\r\n\n \x01\x80") + " 10MB.bin",
             "10MB.bin", SIZE_UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ListedFileSize(c.listing, c.name), c.expected) << c.what;
        // The size comes from the fifth field of the line the probe's rule finds.
        if (c.expected != SIZE_UNKNOWN)
            EXPECT_EQ(ReadFtpFileSize(ListedSizeField(ListedLineOf(c.listing, c.name))).dwSize,
                      c.expected)
                << c.what;
    }
}

TEST(ReadFtpFileSize, CutsToTheTestsSizeAndRefusesWhatNoFileHas) {
    struct Case {
        const char* digits;
        DWORD dwSize;
        std::uint64_t qwSize;
        bool fTooLarge;
    };
    const std::array cases{
        Case{"0", 0, 0, false},
        Case{"4294967294", 4294967294u, 4294967294u, false},
        Case{"4294967295", MAX_TEST_SIZE, 4294967295u, false},
        Case{"18446744073709551614", MAX_TEST_SIZE, 18446744073709551614u, false},
        Case{"18446744073709551615", SIZE_UNKNOWN, FILE_SIZE_UNKNOWN, true},
        Case{"000000000000000000000000042", 42, 42, false},
        Case{"99999999999999999999999", SIZE_UNKNOWN, FILE_SIZE_UNKNOWN, true},
        Case{"", SIZE_UNKNOWN, FILE_SIZE_UNKNOWN, false},
        Case{"12a", SIZE_UNKNOWN, FILE_SIZE_UNKNOWN, false},
        Case{"-1", SIZE_UNKNOWN, FILE_SIZE_UNKNOWN, false},
    };
    for (const Case& c : cases) {
        const FtpFileSize size = ReadFtpFileSize(c.digits);
        EXPECT_EQ(size.dwSize, c.dwSize) << c.digits;
        EXPECT_EQ(size.qwSize, c.qwSize) << c.digits;
        EXPECT_EQ(size.fTooLarge, c.fTooLarge) << c.digits;
    }
}

TEST(FtpDownloader, PathEscapesAreUndoneForTheServer) {
    struct Ftp : CFtpDownloader {
        using CFtpDownloader::CFtpDownloader;
        const std::string& Object() const { return m_urlParts.strObject; }
    };
    const Ftp d("ftp://127.0.0.1/pub/my%20file%C3%A9.bin");
    EXPECT_EQ(d.Object(), "/pub/my file\xC3\xA9.bin");
    std::string strDirectory, strFileName;
    SplitFtpPath(d.Object(), strDirectory, strFileName);
    EXPECT_EQ(strFileName, "my file\xC3\xA9.bin");
}

} // namespace
